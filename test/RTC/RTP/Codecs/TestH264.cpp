/*
 * Tests H264 key frame detection and temporal layer filtering. Without a dependency descriptor the
 * payload bytes decide whether a packet is a key frame, and it counts as temporal layer 0. With
 * one, the descriptor decides both and the payload is overruled. ProcessRtpPacket has to run
 * first, since it attaches the handler that ProcessPayload later uses against the encoding
 * context.
 */
#include "RTC/RTP/Codecs/H264.hpp"
#include "test/RTC/RTP/Codecs/CodecTestPackets.hpp"
#include "test/RTC/RTP/Codecs/DependencyDescriptorWriter.hpp"
#include <gtest/gtest.h>
#include <vector>

using H264 = RTC::RTP::Codecs::H264;
using Structure = RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure;
using TestCodecs::TestPacket;

namespace
{
	// A payload and the expected answer; the name appears in the trace when a case fails.
	struct KeyFrameCase
	{
		const char* name;
		std::vector<uint8_t> payload;
		bool isKeyFrame;
	};

	// Builds a context with one spatial and three temporal layers. The spatial target is set to 0
	// here so that a test can vary the temporal one alone; -1 leaves that target unset for the
	// death test.
	std::unique_ptr<H264::EncodingContext> Context(int16_t targetTemporal)
	{
		auto context = std::make_unique<H264::EncodingContext>(
		  RTC::RTP::Codecs::EncodingContext::Params{ 1, 3, false });

		context->SetTargetSpatialLayer(0);
		context->SetTargetTemporalLayer(targetTemporal);

		return context;
	}
} // namespace

TEST(H264Test, DetectsKeyFramesFromNalUnitTypes)
{
	// The unit type is in the low five bits of the first byte: 0x67 & 0x1F is 7, an SPS. An SPS
	// counts as a key frame but an IDR slice alone does not. In a STAP-A each unit follows a
	// two-byte size. A size of 9 runs past the end, so the walk stops before the later SPS, while
	// a size of 0 is stepped over. A fragment counts only with its start bit set, as in 0x87 but
	// not 0x07.
	const KeyFrameCase cases[] = {
		{ "SPS alone is too short", { 0x67 }, false },
		{ "SPS", { 0x67, 0x42 }, true },
		{ "IDR slice", { 0x65, 0x88 }, false },
		{ "STAP-A with an SPS", { 0x18, 0x00, 0x02, 0x67, 0x42 }, true },
		{ "STAP-A with an SPS second", { 0x18, 0x00, 0x02, 0x41, 0x9A, 0x00, 0x02, 0x67, 0x42 }, true },
		{ "STAP-A whose size runs past the payload", { 0x18, 0x00, 0x09, 0x41, 0x9A, 0x00, 0x02, 0x67, 0x42 }, false },
		{ "STAP-A with too few bytes for a unit", { 0x18, 0x00, 0x01 }, false },
		{ "STAP-A with an empty unit before the SPS", { 0x18, 0x00, 0x00, 0x00, 0x01, 0x67 }, true },
		{ "FU-A start of an SPS", { 0x7C, 0x87 }, true },
		{ "FU-A not the first fragment", { 0x7C, 0x07 }, false },
		{ "FU-A start of an IDR slice", { 0x7C, 0x85 }, false },
		{ "FU-B start of an SPS", { 0x7D, 0x87, 0x00 }, true },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// Asked directly and again through the packet below, so both routes must agree.
		EXPECT_EQ(H264::IsKeyFrame(c.payload.data(), c.payload.size()), c.isKeyFrame);

		TestPacket packet(TestPacket::Bytes(c.payload));
		std::shared_ptr<Structure> structure;

		H264::ProcessRtpPacket(packet.get(), structure);

		ASSERT_NE(packet->GetPayloadDescriptorHandler(), nullptr);
		EXPECT_EQ(packet->IsKeyFrame(), c.isKeyFrame);
		EXPECT_EQ(packet->GetTemporalLayer(), 0);
	}
}

TEST(H264Test, EmptyPayloadStillGetsAHandler)
{
	// No payload byte can be read here, yet the handler must exist and report no key frame.
	TestPacket packet(TestPacket::Bytes({}));
	std::shared_ptr<Structure> structure;

	H264::ProcessRtpPacket(packet.get(), structure);

	ASSERT_NE(packet->GetPayloadDescriptorHandler(), nullptr);
	EXPECT_FALSE(packet->IsKeyFrame());
}

TEST(H264Test, GStreamerStapAWithParameterSetsIsTheKeyFrame)
{
	const auto packets = TestCodecs::LoadPackets("h264-stap-a-fu-a.pkts");
	std::shared_ptr<Structure> structure;
	std::vector<bool> keyFrames;
	// One context for the whole sequence, with a target of 0, the lowest that may be processed.
	auto context = Context(0);

	for (const auto& bytes : packets)
	{
		TestPacket packet(bytes);

		H264::ProcessRtpPacket(packet.get(), structure);
		keyFrames.push_back(packet->IsKeyFrame());

		// Starts from the packet's own marker, so the comparison below shows that processing
		// leaves it alone.
		bool marker = packet->HasMarker();

		// Without a dependency descriptor everything is temporal layer 0.
		EXPECT_TRUE(packet->ProcessPayload(context.get(), marker));
		EXPECT_EQ(marker, packet->HasMarker());
	}

	EXPECT_EQ(keyFrames, (std::vector<bool>{ true, false, false, false, false }));
}

TEST(H264Test, TakesLayersFromTheDependencyDescriptor)
{
	// Filled by the first packet and needed by the second, whose descriptor names only a template.
	std::shared_ptr<Structure> structure;
	auto context = Context(0);

	const auto keyFrame = TestCodecs::DependencyDescriptorWriter()
	                        .Mandatory(true, true, 0, 1)
	                        .Flags(true, false)
	                        .WriteStructure(TestCodecs::L1T2Structure())
	                        .Bytes();
	// A non-IDR slice, but the descriptor carries the structure.
	TestPacket first(TestPacket::Bytes({ 0x41, 0x9A }, keyFrame));

	H264::ProcessRtpPacket(first.get(), structure);
	EXPECT_TRUE(first->IsKeyFrame());
	EXPECT_EQ(first->GetTemporalLayer(), 0);

	bool marker = false;

	EXPECT_TRUE(first->ProcessPayload(context.get(), marker));
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 0);

	// An SPS payload, but the descriptor decides: temporal layer 1, not a key frame.
	TestPacket second(TestPacket::Bytes({ 0x67, 0x42 }, TestCodecs::DependencyDescriptorWriter().Mandatory(true, true, 1, 2).Bytes()));

	H264::ProcessRtpPacket(second.get(), structure);
	EXPECT_FALSE(second->IsKeyFrame());
	EXPECT_EQ(second->GetTemporalLayer(), 1);
	EXPECT_EQ(second->GetSpatialLayer(), 0);
	// Temporal layer 1 is above the target of 0, so the packet is dropped.
	EXPECT_FALSE(second->ProcessPayload(context.get(), marker));

	context->SetTargetTemporalLayer(1);
	// The same packet passes once the target is raised, without waiting for a key frame.
	EXPECT_TRUE(second->ProcessPayload(context.get(), marker));
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 1);
	// Stays false although the descriptor ends the frame: the H264 path does not turn that into a
	// marker.
	EXPECT_FALSE(marker);

	// A lowered target takes effect on the next packet that passes.
	context->SetTargetTemporalLayer(0);
	// The T0 packet is replayed to bring the current layer down from 1 to 0.
	EXPECT_TRUE(first->ProcessPayload(context.get(), marker));
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 0);
}

TEST(H264DeathTest, ProcessWithoutTargetTemporalLayerAborts)
{
	TestPacket packet(TestPacket::Bytes({ 0x67, 0x42 }));
	std::shared_ptr<Structure> structure;
	auto context = Context(-1);
	bool marker  = false;

	H264::ProcessRtpPacket(packet.get(), structure);

	// The spatial target is already 0, so only the temporal check can abort.
	EXPECT_DEATH(packet->ProcessPayload(context.get(), marker), "target temporal layer cannot be -1");
}

TEST(H264Test, DumpsTheDescriptor)
{
	TestPacket packet(TestPacket::Bytes({ 0x67, 0x42 }));
	std::shared_ptr<Structure> structure;

	H264::ProcessRtpPacket(packet.get(), structure);

	testing::internal::CaptureStdout();
	packet->GetPayloadDescriptorHandler()->Dump(0);

	// The whole text is compared, so a new or reordered field in Dump needs a change here. With no
	// descriptor the frame flags and layers print as 0, while the key frame flag comes from the
	// SPS payload.
	EXPECT_EQ(
	  testing::internal::GetCapturedStdout(),
	  "<H264::PayloadDescriptor>\n"
	  "  startOfFrame:0|endOfFrame:0\n"
	  "  spatialLayer:0\n"
	  "  temporalLayer:0\n"
	  "  isKeyFrame: true\n"
	  "</H264::PayloadDescriptor>\n");
}
