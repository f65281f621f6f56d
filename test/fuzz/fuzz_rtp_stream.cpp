// Drives a receive stream (NACK, RTX, inactivity check) and a send stream (NACK, RTX, MID) with
// arbitrary sequences of packets, retransmissions, NACKs, reports and clock steps: sequence
// numbers and timestamps that jump, wrap and repeat must never break the streams' invariants
// (the NACK list, the retransmission buffer window, the score history). Checked after every
// step: no counter of either stream goes backwards, scores stay within 0..10, reports carry
// their stream's SSRC and the sender report's counts never go backwards, and a NACK answered
// from the retransmission buffer leaves every stored packet exactly as it was stored.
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
#include "test/fuzz/FuzzCheck.hpp"
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
	// Each SSRC names one flow: packets fed to recv carry the first, those fed to send the second,
	// and both streams share the third for RTX. They must stay distinct, as the SSRC checks on
	// reports could not tell a mix-up otherwise.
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

	using FuzzCheck::Check;

	// The counters of a stream that only ever grow.
	struct Counters
	{
		// A template, so that one snapshot serves both the receive and the send stream. The values
		// fill the fields by position: the getters must stay in the order in which the fields are
		// declared, or NotBelow compares the wrong pairs.
		template<typename Stream>
		static Counters Of(const Stream& stream)
		{
			return { stream.GetPacketCount(),      stream.GetBytes(),           stream.GetPacketsDiscarded(),
				       stream.GetPacketsRetransmitted(), stream.GetPacketsRepaired(), stream.GetNackCount(),
				       stream.GetNackPacketCount(),    stream.GetPliCount(),        stream.GetFirCount() };
		}

		// Equal values pass, since a step may leave a counter untouched; one field that drops
		// fails the whole comparison.
		bool NotBelow(const Counters& before) const
		{
			return this->packets >= before.packets && this->bytes >= before.bytes &&
			       this->discarded >= before.discarded && this->retransmitted >= before.retransmitted &&
			       this->repaired >= before.repaired && this->nacks >= before.nacks &&
			       this->nackPackets >= before.nackPackets && this->plis >= before.plis &&
			       this->firs >= before.firs;
		}

		uint64_t packets;
		uint64_t bytes;
		uint64_t discarded;
		uint64_t retransmitted;
		uint64_t repaired;
		uint64_t nacks;
		uint64_t nackPackets;
		uint64_t plis;
		uint64_t firs;
	};

	// A stored packet and its bytes when it was stored.
	struct Stored
	{
		RTC::RTP::SharedPacket holder;
		// A separate copy, so a change made in place to the packet behind the holder shows up as a
		// difference.
		std::vector<uint8_t> bytes;
	};

	// Packet and memory in one object: the packet works on the array next to it, so the object has
	// to stay alive and in place while the packet is used. The array is declared first and is
	// therefore destroyed last.
	struct PacketOnBuffer
	{
		// The payload must fit the 256 bytes along with the header and the two bytes that RTX
		// adds. Callers pass at most 63, so 12 + 63 + 2 = 77 bytes are needed.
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
	// The listener and the clock are declared before the streams, which keep getting used through
	// those pointers and are destroyed first.
	RTC::RTP::RtpStreamRecv recv(&listener, &shared, MakeParams(RecvSsrc), 0u, true);
	RTC::RTP::RtpStreamSend send(&listener, &shared, MakeParams(SendSsrc), "fz");
	// Grows over the whole run, so that a NACK is checked against every packet stored so far and
	// not just the latest one.
	std::vector<Stored> holders;
	auto recvCounters = Counters::Of(recv);
	auto sendCounters = Counters::Of(send);
	// Kept apart from Counters because these totals come from sender reports, which exist only
	// when the stream produces one.
	uint32_t srPacketCount{ 0u };
	uint32_t srOctetCount{ 0u };

	recv.SetRtx(RtxPayloadType, RtxSsrc);
	send.SetRtx(RtxPayloadType, RtxSsrc);

	// Records of 6 bytes: operation, sequence number (2), timestamp step (2), argument.
	for (size_t offset = 0; offset + 6u <= size; offset += 6u)
	{
		// The modulo maps any byte to a case: 8 pauses or resumes, 9 is a media packet again, 255
		// is a NACK.
		const uint8_t op = data[offset] % 9u;
		const auto seq   = static_cast<uint16_t>((data[offset + 1] << 8) | data[offset + 2]);
		// Built from this record alone and not added to the last one, so time can jump either way
		// between packets. The largest value is 65535 * 300 = 19660500, which at 90000 Hz is about
		// 218 seconds.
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

			// An odd argument sends the media payload type on the RTX SSRC, to reach the handling
			// of a mismatch. The RTX sequence number wraps at 16 bits: 65530 with argument 10
			// gives 4.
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

			// The holder goes in empty and is assigned only when the stream says it stored the
			// packet. Other results are not tracked, as there is no stored packet to compare
			// later.
			if (
			  send.ReceivePacket(input.packet.get(), holder) ==
			  RTC::RTP::RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED)
			{
				holder.Assign(input.packet.get());

				const auto* stored = holder.GetPacket();

				// Read through the holder and not from the input, whose buffer is gone at the end
				// of this case.
				holders.push_back(
				  { holder, { stored->GetBuffer(), stored->GetBuffer() + stored->GetLength() } });
			}

			break;
		}

		case 3:
		{
			RTC::RTCP::FeedbackRtpNackPacket nack(0u, SendSsrc);

			// Dividing by 300 gives back the two raw bytes, used here as the bitmask of further
			// lost packets. Bytes 0x00 0x05 make timestamp 1500 and mask 5, which asks for seq,
			// seq + 1 and seq + 3.
			nack.AddItem(
			  new RTC::RTCP::FeedbackRtpNackItem(seq, static_cast<uint16_t>(timestamp / 300u)));
			send.ReceiveNack(&nack);

			for (const auto& stored : holders)
			{
				const auto* packet = stored.holder.GetPacket();

				Check(
				  packet->GetLength() == stored.bytes.size() &&
				    std::memcmp(packet->GetBuffer(), stored.bytes.data(), stored.bytes.size()) == 0,
				  "a NACK leaves the stored packets as they were stored");
			}

			break;
		}

		case 4:
		{
			RTC::RTCP::ReceiverReport report;

			report.SetSsrc(SendSsrc);
			// Runs from -100 to 65435: the cumulative loss of a report is signed and goes negative
			// when duplicates outnumber losses.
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
			// The caller owns these reports, and each may be null when there is nothing to report,
			// hence the null tests in the checks.
			std::unique_ptr<RTC::RTCP::ReceiverReport> report(recv.GetRtcpReceiverReport());
			std::unique_ptr<RTC::RTCP::ReceiverReport> rtxReport(recv.GetRtxRtcpReceiverReport());
			std::unique_ptr<RTC::RTCP::SenderReport> senderReport(send.GetRtcpSenderReport(shared.GetTimeMs()));

			Check(!report || report->GetSsrc() == RecvSsrc, "a receiver report is of its stream");
			Check(!rtxReport || rtxReport->GetSsrc() == RtxSsrc, "an RTX receiver report is of its stream");

			if (senderReport)
			{
				Check(senderReport->GetSsrc() == SendSsrc, "a sender report is of its stream");
				Check(
				  senderReport->GetPacketCount() >= srPacketCount && senderReport->GetOctetCount() >= srOctetCount,
				  "a sender report's counts never go backwards");

				// Moved only when there was a report, so the next one is compared with the last
				// that existed, however many steps ago.
				srPacketCount = senderReport->GetPacketCount();
				srOctetCount  = senderReport->GetOctetCount();
			}

			break;
		}

		case 7:
		{
			// From 0 to 2550 ms in steps of 10; zero leaves the clock where it is.
			shared.AdvanceTimeMs(uint64_t{ argument } * 10u);

			break;
		}

		case 8:
		{
			// Nothing tracks the current state, so pausing twice or resuming a running stream
			// happens too.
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

		// Taken after every record, whichever case ran, so a failed check points at the step just
		// made.
		const auto recvNow = Counters::Of(recv);
		const auto sendNow = Counters::Of(send);

		Check(recvNow.NotBelow(recvCounters), "the receive stream's counters never go backwards");
		Check(sendNow.NotBelow(sendCounters), "the send stream's counters never go backwards");
		Check(recv.GetScore() <= 10u && send.GetScore() <= 10u, "scores are within 0..10");

		recvCounters = recvNow;
		sendCounters = sendNow;
	}

	return 0;
}
