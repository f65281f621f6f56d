/*
 * Runs DepLibWebRTC::ClassInit() on two threads in turn, with different field trials, and checks
 * that the process keeps the first text. Both threads log their own text, but just the first one
 * is installed in libwebrtc. The lookups at the end run after both workers have finished.
 */
#include "core/DepLibWebRTC.hpp"
#include "core/Settings.hpp"
#include "webrtc/system_wrappers/FieldTrial.hpp"
#include <gtest/gtest.h>
#include <string>
#include <thread>

// Runs in its own process under ctest; the run-once flag is process-wide.
TEST(DepLibWebRTCTest, FirstWorkerFieldTrialsHoldForAll)
{
	std::string firstOut;
	std::string secondOut;

	auto worker = [](const char* trials, std::string& out)
	{
		// Set inside the worker because the settings are per thread and a new thread starts from
		// defaults, which would suppress the line.
		Settings::configuration.logLevel             = Settings::LogLevel::LOG_DEBUG;
		Settings::configuration.logTags.info         = true;
		Settings::configuration.libwebrtcFieldTrials = trials;

		DepLibWebRTC::ClassInit();
		out = Settings::configuration.libwebrtcFieldTrials;
	};

	testing::internal::CaptureStdout();
	std::thread first(worker, "WebRTC-Bwe-AlrLimitedBackoff/Enabled/", std::ref(firstOut));
	// Joined before the second thread starts, which fixes whose trials come first.
	first.join();
	std::thread second(worker, "Other/Value/", std::ref(secondOut));
	second.join();
	const std::string out = testing::internal::GetCapturedStdout();

	EXPECT_NE(
	  out.find("DepLibWebRTC::DepLibWebRTC::ClassInit() | libwebrtc field trials: \"WebRTC-Bwe-AlrLimitedBackoff/Enabled/\"\n"),
	  std::string::npos)
	  << out;
	EXPECT_NE(out.find("libwebrtc field trials: \"Other/Value/\"\n"), std::string::npos) << out;

	// The threads (and their settings) are gone; the first text stays installed.
	EXPECT_TRUE(webrtc::field_trial::IsTrialEnabled("WebRTC-Bwe-AlrLimitedBackoff"));
	EXPECT_EQ(webrtc::field_trial::FindTrialValue("Other"), "");
}
