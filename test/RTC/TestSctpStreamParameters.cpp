/*
 * Checks which stream parameters are accepted, which defaults they get and how they are written
 * back. Each table row becomes a FlatBuffer from which SctpStreamParameters is constructed, and it
 * names either the expected values or the error text. Accepted rows continue through FillBuffer
 * into a second construction, so writing and reading must agree.
 */
#include "RTC/SctpStreamParameters.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/RtpParametersTestHelpers.hpp"
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace
{
	// An empty optional means the field is not added to the buffer at all.
	struct Fields
	{
		std::optional<uint16_t> streamId;
		std::optional<bool> ordered;
		std::optional<uint16_t> maxPacketLifeTime;
		std::optional<uint16_t> maxRetransmits;
	};

	TestBodies::Body<FBS::SctpParameters::SctpStreamParameters> MakeBody(const Fields& fields)
	{
		return TestBodies::Body<FBS::SctpParameters::SctpStreamParameters>(
		  [&fields](flatbuffers::FlatBufferBuilder& builder)
		  {
			  FBS::SctpParameters::SctpStreamParametersBuilder b(builder);

			  if (fields.streamId)
			  {
				  b.add_stream_id(*fields.streamId);
			  }
			  // Absent and true must stay distinct: with a retransmit limit of 3, an absent value
			  // gives an unordered stream while a given true is refused.
			  if (fields.ordered)
			  {
				  b.add_ordered(*fields.ordered);
			  }
			  if (fields.maxPacketLifeTime)
			  {
				  b.add_max_packet_life_time(*fields.maxPacketLifeTime);
			  }
			  if (fields.maxRetransmits)
			  {
				  b.add_max_retransmits(*fields.maxRetransmits);
			  }

			  return b.Finish();
		  });
	}
} // namespace

TEST(SctpStreamParametersTest, DeliveryOptions)
{
	struct Case
	{
		const char* name;
		Fields fields;
		// "" when accepted.
		const char* error;
		// Rows that expect an error leave out this and the following values; they become zero and
		// are not compared.
		uint16_t streamId;
		bool ordered;
		uint16_t maxPacketLifeTime;
		uint16_t maxRetransmits;
	};

	const Case cases[] = {
		{ "nothing given", {}, "", 0, true, 0, 0 },
		{ "highest stream id", { 65534 }, "", 65534, true, 0, 0 },
		{ "stream id 65535", { 65535 }, "streamId must not be greater than 65534" },
		{ "retransmit limit alone", { 1, std::nullopt, std::nullopt, 3 }, "", 1, false, 0, 3 },
		{ "lifetime alone", { 1, std::nullopt, 100 }, "", 1, false, 100, 0 },
		{ "retransmit limit, unordered", { 1, false, std::nullopt, 3 }, "", 1, false, 0, 3 },
		{ "unordered, reliable", { 1, false }, "", 1, false, 0, 0 },
		{ "retransmit limit, ordered",
		  { 1, true, std::nullopt, 3 },
		  "cannot be ordered with maxPacketLifeTime or maxRetransmits" },
		{ "lifetime, ordered",
		  { 1, true, 100 },
		  "cannot be ordered with maxPacketLifeTime or maxRetransmits" },
		{ "both limits",
		  { 1, std::nullopt, 100, 3 },
		  "cannot provide both maxPacketLifeTime and maxRetransmits" },
		// A given 0 is no limit.
		{ "retransmit limit 0", { 1, std::nullopt, std::nullopt, 0 }, "", 1, true, 0, 0 },
		{ "both limits 0, ordered", { 1, true, 0, 0 }, "", 1, true, 0, 0 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto body = MakeBody(c.fields);

		try
		{
			const RTC::SctpStreamParameters parameters(body.Get());

			// Reached only if construction succeeded, so a row expecting an error fails here. An
			// unexpected type error fails in the catch block instead, because its text differs
			// from "".
			EXPECT_STREQ(c.error, "");
			EXPECT_EQ(parameters.GetStreamId(), c.streamId);
			EXPECT_EQ(parameters.GetOrdered(), c.ordered);
			EXPECT_EQ(parameters.GetMaxPacketLifeTime(), c.maxPacketLifeTime);
			EXPECT_EQ(parameters.GetMaxRetransmits(), c.maxRetransmits);

			// The dump reads back the same; ordered is always written, the limits only when set.
			flatbuffers::FlatBufferBuilder builder;

			builder.Finish(parameters.FillBuffer(builder));

			const auto* dump =
			  flatbuffers::GetRoot<FBS::SctpParameters::SctpStreamParameters>(builder.GetBufferPointer());

			EXPECT_EQ(dump->ordered(), c.ordered);
			// The object holds 0 for "no limit", so a limit of 0 has to be missing from the dump.
			EXPECT_EQ(dump->max_packet_life_time().has_value(), c.maxPacketLifeTime != 0);
			EXPECT_EQ(dump->max_retransmits().has_value(), c.maxRetransmits != 0);
			// Stream 0 leaves no field in the buffer, hence the test for presence; the reread
			// below must still give 0.
			EXPECT_EQ(
			  TestBodies::HasField(dump, FBS::SctpParameters::SctpStreamParameters::VT_STREAM_ID),
			  c.streamId != 0);

			// Reads from the builder's memory, so the builder must still be alive. For a
			// retransmit limit of 3 the dump has to say unordered, or this construction would
			// throw.
			const RTC::SctpStreamParameters reread(dump);

			EXPECT_EQ(reread.GetStreamId(), c.streamId);
			EXPECT_EQ(reread.GetOrdered(), c.ordered);
			EXPECT_EQ(reread.GetMaxPacketLifeTime(), c.maxPacketLifeTime);
			EXPECT_EQ(reread.GetMaxRetransmits(), c.maxRetransmits);
		}
		catch (const QuorvenalTypeError& error)
		{
			EXPECT_STREQ(error.what(), c.error);
		}
	}
}
