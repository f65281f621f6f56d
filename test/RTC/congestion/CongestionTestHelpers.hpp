/*
 * Builds RTP packets carrying congestion-control header extensions and records the RTCP that a
 * congestion control server emits in reply. A test feeds CcPacket objects to the server, which
 * calls back into RecordingListener. The listener serialises each RTCP packet, parses the bytes
 * again and files the result as transport-wide feedback or REMB, so tests check what a peer would
 * read and not the server's own objects.
 */
#ifndef QUORVENAL_TEST_RTC_CONGESTION_CONGESTION_TEST_HELPERS_HPP
#define QUORVENAL_TEST_RTC_CONGESTION_CONGESTION_TEST_HELPERS_HPP

#include "RTC/RTCP/FeedbackPsAfb.hpp"
#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/congestion/TransportCongestionControlServer.hpp"
#include "core/Utils/Byte.hpp"
#include "test/RTC/RTP/RtpTestPackets.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace CongestionTest
{
	// A receiver finds the extensions only if its id mapping uses these same values; Loop sets its
	// transport-wide id from the constant below.
	constexpr uint8_t AbsSendTimeId{ 4u };
	constexpr uint8_t TransportWideCcId{ 5u };

	// The 24-bit abs-send-time (6.18 fixed-point seconds) of a send time in microseconds.
	inline uint32_t AbsSendTime(int64_t us)
	{
		// 1 s gives 262144 and 0.5 s gives 131072. The mask makes the value wrap every 64 s, so 64
		// s gives 0 again.
		return static_cast<uint32_t>((us * (int64_t{ 1 } << 18)) / 1000000) & 0xFFFFFFu;
	}

	// An RTP packet with a transport-wide sequence number and/or an abs-send-time.
	class CcPacket
	{
	 public:
		CcPacket(
		  uint32_t ssrc,
		  std::optional<uint16_t> wideSeq,
		  std::optional<uint32_t> absSendTime,
		  size_t payloadLength = 100u)
		    : packet(ssrc, 96u, 1u, 0u, payloadLength)
		{
			// Declared outside the ifs because the extension entries are built from pointers to
			// these arrays, which must still be alive when SetExtensions runs.
			uint8_t wide[2];
			uint8_t abs[3];
			std::vector<RTC::RTP::Packet::GenericExtension> extensions;

			// Tests presence, not value: a sequence number of 0 still writes the extension, which
			// Loop::SendMedia relies on to have a slot for UpdateTransportWideCc01 to fill later.
			if (wideSeq)
			{
				Utils::Byte::Set2Bytes(wide, 0, *wideSeq);
				extensions.push_back(
				  { RTC::RtpHeaderExtensionType::TRANSPORT_WIDE_CC_01, TransportWideCcId, 2u, wide });
			}

			if (absSendTime)
			{
				Utils::Byte::Set3Bytes(abs, 0, *absSendTime);
				extensions.push_back(
				  { RTC::RtpHeaderExtensionType::ABS_SEND_TIME, AbsSendTimeId, 3u, abs });
			}

			if (!extensions.empty())
			{
				this->packet.SetExtensions(extensions);
			}
		}

		const RTC::RTP::Packet* get() const
		{
			return this->packet.get();
		}

		RTC::RTP::Packet* get()
		{
			return this->packet.get();
		}

	 private:
		TestRtpPacket packet;
	};

	// One feedback as the project's RTCP parser reads it back from the wire.
	struct ParsedFeedback
	{
		uint32_t senderSsrc{ 0u };
		uint32_t mediaSsrc{ 0u };
		uint8_t feedbackPacketCount{ 0u };
		uint16_t baseSequenceNumber{ 0u };
		uint16_t packetStatusCount{ 0u };
		size_t size{ 0u };
		std::vector<RTC::RTCP::FeedbackRtpTransportPacket::PacketResult> results;
	};

	struct ParsedRemb
	{
		// Time on the shared clock when the server sent the REMB, not a value read from the
		// packet.
		uint64_t atMs{ 0u };
		uint64_t bitrate{ 0u };
		std::vector<uint32_t> ssrcs;
		uint32_t senderSsrc{ 0u };
		uint32_t mediaSsrc{ 0u };
	};

	// Serialises every packet the server sends, parses it back and keeps what it read.
	class RecordingListener : public RTC::TransportCongestionControlServer::Listener
	{
	 public:
		explicit RecordingListener(SharedInterface* shared_) : shared(shared_)
		{
		}

	 public:
		void OnTransportCongestionControlServerSendRtcpPacket(
		  RTC::TransportCongestionControlServer* /*server*/, RTC::RTCP::Packet* packet) override
		{
			const size_t size = packet->Serialize(RTC::RTCP::Buffer);

			// A failed ASSERT returns from this method at once, so a packet that fails a check is
			// never recorded.
			ASSERT_EQ(size, packet->GetSize());

			auto* parsed = RTC::RTCP::Packet::Parse(RTC::RTCP::Buffer, size);

			ASSERT_NE(parsed, nullptr);
			// Exactly one RTCP packet per callback is expected, not a compound one.
			ASSERT_EQ(parsed->GetNext(), nullptr);

			if (parsed->GetType() == RTC::RTCP::Type::RTPFB)
			{
				auto* feedback = static_cast<RTC::RTCP::FeedbackRtpTransportPacket*>(parsed);

				ASSERT_EQ(feedback->GetMessageType(), RTC::RTCP::FeedbackRtp::MessageType::TCC);

				ParsedFeedback entry;

				entry.senderSsrc          = feedback->GetSenderSsrc();
				entry.mediaSsrc           = feedback->GetMediaSsrc();
				entry.feedbackPacketCount = feedback->GetFeedbackPacketCount();
				entry.baseSequenceNumber  = feedback->GetBaseSequenceNumber();
				entry.packetStatusCount   = feedback->GetPacketStatusCount();
				entry.size                = size;
				entry.results             = feedback->GetPacketResults();
				this->feedbacks.push_back(entry);
			}
			else
			{
				ASSERT_EQ(parsed->GetType(), RTC::RTCP::Type::PSFB);

				// Narrowed in two steps: the application must read REMB before the cast that gives
				// access to bitrate and SSRCs.
				auto* afb = static_cast<RTC::RTCP::FeedbackPsAfbPacket*>(parsed);

				ASSERT_EQ(afb->GetApplication(), RTC::RTCP::FeedbackPsAfbPacket::Application::REMB);

				auto* remb = static_cast<RTC::RTCP::FeedbackPsRembPacket*>(afb);

				this->rembs.push_back({ this->shared->GetTimeMs(),
				                        remb->GetBitrate(),
				                        remb->GetSsrcs(),
				                        remb->GetSenderSsrc(),
				                        remb->GetMediaSsrc() });
			}

			delete parsed;
		}

	 public:
		// Not owned; it must outlive the listener, which reads the clock for each REMB.
		SharedInterface* shared;
		std::vector<ParsedFeedback> feedbacks;
		std::vector<ParsedRemb> rembs;
	};
} // namespace CongestionTest

#endif
