/*
 * Checks the two entry points that pick a codec by MIME type: the factory for encoding contexts
 * and the dispatcher for received packets. Each test walks a table, turns the text into a mime
 * type object and compares the outcome with the row. Type and subtype both count, so a known
 * subtype under the wrong type gives no context and no handler.
 */
#include "RTC/RTP/Codecs/AV1.hpp"
#include "RTC/RTP/Codecs/H264.hpp"
#include "RTC/RTP/Codecs/Opus.hpp"
#include "RTC/RTP/Codecs/Tools.hpp"
#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/Codecs/VP9.hpp"
#include "test/RTC/RTP/Codecs/CodecTestPackets.hpp"
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Codecs = RTC::RTP::Codecs;
using TestCodecs::TestPacket;

namespace
{
	RTC::RtpCodecMimeType MimeType(const std::string& text)
	{
		RTC::RtpCodecMimeType mimeType;

		mimeType.SetMimeType(text);

		return mimeType;
	}

	struct FactoryCase
	{
		const char* mimeType;
		std::function<bool(Codecs::EncodingContext*)> isExpected;
	};

	// dynamic_cast of a null pointer gives null, so a codec row also fails when the factory
	// returns no context.
	template<typename T>
	bool Is(Codecs::EncodingContext* context)
	{
		return dynamic_cast<T*>(context) != nullptr;
	}

	bool IsNull(Codecs::EncodingContext* context)
	{
		return context == nullptr;
	}
} // namespace

TEST(CodecsToolsTest, GivesTheEncodingContextOfEachCodec)
{
	const FactoryCase cases[] = {
		{ "audio/opus", Is<Codecs::Opus::EncodingContext> },
		{ "audio/multiopus", Is<Codecs::Opus::EncodingContext> },
		{ "video/VP8", Is<Codecs::VP8::EncodingContext> },
		{ "video/vp9", Is<Codecs::VP9::EncodingContext> },
		{ "video/H264", Is<Codecs::H264::EncodingContext> },
		{ "video/AV1", Is<Codecs::AV1::EncodingContext> },
		{ "audio/PCMU", IsNull },
		{ "video/rtx", IsNull },
		{ "video/opus", IsNull },
		{ "audio/vp8", IsNull },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.mimeType);

		// The three parameters differ in value, so swapped spatial and temporal counts would show
		// up in the checks below.
		const auto context = Codecs::GetEncodingContext(MimeType(c.mimeType), { 2, 3, true });

		EXPECT_TRUE(c.isExpected(context.get()));

		// Null is the expected result for the IsNull rows, which have nothing further to compare.
		if (context)
		{
			EXPECT_EQ(context->GetSpatialLayers(), 2);
			EXPECT_EQ(context->GetTemporalLayers(), 3);
			EXPECT_TRUE(context->IsKSvc());
			// A new context has no layers chosen yet, and -1 stands for that in targets and
			// current layers alike.
			EXPECT_EQ(context->GetTargetSpatialLayer(), -1);
			EXPECT_EQ(context->GetTargetTemporalLayer(), -1);
			EXPECT_EQ(context->GetCurrentSpatialLayer(), -1);
			EXPECT_EQ(context->GetCurrentTemporalLayer(), -1);
			EXPECT_FALSE(context->GetIgnoreDtx());
		}
	}
}

TEST(CodecsToolsTest, DispatchesReceivedPacketsByMimeType)
{
	struct DispatchCase
	{
		const char* mimeType;
		std::vector<uint8_t> payload;
		bool hasHandler;
		bool isKeyFrame;
	};

	const DispatchCase cases[] = {
		{ "video/VP8", { 0x10, 0x00 }, true, true },
		{ "video/VP9", { 0x08, 0x00 }, true, true },
		{ "video/H264", { 0x67, 0x42 }, true, true },
		// No dependency descriptor.
		{ "video/AV1", { 0x10, 0x00 }, false, false },
		{ "audio/opus", { 0x78 }, true, false },
		{ "audio/multiopus", { 0x78 }, true, false },
		{ "audio/PCMA", { 0x10, 0x00 }, false, false },
		// Opus bytes in a video stream are not inspected.
		{ "video/opus", { 0x78 }, false, false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.mimeType);

		TestPacket packet(TestPacket::Bytes(c.payload));
		// Starts out null; the AV1 row has no dependency descriptor that could supply a structure.
		std::shared_ptr<Codecs::DependencyDescriptor::TemplateDependencyStructure> structure;

		Codecs::ProcessRtpPacket(packet.get(), MimeType(c.mimeType), structure);

		EXPECT_EQ(packet->GetPayloadDescriptorHandler() != nullptr, c.hasHandler);
		// Without a handler the packet reports no key frame, as the AV1 and PCMA rows show.
		EXPECT_EQ(packet->IsKeyFrame(), c.isKeyFrame);
	}
}
