/*
 * Checks how trial strings such as "key:value,key2" become typed parameters, from the single-value
 * text parsers up to whole strings read by ParseFieldTrial. Parameters are passed by pointer, keep
 * their current value when their text can't be read, and are queried afterwards. Some tests also
 * compare captured log output, which depends on global settings that the fixture changes and
 * restores around each test.
 */
#include "core/Settings.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialParser.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialUnits.hpp"
#include "webrtc/system_wrappers/FieldTrial.hpp"
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace
{
	class FieldTrialParserTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Saved before the debug level and bwe tag are turned on, as the message about an
			// unknown key is expected on stdout below.
			this->saved                         = Settings::configuration;
			Settings::configuration.logLevel    = Settings::LogLevel::LOG_DEBUG;
			Settings::configuration.logTags.bwe = true;
		}

		void TearDown() override
		{
			Settings::configuration = this->saved;
			webrtc::field_trial::InitFieldTrialsFromString(nullptr);
		}

		Settings::Configuration saved;
	};
} // namespace

TEST_F(FieldTrialParserTest, TextParsers)
{
	EXPECT_EQ(webrtc::ParseBoolText("true"), true);
	EXPECT_EQ(webrtc::ParseBoolText("1"), true);
	EXPECT_EQ(webrtc::ParseBoolText("false"), false);
	EXPECT_EQ(webrtc::ParseBoolText("0"), false);
	EXPECT_EQ(webrtc::ParseBoolText("True"), std::nullopt);
	EXPECT_EQ(webrtc::ParseBoolText("b"), std::nullopt);

	EXPECT_EQ(webrtc::ParseIntText("42"), 42);
	EXPECT_EQ(webrtc::ParseIntText("-7"), -7);
	// The base follows the prefix: 0x10 is hexadecimal, and the leading zero of 010 makes it
	// octal, so 8. Trailing text as in 12ms is ignored.
	EXPECT_EQ(webrtc::ParseIntText("0x10"), 16);
	EXPECT_EQ(webrtc::ParseIntText("010"), 8);
	EXPECT_EQ(webrtc::ParseIntText("12ms"), 12);
	EXPECT_EQ(webrtc::ParseIntText("abc"), std::nullopt);
	EXPECT_EQ(webrtc::ParseIntText(""), std::nullopt);
	// Beyond the range of a 32-bit int: rejected, not clamped.
	EXPECT_EQ(webrtc::ParseIntText("99999999999"), std::nullopt);

	EXPECT_EQ(webrtc::ParseDoubleText("0.25"), 0.25);
	// A percent sign, with or without a space before it, divides by 100; other trailing text
	// leaves the number as it is.
	EXPECT_EQ(webrtc::ParseDoubleText("50%"), 0.5);
	EXPECT_EQ(webrtc::ParseDoubleText("50 %"), 0.5);
	EXPECT_EQ(webrtc::ParseDoubleText("1.5x"), 1.5);
	EXPECT_EQ(webrtc::ParseDoubleText("x"), std::nullopt);
}

TEST_F(FieldTrialParserTest, UnitParsers)
{
	struct DurationCase
	{
		const char* text;
		std::optional<int64_t> us;
	};

	// A number without a unit counts as milliseconds, so 15 gives 15000 us. An unknown unit or a
	// missing number fails, and the infinities map to the int64_t limits.
	const DurationCase durations[] = {
		{ "2s", 2000000 },   { "2 seconds", 2000000 }, { "15", 15000 },
		{ "15ms", 15000 },   { "500us", 500 },         { "1.5ms", 1500 },
		{ "inf", std::numeric_limits<int64_t>::max() },
		{ "-inf", std::numeric_limits<int64_t>::min() },
		{ "10 foo", std::nullopt }, { "ms", std::nullopt },
	};

	for (const auto& c : durations)
	{
		const auto parsed = webrtc::ParseTimeDeltaText(c.text);

		// Has to stop the test on a mismatch, or the comparison below could dereference an empty
		// optional.
		ASSERT_EQ(parsed.has_value(), c.us.has_value()) << c.text;

		if (parsed)
		{
			EXPECT_EQ(parsed->us(), *c.us) << c.text;
		}
	}

	EXPECT_TRUE(webrtc::ParseTimeDeltaText("inf")->IsPlusInfinity());

	struct RateCase
	{
		const char* text;
		std::optional<int64_t> bps;
	};

	// Here a bare number means kbps, so 300 gives 300000 bps while 300bps stays 300.
	const RateCase rates[] = {
		{ "300", 300000 }, { "300kbps", 300000 }, { "300bps", 300 }, { "inf", std::numeric_limits<int64_t>::max() },
		{ "10 foo", std::nullopt }, { "fast", std::nullopt },
		// Saturates instead of an undefined conversion.
		{ "1e30", std::numeric_limits<int64_t>::max() },
	};

	for (const auto& c : rates)
	{
		const auto parsed = webrtc::ParseDataRateText(c.text);

		ASSERT_EQ(parsed.has_value(), c.bps.has_value()) << c.text;

		if (parsed)
		{
			EXPECT_EQ(parsed->bps(), *c.bps) << c.text;
		}
	}

	// The unit is cut after seven characters, so hij is dropped.
	const auto withUnit = webrtc::ParseValueWithUnit("12.5 abcdefghij");

	ASSERT_TRUE(withUnit);
	EXPECT_EQ(withUnit->value, 12.5);
	EXPECT_EQ(withUnit->unit, "abcdefg");
}

TEST_F(FieldTrialParserTest, ParameterKinds)
{
	webrtc::FieldTrialFlag flag("flag");
	webrtc::FieldTrialFlag onFlag("on", true);
	webrtc::FieldTrialParameter<bool> boolean("bool", true);
	webrtc::FieldTrialParameter<double> ratio("ratio", 1.0);
	webrtc::FieldTrialParameter<webrtc::TimeDelta> delay("delay", webrtc::TimeDelta::Millis(1));
	webrtc::FieldTrialParameter<webrtc::DataRate> rate("rate", webrtc::DataRate::KilobitsPerSec(10));
	webrtc::FieldTrialOptional<int> optional("opt", 5);
	webrtc::FieldTrialOptional<double> unsetOptional("unset");
	webrtc::FieldTrialConstrained<int> constrained("c", 50, 0, 100);

	// A flag named alone turns on, whereas the optional named alone loses its default of 5. The
	// bounds of the constrained parameter are inclusive, so 100 is accepted.
	webrtc::ParseFieldTrial(
	  { &flag, &onFlag, &boolean, &ratio, &delay, &rate, &optional, &unsetOptional, &constrained },
	  "flag,on:false,bool:0,ratio:50%,delay:2s,rate:300bps,opt,unset:2.5,c:100");

	EXPECT_TRUE(flag);
	EXPECT_FALSE(onFlag.Get());
	EXPECT_FALSE(boolean.Get());
	EXPECT_EQ(ratio.Get(), 0.5);
	EXPECT_EQ(delay.Get().us(), 2000000);
	EXPECT_EQ(rate.Get().bps(), 300);
	EXPECT_FALSE(optional);
	EXPECT_EQ(unsetOptional.GetOptional(), 2.5);
	EXPECT_EQ(constrained.Get(), 100);

	// Failures keep the previous value; a value-less non-flag fails.
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	// The entries fail in turn for an unreadable bool, an unknown unit, a value above 100, one
	// below 0 and no value. What is kept comes from the first parse, so c stays 100 and does not
	// return to its default of 50.
	webrtc::ParseFieldTrial({ &boolean, &delay, &constrained, &ratio }, "bool:maybe,delay:10 foo,c:101,c:-1,ratio");
	testing::internal::GetCapturedStdout();
	const std::string err = testing::internal::GetCapturedStderr();

	EXPECT_FALSE(boolean.Get());
	EXPECT_EQ(delay.Get().us(), 2000000);
	EXPECT_EQ(constrained.Get(), 100);
	EXPECT_EQ(ratio.Get(), 0.5);
	EXPECT_NE(err.find("Failed to read field with key: 'c' in trial: \"bool:maybe,delay:10 foo,c:101,c:-1,ratio\""),
	          std::string::npos)
	  << err;
	EXPECT_NE(err.find("Failed to read field with key: 'ratio'"), std::string::npos) << err;
}

TEST_F(FieldTrialParserTest, KeylessParameterAndUnknownKeys)
{
	webrtc::FieldTrialParameter<int> a("a", 0);
	webrtc::FieldTrialFlag keyless("");

	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	// An entry without a colon that matches no key goes to the parameter with the empty key. As b
	// is no bool, the flag stays false and an error is logged.
	webrtc::ParseFieldTrial({ &a, &keyless }, "a:3,b");
	std::string out = testing::internal::GetCapturedStdout();
	std::string err = testing::internal::GetCapturedStderr();

	EXPECT_EQ(a.Get(), 3);
	EXPECT_FALSE(keyless.Get());
	EXPECT_EQ(
	  err,
	  "webrtc::FieldTrialParser::webrtc::ParseFieldTrial() | Failed to read empty key field with value: "
	  "'b' in trial: \"a:3,b\"\n");

	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	// Now true is readable and sets the keyless flag. The entry zz:1 has a key of its own, so it
	// is not offered to that flag and only yields a message on stdout.
	webrtc::ParseFieldTrial({ &a, &keyless }, "true,zz:1");
	out = testing::internal::GetCapturedStdout();
	err = testing::internal::GetCapturedStderr();

	EXPECT_TRUE(keyless.Get());
	EXPECT_EQ(err, "");
	EXPECT_EQ(
	  out,
	  "webrtc::FieldTrialParser::webrtc::ParseFieldTrial() | No field with key: 'zz' (found in trial: "
	  "\"true,zz:1\")\n");
}

TEST_F(FieldTrialParserTest, KeylessIntFromInstalledTrial)
{
	struct Case
	{
		const char* trials;
		int expected;
		bool warns;
	};

	// A readable value replaces the default 5, an unreadable one keeps it and logs an error, and a
	// trial that is not installed keeps it silently.
	const Case cases[] = {
		{ "WebRTC-Pacer-MinPacketLimitMs/10/", 10, false },
		{ "WebRTC-Pacer-MinPacketLimitMs/abc/", 5, true },
		{ "WebRTC-Bwe-AlrLimitedBackoff/Enabled/", 5, false },
	};

	for (const auto& c : cases)
	{
		webrtc::field_trial::InitFieldTrialsFromString(c.trials);

		webrtc::FieldTrialParameter<int> minPacketLimitMs("", 5);

		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		webrtc::ParseFieldTrial(
		  { &minPacketLimitMs }, webrtc::field_trial::FindTrialValue("WebRTC-Pacer-MinPacketLimitMs"));
		testing::internal::GetCapturedStdout();
		const std::string err = testing::internal::GetCapturedStderr();

		EXPECT_EQ(minPacketLimitMs.Get(), c.expected) << c.trials;
		EXPECT_EQ(
		  err.find("Failed to read empty key field with value: 'abc' in trial: \"abc\"") != std::string::npos,
		  c.warns)
		  << err;
	}
}

TEST_F(FieldTrialParserTest, ParseDoneOnEveryParameterInOrder)
{
	// Accepts any value and appends its key to a shared log in ParseDone, so the log shows the
	// order of those calls.
	struct Recorder : webrtc::FieldTrialParameterInterface
	{
		Recorder(const char* key_, std::string& log_) : webrtc::FieldTrialParameterInterface(key_), log(log_)
		{
		}

		bool Parse(std::optional<std::string> /*value*/) override
		{
			return true;
		}

		void ParseDone() override
		{
			this->log += Key();
		}

		std::string& log;
	};

	std::string log;
	Recorder x("x", log);
	Recorder y("y", log);

	// Listing y first tells list order from construction order, and the empty string shows that
	// ParseDone runs even for parameters that received no value.
	webrtc::ParseFieldTrial({ &y, &x }, "");

	EXPECT_EQ(log, "yx");
}
