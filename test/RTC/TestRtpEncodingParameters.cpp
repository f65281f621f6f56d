/*
 * Checks how a scalability mode text yields layer counts and the ksvc flag, and what an encoding
 * holds when its table has no fields. Each text goes through the parser directly and through an
 * encoding built from a FlatBuffers table, and both must give the same result. The defaults are
 * also written back to a buffer, to see which fields stay absent.
 */
#include "RTC/RtpEncodingParameters.hpp"
#include "test/RTC/RtpParametersTestHelpers.hpp"
#include <gtest/gtest.h>
#include <string>

using namespace TestBodies;

TEST(RtpEncodingParametersTest, ScalabilityModes)
{
	struct Case
	{
		// A std::string because one case contains a NUL byte; its explicit length of 6 covers
		// "L1T3", the NUL and "x".
		std::string text;
		// A text that does not match leaves the encoding at "S1T1".
		bool matches;
		uint8_t spatialLayers;
		uint8_t temporalLayers;
		bool ksvc;
	};

	// A count has one or two digits and does not start with zero. So "L1T123" reads 12 and leaves
	// "3" to the free rest, while "S200T3" fails because a "T" must follow "20".
	const Case cases[] = {
		{ "L1T3", true, 1, 3, false },
		{ "S1T3", true, 1, 3, false },
		{ "S2T3", true, 2, 3, false },
		{ "L3T2_KEY", true, 3, 2, true },
		{ "L3T2_KEY_SHIFT", true, 3, 2, true },
		{ "S20T3", true, 20, 3, false },
		{ "L99T99", true, 99, 99, false },
		// The second count is read greedily; what follows the prefix is free.
		{ "L1T123", true, 1, 12, false },
		{ "L1T3h", true, 1, 3, false },
		{ std::string("L1T3\0x", 6), true, 1, 3, false },
		// "_KEY" counts only right after the temporal count.
		{ "L2T2x_KEY", true, 2, 2, false },
		{ "S200T3", false, 1, 1, false },
		{ "S0T3", false, 1, 1, false },
		{ "S1T0", false, 1, 1, false },
		{ "S01T3", false, 1, 1, false },
		{ "s2t2", false, 1, 1, false },
		{ "L2", false, 1, 1, false },
		{ "L2T", false, 1, 1, false },
		{ "foo", false, 1, 1, false },
		{ "", false, 1, 1, false },
		// As "." in a regular expression, the rest holds no line terminator.
		{ "L1T3\n", false, 1, 1, false },
		{ "L1T3_KEY\r", false, 1, 1, false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE("'" + c.text + "'");

		const auto mode = RTC::parseScalabilityMode(c.text);

		EXPECT_EQ(mode.spatialLayers, c.spatialLayers);
		EXPECT_EQ(mode.temporalLayers, c.temporalLayers);
		EXPECT_EQ(mode.ksvc, c.ksvc);

		const Body<FBS::RtpParameters::RtpEncodingParameters> body(
		  [&c](flatbuffers::FlatBufferBuilder& builder)
		  {
			  // The string has to be written before the table is started, as FlatBuffers cannot
			  // nest them.
			  const auto text = builder.CreateString(c.text);

			  // The empty optionals and zero offsets leave their fields out of the table.
			  return FBS::RtpParameters::CreateRtpEncodingParameters(
			    builder, flatbuffers::nullopt, 0, flatbuffers::nullopt, 0, false, text);
		  });
		const RTC::RtpEncodingParameters encoding(body.Get());

		// A matching text is kept whole, with its free rest: "L1T3h" stays "L1T3h".
		EXPECT_EQ(encoding.scalabilityMode, c.matches ? c.text : "S1T1");
		EXPECT_EQ(encoding.spatialLayers, c.spatialLayers);
		EXPECT_EQ(encoding.temporalLayers, c.temporalLayers);
		EXPECT_EQ(encoding.ksvc, c.ksvc);
	}
}

TEST(RtpEncodingParametersTest, DefaultsWithoutFields)
{
	const Body<FBS::RtpParameters::RtpEncodingParameters> body(
	  [](flatbuffers::FlatBufferBuilder& builder)
	  { return FBS::RtpParameters::CreateRtpEncodingParameters(builder); });
	const RTC::RtpEncodingParameters encoding(body.Get());

	EXPECT_EQ(encoding.ssrc, 0u);
	EXPECT_EQ(encoding.rid, "");
	EXPECT_FALSE(encoding.hasCodecPayloadType);
	EXPECT_FALSE(encoding.hasRtx);
	EXPECT_EQ(encoding.maxBitrate, 0u);
	EXPECT_FALSE(encoding.dtx);
	EXPECT_EQ(encoding.scalabilityMode, "S1T1");
	EXPECT_EQ(encoding.spatialLayers, 1u);
	EXPECT_EQ(encoding.temporalLayers, 1u);
	EXPECT_FALSE(encoding.ksvc);

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(encoding.FillBuffer(builder));

	const auto* dump =
	  flatbuffers::GetRoot<FBS::RtpParameters::RtpEncodingParameters>(builder.GetBufferPointer());

	// An SSRC of 0 and an empty rid stand for unset values, so they are left out when written.
	EXPECT_FALSE(dump->ssrc().has_value());
	EXPECT_EQ(dump->rid(), nullptr);
	EXPECT_FALSE(dump->codec_payload_type().has_value());
	EXPECT_EQ(dump->rtx(), nullptr);
	// The mode is written even though the input had none.
	EXPECT_EQ(dump->scalability_mode()->str(), "S1T1");
}
