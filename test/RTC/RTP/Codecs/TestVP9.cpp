/*
 * Checks VP9 descriptor parsing and how a consumer's spatial and temporal layers move towards
 * their targets. A packet is parsed by ProcessRtpPacket, and then ProcessPayload compares its SID
 * and TID with the context, moves the current layers where the stream allows it, and sets the
 * marker at the end of the consumer's top spatial layer. Picture ids are not rewritten; instead
 * the context keeps a history of layer changes, by which late packets are judged. The step tables
 * depend on their order, as the context carries its state from one step to the next.
 */
#include "RTC/RTP/Codecs/VP9.hpp"
#include "test/RTC/RTP/Codecs/CodecTestPackets.hpp"
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using VP9 = RTC::RTP::Codecs::VP9;
using TestCodecs::TestPacket;

namespace
{
	struct ParseCase
	{
		const char* name;
		std::vector<uint8_t> bytes;
		// When false, the rest of the row is left zero and is not compared.
		bool parses;
		std::optional<uint16_t> pictureId;
		bool twoBytesPictureId;
		// Also stands for the presence of the temporal index: both come from one byte, so they are
		// present or absent together.
		std::optional<uint8_t> slIndex;
		uint8_t tlIndex;
		uint8_t switchingUpPoint;
		uint8_t interLayerDependency;
		std::optional<uint8_t> tl0PictureIndex;
		bool isKeyFrame;
	};

	// Bits of the first descriptor byte, which the tables combine with the | operator.
	enum Flags : uint8_t
	{
		I = 0x80,
		P = 0x40,
		L = 0x20,
		F = 0x10,
		B = 0x08,
		E = 0x04
	};

	// Non-flexible descriptor with a 15-bit picture id and layer indices.
	std::vector<uint8_t> Descriptor(uint8_t flags, uint16_t pictureId, uint8_t sid, uint8_t tid, bool u = false)
	{
		// The layer byte holds TID in its top three bits, then U, then SID above the lowest bit:
		// TID 1, U set and SID 1 give 0x32. As long as the flags do not contain F, the 0x00 behind
		// it is TL0PICIDX, which a non-flexible descriptor with layers must have.
		return { static_cast<uint8_t>(flags | I | L),
			       static_cast<uint8_t>(0x80 | (pictureId >> 8)),
			       static_cast<uint8_t>(pictureId & 0xFF),
			       static_cast<uint8_t>(tid << 5 | (u ? 0x10 : 0x00) | sid << 1),
			       0x00,
			       0xAB };
	}

	// Sets only the targets. The current layers stay at -1, so nothing passes until a key frame
	// starts the stream.
	std::unique_ptr<VP9::EncodingContext> Context(
	  int16_t targetSpatial, int16_t targetTemporal, bool ksvc = false, uint8_t spatialLayers = 3, uint8_t temporalLayers = 3)
	{
		auto context = std::make_unique<VP9::EncodingContext>(
		  RTC::RTP::Codecs::EncodingContext::Params{ spatialLayers, temporalLayers, ksvc });

		context->SetTargetSpatialLayer(targetSpatial);
		context->SetTargetTemporalLayer(targetTemporal);

		return context;
	}

	// One packet and the state expected after it. The marker belongs to the outcome and is not
	// part of the input.
	struct Step
	{
		uint8_t flags;
		uint16_t pictureId;
		uint8_t sid;
		uint8_t tid;
		bool u;
		bool forwarded;
		bool marker;
		int16_t currentSpatial;
		int16_t currentTemporal;
	};

	// The caller owns the context, so a test can change a target between two runs and go on with
	// the same layers and history.
	void RunSteps(VP9::EncodingContext* context, const std::vector<Step>& steps)
	{
		size_t index = 0;

		for (const auto& step : steps)
		{
			SCOPED_TRACE("step " + std::to_string(index++));

			TestPacket packet(TestPacket::Bytes(Descriptor(step.flags, step.pictureId, step.sid, step.tid, step.u)));
			// Starts out false for each packet, so a true value was set by ProcessPayload.
			bool marker = false;

			VP9::ProcessRtpPacket(packet.get());

			EXPECT_EQ(packet->ProcessPayload(context, marker), step.forwarded);
			EXPECT_EQ(marker, step.marker);
			EXPECT_EQ(context->GetCurrentSpatialLayer(), step.currentSpatial);
			EXPECT_EQ(context->GetCurrentTemporalLayer(), step.currentTemporal);
		}
	}
} // namespace

TEST(VP9Test, ParsesPayloadDescriptors)
{
	// A key frame needs P clear, B set and SID 0 or no layer byte, so the SID 1 rows are not key
	// frames. In the row with layers, 0x85 0x01 is picture id 0x501, and 0x73 splits into TID 3, U
	// 1, SID 1 and D 1.
	const ParseCase cases[] = {
		{ "key frame", { B }, true, {}, false, {}, 0, 0, 0, {}, true },
		{ "inter predicted", { P | B }, true, {}, false, {}, 0, 0, 0, {}, false },
		{ "spatial layer 1", { L | B, 0x02, 0x00 }, true, {}, false, 1, 0, 0, 0, 0, false },
		{ "7-bit picture id", { I | E, 0x05 }, true, 5, false, {}, 0, 0, 0, {}, false },
		{ "15-bit picture id with layers",
		  { I | L | B, 0x85, 0x01, 0x73, 0x07 },
		  true, 0x501, true, 1, 3, 1, 1, 7, false },
		{ "flexible mode has no TL0PICIDX", { I | L | F | B, 0x05, 0x00, 0x10 }, true, 5, false, 0, 0, 0, 0, {}, true },
		{ "flexible mode without a byte after the layers", { I | L | F | B, 0x05, 0x00 }, false },
		{ "non-flexible mode without TL0PICIDX", { L, 0x00 }, false },
		{ "I without picture id", { I }, false },
		{ "M without the low byte", { I, 0x80 }, false },
		{ "empty", {}, false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto descriptor = VP9::Parse(c.bytes.data(), c.bytes.size());

		ASSERT_EQ(descriptor != nullptr, c.parses);

		if (!descriptor)
		{
			continue;
		}

		EXPECT_EQ(descriptor->hasPictureId, c.pictureId.has_value());
		EXPECT_EQ(descriptor->pictureId, c.pictureId.value_or(0));
		EXPECT_EQ(descriptor->hasTwoBytesPictureId, c.pictureId.has_value() && c.twoBytesPictureId);
		EXPECT_EQ(descriptor->hasOneBytePictureId, c.pictureId.has_value() && !c.twoBytesPictureId);
		EXPECT_EQ(descriptor->hasSlIndex, c.slIndex.has_value());
		EXPECT_EQ(descriptor->hasTlIndex, c.slIndex.has_value());
		EXPECT_EQ(descriptor->slIndex, c.slIndex.value_or(0));
		EXPECT_EQ(descriptor->tlIndex, c.tlIndex);
		EXPECT_EQ(descriptor->switchingUpPoint, c.switchingUpPoint);
		EXPECT_EQ(descriptor->interLayerDependency, c.interLayerDependency);
		EXPECT_EQ(descriptor->hasTl0PictureIndex, c.tl0PictureIndex.has_value());
		EXPECT_EQ(descriptor->tl0PictureIndex, c.tl0PictureIndex.value_or(0));
		EXPECT_EQ(descriptor->isKeyFrame, c.isKeyFrame);
	}
}

TEST(VP9Test, StartsOnAKeyFrameAndDropsHigherTemporalLayers)
{
	auto context = Context(0, 0);

	// The U bit on picture 11 would allow a switch up, but the temporal target is 0, so it is
	// dropped.
	RunSteps(
	  context.get(),
	  {
	    // From -1/-1: a key frame of SID 0 sets 0/0.
	    { B | E, 10, 0, 0, false, true, true, 0, 0 },
	    { P | B | E, 11, 0, 1, true, false, false, 0, 0 },
	    { P | B | E, 12, 0, 0, false, true, true, 0, 0 },
	  });
}

TEST(VP9Test, SpatialLayerGoesUpOnKeyFramesAndDownAtFrameEnds)
{
	auto context = Context(1, 0);

	// The key frame of picture 100 lifts the current layer straight to 1, already on its SID 0
	// packet. From then on SID 0 packets pass without a marker, and the marker comes with the E
	// bit of SID 1, the last frame this consumer gets of each picture.
	RunSteps(
	  context.get(),
	  {
	    // Not a key frame: stays at -1, nothing passes.
	    { P | B, 99, 0, 0, false, false, false, -1, -1 },
	    { B, 100, 0, 0, false, true, false, 1, 0 },
	    { E, 100, 1, 0, false, true, true, 1, 0 },
	    { P | B, 101, 0, 0, false, true, false, 1, 0 },
	    { P | E, 101, 1, 0, false, true, true, 1, 0 },
	  });

	context->SetTargetSpatialLayer(0);

	// Picture 102 has no E bit on SID 0, so the layer stays at 1; picture 103 has it, and the
	// layer falls to 0 within that packet. The late packets of 102 and 101 pass because layer 1
	// was in force at those ids, but they get no marker, as SID 1 is no longer the current layer.
	RunSteps(
	  context.get(),
	  {
	    // SID 1 keeps passing until a frame of SID 0 ends.
	    { P | B, 102, 0, 0, false, true, false, 1, 0 },
	    { P | E, 102, 1, 0, false, true, true, 1, 0 },
	    { P | B | E, 103, 0, 0, false, true, true, 0, 0 },
	    { P | E, 103, 1, 0, false, false, false, 0, 0 },
	    // A retransmission of picture 102 is judged with the layer of its time.
	    { P | E, 102, 1, 0, false, true, false, 0, 0 },
	    { P | E, 101, 1, 0, false, true, false, 0, 0 },
	  });
}

TEST(VP9Test, KSvcSwitchesDownOnKeyFramesAndDropsOtherLayersPredictions)
{
	auto context = Context(1, 0, true);

	// The key frame passes on both layers, because SID 1 is predicted from SID 0 there. In picture
	// 2 only the SID 1 packet passes, unlike without k-SVC, where the lower layer is forwarded as
	// well.
	RunSteps(
	  context.get(),
	  {
	    { B, 1, 0, 0, false, true, false, 1, 0 },
	    { E, 1, 1, 0, false, true, true, 1, 0 },
	    // Inter-predicted SID 0 frames are not what a SID 1 consumer needs.
	    { P | B | E, 2, 0, 0, false, false, false, 1, 0 },
	    { P | B | E, 2, 1, 0, false, true, true, 1, 0 },
	  });

	context->SetTargetSpatialLayer(0);

	// After the switch the SID 1 packet of the same picture is above the current layer and is
	// dropped.
	RunSteps(
	  context.get(),
	  {
	    // Not at the end of SID 0's frame but on a key frame.
	    { B, 3, 0, 0, false, true, false, 0, 0 },
	    { E, 3, 1, 0, false, false, false, 0, 0 },
	  });
}

TEST(VP9Test, TemporalLayerGoesUpAtSwitchingPointsAndDownAtFrameEnds)
{
	auto context = Context(0, 2);

	// The target is 2, but the first key frame has TID 0 and starts the consumer at 0. Each rise
	// needs a packet with both U and B: pictures 2 and 3 lack one of them, while 4 and 5 have both
	// and raise the layer to 1 and then to 2.
	RunSteps(
	  context.get(),
	  {
	    { B | E, 1, 0, 0, false, true, true, 0, 0 },
	    // Not a switching-up point.
	    { P | B | E, 2, 0, 1, false, false, false, 0, 0 },
	    // Switching-up point but not the start of a frame.
	    { P | E, 3, 0, 1, true, false, false, 0, 0 },
	    { P | B | E, 4, 0, 1, true, true, true, 0, 1 },
	    { P | B | E, 5, 0, 2, true, true, true, 0, 2 },
	  });

	context->SetTargetTemporalLayer(0);

	// Picture 7 comes in two packets. The first has no E bit and leaves the layer at 2; the second
	// ends the frame and lowers it to 0, so TID 1 of picture 8 is dropped.
	RunSteps(
	  context.get(),
	  {
	    // Up to the current layer passes until a frame of the target layer ends.
	    { P | B | E, 6, 0, 2, false, true, true, 0, 2 },
	    { P | B, 7, 0, 0, false, true, false, 0, 2 },
	    { P | E, 7, 0, 0, false, true, true, 0, 0 },
	    { P | B | E, 8, 0, 1, false, false, false, 0, 0 },
	  });
}

TEST(VP9Test, PacketsAboveTheStreamsLayersAreDropped)
{
	// With two layers of each kind the highest valid index is 1. The second packet would otherwise
	// start the stream, being a key frame of SID 0, but its TID of 2 rules it out and the current
	// layers stay at -1.
	auto context = Context(1, 1, false, 2, 2);

	RunSteps(
	  context.get(),
	  {
	    { B | E, 1, 2, 0, false, false, false, -1, -1 },
	    { B | E, 1, 0, 2, false, false, false, -1, -1 },
	  });
}

TEST(VP9Test, LayerHistoryGivesTheLayerOfOlderPictures)
{
	VP9::EncodingContext::LayerHistory history;

	// The lookup returns -1 when the history cannot tell, here because it is empty, and below
	// because picture 50 is older than the first change.
	EXPECT_EQ(VP9::EncodingContext::GetLayerForPictureId(history, 5), -1);

	VP9::EncodingContext::AddLayerChange(history, 100, 1);
	EXPECT_EQ(VP9::EncodingContext::GetLayerForPictureId(history, 50), -1);

	VP9::EncodingContext::AddLayerChange(history, 200, 0);
	// A change holds from its own picture up to the next change: 150 lies between 100 and 200 and
	// gets the layer set at 100.
	EXPECT_EQ(VP9::EncodingContext::GetLayerForPictureId(history, 150), 1);
	// From the newest change onwards the history gives no answer, and the current layer applies.
	EXPECT_EQ(VP9::EncodingContext::GetLayerForPictureId(history, 200), -1);

	auto context = Context(0, 0);

	// AddLayerChange touches only the history it is given, so the current layer has to be set by
	// hand.
	context->SetCurrentTemporalLayer(0);
	VP9::EncodingContext::AddLayerChange(context->temporalLayerHistory, 30767, 0);
	// One entry: the current layer.
	EXPECT_EQ(context->GetTemporalLayerForPictureId(30000), 0);

	VP9::EncodingContext::AddLayerChange(context->temporalLayerHistory, 30768, 1);
	VP9::EncodingContext::AddLayerChange(context->temporalLayerHistory, 30772, 2);
	// This last change matches the current layer of 0, which is what pictures 30773 and 30800 get.
	VP9::EncodingContext::AddLayerChange(context->temporalLayerHistory, 30773, 0);

	const std::vector<std::pair<uint16_t, int16_t>> expected = {
		{ 30767, 0 }, { 30768, 1 }, { 30769, 1 }, { 30772, 2 }, { 30773, 0 }, { 30800, 0 }
	};

	for (const auto& [pictureId, layer] : expected)
	{
		EXPECT_EQ(context->GetTemporalLayerForPictureId(pictureId), layer) << pictureId;
	}
}

TEST(VP9Test, LayerHistoryForgetsChangesMoreThanAThousandPicturesBack)
{
	VP9::EncodingContext::LayerHistory history;

	VP9::EncodingContext::AddLayerChange(history, 0, 1);
	VP9::EncodingContext::AddLayerChange(history, 500, 2);
	// Picture 0 is exactly 1000 behind this one and is still kept.
	VP9::EncodingContext::AddLayerChange(history, 1000, 0);
	EXPECT_EQ(history.size(), 3u);

	// Now picture 0 is 1001 behind and is removed, so the size stays at 3 and 500 moves to the
	// front.
	VP9::EncodingContext::AddLayerChange(history, 1001, 1);
	ASSERT_EQ(history.size(), 3u);
	EXPECT_EQ(history.front().pictureId, 500);

	// Across the 15-bit wrap: 32700 is 69 pictures behind 1.
	history.clear();
	VP9::EncodingContext::AddLayerChange(history, 32700, 1);
	// The distance is counted modulo 32768: 32768 - 32700 + 1 is 69, so the older entry stays.
	VP9::EncodingContext::AddLayerChange(history, 1, 2);
	EXPECT_EQ(history.size(), 2u);
	EXPECT_EQ(VP9::EncodingContext::GetLayerForPictureId(history, 32750), 1);
}

TEST(VP9Test, GStreamerPacketsSetTheMarkerAtFrameEnds)
{
	const auto packets = TestCodecs::LoadPackets("vp9-15bit-picture-id.pkts");
	// The stream has one layer of each kind, so every packet is at the target once the key frame
	// has come.
	auto context       = Context(0, 0, false, 1, 1);
	size_t keyFramePackets = 0;

	for (const auto& bytes : packets)
	{
		TestPacket packet(bytes);
		// Copied before processing, for comparison with the bytes afterwards.
		const auto payload = packet.Payload();

		VP9::ProcessRtpPacket(packet.get());

		ASSERT_NE(packet->GetPayloadDescriptorHandler(), nullptr);
		keyFramePackets += packet->IsKeyFrame() ? 1 : 0;

		bool marker = false;

		EXPECT_TRUE(packet->ProcessPayload(context.get(), marker));
		// The payloader marks the last packet of each frame; so does the handler.
		EXPECT_EQ(marker, packet->HasMarker());
		// Picture ids are not rewritten.
		EXPECT_EQ(packet.Payload(), payload);
	}

	EXPECT_EQ(keyFramePackets, 1u);
	EXPECT_EQ(context->GetCurrentSpatialLayer(), 0);
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 0);
}

TEST(VP9DeathTest, ProcessWithoutTargetsAborts)
{
	// A key frame of layer 0, which would be forwarded if both targets were set.
	TestPacket packet(TestPacket::Bytes(Descriptor(B, 1, 0, 0)));
	bool marker = false;

	VP9::ProcessRtpPacket(packet.get());

	auto noSpatial = Context(-1, 0);

	// The abort happens in a child process, so the same packet can serve the second check.
	EXPECT_DEATH(packet->ProcessPayload(noSpatial.get(), marker), "target spatial layer cannot be -1");

	auto noTemporal = Context(0, -1);

	EXPECT_DEATH(packet->ProcessPayload(noTemporal.get(), marker), "target temporal layer cannot be -1");
}

TEST(VP9Test, DumpsTheDescriptor)
{
	const std::vector<uint8_t> bytes = { I | L | B, 0x85, 0x01, 0x73, 0x07 };
	const auto descriptor            = VP9::Parse(bytes.data(), bytes.size());

	// Has to come before the capture, since leaving the test after it would keep stdout
	// redirected.
	ASSERT_NE(descriptor, nullptr);

	testing::internal::CaptureStdout();
	// Parse is enough here: the descriptor dumps itself without a packet or handler. Picture id
	// 0x501 is printed in decimal as 1281.
	descriptor->Dump(0);

	EXPECT_EQ(
	  testing::internal::GetCapturedStdout(),
	  "<VP9::PayloadDescriptor>\n"
	  "  i:1|p:0|l:1|f:0|b:1|e:0|v:0\n"
	  "  pictureId: 1281\n"
	  "  slIndex: 1\n"
	  "  tlIndex: 3\n"
	  "  tl0PictureIndex: 7\n"
	  "  interLayerDependency: 1\n"
	  "  switchingUpPoint: 1\n"
	  "  isKeyFrame: false\n"
	  "  hasPictureId: true\n"
	  "  hasOneBytePictureId: false\n"
	  "  hasTwoBytesPictureId: true\n"
	  "  hasTl0PictureIndex: true\n"
	  "  hasSlIndex: true\n"
	  "  hasTlIndex: true\n"
	  "</VP9::PayloadDescriptor>\n");
}
