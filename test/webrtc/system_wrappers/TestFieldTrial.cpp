/*
 * Exercises the field trials string, a run of name/value/ pairs, from validation through start-up
 * to lookup. Setting a string makes its pairs visible to FindTrialValue, IsTrialEnabled and a
 * FieldTrialBasedConfig alike. Those pairs outlive the test that set them, so the fixture clears
 * them after each one.
 */
#include "webrtc/api/transport/FieldTrialBasedConfig.hpp"
#include "webrtc/system_wrappers/FieldTrial.hpp"
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace
{
	class FieldTrialTest : public ::testing::Test
	{
	protected:
		void TearDown() override
		{
			webrtc::field_trial::InitFieldTrialsFromString(nullptr);
		}
	};
} // namespace

TEST_F(FieldTrialTest, Validation)
{
	struct Case
	{
		const char* text;
		bool valid;
	};

	const Case cases[] = {
		{ "", true },
		{ "A/B/", true },
		{ "A/B/A/B/", true },
		{ "WebRTC-Bwe-AlrLimitedBackoff/Enabled/WebRTC-Pacer-MinPacketLimitMs/10/", true },
		{ "A/B", false },  // no closing slash
		{ "A//", false },  // empty value
		{ "/B/", false },  // empty name
		{ "A/", false },   // slash is the last character
		{ "A/B/A/C/", false }, // one name, two values
		{ "A", false },
		{ "A/B/C", false },
	};

	for (const auto& c : cases)
	{
		EXPECT_EQ(webrtc::field_trial::FieldTrialsStringIsValid(c.text), c.valid) << c.text;
	}
}

TEST_F(FieldTrialTest, InvalidStringAbortsStartUp)
{
	testing::internal::CaptureStderr();
	// Each pair is well formed here; the string is refused because A gets both B and C.
	EXPECT_THROW(webrtc::field_trial::InitFieldTrialsFromString("A/B/A/C/"), std::runtime_error);
	const std::string err = testing::internal::GetCapturedStderr();

	EXPECT_EQ(
	  err,
	  "(ABORT) webrtc::field_trial::webrtc::field_trial::InitFieldTrialsFromString() | failed "
	  "assertion `FieldTrialsStringIsValid(trials_string)`: invalid field trials string: "
	  "'A/B/A/C/'\n");
	// A refused string sets nothing, not even its first pair.
	EXPECT_EQ(webrtc::field_trial::FindTrialValue("A"), "");
}

TEST_F(FieldTrialTest, LookupMatchesWholeNames)
{
	EXPECT_EQ(webrtc::field_trial::FindTrialValue("A"), "");

	// AB comes first so that a lookup matching only the start of a name would return x for A
	// instead of y.
	webrtc::field_trial::InitFieldTrialsFromString("AB/x/A/y/");

	EXPECT_EQ(webrtc::field_trial::FindTrialValue("A"), "y");
	EXPECT_EQ(webrtc::field_trial::FindTrialValue("AB"), "x");
	EXPECT_EQ(webrtc::field_trial::FindTrialValue("B"), "");
	EXPECT_EQ(webrtc::field_trial::FindTrialValue("x"), "");

	webrtc::field_trial::InitFieldTrialsFromString("");

	EXPECT_EQ(webrtc::field_trial::FindTrialValue("A"), "");
}

TEST_F(FieldTrialTest, EnabledMeansPrefix)
{
	// Only the start of the value counts, and case matters: Enabled-0.9 passes, while enabled and
	// the shorter Enable do not. The name f is absent and counts as disabled.
	webrtc::field_trial::InitFieldTrialsFromString("a/Enabled/b/Enabled-0.9/c/enabled/d/Enable/e/Disabled/");

	// Takes no string of its own, so its answers must come from the trials set above.
	const webrtc::FieldTrialBasedConfig config;

	const std::pair<const char*, bool> cases[] = {
		{ "a", true }, { "b", true }, { "c", false }, { "d", false }, { "e", false }, { "f", false },
	};

	for (const auto& [name, enabled] : cases)
	{
		EXPECT_EQ(webrtc::field_trial::IsTrialEnabled(name), enabled) << name;
		EXPECT_EQ(webrtc::KeyIsEnabled(config, name), enabled) << name;
	}

	EXPECT_EQ(config.GetValue("b"), "Enabled-0.9");
	EXPECT_EQ(config.GetValue("zzz"), "");
}
