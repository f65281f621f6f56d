// Checks how log lines are named, filtered, formatted and written. The label defined in this line
// is what the macros put in front of the function name. The LoggerTest fixture saves and restores
// the settings, since its tests change the level and tags that decide whether a line is printed.
// Debug lines and dumps are read from stdout, warnings and errors from stderr.
#define QV_CLASS "Test::Logger"

#include "core/Logger.hpp"
#include <gtest/gtest.h>
#include <string>

namespace
{
	struct NameCase
	{
		const char* pretty;
		const char* expected;
	};

	class LoggerTest : public ::testing::Test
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

	int evaluations{ 0 };

	// Has a visible side effect, so a suppressed log macro that still computes its arguments shows
	// up in the counter.
	int CountEvaluation()
	{
		return ++evaluations;
	}

	struct Sample
	{
		static std::string_view StaticName()
		{
			return QV_FUNCTION_NAME_;
		}

		std::string_view MemberName() const
		{
			return QV_FUNCTION_NAME_;
		}

		~Sample() = default;
	};
} // namespace

TEST(LoggerFunctionName, ExtractsQualifiedNameFromPrettyFunction)
{
	// Return types, parameter lists, const, lambda and template suffixes are cut, while scopes and
	// operator names stay. The hard spots are spaces inside template arguments, a * or & stuck to
	// the name, and brackets that belong to an operator: "bool RTC::A::operator()(int) const" must
	// give "RTC::A::operator()" and not stop at the first parenthesis.
	const NameCase cases[] = {
		{ "static void Settings::SetConfiguration(int, char**)", "Settings::SetConfiguration" },
		{ "void Settings::PrintConfiguration()", "Settings::PrintConfiguration" },
		{ "UdpSocketHandle::~UdpSocketHandle()", "UdpSocketHandle::~UdpSocketHandle" },
		{ "RTC::Producer::Producer(RTC::Shared*, const string&)", "RTC::Producer::Producer" },
		{ "Worker::Worker(Channel::ChannelSocket*)::<lambda(int)>", "Worker::Worker" },
		{ "std::vector<std::pair<int, int> > RTC::A::B(int)", "RTC::A::B" },
		{ "const char* Utils::X::Y() const", "Utils::X::Y" },
		{ "static RTC::ICE::StunPacket *RTC::ICE::StunPacket::Parse(const uint8_t *, size_t)",
		  "RTC::ICE::StunPacket::Parse" },
		{ "const std::string &RTC::A::GetId() const", "RTC::A::GetId" },
		{ "RTC::A &RTC::A::operator*()", "RTC::A::operator*" },
		{ "T Utils::Get(T) [with T = int]", "Utils::Get" },
		{ "bool RTC::A::operator()(int) const", "RTC::A::operator()" },
		{ "bool RTC::A::operator<(const RTC::A&) const", "RTC::A::operator<" },
		{ "int main(int, char**)", "main" },
	};

	for (const auto& c : cases)
	{
		EXPECT_EQ(Logger::QualifiedFunctionName(c.pretty), c.expected) << c.pretty;
	}
}

TEST(LoggerFunctionName, RealFunctionsCarryTheirClass)
{
	// GCC writes the unnamed namespace as {anonymous}, and that scope is kept in the name.
	EXPECT_EQ(Sample::StaticName(), "{anonymous}::Sample::StaticName");
	EXPECT_EQ(Sample{}.MemberName(), "{anonymous}::Sample::MemberName");
}

TEST_F(LoggerTest, GatesByLevelAndTag)
{
	struct GateCase
	{
		Settings::LogLevel level;
		bool rtp;
		bool rtx;
		bool debugRtpPrinted;
		bool debugRtpRtxPrinted;
		bool warnRtpPrinted;
		bool errorPrinted;
	};

	using L = Settings::LogLevel;

	// A tagged line needs both a sufficient level and its tag; an error needs the level alone.
	// With two tags one is enough: at debug level with rtp off and rtx on, debug-rtp is dropped
	// but debug-rtp-rtx is printed.
	const GateCase cases[] = {
		{ L::LOG_NONE, true, true, false, false, false, false },
		{ L::LOG_ERROR, true, true, false, false, false, true },
		{ L::LOG_WARN, true, false, false, false, true, true },
		{ L::LOG_WARN, false, false, false, false, false, true },
		{ L::LOG_DEBUG, false, true, false, true, false, true },
		{ L::LOG_DEBUG, true, false, true, true, true, true },
	};

	for (const auto& c : cases)
	{
		Settings::configuration.logLevel     = c.level;
		Settings::configuration.logTags      = {};
		Settings::configuration.logTags.rtp  = c.rtp;
		Settings::configuration.logTags.rtx  = c.rtx;
		Settings::configuration.logTags.rtcp = false;

		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();

		QV_DEBUG_TAG(rtp, "debug-rtp");
		QV_DEBUG_2TAGS(rtp, rtx, "debug-rtp-rtx");
		QV_WARN_TAG(rtp, "warn-rtp");
		QV_WARN_TAG(rtcp, "warn-rtcp");
		QV_ERROR("error-line");

		const std::string out = testing::internal::GetCapturedStdout();
		const std::string err = testing::internal::GetCapturedStderr();

		// Without the newline in the pattern, debug-rtp would also be found inside debug-rtp-rtx.
		EXPECT_EQ(out.find("debug-rtp\n") != std::string::npos, c.debugRtpPrinted);
		EXPECT_EQ(out.find("debug-rtp-rtx\n") != std::string::npos, c.debugRtpRtxPrinted);
		EXPECT_EQ(err.find("warn-rtp\n") != std::string::npos, c.warnRtpPrinted);
		EXPECT_EQ(err.find("warn-rtcp") != std::string::npos, false);
		EXPECT_EQ(err.find("error-line\n") != std::string::npos, c.errorPrinted);
	}
}

TEST_F(LoggerTest, LineFormatCarriesLabelAndQualifiedFunction)
{
	Settings::configuration.logLevel = Settings::LogLevel::LOG_ERROR;

	testing::internal::CaptureStderr();
	QV_ERROR("value %d", 42);
	const std::string err = testing::internal::GetCapturedStderr();

	// gtest turns the test into a class named after fixture and test, so the enclosing function is
	// its TestBody().
	EXPECT_EQ(err, "Test::Logger::LoggerTest_LineFormatCarriesLabelAndQualifiedFunction_Test::TestBody() | value 42\n");
}

TEST_F(LoggerTest, SuppressedLinesDoNotEvaluateArguments)
{
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;
	evaluations                      = 0;

	QV_ERROR("%d", CountEvaluation());
	QV_WARN_TAG(rtp, "%d", CountEvaluation());
	QV_DEBUG_TAG(rtp, "%d", CountEvaluation());

	EXPECT_EQ(evaluations, 0);
}

TEST_F(LoggerTest, DumpIsUngatedAndIndentsTwoBlanksPerLevel)
{
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

	testing::internal::CaptureStdout();
	const int indentation = 2;
	// %*s with an empty string prints the given width in blanks: 2 * 2 = 4 here, and the next line
	// adds two of its own for 6.
	QV_DUMP("%*s<Thing>", indentation * 2, "");
	QV_DUMP("%*s  field: %d", indentation * 2, "", 7);
	const std::string out = testing::internal::GetCapturedStdout();

	EXPECT_EQ(out, "    <Thing>\n      field: 7\n");
}

TEST(LoggerDeathTest, AssertionPrintsConditionAndAborts)
{
	const auto fail = [](unsigned count)
	{
		QV_ASSERT(count <= 32, "count cannot be bigger than 32 [count:%u, bits:%u]", count, 8u);
	};

	// 33 breaks the condition. The statement runs in a child process, so the abort does not end
	// the test run, and the pattern is a regular expression, hence the escapes.
	EXPECT_DEATH(
	  fail(33),
	  "\\(ABORT\\) Test::Logger::.*\\(\\) \\| failed assertion `count <= 32`: count cannot be bigger than 32 \\[count:33, bits:8\\]");
}
