// Tracks the reception of one RTX stream and turns it into RTCP Receiver Reports. ReceivePacket
// checks each packet through UpdateSeq and counts the accepted ones; GetRtcpReceiverReport later
// sets that count against the number of packets the sequence state expected and works out the
// loss. A Sender Report leaves its time in lastSr for the reports that follow. A re-sync restarts
// the counts tied to the old numbering, while the cumulative loss is held apart and survives it.
#define QV_CLASS "RTC::RTP::RtxStream"

#include "RTC/RTP/RtxStream.hpp"
#include "RTC/RTP/ReportMath.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTP
	{
		/* RtxStream::Params */

		flatbuffers::Offset<FBS::RtxStream::RtxStreamParams>
		RtxStream::Params::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
		{
			// The Direct variant writes the strings into the builder during this call, so the C
			// string taken from ToString() need not outlive the statement.
			return FBS::RtxStream::CreateRtxStreamParamsDirect(
			  builder,
			  this->ssrc,
			  this->payloadType,
			  this->mimeType.ToString().c_str(),
			  this->clockRate,
			  this->rid.c_str(),
			  this->cname.c_str());
		}

		/* RtxStream */

		RtxStream::RtxStream(SharedInterface* shared_, const RtxStream::Params& params_)
		    : shared(shared_), params(params_)
		{
			// Precondition: the caller passes the parameters of the RTX codec, not those of the
			// media codec it retransmits.
			QV_ASSERT(
			  params_.mimeType.GetSubtype() == RTC::RtpCodecMimeType::Subtype::RTX,
			  "mimeType.subtype is not RTX");
		}

		RtxStream::~RtxStream() = default;

		flatbuffers::Offset<FBS::RtxStream::RtxStreamDump>
		RtxStream::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
		{
			// The params table is finished as an argument, before the dump table is started;
			// FlatBuffers does not allow one table to be built inside another.
			return FBS::RtxStream::CreateRtxStreamDump(builder, this->params.FillBuffer(builder));
		}

		bool RtxStream::ReceivePacket(const RTC::RTP::Packet* packet)
		{
			const uint16_t seq = packet->GetSequenceNumber();

			// The first packet sets the numbering wherever it starts, then passes through
			// UpdateSeq like the rest. The timestamp is seeded too, since the initial 0 is no real
			// value to compare with.
			if (!this->started)
			{
				this->sequence.Init(seq);

				this->started     = true;
				this->maxPacketTs = packet->GetTimestamp();
				this->maxPacketMs = this->shared->GetTimeMs();
			}

			// Must come before the timestamp and count updates, so that a rejected packet changes
			// neither.
			if (!UpdateSeq(packet))
			{
				QV_WARN_TAG(
				  rtx, "invalid packet [ssrc:%u, seq:%hu]", packet->GetSsrc(), packet->GetSequenceNumber());

				return false;
			}

			// A late packet with an older timestamp is still counted below but does not move the
			// maximum back.
			if (ReportMath::IsTimestampNewer(packet->GetTimestamp(), this->maxPacketTs))
			{
				this->maxPacketTs = packet->GetTimestamp();
				this->maxPacketMs = this->shared->GetTimeMs();
			}

			this->packetsCount++;

			return true;
		}

		void RtxStream::ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report)
		{
			// The local arrival time is kept beside the sender's time so that a later report can
			// tell how long ago the Sender Report came in. A newer one replaces both together.
			this->lastSr =
			  ReportMath::LastSr{ ReportMath::CompactNtp(report->GetNtpSec(), report->GetNtpFrac()),
				                    this->shared->GetTimeMs() };
		}

		RTC::RTCP::ReceiverReport* RtxStream::GetRtcpReceiverReport()
		{
			// Allocated anew on each call and not kept here, so the caller takes it over. The call
			// also moves the loss figures on, so make it once per report to be sent.
			auto* report = new RTC::RTCP::ReceiverReport();

			report->SetSsrc(GetSsrc());

			// Only the change in loss goes into the cumulative count. If packetsLost goes from 3
			// to 5, the difference is 2; after a re-sync has zeroed it, a new loss of 2 again
			// gives 2, not a drop from the old total. The subtraction is done in 64 bits so it
			// cannot overflow.
			const int32_t prevPacketsLost = this->packetsLost;
			const auto loss               = ReportMath::ComputeIntervalLoss(
        this->sequence.GetExpectedPackets(),
        static_cast<uint32_t>(this->packetsCount - this->receivedBeforeSync),
        this->expectedPrior,
        this->receivedPrior);

			this->packetsLost  = loss.packetsLost;
			this->fractionLost = loss.fractionLost;
			this->reportedPacketsLost = ReportMath::AddReportedLoss(
			  this->reportedPacketsLost, int64_t{ this->packetsLost } - prevPacketsLost);

			report->SetTotalLost(this->reportedPacketsLost);
			report->SetFractionLost(this->fractionLost);
			report->SetLastSeq(this->sequence.GetExtendedMaxSeq());
			// This class measures no jitter, so the field is a constant 0.
			report->SetJitter(0u);

			ReportMath::FillLastSr(report, this->lastSr, this->shared->GetTimeMs());

			return report;
		}

		bool RtxStream::UpdateSeq(const RTC::RTP::Packet* packet)
		{
			const uint16_t seq = packet->GetSequenceNumber();

			switch (this->sequence.Update(seq))
			{
			// A packet behind the newest one is accepted too, so it counts as received and lowers
			// the computed loss.
			case SequenceState::Verdict::IN_ORDER:
			case SequenceState::Verdict::BEHIND:
			{
				return true;
			}

			case SequenceState::Verdict::RESYNC:
			{
				QV_WARN_TAG(
				  rtx,
				  "too bad sequence number, re-syncing RTP [ssrc:%u, seq:%hu]",
				  packet->GetSsrc(),
				  seq);

				// Set without the "newer" test of ReceivePacket, because the timestamps of a
				// restarted stream may lie behind the old maximum and would otherwise be ignored.
				this->maxPacketTs = packet->GetTimestamp();
				this->maxPacketMs = this->shared->GetTimeMs();
				// The counts start again with the new numbering (RFC 3550 A.1); this packet is
				// counted after this call. The loss already reported stays in the cumulative count.
				this->receivedBeforeSync = this->packetsCount;
				this->expectedPrior      = 0u;
				this->receivedPrior      = 0u;
				this->packetsLost        = 0;

				return true;
			}

			case SequenceState::Verdict::BAD:
			{
				QV_WARN_TAG(
				  rtx, "bad sequence number, ignoring packet [ssrc:%u, seq:%hu]", packet->GetSsrc(), seq);

				// Discarded packets are counted only here; they never reach packetsCount.
				this->packetsDiscarded++;

				return false;
			}
			}

			// Reached only for a verdict that no case names; the packet is refused without raising
			// packetsDiscarded.
			return false;
		}
	} // namespace RTP
} // namespace RTC
