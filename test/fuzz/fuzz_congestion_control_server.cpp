// Drives a transport-wide-feedback server and a REMB server with arbitrary packet arrival
// sequences: sequence numbers, SSRCs, abs-send-times, payload sizes and clock steps chosen by
// the input, plus connection changes and incoming-bitrate limits. Whatever arrives, the servers
// must not abort, must keep their arrival history and SSRC map bounded, and every packet they
// send must serialise within the size limit and parse back.
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/congestion/TransportCongestionControlServer.hpp"
#include "core/Utils/Byte.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include "webrtc/bwe/RecentSsrcs.hpp"
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
	class CheckingListener : public RTC::TransportCongestionControlServer::Listener
	{
	 public:
		explicit CheckingListener(size_t maxLen_) : maxLen(maxLen_)
		{
		}

		void OnTransportCongestionControlServerSendRtcpPacket(
		  RTC::TransportCongestionControlServer* /*server*/, RTC::RTCP::Packet* packet) override
		{
			const size_t size = packet->Serialize(RTC::RTCP::Buffer);

			if (
			  size != packet->GetSize() ||
			  (packet->GetType() == RTC::RTCP::Type::RTPFB && size > this->maxLen))
			{
				std::abort();
			}

			auto* parsed = RTC::RTCP::Packet::Parse(RTC::RTCP::Buffer, size);

			if (!parsed)
			{
				std::abort();
			}

			while (parsed)
			{
				auto* next = parsed->GetNext();

				delete parsed;
				parsed = next;
			}
		}

		size_t maxLen;
	};

	// One RTP packet with the extensions the input asks for.
	class FuzzPacket
	{
	 public:
		FuzzPacket(
		  uint32_t ssrc,
		  bool withWide,
		  uint16_t wideSeq,
		  bool withAbs,
		  uint32_t abs,
		  size_t payloadLength)
		{
			this->packet.reset(RTC::RTP::Packet::Factory(this->buffer.data(), this->buffer.size()));
			this->packet->SetSsrc(ssrc);
			this->packet->SetPayloadType(96u);
			this->packet->SetPayloadLength(payloadLength);

			uint8_t wide[2];
			uint8_t absBytes[3];
			std::vector<RTC::RTP::Packet::GenericExtension> extensions;

			Utils::Byte::Set2Bytes(wide, 0, wideSeq);
			Utils::Byte::Set3Bytes(absBytes, 0, abs & 0xFFFFFFu);

			if (withWide)
			{
				extensions.push_back({ RTC::RtpHeaderExtensionType::TRANSPORT_WIDE_CC_01, 5u, 2u, wide });
			}

			if (withAbs)
			{
				extensions.push_back({ RTC::RtpHeaderExtensionType::ABS_SEND_TIME, 4u, 3u, absBytes });
			}

			if (!extensions.empty())
			{
				this->packet->SetExtensions(RTC::RTP::Packet::ExtensionsType::OneByte, extensions);
			}
		}

		const RTC::RTP::Packet* get() const
		{
			return this->packet.get();
		}

	 private:
		alignas(4) std::array<uint8_t, 1500> buffer{};
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	constexpr size_t EventSize{ 8u };
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t len)
{
	if (len < 1u)
	{
		return 0;
	}

	// The first byte picks the feedback size limit, small ones included.
	const size_t maxRtcpPacketLen = 24u + (static_cast<size_t>(data[0]) * 8u);

	ManualShared shared(1000000u);
	const SharedClockSource clockSource(&shared);
	CheckingListener listener(maxRtcpPacketLen);
	RTC::TransportCongestionControlServer transportCc(
	  &listener, &shared, RTC::BweType::TRANSPORT_CC, maxRtcpPacketLen);
	RTC::TransportCongestionControlServer remb(
	  &listener, &shared, RTC::BweType::REMB, maxRtcpPacketLen);

	transportCc.TransportConnected();
	remb.TransportConnected();

	// Each event: flags, wide seq (2), abs-send-time (3), clock step, size/SSRC byte.
	for (size_t offset = 1u; offset + EventSize <= len; offset += EventSize)
	{
		const uint8_t* event = data + offset;
		const uint8_t flags  = event[0];

		switch (flags & 0x07u)
		{
		case 0u:
			transportCc.SetMaxIncomingBitrate(static_cast<uint32_t>(event[7]) * 10000u);
			remb.SetMaxIncomingBitrate(static_cast<uint32_t>(event[7]) * 10000u);
			break;
		case 1u:
			transportCc.TransportDisconnected();
			remb.TransportDisconnected();
			break;
		case 2u:
			transportCc.TransportConnected();
			remb.TransportConnected();
			break;
		default:
		{
			const uint16_t wideSeq = Utils::Byte::Get2Bytes(event, 1);
			const uint32_t abs     = Utils::Byte::Get3Bytes(event, 3);
			// Few SSRCs mostly, sometimes many.
			const uint32_t ssrc =
			  (flags & 0x40u) ? (uint32_t{ event[7] } << 16 | wideSeq) : (event[7] & 0x03u);
			const size_t payload = (static_cast<size_t>(event[7]) * 5u) % 1400u;
			const FuzzPacket packet(
			  ssrc, (flags & 0x08u) != 0u, wideSeq, (flags & 0x10u) != 0u, abs, payload);

			transportCc.IncomingPacket(shared.GetTimeMs(), packet.get());
			remb.IncomingPacket(shared.GetTimeMs(), packet.get());
		}
		}

		// Clock steps of 0 to 255 ms, or a long silence.
		shared.AdvanceTimeMs((flags & 0x80u) ? uint64_t{ event[6] } * 100u : event[6]);

		if (
		  transportCc.GetArrivalCount() > RTC::TransportCongestionControlServer::MaxArrivalEntries ||
		  remb.GetRembEstimator()->GetStreamCount() > webrtc::RecentSsrcs::Capacity)
		{
			std::abort();
		}
	}

	return 0;
}
