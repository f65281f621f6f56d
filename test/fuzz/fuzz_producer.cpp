// Feeds a VP8 simulcast Producer (streams by SSRC, by RID and both, each with RTX) arbitrary
// sequences of received packets, "producer.send" data, clock steps, RTCP, key-frame requests,
// requests and listener answers: the stream lookup, RTX association, the consumable rewrite
// and the capture clock arithmetic must never abort, read out of bounds or overflow.
#include "RTC/Producer.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "core/Channel/ChannelNotification.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/DepLibUV.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Byte.hpp"
#include "test/RTC/ProducerTestHelpers.hpp"
#include "test/RTC/RtpParametersTestHelpers.hpp"
#include "test/fuzz/ChannelFuzzWorld.hpp"
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
	using namespace TestBodies;

	// Operation 5 picks from these by index. The first four are the media and RTX SSRCs that
	// Spec() declares; the last two belong to no encoding there, so reports for unknown streams
	// are tried too.
	constexpr std::array<uint32_t, 6> KnownSsrcs{ 0x01u, 0x11u, 0x03u, 0x13u, 0x00u, 0x22u };
	// Shared by Spec() and operation 4, so that key-frame requests can name streams the producer
	// really maps.
	constexpr std::array<uint32_t, 3> MappedSsrcs{ 0xA1u, 0xA2u, 0xA3u };

	// The endpoint uses the consumable ids.
	std::vector<HeaderExtensionSpec> Extensions()
	{
		std::vector<HeaderExtensionSpec> extensions;

		for (uint8_t uri = 0u; uri < 12u; ++uri)
		{
			// Ids run from 1 to 12, the same range TransportIds() assigns; the two loops have to
			// stay in step.
			extensions.push_back({ uri, static_cast<uint8_t>(uri + 1u) });
		}

		return extensions;
	}

	// The low three bits of flags choose the variant: 0x05 gives a paused producer with a 200
	// key-frame delay and no packet id.
	ProduceSpec Spec(uint8_t flags)
	{
		ProduceSpec spec;
		auto vp8 = Codec("video/VP8", 96);

		vp8.rtcpFeedback = { { "nack", std::nullopt }, { "nack", "pli" }, { "ccm", "fir" } };

		spec.kind                  = 1u;
		spec.rtpParameters->codecs = {
			vp8, Codec("video/H264", 98), TestBodies::Rtx(97, 96), TestBodies::Rtx(99, 98)
		};
		spec.rtpParameters->headerExtensions = Extensions();
		// One encoding has both SSRC and RID, one only a RID, one only an SSRC. The mappings below
		// must repeat the same keys in the same combinations, or an encoding has no mapped SSRC.
		spec.rtpParameters->encodings        = {
			       EncodingSpec{ 0x01u, "a", std::nullopt, 0x11u, false, "L1T3" },
			       EncodingSpec{ std::nullopt, "b", std::nullopt, std::nullopt, false, "L1T3" },
			       EncodingSpec{ 0x03u, std::nullopt, 98u, 0x13u },
		};
		spec.codecMappings        = { { 96, 100 }, { 97, 101 }, { 98, 102 }, { 99, 103 } };
		spec.encodingMappings     = { { "a", 0x01u, MappedSsrcs[0] },
			                            { "b", std::nullopt, MappedSsrcs[1] },
			                            { std::nullopt, 0x03u, MappedSsrcs[2] } };
		spec.paused               = (flags & 0x01u) != 0u;
		spec.enablePacketId       = (flags & 0x02u) != 0u;
		spec.keyFrameRequestDelay = (flags & 0x04u) != 0u ? 200u : 0u;

		return spec;
	}

	RTC::RTP::HeaderExtensionIds TransportIds()
	{
		RTC::RTP::HeaderExtensionIds ids;

		for (uint8_t type = 1u; type <= 12u; ++type)
		{
			ids.Set(static_cast<RTC::RtpHeaderExtensionType>(type), type);
		}

		return ids;
	}

	void ProducerSend(RTC::Producer& producer, const uint8_t* data, size_t len)
	{
		flatbuffers::FlatBufferBuilder builder;
		const auto body =
		  FBS::Producer::CreateSendNotification(builder, builder.CreateVector(data, len));

		builder.Finish(FBS::Notification::CreateNotificationDirect(
		  builder,
		  "fuzz",
		  FBS::Notification::NotificationEvent::PRODUCER_SEND,
		  FBS::Notification::NotificationBody::Producer_SendNotification,
		  body.Union()));

		// GetRoot returns a pointer into the builder's buffer, so the builder has to live until
		// the handler returns.
		Channel::ChannelNotification notification(
		  flatbuffers::GetRoot<FBS::Notification::Notification>(builder.GetBufferPointer()));

		producer.HandleNotification(&notification);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

	// Byte 0 holds the flags for Spec(), so an empty input cannot even configure a producer.
	if (size < 1u)
	{
		return 0;
	}

	auto& world = ChannelFuzz::GetWorld();

	// Every input starts from the same clock.
	world.shared.SetTimeMs(1000000u);
	world.channel.messages.clear();

	const auto body = ProduceRequestBody(Spec(data[0]));
	// Declared before the producer, which keeps its address, so that it is destroyed after it.
	RecordingProducerListener listener;
	auto producer = std::make_unique<RTC::Producer>(&world.shared, "fuzz", &listener, body.Get());

	// Records: operation, 2-byte length, that many bytes (cut to what is left).
	size_t offset = 1u;

	// A record needs its three header bytes; one or two trailing bytes are ignored. Each pass
	// consumes at least three, so the loop ends.
	while (offset + 3u <= size)
	{
		const uint8_t op = data[offset] % 9u;
		size_t len       = Utils::Byte::Get2Bytes(data, offset + 1u);

		offset += 3u;
		// The loop condition keeps offset within size here, so the subtraction cannot wrap. With
		// size 10, offset 4 and a stated length of 500, len becomes 6.
		len = std::min(len, size - offset);

		const uint8_t* record = data + offset;

		offset += len;

		switch (op)
		{
		// A received packet, in a buffer with the room a transport leaves.
		case 0:
		{
			std::vector<uint8_t> buffer(record, record + len);

			// Only the first len bytes are the packet; the 256 zero bytes after it are spare
			// capacity, passed to Parse separately. The buffer is declared before the packet so
			// that it outlives it.
			buffer.resize(len + 256u);

			std::unique_ptr<RTC::RTP::Packet> packet(
			  RTC::RTP::Packet::Parse(buffer.data(), len, buffer.size()));

			if (packet)
			{
				// Must precede reception: a RID travels in a header extension, and encoding "b"
				// has no SSRC to be found by.
				packet->AssignExtensionIds(TransportIds());
				producer->ReceiveRtpPacket(packet.get());
			}

			break;
		}

		case 1:
		{
			ProducerSend(*producer, record, len);

			break;
		}

		case 2:
		{
			// Steps range from 0 to 5100 ms; an empty record steps 1 ms.
			world.shared.AdvanceTimeMs(len > 0u ? record[0] * 20u : 1u);

			break;
		}

		case 3:
		{
			auto compound = std::make_unique<RTC::RTCP::CompoundPacket>();

			// A false result gets one retry with a fresh compound packet; the second result is
			// ignored.
			if (!producer->GetRtcp(compound.get(), world.shared.GetTimeMs()))
			{
				compound = std::make_unique<RTC::RTCP::CompoundPacket>();
				producer->GetRtcp(compound.get(), world.shared.GetTimeMs());
			}

			break;
		}

		case 4:
		{
			// 0xFF is in no mapping, so it exercises a request for an unknown stream.
			const uint32_t mappedSsrc =
			  len > 0u && record[0] < MappedSsrcs.size() ? MappedSsrcs[record[0]] : 0xFFu;

			producer->RequestKeyFrame(mappedSsrc);

			break;
		}

		case 5:
		{
			// One selector byte plus five 4-byte fields, the last at offset 17, make 21.
			if (len < 21u)
			{
				break;
			}

			RTC::RTCP::SenderReport report;
			// Selectors 0 to 5 index the table; higher ones take the SSRC from bytes 1 to 4.
			const uint32_t ssrc =
			  record[0] < KnownSsrcs.size() ? KnownSsrcs[record[0]] : Utils::Byte::Get4Bytes(record, 1u);

			report.SetSsrc(ssrc);
			report.SetNtpSec(Utils::Byte::Get4Bytes(record, 5u));
			report.SetNtpFrac(Utils::Byte::Get4Bytes(record, 9u));
			report.SetRtpTs(Utils::Byte::Get4Bytes(record, 13u));
			report.SetPacketCount(Utils::Byte::Get4Bytes(record, 17u));
			producer->ReceiveRtcpSenderReport(&report);

			RTC::RTCP::DelaySinceLastRr::SsrcInfo ssrcInfo;

			ssrcInfo.SetSsrc(ssrc);
			// Bytes 5 to 12 serve twice: as the NTP time above and as the report and delay here.
			ssrcInfo.SetLastReceiverReport(Utils::Byte::Get4Bytes(record, 5u));
			ssrcInfo.SetDelaySinceLastReceiverReport(Utils::Byte::Get4Bytes(record, 9u));
			producer->ReceiveRtcpXrDelaySinceLastRr(&ssrcInfo);

			break;
		}

		// What the transport answers: any clock offset, capture time and fraction lost.
		case 6:
		{
			// Two 8-byte values and one byte make 17. A shorter record clears both optionals but
			// keeps the last fraction lost.
			if (len < 17u)
			{
				listener.captureClockOffset.reset();
				listener.captureTime.reset();

				break;
			}

			// The cast lets a set top bit become a negative offset.
			listener.captureClockOffset      = static_cast<int64_t>(Utils::Byte::Get8Bytes(record, 0u));
			listener.captureTime             = Utils::Byte::Get8Bytes(record, 8u);
			listener.worstRemoteFractionLost = record[16];

			break;
		}

		case 7:
		{
			const uint8_t which = len > 0u ? record[0] % 4u : 0u;

			ChannelFuzz::Request(
			  world,
			  *producer,
			  "fuzz",
			  which == 0u   ? FBS::Request::RequestMethod::PRODUCER_PAUSE
			  : which == 1u ? FBS::Request::RequestMethod::PRODUCER_RESUME
			  : which == 2u ? FBS::Request::RequestMethod::PRODUCER_DUMP
			                : FBS::Request::RequestMethod::PRODUCER_GET_STATS);

			break;
		}

		case 8:
		{
			listener.requestKeyFrameOnNewStream = !listener.requestKeyFrameOnNewStream;

			break;
		}
		}

		// The host reads what it is sent; keep the capture small.
		world.channel.messages.clear();
	}

	ChannelFuzz::Request(world, *producer, "fuzz", FBS::Request::RequestMethod::PRODUCER_DUMP);
	ChannelFuzz::Request(world, *producer, "fuzz", FBS::Request::RequestMethod::PRODUCER_GET_STATS);

	// Destroyed before the clear, so messages sent during destruction do not reach the next input.
	producer.reset();
	world.channel.messages.clear();

	return 0;
}
