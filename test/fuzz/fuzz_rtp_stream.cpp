// Drives a receive stream (NACK, RTX, inactivity check) and a send stream (NACK, RTX, MID) with
// arbitrary sequences of packets, retransmissions, NACKs, reports and clock steps: sequence
// numbers and timestamps that jump, wrap and repeat must never break the streams' invariants
// (the NACK list, the retransmission buffer window, the score history).
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/RTP/RtpStreamSend.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "core/Settings.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/RTP/NullStreamListener.hpp"
#include "test/RTC/RTP/RtpStreamTestHelpers.hpp"
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
	constexpr uint32_t RecvSsrc{ 1111u };
	constexpr uint32_t SendSsrc{ 2222u };
	constexpr uint32_t RtxSsrc{ 3333u };
	constexpr uint8_t PayloadType{ 96u };
	constexpr uint8_t RtxPayloadType{ 97u };

	RTC::RTP::RtpStream::Params MakeParams(uint32_t ssrc)
	{
		auto params = MakeStreamParams("video/VP8", ssrc, 90000u);

		params.useInBandFec = true;

		return params;
	}

	struct PacketOnBuffer
	{
		PacketOnBuffer(uint32_t ssrc, uint16_t seq, uint32_t timestamp, size_t payloadLength)
		{
			this->packet.reset(RTC::RTP::Packet::Factory(this->buffer.data(), this->buffer.size()));
			this->packet->SetSsrc(ssrc);
			this->packet->SetPayloadType(PayloadType);
			this->packet->SetSequenceNumber(seq);
			this->packet->SetTimestamp(timestamp);
			this->packet->SetPayloadLength(payloadLength);

			if (payloadLength > 0u)
			{
				std::memset(this->packet->GetPayload(), 0x90, payloadLength);
			}
		}

		alignas(4) std::array<uint8_t, 256> buffer{};
		std::unique_ptr<RTC::RTP::Packet> packet;
	};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

	ManualShared shared;
	NullStreamListener listener;
	RTC::RTP::RtpStreamRecv recv(&listener, &shared, MakeParams(RecvSsrc), 0u, true);
	RTC::RTP::RtpStreamSend send(&listener, &shared, MakeParams(SendSsrc), "fz");
	std::vector<RTC::RTP::SharedPacket> holders;

	recv.SetRtx(RtxPayloadType, RtxSsrc);
	send.SetRtx(RtxPayloadType, RtxSsrc);

	// Records of 6 bytes: operation, sequence number (2), timestamp step (2), argument.
	for (size_t offset = 0; offset + 6u <= size; offset += 6u)
	{
		const uint8_t op = data[offset] % 9u;
		const auto seq   = static_cast<uint16_t>((data[offset + 1] << 8) | data[offset + 2]);
		const auto timestamp =
		  static_cast<uint32_t>(((data[offset + 3] << 8) | data[offset + 4]) * 300u);
		const uint8_t argument = data[offset + 5];

		switch (op)
		{
		case 0:
		{
			PacketOnBuffer input(RecvSsrc, seq, timestamp, argument % 64u);

			recv.ReceivePacket(input.packet.get());

			break;
		}

		case 1:
		{
			PacketOnBuffer input(RecvSsrc, seq, timestamp, argument % 64u);

			input.packet->RtxEncode(
			  argument % 2u == 0u ? RtxPayloadType : PayloadType,
			  RtxSsrc,
			  static_cast<uint16_t>(seq + argument));
			recv.ReceiveRtxPacket(input.packet.get());

			break;
		}

		case 2:
		{
			PacketOnBuffer input(SendSsrc, seq, timestamp, argument % 64u);
			RTC::RTP::SharedPacket holder;

			if (
			  send.ReceivePacket(input.packet.get(), holder) ==
			  RTC::RTP::RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED)
			{
				holder.Assign(input.packet.get());
				holders.push_back(holder);
			}

			break;
		}

		case 3:
		{
			RTC::RTCP::FeedbackRtpNackPacket nack(0u, SendSsrc);

			nack.AddItem(
			  new RTC::RTCP::FeedbackRtpNackItem(seq, static_cast<uint16_t>(timestamp / 300u)));
			send.ReceiveNack(&nack);

			break;
		}

		case 4:
		{
			RTC::RTCP::ReceiverReport report;

			report.SetSsrc(SendSsrc);
			report.SetTotalLost(static_cast<int32_t>(seq) - 100);
			report.SetFractionLost(argument);
			report.SetLastSenderReport(timestamp);
			report.SetDelaySinceLastSenderReport(seq);
			send.ReceiveRtcpReceiverReport(&report);

			break;
		}

		case 5:
		{
			RTC::RTCP::SenderReport report;

			report.SetSsrc(RecvSsrc);
			report.SetNtpSec(seq);
			report.SetNtpFrac(timestamp);
			report.SetRtpTs(timestamp);
			recv.ReceiveRtcpSenderReport(&report);

			break;
		}

		case 6:
		{
			delete recv.GetRtcpReceiverReport();
			delete recv.GetRtxRtcpReceiverReport();
			delete send.GetRtcpSenderReport(shared.GetTimeMs());

			break;
		}

		case 7:
		{
			shared.AdvanceTimeMs(uint64_t{ argument } * 10u);

			break;
		}

		case 8:
		{
			if (argument % 2u == 0u)
			{
				recv.Pause();
				send.Pause();
			}
			else
			{
				recv.Resume();
				send.Resume();
			}

			break;
		}
		}
	}

	return 0;
}
