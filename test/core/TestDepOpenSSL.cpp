/*
 * Calls DepOpenSSL::ClassInit() twice and checks that the version is logged at most once in a
 * process. The outcome depends on what ran earlier, so the test accepts either one set of lines or
 * no output at all.
 */
#include "core/DepOpenSSL.hpp"
#include "core/Settings.hpp"
#include <gtest/gtest.h>
#include <string>

TEST(DepOpenSSLTest, LogsVersionOncePerProcess)
{
	const Settings::Configuration saved = Settings::configuration;

	Settings::configuration.logLevel     = Settings::LogLevel::LOG_DEBUG;
	Settings::configuration.logTags.info = true;

	testing::internal::CaptureStdout();
	DepOpenSSL::ClassInit();
	DepOpenSSL::ClassInit();
	const std::string out = testing::internal::GetCapturedStdout();

	Settings::configuration = saved;

	// Another test may have initialised it already; never twice.
	const auto first = out.find("DepOpenSSL::DepOpenSSL::ClassInit() | openssl version: \"OpenSSL 3");

	if (first != std::string::npos)
	{
		// Searches again from one character past the first hit, so a second version line would be
		// found.
		EXPECT_EQ(out.find("openssl version", out.find("openssl version") + 1), std::string::npos) << out;
		EXPECT_NE(out.find("openssl CPU info: \""), std::string::npos) << out;
	}
	else
	{
		EXPECT_EQ(out, "");
	}
}
