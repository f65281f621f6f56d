/*
 * Checks VP8 descriptor parsing, the rewriting of picture ids and TL0PICIDX, and the choice of
 * temporal layers per consumer. A packet goes through ProcessRtpPacket first, which widens a 7-bit
 * picture id and attaches the handler, and then through ProcessPayload, which drops it or writes
 * the consumer's numbers into its bytes. The encoding context carries the numbering and the
 * current layer from packet to packet, so the order of packets within a test matters. RunSteps
 * drives most of these sequences from tables; other tests cover restoring, encoding, aborts and
 * the dump.
 */
#include "RTC/RTP/Codecs/VP8.hpp"
#include "test/RTC/RTP/Codecs/CodecTestPackets.hpp"
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using VP8 = RTC::RTP::Codecs::VP8;
using TestCodecs::TestPacket;

namespace
{
	struct ParseCase
	{
		const char* name;
		std::vector<uint8_t> bytes;
		// When false the row ends here, and the fields after it stay zero and are not compared.
		bool parses;
		// Size of the descriptor without the payload behind it: 0x90 0x80 0x91 0x23 followed by
		// one payload byte gives 4.
		uint8_t length;
		bool extended;
		bool nonReference;
		bool start;
		uint8_t partitionIndex;
		std::optional<uint16_t> pictureId;
		bool twoBytesPictureId;
		std::optional<uint8_t> tl0PictureIndex;
		std::optional<uint8_t> tlIndex;
		uint8_t y;
		uint8_t keyIndex;
		bool isKeyFrame;
	};

	// Extended descriptor with a 15-bit picture id, TL0PICIDX and TID/Y, then one payload byte
	// of a delta frame.
	std::vector<uint8_t> Descriptor(uint16_t pictureId, uint8_t tl0PictureIndex, uint8_t tid, bool y = false)
	{
		// 0x90 sets X and S, and 0xE0 sets I, L and T. The 0x80 in the third byte is the M bit,
		// which announces a two-byte picture id: 300 becomes 0x81 0x2C. The id must stay below
		// 0x8000 to fit its 15 bits. The low bit of the last byte is set, which makes this a delta
		// frame.
		return { 0x90,
			       0xE0,
			       static_cast<uint8_t>(0x80 | (pictureId >> 8)),
			       static_cast<uint8_t>(pictureId & 0xFF),
			       tl0PictureIndex,
			       static_cast<uint8_t>(tid << 6 | (y ? 0x20 : 0x00)),
			       0x01 };
	}

	// Gives one spatial and three temporal layers. The target must be 0 or more before a packet
	// with a handler is processed, since -1 aborts; one death test passes -1 on purpose.
	std::unique_ptr<VP8::EncodingContext> Context(int16_t target, int16_t current)
	{
		auto context = std::make_unique<VP8::EncodingContext>(
		  RTC::RTP::Codecs::EncodingContext::Params{ 1, 3, false });

		context->SetTargetSpatialLayer(0);
		context->SetTargetTemporalLayer(target);
		context->SetCurrentTemporalLayer(current);

		return context;
	}

	uint16_t PictureIdOf(const TestPacket& packet)
	{
		const auto payload = packet.Payload();

		// Valid only for an extended descriptor with a two-byte picture id. The mask removes the M
		// bit: 0x81 0x2C gives 0x01 << 8 | 0x2C, which is 300.
		return static_cast<uint16_t>((payload[2] & 0x7F) << 8 | payload[3]);
	}

	uint8_t Tl0PictureIndexOf(const TestPacket& packet)
	{
		// Byte 4 is TL0PICIDX only when a two-byte picture id sits before it and the L bit is set.
		return packet.Payload()[4];
	}
} // namespace

TEST(VP8Test, ParsesPayloadDescriptors)
{
	// In the byte with TID, Y and KEYIDX, 0xA5 splits into TID 2, Y 1 and KEYIDX 5. A key frame
	// needs the S bit, partition 0 and a payload byte whose low bit is clear, so a descriptor with
	// nothing behind it is not one. The rows that fail each end one byte short of what their flags
	// announce.
	const ParseCase cases[] = {
		{ "key frame", { 0x10, 0x00 }, true, 1, false, false, true, 0, {}, false, {}, {}, 0, 0, true },
		{ "inverse key frame bit", { 0x10, 0x01 }, true, 1, false, false, true, 0, {}, false, {}, {}, 0, 0, false },
		{ "no payload byte", { 0x10 }, true, 1, false, false, true, 0, {}, false, {}, {}, 0, 0, false },
		{ "not partition 0", { 0x11, 0x00 }, true, 1, false, false, true, 1, {}, false, {}, {}, 0, 0, false },
		{ "not start of partition", { 0x00, 0x00 }, true, 1, false, false, false, 0, {}, false, {}, {}, 0, 0, false },
		{ "15-bit picture id",
		  { 0x90, 0x80, 0x91, 0x23, 0x00 },
		  true, 4, true, false, true, 0, 0x1123, true, {}, {}, 0, 0, true },
		{ "7-bit picture id, TL0PICIDX and TID",
		  { 0x90, 0xE0, 0x11, 0x05, 0x60, 0x01 },
		  true, 5, true, false, true, 0, 17, false, 5, 1, 1, 0, false },
		// RFC 7741 section 4.2: with K and not T the byte carries KEYIDX only; TID and Y are
		// ignored.
		{ "KEYIDX alone", { 0x90, 0x10, 0x3F }, true, 3, true, false, true, 0, {}, false, {}, {}, 0, 31, false },
		{ "KEYIDX alone, TID bits set", { 0x90, 0x10, 0xE5 }, true, 3, true, false, true, 0, {}, false, {}, {}, 0, 5, false },
		{ "TID with KEYIDX", { 0x90, 0x30, 0xA5 }, true, 3, true, false, true, 0, {}, false, {}, 2, 1, 5, false },
		{ "non-reference", { 0xA0, 0x00, 0xFF }, true, 2, true, true, false, 0, {}, false, {}, {}, 0, 0, false },
		{ "empty", {}, false },
		{ "X without its byte", { 0x80 }, false },
		{ "I without room for the picture id", { 0x90, 0x80 }, false },
		{ "M without the low byte", { 0x90, 0x80, 0x80 }, false },
		{ "L without TL0PICIDX", { 0x90, 0x40 }, false },
		{ "T without the TID byte", { 0x90, 0xA0, 0x05 }, false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto descriptor = VP8::Parse(c.bytes.data(), c.bytes.size());

		ASSERT_EQ(descriptor != nullptr, c.parses);

		if (!descriptor)
		{
			continue;
		}

		EXPECT_EQ(descriptor->length, c.length);
		EXPECT_EQ(descriptor->extended, c.extended);
		EXPECT_EQ(descriptor->nonReference, c.nonReference);
		EXPECT_EQ(descriptor->start, c.start);
		EXPECT_EQ(descriptor->partitionIndex, c.partitionIndex);
		EXPECT_EQ(descriptor->hasPictureId, c.pictureId.has_value());
		EXPECT_EQ(descriptor->pictureId, c.pictureId.value_or(0));
		// The two width flags exclude each other, and both are false when there is no picture id.
		EXPECT_EQ(descriptor->hasTwoBytesPictureId, c.pictureId.has_value() && c.twoBytesPictureId);
		EXPECT_EQ(descriptor->hasOneBytePictureId, c.pictureId.has_value() && !c.twoBytesPictureId);
		EXPECT_EQ(descriptor->hasTl0PictureIndex, c.tl0PictureIndex.has_value());
		EXPECT_EQ(descriptor->tl0PictureIndex, c.tl0PictureIndex.value_or(0));
		EXPECT_EQ(descriptor->hasTlIndex, c.tlIndex.has_value());
		EXPECT_EQ(descriptor->tlIndex, c.tlIndex.value_or(0));
		EXPECT_EQ(descriptor->y, c.y);
		EXPECT_EQ(descriptor->keyIndex, c.keyIndex);
		EXPECT_EQ(descriptor->isKeyFrame, c.isKeyFrame);
	}
}

TEST(VP8Test, WidensSevenBitPictureIdsOnReceive)
{
	TestPacket packet(TestPacket::Bytes({ 0x90, 0xC0, 0x11, 0x05, 0x00, 0xAA }));
	const size_t length = packet->GetLength();

	VP8::ProcessRtpPacket(packet.get());

	EXPECT_EQ(packet->GetLength(), length + 1);
	// The id 0x11 becomes 0x80 0x11: same value, M bit set, and everything behind it moves by one
	// byte.
	EXPECT_EQ(packet.Payload(), (std::vector<uint8_t>{ 0x90, 0xC0, 0x80, 0x11, 0x05, 0x00, 0xAA }));

	auto* handler = static_cast<VP8::PayloadDescriptorHandler*>(packet->GetPayloadDescriptorHandler());

	ASSERT_NE(handler, nullptr);
	EXPECT_TRUE(handler->IsKeyFrame());
	EXPECT_EQ(handler->GetPayloadDescriptor().pictureId, 17);
	EXPECT_TRUE(handler->GetPayloadDescriptor().hasTwoBytesPictureId);
	EXPECT_FALSE(handler->GetPayloadDescriptor().hasOneBytePictureId);

	// What the handler reads back from the widened bytes is the same descriptor.
	const auto reparsed = VP8::Parse(packet->GetPayload(), packet->GetPayloadLength());

	ASSERT_NE(reparsed, nullptr);
	EXPECT_EQ(reparsed->pictureId, 17);
	EXPECT_EQ(reparsed->tl0PictureIndex, 5);
	EXPECT_TRUE(reparsed->isKeyFrame);
}

TEST(VP8Test, WideningDropsThePadding)
{
	auto bytes = TestPacket::Bytes({ 0x90, 0x80, 0x11, 0x00 });

	// Sets the padding bit of the RTP header. The last padding byte holds the padding length,
	// which counts that byte itself, hence 4 below.
	bytes[0] |= 0x20;
	bytes.insert(bytes.end(), { 0x00, 0x00, 0x00, 0x04 });

	TestPacket packet(bytes);

	ASSERT_EQ(packet->GetPaddingLength(), 4);

	VP8::ProcessRtpPacket(packet.get());

	EXPECT_FALSE(packet->HasPadding());
	// Four padding bytes go and one picture id byte comes, so the packet ends up three bytes
	// shorter.
	EXPECT_EQ(packet->GetLength(), bytes.size() - 4 + 1);
	EXPECT_EQ(packet.Payload(), (std::vector<uint8_t>{ 0x90, 0x80, 0x80, 0x11, 0x00 }));
}

TEST(VP8Test, UnparsablePayloadGetsNoHandlerAndPasses)
{
	TestPacket packet(TestPacket::Bytes({ 0x90, 0x80 }));
	auto context = Context(0, 0);
	bool marker  = false;

	VP8::ProcessRtpPacket(packet.get());

	EXPECT_EQ(packet->GetPayloadDescriptorHandler(), nullptr);
	EXPECT_TRUE(packet->ProcessPayload(context.get(), marker));
	EXPECT_FALSE(marker);
}

TEST(VP8Test, GStreamerPacketsAreWidenedAndForwarded)
{
	const auto packets = TestCodecs::LoadPackets("vp8-7bit-picture-id.pkts");
	// One context serves the whole stream, because its numbering builds on the packets before.
	auto context       = Context(0, 0);
	std::vector<uint16_t> pictureIds;
	size_t keyFramePackets = 0;

	for (const auto& bytes : packets)
	{
		TestPacket packet(bytes);
		const size_t length = packet->GetLength();

		VP8::ProcessRtpPacket(packet.get());

		ASSERT_NE(packet->GetPayloadDescriptorHandler(), nullptr);
		EXPECT_EQ(packet->GetLength(), length + 1);

		const auto& descriptor =
		  static_cast<VP8::PayloadDescriptorHandler*>(packet->GetPayloadDescriptorHandler())->GetPayloadDescriptor();

		EXPECT_TRUE(descriptor.hasTwoBytesPictureId);

		// A picture may span several packets; taking the id only where the S bit is set avoids
		// listing it for each of them.
		if (descriptor.start)
		{
			pictureIds.push_back(PictureIdOf(packet));
		}
		keyFramePackets += packet->IsKeyFrame() ? 1 : 0;

		// Starts from the packet's own marker, to show that processing leaves the value as it was.
		bool marker = packet->HasMarker();

		EXPECT_TRUE(packet->ProcessPayload(context.get(), marker));
		EXPECT_EQ(marker, packet->HasMarker());
	}

	// Widening changes the field size and not the value, so the ids still wrap after 127 as 7-bit
	// numbers do.
	EXPECT_EQ(pictureIds, (std::vector<uint16_t>{ 126, 127, 0 }));
	EXPECT_EQ(keyFramePackets, 1u);
}

// One received packet with the target layer set before it and the result expected after it. The
// two out values are compared only when the packet is forwarded, so dropped steps carry zeros
// there.
struct Step
{
	uint16_t pictureId;
	uint8_t tl0PictureIndex;
	uint8_t tid;
	bool y;
	int16_t target;
	bool forwarded;
	uint16_t outPictureId;
	uint8_t outTl0PictureIndex;
	int16_t currentAfter;
};

// Feeds the steps to one context in order, so each expected number depends on the drops before it.
// The list must not be empty, because the first step supplies the initial target.
void RunSteps(const std::vector<Step>& steps, int16_t initialCurrent)
{
	auto context = Context(steps.front().target, initialCurrent);
	size_t index = 0;

	for (const auto& step : steps)
	{
		SCOPED_TRACE("step " + std::to_string(index++) + " picture id " + std::to_string(step.pictureId));

		// A retransmission is built again from the received numbers, not from the bytes rewritten
		// earlier.
		TestPacket packet(TestPacket::Bytes(Descriptor(step.pictureId, step.tl0PictureIndex, step.tid, step.y)));
		bool marker = false;

		VP8::ProcessRtpPacket(packet.get());
		// The target has to be in place before ProcessPayload, which compares the packet's TID
		// with it.
		context->SetTargetTemporalLayer(step.target);

		// Stops at the first wrong decision, as each later picture id would be off as well.
		ASSERT_EQ(packet->ProcessPayload(context.get(), marker), step.forwarded);
		EXPECT_FALSE(marker);
		EXPECT_EQ(context->GetCurrentTemporalLayer(), step.currentAfter);

		if (step.forwarded)
		{
			EXPECT_EQ(PictureIdOf(packet), step.outPictureId);
			EXPECT_EQ(Tl0PictureIndexOf(packet), step.outTl0PictureIndex);
			EXPECT_EQ(context->GetCurrentSpatialLayer(), 0);
		}
	}
}

TEST(VP8Test, DroppedTemporalLayersLeaveNoGapInPictureIds)
{
	// Each dropped picture lowers the ids after it by one: with 101 gone, 102 goes out as 101, and
	// with 103 gone too, 104 goes out as 102. TL0PICIDX stays as received, because the dropped TID
	// 1 pictures do not advance it.
	RunSteps(
	  {
	    { 100, 10, 0, false, 0, true, 100, 10, 0 },
	    { 101, 10, 1, false, 0, false, 0, 0, 0 },
	    { 102, 11, 0, false, 0, true, 101, 11, 0 },
	    { 103, 11, 1, true, 0, false, 0, 0, 0 },
	    { 104, 12, 0, false, 0, true, 102, 12, 0 },
	    // Retransmission of a dropped picture: refused.
	    { 101, 10, 1, false, 0, false, 0, 0, 0 },
	    // Retransmission of a forwarded picture: the same numbers again.
	    { 102, 11, 0, false, 0, true, 101, 11, 0 },
	  },
	  0);
}

// A new picture above the target is dropped first; then two packets of an older picture
// arrive late: both carry the same picture id.
TEST(VP8Test, LatePictureAfterADropKeepsOnePictureId)
{
	// The shift of one holds only for ids newer than the dropped 100. So 90 keeps its number both
	// times, while 101 goes out as 100.
	RunSteps(
	  {
	    { 100, 10, 1, false, 0, false, 0, 0, 0 },
	    { 90, 9, 0, false, 0, true, 90, 9, 0 },
	    { 90, 9, 0, false, 0, true, 90, 9, 0 },
	    { 101, 11, 0, false, 0, true, 100, 11, 0 },
	  },
	  0);
}

TEST(VP8Test, TemporalLayerSwitchesAtLayerSyncAndLowersAtOnce)
{
	// The current layer starts at 0 below a target of 1. After 201 is dropped, ids are lowered by
	// one; after 206 is dropped, by two, so 207 goes out as 205. The Y bit raises the layer only
	// up to the target, which is why TID 2 stays out.
	RunSteps(
	  {
	    { 200, 1, 0, false, 1, true, 200, 1, 0 },
	    // Above the current layer and no layer sync: dropped.
	    { 201, 1, 1, false, 1, false, 0, 0, 0 },
	    { 202, 2, 0, false, 1, true, 201, 2, 0 },
	    // Layer sync of the target layer: up.
	    { 203, 2, 1, true, 1, true, 202, 2, 1 },
	    { 204, 3, 0, false, 1, true, 203, 3, 1 },
	    { 205, 3, 1, false, 1, true, 204, 3, 1 },
	    // Above the target even with layer sync.
	    { 206, 3, 2, true, 1, false, 0, 0, 1 },
	    // The target drops to 0: the current layer follows at once.
	    { 207, 4, 0, false, 0, true, 205, 4, 0 },
	    { 208, 4, 1, false, 0, false, 0, 0, 0 },
	  },
	  0);
}

// A descriptor with K and not T is of temporal layer 0, whatever its TID bits: it is forwarded
// to a consumer of layer 0 and keeps the current layer at 0.
TEST(VP8Test, KeyIndexWithoutTidIsOfLayerZero)
{
	// Reading the TID bits here would give layer 3, above the target of 0, and the packet would be
	// dropped.
	auto context = Context(0, 0);
	// Picture id 300, TL0PICIDX 7, K without T, TID bits 3, KEYIDX 2.
	TestPacket packet(TestPacket::Bytes({ 0x90, 0xD0, 0x81, 0x2C, 0x07, 0xC2, 0x01 }));
	bool marker = false;

	VP8::ProcessRtpPacket(packet.get());

	ASSERT_NE(packet->GetPayloadDescriptorHandler(), nullptr);
	EXPECT_EQ(packet->GetTemporalLayer(), 0u);
	EXPECT_TRUE(packet->ProcessPayload(context.get(), marker));
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 0);
	EXPECT_EQ(PictureIdOf(packet), 300u);
}

TEST(VP8Test, PictureIdsKeepTheirOrderAcrossTheWrap)
{
	// Ids are 15 bits wide, so 0 follows 32767. With 32767 dropped, 0 lowered by one goes out as
	// 32767 and 1 goes out as 0. TL0PICIDX is not affected.
	RunSteps(
	  {
	    { 32766, 250, 0, false, 0, true, 32766, 250, 0 },
	    { 32767, 250, 1, false, 0, false, 0, 0, 0 },
	    { 0, 251, 0, false, 0, true, 32767, 251, 0 },
	    { 1, 252, 0, false, 0, true, 0, 252, 0 },
	    { 2, 253, 0, false, 0, true, 1, 253, 0 },
	  },
	  0);
}

TEST(VP8Test, SyncContinuesTheConsumersNumbering)
{
	auto context = Context(0, 0);

	for (uint16_t pictureId = 500; pictureId < 503; ++pictureId)
	{
		// Sends ids 500 to 502 with TL0PICIDX 10 to 12, so 12 is the last index the consumer has
		// seen.
		TestPacket packet(TestPacket::Bytes(Descriptor(pictureId, static_cast<uint8_t>(pictureId - 490), 0)));
		bool marker = false;

		VP8::ProcessRtpPacket(packet.get());
		ASSERT_TRUE(packet->ProcessPayload(context.get(), marker));
	}

	context->SyncRequired();

	// A packet without TL0PICIDX does not sync, but its picture id (768) is taken.
	{
		// 0x83 0x00 is picture id 768, and the second byte sets only I, so there is no TL0PICIDX.
		TestPacket packet(TestPacket::Bytes({ 0x90, 0x80, 0x83, 0x00, 0x01 }));
		bool marker = false;

		VP8::ProcessRtpPacket(packet.get());
		packet->ProcessPayload(context.get(), marker);
		EXPECT_TRUE(context->syncRequired);
	}

	// Another source: its numbers continue from the last ones sent.
	TestPacket packet(TestPacket::Bytes(Descriptor(9000, 77, 0)));
	bool marker = false;

	VP8::ProcessRtpPacket(packet.get());
	ASSERT_TRUE(packet->ProcessPayload(context.get(), marker));
	EXPECT_FALSE(context->syncRequired);
	// 768 was the last picture id taken, so 9000 maps to 769. TL0PICIDX was last 12, so 77 maps to
	// 13.
	EXPECT_EQ(PictureIdOf(packet), 769);
	EXPECT_EQ(Tl0PictureIndexOf(packet), 13);
}

TEST(VP8Test, RestoreAndEncodeRewriteTheDescriptor)
{
	auto context = Context(0, 0);
	std::unique_ptr<TestPacket> last;

	// TL0PICIDX counts the TID 0 pictures.
	const std::vector<Step> steps = { { 10, 5, 0 }, { 11, 5, 1 }, { 12, 6, 0 } };

	for (const auto& step : steps)
	{
		const uint16_t pictureId = step.pictureId;

		// Each round replaces the packet of the round before, and the last one outlives the loop
		// for the checks below.
		last = std::make_unique<TestPacket>(
		  TestPacket::Bytes(Descriptor(pictureId, step.tl0PictureIndex, step.tid)));
		bool marker = false;

		VP8::ProcessRtpPacket(last->get());

		if (pictureId == 12)
		{
			// An encoder exists only after ProcessPayload has chosen the outgoing numbers.
			EXPECT_EQ((*last)->GetPayloadEncoder(), nullptr);
		}

		(*last)->ProcessPayload(context.get(), marker);
	}

	auto& packet = *last;

	// Picture 11 has TID 1 above the target of 0 and is dropped, so 12 goes out as 11.
	EXPECT_EQ(PictureIdOf(packet), 11);
	EXPECT_EQ(Tl0PictureIndexOf(packet), 6);

	// The encoder keeps the outgoing numbers apart from the packet, so they can be written again
	// after the bytes are restored.
	const auto encoder = packet->GetPayloadEncoder();

	ASSERT_NE(encoder, nullptr);
	EXPECT_EQ(static_cast<const VP8::PayloadDescriptor::Encoder*>(encoder.get())->pictureId, 11);

	// Brings back the received id, so that the same packet can be processed for another consumer.
	packet->RestorePayload();
	EXPECT_EQ(PictureIdOf(packet), 12);
	EXPECT_EQ(Tl0PictureIndexOf(packet), 6);

	packet->EncodePayload(encoder.get());
	EXPECT_EQ(PictureIdOf(packet), 11);
}

TEST(VP8Test, DescriptorsWithoutBothNumbersAreNotRewritten)
{
	auto context = Context(0, 0);
	const std::vector<std::vector<uint8_t>> payloads = {
		// Picture id only: the manager takes it, the bytes stay.
		{ 0x90, 0x80, 0x81, 0x2C, 0x01 },
		{ 0x90, 0x80, 0x81, 0x2D, 0x01 },
		// No picture id.
		{ 0x10, 0x00, 0x01 },
	};

	for (const auto& payload : payloads)
	{
		TestPacket packet(TestPacket::Bytes(payload));
		bool marker = false;

		VP8::ProcessRtpPacket(packet.get());
		EXPECT_TRUE(packet->ProcessPayload(context.get(), marker));
		// Nothing is dropped, and a payload is rewritten only when it has both a picture id and
		// TL0PICIDX, so the bytes must match the input.
		EXPECT_EQ(packet.Payload(), payload);
		EXPECT_EQ(packet->GetPayloadEncoder(), nullptr);
	}

	// 0x81 0x2D is 0x12D, or 301. The last payload has no picture id and leaves the maximum alone.
	EXPECT_EQ(context->pictureIdManager.GetMaxInput(), 0x12D);
}

TEST(VP8Test, EncodeWritesOneBytePictureIds)
{
	const std::vector<uint8_t> bytes = { 0x90, 0xC0, 0x11, 0x05, 0x00 };
	const auto descriptor            = VP8::Parse(bytes.data(), bytes.size());
	std::vector<uint8_t> out         = bytes;

	ASSERT_NE(descriptor, nullptr);
	// Parse alone does not widen, so the descriptor keeps its one-byte id, and TL0PICIDX is
	// written right behind it, at index 3.
	descriptor->Encode(out.data(), 0x1FF, 0x42);
	EXPECT_EQ(out, (std::vector<uint8_t>{ 0x90, 0xC0, 0xFF, 0x42, 0x00 }));

	// Not extended: nothing to write.
	const std::vector<uint8_t> plain = { 0x10, 0x00 };
	const auto plainDescriptor       = VP8::Parse(plain.data(), plain.size());
	std::vector<uint8_t> plainOut    = plain;

	// Without the X bit there is no place for either number, and the 5s passed in are ignored.
	plainDescriptor->Encode(plainOut.data(), 5, 5);
	EXPECT_EQ(plainOut, plain);
}

TEST(VP8DeathTest, ProcessWithoutTargetTemporalLayerAborts)
{
	TestPacket packet(TestPacket::Bytes(Descriptor(1, 1, 0)));
	// The -1 means that no target was chosen. The packet itself must parse, because one without a
	// handler passes without reaching the check.
	auto context = Context(-1, 0);
	bool marker  = false;

	VP8::ProcessRtpPacket(packet.get());

	// EXPECT_DEATH runs the call in a child process, and the text is matched against what that
	// process writes to stderr.
	EXPECT_DEATH(packet->ProcessPayload(context.get(), marker), "target temporal layer cannot be -1");
}

TEST(VP8DeathTest, EncodeWithoutDataAborts)
{
	VP8::PayloadDescriptor descriptor;

	EXPECT_DEATH(descriptor.Encode(nullptr, 1, 1), "data is nullptr");
}

TEST(VP8Test, DumpsTheDescriptor)
{
	TestPacket packet(TestPacket::Bytes({ 0x90, 0xE0, 0x11, 0x05, 0x60, 0x00 }));

	VP8::ProcessRtpPacket(packet.get());
	// Comes before the capture starts, so that a failure here does not leave stdout redirected.
	ASSERT_NE(packet->GetPayloadDescriptorHandler(), nullptr);

	testing::internal::CaptureStdout();
	// The argument is the indentation level; level 1 gives the two leading spaces in the expected
	// text. The id arrives as 7 bits but is dumped as two bytes, since ProcessRtpPacket has
	// widened it.
	packet->GetPayloadDescriptorHandler()->Dump(1);

	EXPECT_EQ(
	  testing::internal::GetCapturedStdout(),
	  "  <VP8::PayloadDescriptor>\n"
	  "    i:1|l:1|t:1|k:0\n"
	  "    extended: 1\n"
	  "    nonReference: 0\n"
	  "    start: 1\n"
	  "    partitionIndex: 0\n"
	  "    pictureId: 17\n"
	  "    tl0PictureIndex: 5\n"
	  "    tlIndex: 1\n"
	  "    y: 1\n"
	  "    keyIndex: 0\n"
	  "    isKeyFrame: true\n"
	  "    hasPictureId: true\n"
	  "    hasOneBytePictureId: false\n"
	  "    hasTwoBytesPictureId: true\n"
	  "    hasTl0PictureIndex: true\n"
	  "    hasTlIndex: true\n"
	  "  </VP8::PayloadDescriptor>\n");
}
