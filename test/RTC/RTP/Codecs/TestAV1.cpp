/*
 * Checks how AV1 packets are parsed, forwarded and rewritten according to their dependency
 * descriptor. ProcessRtpPacket reads the descriptor into a payload handler, and ProcessPayload
 * then asks an encoding context whether the packet passes. The parsed template structure is shared
 * across the packets of a test, so a key frame has to come before the delta frames that refer to
 * it. Most layer tests are tables of steps that Run plays against one context, whose current
 * layers carry over from step to step.
 */
#include "RTC/RTP/Codecs/AV1.hpp"
#include "test/RTC/RTP/Codecs/CodecTestPackets.hpp"
#include "test/RTC/RTP/Codecs/DependencyDescriptorWriter.hpp"
#include <gtest/gtest.h>
#include <vector>

using AV1       = RTC::RTP::Codecs::AV1;
using Structure = RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure;
using Writer    = TestCodecs::DependencyDescriptorWriter;
using TestCodecs::TestPacket;

namespace
{
	// Template ids of the L2T3 structure: S0T0 0, S0T1 1, S0T2 2, S1T0 3, S1T1 4, S1T2 5.
	uint8_t TemplateId(uint8_t spatial, uint8_t temporal)
	{
		// Three temporal layers per spatial layer: S1T2 gives 1 * 3 + 2 = 5. This holds only while
		// the structure's template id offset is 0.
		return static_cast<uint8_t>(spatial * 3 + temporal);
	}

	std::vector<uint8_t> KeyFrameDescriptor(bool end)
	{
		// The template is fixed at 0, so a key frame packet is S0T0 whatever a step says.
		return Writer().Mandatory(true, end, 0, 1).Flags(true, false).WriteStructure(TestCodecs::L2T3Structure()).Bytes();
	}

	// One packet and the state expected after it. The first four fields describe the packet, the
	// rest what ProcessPayload should answer and leave in the context. A key frame step must name
	// layer 0, 0 to match its descriptor.
	struct Step
	{
		bool keyFrame;
		uint8_t spatial;
		uint8_t temporal;
		bool end;
		bool forwarded;
		bool marker;
		int16_t currentSpatial;
		int16_t currentTemporal;
	};

	class AV1Test : public ::testing::Test
	{
	protected:
		// Two spatial and three temporal layers, matching the L2T3 structure.
		AV1Test() : context(RTC::RTP::Codecs::EncodingContext::Params{ 2, 3, false })
		{
		}

		// Steps depend on the ones before them, since both the structure and the context live in
		// the fixture. A test may change the targets between two calls and carry on from the same
		// state.
		void Run(const std::vector<Step>& steps)
		{
			for (const auto& step : steps)
			{
				// The index is never reset, so step numbers in failure output keep counting across
				// several Run calls in one test.
				SCOPED_TRACE("step " + std::to_string(this->index++));

				const auto descriptor =
				  step.keyFrame ? KeyFrameDescriptor(step.end)
				                : Writer().Mandatory(true, step.end, TemplateId(step.spatial, step.temporal), 7).Bytes();
				TestPacket packet(TestPacket::Bytes({ 0x10, 0x20 }, descriptor));
				// Starts false for each packet, so a true value afterwards was set by
				// ProcessPayload.
				bool marker = false;

				AV1::ProcessRtpPacket(packet.get(), this->structure);

				// A fatal assertion leaves only Run, not the calling test, but it keeps the lines
				// below from using a missing handler.
				ASSERT_NE(packet->GetPayloadDescriptorHandler(), nullptr);
				EXPECT_EQ(packet->IsKeyFrame(), step.keyFrame);
				EXPECT_EQ(packet->GetSpatialLayer(), step.spatial);
				EXPECT_EQ(packet->GetTemporalLayer(), step.temporal);
				EXPECT_EQ(packet->ProcessPayload(&this->context, marker), step.forwarded);
				EXPECT_EQ(marker, step.marker);
				EXPECT_EQ(this->context.GetCurrentSpatialLayer(), step.currentSpatial);
				EXPECT_EQ(this->context.GetCurrentTemporalLayer(), step.currentTemporal);
			}
		}

		// Empty until the first key frame fills it; delta frames look up their template here.
		std::shared_ptr<Structure> structure;
		AV1::EncodingContext context;
		size_t index{ 0 };
	};
} // namespace

TEST_F(AV1Test, WithoutADescriptorThereIsNoHandler)
{
	TestPacket packet(TestPacket::Bytes({ 0x10, 0x20 }));

	AV1::ProcessRtpPacket(packet.get(), this->structure);
	EXPECT_EQ(packet->GetPayloadDescriptorHandler(), nullptr);

	// A delta frame before any structure: no handler either.
	TestPacket delta(TestPacket::Bytes({ 0x10 }, Writer().Mandatory(true, true, 0, 1).Bytes()));

	AV1::ProcessRtpPacket(delta.get(), this->structure);
	EXPECT_EQ(delta->GetPayloadDescriptorHandler(), nullptr);
}

TEST_F(AV1Test, SpatialLayerGoesUpOnlyOnKeyFrames)
{
	// Both targets are needed before the first packet, because ProcessPayload aborts while either
	// is -1.
	this->context.SetTargetSpatialLayer(1);
	this->context.SetTargetTemporalLayer(0);

	// The first packet of the key frame carries the structure; the key frame's S1 part
	// follows as a delta packet of the same frame.
	Run({
	  { true, 0, 0, false, true, false, 1, 0 },
	  { false, 1, 0, true, true, true, 1, 0 },
	  { false, 0, 0, false, true, false, 1, 0 },
	  { false, 1, 0, true, true, true, 1, 0 },
	});
}

TEST_F(AV1Test, SpatialLayerGoesDownAtTheEndOfATargetLayerFrame)
{
	this->context.SetTargetSpatialLayer(1);
	this->context.SetTargetTemporalLayer(0);

	// The marker is expected only on a packet that ends its frame and lies on the current spatial
	// layer, so S1 carries it while the current layer is 1.
	Run({
	  { true, 0, 0, false, true, false, 1, 0 },
	  { false, 1, 0, true, true, true, 1, 0 },
	});

	// Lowering the target changes nothing by itself; the current layer moves only when a later
	// packet allows it.
	this->context.SetTargetSpatialLayer(0);

	Run({
	  // S0 without frame end: still at 1.
	  { false, 0, 0, false, true, false, 1, 0 },
	  { false, 1, 0, true, true, true, 1, 0 },
	  { false, 0, 0, true, true, true, 0, 0 },
	  { false, 1, 0, true, false, false, 0, 0 },
	});

	// Up again only with a key frame.
	this->context.SetTargetSpatialLayer(1);

	// The delta S1 packet is dropped although the target is 1 again. The key frame then lifts the
	// current layer to 1, so its S0 packet gets no marker despite ending its frame.
	Run({
	  { false, 0, 0, true, true, true, 0, 0 },
	  { false, 1, 0, true, false, false, 0, 0 },
	  { true, 0, 0, true, true, false, 1, 0 },
	});
}

TEST_F(AV1Test, TemporalLayerFollowsTheTarget)
{
	this->context.SetTargetSpatialLayer(0);
	this->context.SetTargetTemporalLayer(1);

	Run({
	  { true, 0, 0, true, true, true, 0, 0 },
	  // Going up takes a layer above the target too...
	  { false, 0, 2, true, true, true, 0, 2 },
	  // ...until the target layer ends a frame.
	  { false, 0, 1, false, true, false, 0, 2 },
	  { false, 0, 1, true, true, true, 0, 1 },
	  { false, 0, 2, true, false, false, 0, 1 },
	});

	// Going down repeats the same rule: T1 still passes until a T0 packet ends a frame, and only
	// then is T1 dropped.
	this->context.SetTargetTemporalLayer(0);

	Run({
	  { false, 0, 1, true, true, true, 0, 1 },
	  { false, 0, 0, true, true, true, 0, 0 },
	  { false, 0, 1, true, false, false, 0, 0 },
	});
}

TEST_F(AV1Test, PacketsAboveTheStreamsLayersAreDropped)
{
	// One spatial and two temporal layers, so S1T0 exceeds the first limit and S0T2 the second,
	// although the L2T3 structure knows both.
	AV1::EncodingContext small({ 1, 2, false });

	small.SetTargetSpatialLayer(0);
	small.SetTargetTemporalLayer(0);

	for (const auto& [spatial, temporal] : std::vector<std::pair<uint8_t, uint8_t>>{ { 1, 0 }, { 0, 2 } })
	{
		// Only the first round needs the key frame; the structure stays for the second.
		if (!this->structure)
		{
			TestPacket key(TestPacket::Bytes({ 0x10 }, KeyFrameDescriptor(true)));

			AV1::ProcessRtpPacket(key.get(), this->structure);
		}

		TestPacket packet(TestPacket::Bytes({ 0x10 }, Writer().Mandatory(true, true, TemplateId(spatial, temporal), 9).Bytes()));
		bool marker = false;

		AV1::ProcessRtpPacket(packet.get(), this->structure);
		ASSERT_NE(packet->GetPayloadDescriptorHandler(), nullptr);
		EXPECT_FALSE(packet->ProcessPayload(&small, marker));
		// Still -1, so a dropped packet does not start the current layer.
		EXPECT_EQ(small.GetCurrentSpatialLayer(), -1);
	}
}

TEST_F(AV1Test, EncodeRewritesTheDescriptorOfTheNewestClone)
{
	TestPacket key(TestPacket::Bytes({ 0x10 }, KeyFrameDescriptor(true)));

	AV1::ProcessRtpPacket(key.get(), this->structure);

	// The mask is already present with all six targets on, so the rewrite changes bits but not the
	// length: 24 + 5 + 6 = 35 bits, 5 bytes either way.
	const auto deltaDescriptor = Writer().Mandatory(true, true, TemplateId(1, 2), 9).Flags(false, true).Put(6, 0b111111).Bytes();
	TestPacket packet(TestPacket::Bytes({ 0x10 }, deltaDescriptor));

	AV1::ProcessRtpPacket(packet.get(), this->structure);
	ASSERT_NE(packet->GetPayloadDescriptorHandler(), nullptr);
	// The descriptor never holds an encoder.
	EXPECT_EQ(packet->GetPayloadEncoder(), nullptr);

	// Declared before the clone that is built with it, so it is destroyed after the clone.
	alignas(4) uint8_t cloneBuffer[1600];
	std::unique_ptr<RTC::RTP::Packet> clone(packet->Clone(cloneBuffer, sizeof(cloneBuffer)));

	const AV1::PayloadDescriptor::Encoder encoder(0, 1);

	clone->EncodePayload(&encoder);

	uint8_t len{ 0 };
	const uint8_t* value = clone->GetExtensionValue(TestCodecs::DependencyDescriptorId, len);

	ASSERT_NE(value, nullptr);

	// The rewrite went to the clone, with the mask of S0 T0..T1.
	const std::vector<uint8_t> rewritten(value, value + len);
	const auto expected = Writer().Mandatory(true, true, TemplateId(1, 2), 9).Flags(false, true).Put(6, 0b000011).Bytes();

	EXPECT_EQ(rewritten, expected);

	uint8_t originalLen{ 0 };
	const uint8_t* original = packet->GetExtensionValue(TestCodecs::DependencyDescriptorId, originalLen);

	// The original keeps the full mask, so rewriting one clone does not disturb the packet it came
	// from.
	EXPECT_EQ(std::vector<uint8_t>(original, original + originalLen), deltaDescriptor);
}

TEST_F(AV1Test, DumpShowsTheDependencyDescriptor)
{
	TestPacket key(TestPacket::Bytes({ 0x10 }, KeyFrameDescriptor(true)));

	AV1::ProcessRtpPacket(key.get(), this->structure);
	ASSERT_NE(key->GetPayloadDescriptorHandler(), nullptr);

	testing::internal::CaptureStdout();
	key->GetPayloadDescriptorHandler()->Dump(0);
	const std::string out = testing::internal::GetCapturedStdout();

	// Searching backwards from position 0 can match only at the start, which makes this a prefix
	// check.
	EXPECT_EQ(out.rfind("<AV1::PayloadDescriptor>\n  <DependencyDescriptor>\n", 0), 0u);
	// The value is the highest spatial id, so two spatial layers show as 1.
	EXPECT_NE(out.find("    spatialLayers: 1\n"), std::string::npos);
	EXPECT_NE(out.find("</AV1::PayloadDescriptor>\n"), std::string::npos);
}

TEST(AV1DeathTest, ProcessWithoutTargetsAborts)
{
	std::shared_ptr<Structure> structure;
	TestPacket packet(TestPacket::Bytes({ 0x10 }, KeyFrameDescriptor(true)));
	AV1::EncodingContext context({ 2, 3, false });
	bool marker = false;

	AV1::ProcessRtpPacket(packet.get(), structure);
	// The spatial target is left at its initial -1, so the spatial check is the one that fires.
	context.SetTargetTemporalLayer(0);

	// The statement runs in a child process, so the abort leaves the context here usable for the
	// second case.
	EXPECT_DEATH(packet->ProcessPayload(&context, marker), "target spatial layer cannot be -1");

	context.SetTargetSpatialLayer(0);
	// Back to -1 with the spatial target now valid, to reach the temporal check.
	context.SetTargetTemporalLayer(-1);

	EXPECT_DEATH(packet->ProcessPayload(&context, marker), "target temporal layer cannot be -1");
}
