// Checks the throw macros: which exception class comes out, what text it carries and what is
// logged on the way. One macro call does both jobs, logging a throwing line to stderr under the
// label defined here and raising the exception. The fixture restores the settings because one test
// turns logging off.
#define QV_CLASS "Test::Error"

#include "core/QuorvenalError.hpp"
#include <gtest/gtest.h>
#include <string>

namespace
{
	class QuorvenalErrorTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			saved = Settings::configuration;
		}

		void TearDown() override
		{
			Settings::configuration = saved;
		}

		Settings::Configuration saved;
	};

	[[noreturn]] void ThrowNotFound(const char* id)
	{
		QV_THROW_NOT_FOUND_ERROR("Router not found [method:%s]", id);
	}
} // namespace

TEST_F(QuorvenalErrorTest, ThrowingLineNamesTheClass)
{
	struct Case
	{
		// A plain function pointer is enough, as the lambdas in the table capture nothing.
		void (*thrower)();
		const char* expectedLinePart;
	};

	const Case cases[] = {
		{ [] { QV_THROW_ERROR("boom %d", 1); }, "throwing QuorvenalError: boom 1\n" },
		{ [] { QV_THROW_TYPE_ERROR("bad %s", "x"); }, "throwing QuorvenalTypeError: bad x\n" },
		{ [] { QV_THROW_NOT_FOUND_ERROR("missing"); }, "throwing QuorvenalNotFoundError: missing\n" },
	};

	for (const auto& c : cases)
	{
		testing::internal::CaptureStderr();
		// Catching by the base class passes for all three; the expected line tells them apart.
		EXPECT_THROW(c.thrower(), QuorvenalError);
		const std::string err = testing::internal::GetCapturedStderr();

		EXPECT_NE(err.find(c.expectedLinePart), std::string::npos) << err;
		// rfind() from position 0 can match just at the start, so this is a test for the prefix.
		EXPECT_EQ(err.rfind("Test::Error::", 0), 0u) << err;
	}
}

TEST_F(QuorvenalErrorTest, ClassesDeriveAndKeepTheirText)
{
	try
	{
		ThrowNotFound("router.dump");
	}
	catch (const QuorvenalTypeError&)
	{
		FAIL() << "caught as the wrong class";
	}
	catch (const QuorvenalNotFoundError& error)
	{
		EXPECT_STREQ(error.what(), "Router not found [method:router.dump]");
	}

	static_assert(std::is_base_of_v<std::runtime_error, QuorvenalError>);
	static_assert(std::is_base_of_v<QuorvenalError, QuorvenalTypeError>);
	static_assert(std::is_base_of_v<QuorvenalError, QuorvenalNotFoundError>);
}

TEST_F(QuorvenalErrorTest, LongTextIsCutInTheExceptionButNotInTheLog)
{
	// Of 2500 characters the exception keeps the first 1999, while the log line carries them all.
	const std::string longText(2500, 'a');

	testing::internal::CaptureStderr();

	try
	{
		QV_THROW_ERROR("%s", longText.c_str());
	}
	catch (const QuorvenalError& error)
	{
		EXPECT_EQ(std::string(error.what()), std::string(1999, 'a'));
	}

	const std::string err = testing::internal::GetCapturedStderr();

	EXPECT_NE(err.find(longText), std::string::npos);
}

TEST_F(QuorvenalErrorTest, LevelNoneLogsNothingButStillThrows)
{
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

	testing::internal::CaptureStderr();
	EXPECT_THROW(QV_THROW_TYPE_ERROR("quiet"), QuorvenalTypeError);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(QuorvenalErrorTest, ArgumentsAreEvaluatedOnce)
{
	int calls = 0;
	auto next = [&calls]() { return ++calls; };

	testing::internal::CaptureStderr();

	try
	{
		// The text is needed for both the log and the exception. If the macro expanded the
		// argument twice, the counter would reach 2 and the two texts would differ.
		QV_THROW_ERROR("call %d", next());
	}
	catch (const QuorvenalError& error)
	{
		EXPECT_STREQ(error.what(), "call 1");
	}

	const std::string err = testing::internal::GetCapturedStderr();

	EXPECT_EQ(calls, 1);
	EXPECT_NE(err.find("throwing QuorvenalError: call 1\n"), std::string::npos) << err;
}
