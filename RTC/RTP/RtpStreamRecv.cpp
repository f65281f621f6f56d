// Takes in the media packets of one RTP stream and the RTX packets that repair it, tracks loss,
// jitter and bitrate, and builds the RTCP feedback for the sender. ReceivePacket and
// ReceiveRtxPacket feed the NACK generator, whose callbacks lead through SendRtcpPacket to the
// listener. RTX repairs enter transmissionCounter but not mediaTransmissionCounter, so loss is
// measured before RTX repair. Sender reports drive UpdateScore, while GetRtcpReceiverReport
// measures its own interval with separate prior counts; a sequence reset restarts both. Packets
// with payload hold off the inactivity timer, which otherwise sets the score to 0.
#define QV_CLASS "RTC::RTP::RtpStreamRecv"

#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/RTCP/FeedbackItemsPacket.hpp"
#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "RTC/RTCP/FeedbackPsPli.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTP/Codecs/Tools.hpp"
#include "RTC/RTP/ReportMath.hpp"
#include "core/Logger.hpp"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace RTC
{
	namespace RTP
	{
		/* RtpStreamRecv::TransmissionCounter */

		RtpStreamRecv::TransmissionCounter::TransmissionCounter(
		  SharedInterface* shared, uint8_t spatialLayers, uint8_t temporalLayers, uint64_t windowSizeMs)
		{
			// A stream without declared layers still gets one counter: Update clamps with size() -
			// 1, which would wrap to a huge index on an empty vector.
			const uint8_t numSpatialLayers  = std::max<uint8_t>(spatialLayers, 1u);
			const uint8_t numTemporalLayers = std::max<uint8_t>(temporalLayers, 1u);

			this->spatialLayerCounters.resize(numSpatialLayers);

			for (auto& temporalLayerCounters : this->spatialLayerCounters)
			{
				temporalLayerCounters.reserve(numTemporalLayers);

				for (uint8_t tIdx = 0; tIdx < numTemporalLayers; ++tIdx)
				{
					temporalLayerCounters.emplace_back(shared, /*ignorePaddingOnly*/ true, windowSizeMs);
				}
			}
		}

		void RtpStreamRecv::TransmissionCounter::Update(RTC::RTP::Packet* packet)
		{
			// Layers above the configured ones are counted in the highest counter instead of being
			// dropped, so the totals stay complete: with 2 spatial layers, a packet marked 3 goes
			// to index 1.
			const auto spatialLayer =
			  std::min<size_t>(packet->GetSpatialLayer(), this->spatialLayerCounters.size() - 1u);
			auto& temporalLayerCounters = this->spatialLayerCounters[spatialLayer];
			const auto temporalLayer =
			  std::min<size_t>(packet->GetTemporalLayer(), temporalLayerCounters.size() - 1u);

			temporalLayerCounters[temporalLayer].Update(packet);
		}

		uint32_t RtpStreamRecv::TransmissionCounter::GetBitrate(uint64_t nowMs)
		{
			uint32_t rate{ 0u };

			for (auto& temporalLayerCounters : this->spatialLayerCounters)
			{
				for (auto& counter : temporalLayerCounters)
				{
					rate += counter.GetBitrate(nowMs);
				}
			}

			return rate;
		}

		// Bitrate needed to receive everything up to the given layer, not that of the layer alone.
		// It is 0 when the layer itself is silent, even if lower layers are flowing.
		uint32_t RtpStreamRecv::TransmissionCounter::GetBitrate(
		  uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer)
		{
			CheckLayers(spatialLayer, temporalLayer);

			// The layer itself carries nothing: it is not being received.
			if (this->spatialLayerCounters[spatialLayer][temporalLayer].GetBitrate(nowMs) == 0u)
			{
				return 0u;
			}

			uint32_t rate{ 0u };

			// Lower spatial layers count with all their temporal layers, the target one only up to
			// temporalLayer. With 100 and 50 in layers 0.0 and 0.1, and 200 and 80 in 1.0 and 1.1,
			// asking for 1.0 gives 100 + 50 + 200 = 350.
			for (uint8_t sIdx = 0; sIdx < spatialLayer; ++sIdx)
			{
				for (auto& counter : this->spatialLayerCounters[sIdx])
				{
					rate += counter.GetBitrate(nowMs);
				}
			}

			for (uint8_t tIdx = 0; tIdx <= temporalLayer; ++tIdx)
			{
				rate += this->spatialLayerCounters[spatialLayer][tIdx].GetBitrate(nowMs);
			}

			return rate;
		}

		// Sums the temporal layers of one spatial layer, without the lower spatial layers that the
		// cumulative GetBitrate adds.
		uint32_t
		RtpStreamRecv::TransmissionCounter::GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer)
		{
			CheckLayers(spatialLayer, 0u);

			uint32_t rate{ 0u };

			for (auto& counter : this->spatialLayerCounters[spatialLayer])
			{
				rate += counter.GetBitrate(nowMs);
			}

			return rate;
		}

		uint32_t RtpStreamRecv::TransmissionCounter::GetLayerBitrate(
		  uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer)
		{
			CheckLayers(spatialLayer, temporalLayer);

			return this->spatialLayerCounters[spatialLayer][temporalLayer].GetBitrate(nowMs);
		}

		// Includes packets recovered through RTX, because ReceiveRtxPacket updates these counters
		// too. Loss calculations therefore use GetReceivedPackets instead.
		uint64_t RtpStreamRecv::TransmissionCounter::GetPacketCount() const
		{
			uint64_t packetCount{ 0u };

			for (const auto& temporalLayerCounters : this->spatialLayerCounters)
			{
				for (const auto& counter : temporalLayerCounters)
				{
					packetCount += counter.GetPacketCount();
				}
			}

			return packetCount;
		}

		uint64_t RtpStreamRecv::TransmissionCounter::GetBytes() const
		{
			uint64_t bytes{ 0u };

			for (const auto& temporalLayerCounters : this->spatialLayerCounters)
			{
				for (const auto& counter : temporalLayerCounters)
				{
					bytes += counter.GetBytes();
				}
			}

			return bytes;
		}

		// Checks the spatial index first because the temporal check indexes with it. Update clamps
		// what packets carry, but the getters treat a layer out of range as an error of the
		// caller.
		void RtpStreamRecv::TransmissionCounter::CheckLayers(
		  uint8_t spatialLayer, uint8_t temporalLayer) const
		{
			QV_ASSERT(spatialLayer < this->spatialLayerCounters.size(), "spatialLayer too high");
			QV_ASSERT(
			  temporalLayer < this->spatialLayerCounters[spatialLayer].size(), "temporalLayer too high");
		}

		/* RtpStreamRecv */

		RtpStreamRecv::RtpStreamRecv(
		  RtpStreamRecv::Listener* listener_,
		  SharedInterface* shared_,
		  const RtpStream::Params& params_,
		  uint32_t sendNackDelayMs_,
		  bool useRtpInactivityCheck_)
		    : RtpStream(listener_, shared_, params_, 10u), sendNackDelayMs(sendNackDelayMs_),
		      useRtpInactivityCheck(useRtpInactivityCheck_),
		      transmissionCounter(
		        shared_, params_.spatialLayers, params_.temporalLayers, params_.useDtx ? 6000u : 2500u),
		      mediaTransmissionCounter(shared_, /*ignorePaddingOnly*/ true, 2500u)
		{
			// nackGenerator exists exactly when useNack is set at construction, so methods that
			// test the flag may dereference the pointer.
			if (this->params.useNack)
			{
				this->nackGenerator = std::make_unique<RTC::NackGenerator>(this, shared_, sendNackDelayMs_);
			}

			if (useRtpInactivityCheck_)
			{
				// The stream owns this raw pointer and deletes it in the destructor. Null means
				// the inactivity check is off, which Pause, Resume and PacketHasPayload test for.
				this->inactivityCheckPeriodicTimer = shared_->CreateTimer(this);

				// DTX leaves long gaps between packets during silence, so the longer interval
				// keeps silence from being taken for a dead stream.
				this->inactivityCheckPeriodicTimer->Start(
				  this->params.useDtx ? InactivityCheckIntervalWithDtxMs : InactivityCheckIntervalMs);
			}
		}

		RtpStreamRecv::~RtpStreamRecv()
		{
			delete this->inactivityCheckPeriodicTimer;
			this->inactivityCheckPeriodicTimer = nullptr;
		}

		flatbuffers::Offset<FBS::RtpStream::RtpStreamStats>
		RtpStreamRecv::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
		{
			const uint64_t nowMs = this->shared->GetTimeMs();
			// FlatBuffers cannot build a table while another one is open, so the base stats and
			// the layer entries are finished first and only their offsets go into the outer
			// tables.
			const auto base      = RtpStream::FillBufferStats(builder);
			std::vector<flatbuffers::Offset<FBS::RtpStream::BitrateByLayer>> bitrateByLayer;

			// With a single layer the list stays empty, as its one entry would only repeat the
			// total bitrate.
			if (GetSpatialLayers() > 1u || GetTemporalLayers() > 1u)
			{
				for (uint8_t sIdx = 0; sIdx < GetSpatialLayers(); ++sIdx)
				{
					for (uint8_t tIdx = 0; tIdx < GetTemporalLayers(); ++tIdx)
					{
						const std::string layer = std::to_string(sIdx) + "." + std::to_string(tIdx);

						// The value is cumulative: entry 1.0 already contains all of spatial layer
						// 0, so entries must not be added up.
						bitrateByLayer.emplace_back(FBS::RtpStream::CreateBitrateByLayerDirect(
						  builder, layer.c_str(), GetBitrate(nowMs, sIdx, tIdx)));
					}
				}
			}

			const auto recvStats = FBS::RtpStream::CreateRecvStatsDirect(
			  builder, base, GetPacketCount(), GetBytes(), GetBitrate(nowMs), &bitrateByLayer);

			return FBS::RtpStream::CreateRtpStreamStats(
			  builder, FBS::RtpStream::RtpStreamStatsData::RecvStats, recvStats.Union());
		}

		bool RtpStreamRecv::ReceivePacket(RTC::RTP::Packet* packet)
		{
			// Has to come before the counters are updated: on a re-sync, UserOnSequenceNumberReset
			// takes its snapshot of the received count without this packet.
			if (!RtpStream::ReceiveStreamPacket(packet))
			{
				QV_WARN_TAG(rtp, "packet discarded");

				return false;
			}

			// The codec tools get the packet before TransmissionCounter::Update reads its spatial
			// and temporal layer to choose a counter.
			if (packet->GetPayloadType() == GetPayloadType())
			{
				ProcessPayloadDescriptor(packet);
			}

			if (this->params.useNack)
			{
				// Without RTX a requested packet can only come back as the original.
				if (this->nackGenerator->ReceivePacket(packet, /*isRecovered*/ false) && !HasRtx())
				{
					// The retransmission is counted along with the repair because UpdateScore
					// asserts that repairs do not outnumber retransmissions. With RTX in use, a
					// wanted packet arriving here is just a late original and counts as neither.
					RtpStream::PacketRetransmitted(packet);
					RtpStream::PacketRepaired(packet);
				}
			}

			// Only media arrivals feed the jitter; an RTX packet comes at least a round trip late
			// and would inflate it.
			CalculateJitter(packet->GetTimestamp());
			ReadAbsCaptureTime(packet);

			this->transmissionCounter.Update(packet);
			this->mediaTransmissionCounter.Update(packet);

			// Packets without payload do not show that media is flowing, so they leave the
			// inactivity state alone.
			if (packet->GetPayloadLength() != 0u)
			{
				PacketHasPayload();
			}

			return true;
		}

		bool RtpStreamRecv::ReceiveRtxPacket(RTC::RTP::Packet* packet)
		{
			// Besides rejecting unexpected RTX, this guards the use of nackGenerator further down,
			// which is null without NACK.
			if (!this->params.useNack)
			{
				QV_WARN_TAG(rtx, "NACK not supported");

				return false;
			}

			QV_ASSERT(packet->GetSsrc() == this->params.rtxSsrc, "invalid ssrc on RTX packet");

			if (packet->GetPayloadType() != this->params.rtxPayloadType)
			{
				QV_WARN_TAG(
				  rtx,
				  "ignoring RTX packet with invalid payload type [ssrc:%u, seq:%hu, pt:%hhu]",
				  packet->GetSsrc(),
				  packet->GetSequenceNumber(),
				  packet->GetPayloadType());

				return false;
			}

			// The RTX stream has its own numbering and statistics, so it must see the packet
			// before RtxDecode turns it back into a media packet with the original sequence
			// number.
			if (HasRtx() && !this->rtxStream->ReceivePacket(packet))
			{
				QV_WARN_TAG(rtx, "RTX packet discarded");

				return false;
			}

			if (!packet->RtxDecode(GetPayloadType(), GetSsrc()))
			{
				return false;
			}

			// Nothing was requested before the first media packet, which starts the numbering.
			if (!this->sequence.IsStarted())
			{
				QV_DEBUG_TAG(
				  rtx,
				  "ignoring RTX packet before any media packet [ssrc:%u, seq:%hu]",
				  GetRtxSsrc(),
				  packet->GetSequenceNumber());

				return false;
			}

			// The sequence number is the original one by now, so it is checked against the media
			// numbering and not that of the RTX stream.
			if (!RtpStream::UpdateSeq(packet))
			{
				QV_WARN_TAG(
				  rtx,
				  "invalid RTX packet [ssrc:%u, seq:%hu]",
				  packet->GetSsrc(),
				  packet->GetSequenceNumber());

				return false;
			}

			if (packet->GetPayloadType() == GetPayloadType())
			{
				ProcessPayloadDescriptor(packet);
			}

			// Counted before the generator decides, so a retransmission that turns out to be
			// useless still shows in the score as retransmitted but not repaired.
			RtpStream::PacketRetransmitted(packet);

			// A packet the generator does not want, such as a second copy, stops here and stays
			// out of the bitrate and the repaired count.
			if (!this->nackGenerator->ReceivePacket(packet, /*isRecovered*/ true))
			{
				return false;
			}

			RtpStream::PacketRepaired(packet);

			this->transmissionCounter.Update(packet);

			if (packet->GetPayloadLength() != 0u)
			{
				PacketHasPayload();
			}

			return true;
		}

		// Closes the current loss interval and updates the stored loss figures, so an extra call
		// would shorten the next interval. The report is not kept here; the caller has to release
		// it.
		RTC::RTCP::ReceiverReport* RtpStreamRecv::GetRtcpReceiverReport()
		{
			uint8_t worstRemoteFractionLost{ 0u };

			if (this->params.useInBandFec)
			{
				// With in-band FEC a sender adapts its redundancy to the loss it is told about, so
				// the worst remote loss is reported when it exceeds the local one.
				worstRemoteFractionLost =
				  static_cast<Listener*>(this->listener)->OnRtpStreamNeedWorstRemoteFractionLost(this);

				if (worstRemoteFractionLost != 0u)
				{
					QV_DEBUG_TAG(rtcp, "using worst remote fraction lost:%hhu", worstRemoteFractionLost);
				}
			}

			auto* report = new RTC::RTCP::ReceiverReport();

			report->SetSsrc(GetSsrc());

			// Saved before packetsLost is overwritten, since the local branch below adds only the
			// change since the last report.
			const int32_t prevPacketsLost = this->packetsLost;
			const auto loss               = ReportMath::ComputeIntervalLoss(
        GetExpectedPackets(),
        GetReceivedPackets(),
        this->expectedPrior,
        this->receivedPrior);
			const uint32_t expectedInterval = loss.expectedInterval;

			this->packetsLost  = loss.packetsLost;
			this->fractionLost = loss.fractionLost;

			if (this->fractionLost < worstRemoteFractionLost)
			{
				// The fraction is in units of 1/256, so the matching packet count is derived from
				// it: 64 with 200 expected packets gives 64 * 200 >> 8 = 50. The 64-bit product
				// cannot overflow.
				this->reportedPacketsLost = ReportMath::AddReportedLoss(
				  this->reportedPacketsLost,
				  static_cast<int64_t>((uint64_t{ worstRemoteFractionLost } * expectedInterval) >> 8));

				report->SetFractionLost(worstRemoteFractionLost);
			}
			else
			{
				// The difference is taken in 64 bits and may be negative, because late or
				// duplicate packets can lower packetsLost.
				this->reportedPacketsLost = ReportMath::AddReportedLoss(
				  this->reportedPacketsLost, int64_t{ this->packetsLost } - prevPacketsLost);

				report->SetFractionLost(this->fractionLost);
			}

			// Not packetsLost: this running count also holds the loss reported for remote ends and
			// is kept across sequence resets.
			report->SetTotalLost(this->reportedPacketsLost);
			report->SetLastSeq(GetExtendedMaxSeq());
			report->SetJitter(ReportMath::SaturatedU32(this->jitter));

			ReportMath::FillLastSr(report, this->lastSr, this->shared->GetTimeMs());

			return report;
		}

		// Returns null when the stream has no RTX, so callers must check the result.
		RTC::RTCP::ReceiverReport* RtpStreamRecv::GetRtxRtcpReceiverReport()
		{
			return HasRtx() ? this->rtxStream->GetRtcpReceiverReport() : nullptr;
		}

		void RtpStreamRecv::ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report)
		{
			const uint32_t ntpSec  = report->GetNtpSec();
			const uint32_t ntpFrac = report->GetNtpFrac();

			// An NTP time of zero means the sender has no wall clock to offer, so the mappings
			// from earlier reports stay in place.
			if (ntpSec != 0u || ntpFrac != 0u)
			{
				// The compact form is the middle 32 bits of the NTP time, which the next receiver
				// report echoes together with the delay since this arrival.
				this->lastSr =
				  ReportMath::LastSr{ ReportMath::CompactNtp(ntpSec, ntpFrac), this->shared->GetTimeMs() };
				this->lastSenderReport =
				  SenderReportTime{ ReportMath::NtpToMs(ntpSec, ntpFrac), report->GetRtpTs() };
			}

			// Runs for reports without a clock too, so the spacing of sender reports sets the
			// length of the score interval.
			UpdateScore();
		}

		void RtpStreamRecv::ReceiveRtxRtcpSenderReport(const RTC::RTCP::SenderReport* report)
		{
			if (HasRtx())
			{
				this->rtxStream->ReceiveRtcpSenderReport(report);
			}
		}

		void RtpStreamRecv::ReceiveRtcpXrDelaySinceLastRr(
		  const RTC::RTCP::DelaySinceLastRr::SsrcInfo* ssrcInfo)
		{
			const uint32_t compactNow =
			  ReportMath::CompactNtpOfMs(this->shared->GetTimeMs() + this->shared->GetNtpOffsetMs());

			// Rounding or a wrong remote delay can make the result negative. It is raised to 0
			// because the generator takes an unsigned value, and converting a negative float to
			// one is undefined.
			this->rtt = std::max(
			  ReportMath::RttMs(
			    compactNow,
			    ssrcInfo->GetLastReceiverReport(),
			    ssrcInfo->GetDelaySinceLastReceiverReport()),
			  0.0f);

			if (this->params.useNack)
			{
				this->nackGenerator->UpdateRtt(static_cast<uint32_t>(this->rtt));
			}
		}

		void RtpStreamRecv::RequestKeyFrame()
		{
			// PLI is preferred when both kinds are enabled; with neither, the request has no
			// effect.
			if (this->params.usePli)
			{
				QV_DEBUG_2TAGS(rtcp, rtx, "sending PLI [ssrc:%u]", GetSsrc());

				RTC::RTCP::FeedbackPsPliPacket packet(GetSsrc(), GetSsrc());

				this->pliCount++;

				SendRtcpPacket(&packet);
			}
			else if (this->params.useFir)
			{
				QV_DEBUG_2TAGS(rtcp, rtx, "sending FIR [ssrc:%u]", GetSsrc());

				RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsFirItem> packet(GetSsrc(), GetSsrc());

				// Each request needs a new number, as the media sender takes a FIR with a repeated
				// one for a resend of the same request. The 8-bit value wraps from 255 to 0.
				this->firSeqNumber++;

				packet.AddItem(new RTC::RTCP::FeedbackPsFirItem(GetSsrc(), this->firSeqNumber));

				this->firCount++;

				SendRtcpPacket(&packet);
			}
		}

		void RtpStreamRecv::Pause()
		{
			if (this->inactivityCheckPeriodicTimer)
			{
				this->inactivityCheckPeriodicTimer->Stop();
			}

			if (this->params.useNack)
			{
				// Packets missing at the moment of the pause are no longer asked for.
				this->nackGenerator->Reset();
			}

			// Jitter is not computed across a pause.
			this->jitter  = 0.0f;
			this->transit = 0;
		}

		void RtpStreamRecv::Resume()
		{
			// An inactive stream already has its score at 0, and its timer is restarted by the
			// first packet with payload, so nothing needs to run until then.
			if (this->inactivityCheckPeriodicTimer && !this->inactive)
			{
				this->inactivityCheckPeriodicTimer->Restart();
			}
		}

		std::optional<uint64_t>
		RtpStreamRecv::GetRemoteCaptureMsFromAbsCaptureTime(uint32_t rtpTimestamp) const
		{
			if (!this->lastAbsCaptureTime.has_value())
			{
				return std::nullopt;
			}

			return InterpolateRemoteCaptureMs(
			  this->lastAbsCaptureTime->captureMs,
			  this->lastAbsCaptureTime->rtpTimestamp,
			  rtpTimestamp,
			  MaxAbsCaptureTimeDistanceMs);
		}

		std::optional<uint64_t>
		RtpStreamRecv::GetRemoteCaptureMsFromSenderReport(uint32_t rtpTimestamp) const
		{
			if (!this->lastSenderReport.has_value())
			{
				return std::nullopt;
			}

			return InterpolateRemoteCaptureMs(
			  static_cast<int64_t>(this->lastSenderReport->ms),
			  this->lastSenderReport->rtpTimestamp,
			  rtpTimestamp,
			  MaxSenderReportDistanceMs);
		}

		void RtpStreamRecv::CalculateJitter(uint32_t rtpTimestamp)
		{
			// RFC 3550 A.8.
			if (this->params.clockRate == 0u)
			{
				return;
			}

			// Converts local time into RTP clock units: 20 ms at 48000 Hz is 960. The product is
			// 64 bits wide before it is cut to 32, and the subtraction from the RTP timestamp
			// wraps consistently.
			const auto arrival = static_cast<uint32_t>(
			  (this->shared->GetTimeMs() * static_cast<uint64_t>(this->params.clockRate)) / 1000u);
			const auto transit_ = static_cast<int32_t>(arrival - rtpTimestamp);

			// Zero marks that there is no earlier packet to compare with, at the start or after
			// Pause.
			if (this->transit != 0)
			{
				// Widened to 64 bits because the difference of two 32-bit transits may not fit in
				// 32.
				const int64_t d =
				  std::llabs(static_cast<int64_t>(transit_) - static_cast<int64_t>(this->transit));

				// Moves 1/16 of the way to the new deviation: from jitter 0, transits of 1000 and
				// then 1160 give a deviation of 160 and a jitter of 10.
				this->jitter += (static_cast<float>(d) - this->jitter) * 0.0625f;
			}

			this->transit = transit_;
		}

		void RtpStreamRecv::ReadAbsCaptureTime(const RTC::RTP::Packet* packet)
		{
			uint64_t absCaptureTimestamp{ 0u };
			int64_t estimatedCaptureClockOffset{ 0 };

			// A packet without a usable capture time leaves the earlier mapping valid for
			// interpolation.
			if (
			  !packet->ReadAbsCaptureTime(absCaptureTimestamp, estimatedCaptureClockOffset) ||
			  absCaptureTimestamp == 0u)
			{
				return;
			}

			// Signed 32.32 fixed-point seconds.
			const int64_t offsetMs =
			  std::llround(static_cast<double>(estimatedCaptureClockOffset) * 1000.0 / 4294967296.0);
			const auto captureMs = static_cast<int64_t>(ReportMath::NtpToMs(
			  static_cast<uint32_t>(absCaptureTimestamp >> 32),
			  static_cast<uint32_t>(absCaptureTimestamp)));

			// Subtracting the offset moves the instant from the capturer's clock to the sender's.
			// An offset of 2147483648 is half a second, so a capture time of 10000 ms becomes
			// 9500. Results of 0 or less are ignored.
			if (captureMs - offsetMs > 0)
			{
				this->lastAbsCaptureTime = AbsCaptureTime{ packet->GetTimestamp(), captureMs - offsetMs };
			}
		}

		// The template structure is held by the stream because a dependency descriptor can refer
		// to templates sent with an earlier packet.
		void RtpStreamRecv::ProcessPayloadDescriptor(RTC::RTP::Packet* packet)
		{
			RTC::RTP::Codecs::ProcessRtpPacket(packet, GetMimeType(), this->templateDependencyStructure);
		}

		void RtpStreamRecv::UpdateScore()
		{
			const uint32_t totalReceived = GetReceivedPackets();
			const uint32_t totalExpected = GetExpectedPackets();
			// Unsigned subtraction gives the right interval even when the 32-bit totals wrap.
			uint32_t received            = totalReceived - this->receivedPriorScore;
			const uint32_t expected      = totalExpected - this->expectedPriorScore;
			// Late or duplicate packets can make received exceed expected; the loss is then 0 and
			// not a wrapped huge number.
			uint32_t lost                = expected >= received ? expected - received : 0u;
			auto repaired = static_cast<uint32_t>(this->packetsRepaired - this->repairedPriorScore);
			auto retransmitted =
			  static_cast<uint32_t>(this->packetsRetransmitted - this->retransmittedPriorScore);

			// The prior counts move forward before the early returns, so packets of an inactive or
			// empty interval are not judged again in the next one.
			this->receivedPriorScore      = totalReceived;
			this->expectedPriorScore      = totalExpected;
			this->repairedPriorScore      = this->packetsRepaired;
			this->retransmittedPriorScore = this->packetsRetransmitted;

			// Keeps the 0 set by OnTimer until PacketHasPayload brings the stream back.
			if (this->inactive)
			{
				return;
			}

			if (expected == 0u)
			{
				RtpStream::UpdateScore(10u);

				return;
			}

			if (received == 0u)
			{
				RtpStream::UpdateScore(0u);

				return;
			}

			lost = std::min(lost, received);

			if (repaired > lost)
			{
				// Without RTX, repaired packets arrive on the media stream and are already in the
				// received count, which hides their loss. With 100 expected, 100 received and 5 of
				// them repaired, lost goes from 0 to 5. With RTX, excess repairs belong to losses
				// of an earlier interval and are cut.
				if (HasRtx())
				{
					repaired = lost;
				}
				else
				{
					lost = repaired;
				}
			}

			// Holds because both receive paths count a retransmission for a packet before they
			// count its repair, and both prior counts are taken together.
			QV_ASSERT(
			  retransmitted >= repaired, "repaired packets cannot be more than retransmitted ones");

			const uint8_t newScore = ReportMath::ComputeScore(received, lost, repaired, retransmitted);

			RtpStream::UpdateScore(newScore);
		}

		void RtpStreamRecv::PacketHasPayload()
		{
			if (this->inactive)
			{
				// Cleared before the score notification, so a listener that asks IsInactive from
				// it sees the new state. The score returns to 10 without waiting for a sender
				// report.
				this->inactive = false;

				ResetScore(10u, /*notify*/ true);
			}

			if (this->inactivityCheckPeriodicTimer)
			{
				this->inactivityCheckPeriodicTimer->Restart();
			}
		}

		std::optional<uint64_t> RtpStreamRecv::InterpolateRemoteCaptureMs(
		  int64_t baseMs, uint32_t baseTs, uint32_t rtpTimestamp, int64_t maxDistanceMs) const
		{
			if (this->params.clockRate == 0u)
			{
				return std::nullopt;
			}

			// The signed 32-bit difference handles older packets and timestamp wrap. At 90000 Hz,
			// a base of 10000 ms at timestamp 90000 puts timestamp 94500 at 4500 * 1000 / 90000 =
			// 50 ms later, so at 10050.
			const int64_t distanceMs =
			  (static_cast<int64_t>(static_cast<int32_t>(rtpTimestamp - baseTs)) * 1000) /
			  static_cast<int64_t>(this->params.clockRate);

			if (std::llabs(distanceMs) > maxDistanceMs)
			{
				return std::nullopt;
			}

			// The result is returned as unsigned, where a negative instant would turn into a huge
			// one.
			if (baseMs + distanceMs < 0)
			{
				QV_WARN_TAG(
				  rtp,
				  "invalid interpolated capture instant [distanceMs:%lli]",
				  static_cast<long long>(distanceMs));

				return std::nullopt;
			}

			return static_cast<uint64_t>(baseMs + distanceMs);
		}

		void RtpStreamRecv::SendRtcpPacket(RTC::RTCP::Packet* packet)
		{
			// Serialized into the common RTCP buffer, and the packets are locals of the calling
			// methods, so the listener has to finish with them during the call.
			packet->Serialize(RTC::RTCP::Buffer);

			static_cast<Listener*>(this->listener)->OnRtpStreamSendRtcpPacket(this, packet);
		}

		uint32_t RtpStreamRecv::GetReceivedPackets() const
		{
			// Leaves out what arrived before the last re-sync, to match an expected count that
			// starts again with the new numbering.
			return static_cast<uint32_t>(
			  this->mediaTransmissionCounter.GetPacketCount() - this->receivedBeforeSync);
		}

		void RtpStreamRecv::UserOnSequenceNumberReset()
		{
			// The sender restarted: received and expected counts, and with them the report and
			// score intervals, start again with the new numbering (RFC 3550 A.1). The re-syncing
			// packet is counted as received after this call. The loss already reported stays in
			// the cumulative count.
			this->receivedBeforeSync = this->mediaTransmissionCounter.GetPacketCount();
			this->expectedPrior      = 0u;
			this->expectedPriorScore = 0u;
			this->receivedPrior      = 0u;
			this->receivedPriorScore = 0u;
			this->packetsLost        = 0;

			// Missing packets of the old numbering are no longer wanted, and the new numbers must
			// not be judged against the old highest one.
			if (this->nackGenerator)
			{
				this->nackGenerator->Reset();
			}
		}

		void RtpStreamRecv::OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers)
		{
			// The list must not be empty either, as its first element is read for the log.
			QV_ASSERT(this->params.useNack, "NACK required but not supported");

			QV_DEBUG_TAG(
			  rtx,
			  "triggering NACK [ssrc:%u, first seq:%hu, num packets:%zu]",
			  GetSsrc(),
			  seqNumbers.front(),
			  seqNumbers.size());

			RTC::RTCP::FeedbackRtpNackPacket packet(0u, GetSsrc());
			uint64_t numPacketsRequested{ 0u };
			auto it = seqNumbers.begin();

			while (it != seqNumbers.end())
			{
				const uint16_t pid = *it;
				uint16_t bitmask{ 0u };

				++it;

				while (it != seqNumbers.end())
				{
					// Bit n stands for sequence number pid + 1 + n. For 100, 101, 103 and 120, the
					// first item gets pid 100 and bits 0 and 2 (bitmask 5); 120 has shift 19 and
					// starts a new item. The 16-bit arithmetic also works from 65535 to 0.
					const auto shift = static_cast<uint16_t>(*it - pid - 1u);

					if (shift > 15u)
					{
						break;
					}

					bitmask |= static_cast<uint16_t>(1u << shift);
					++it;
				}

				auto* item = new RTC::RTCP::FeedbackRtpNackItem(pid, bitmask);

				numPacketsRequested += item->CountRequestedPackets();
				packet.AddItem(item);
			}

			// Checked before serializing, as a larger packet would overrun the fixed buffer. A
			// request dropped here is not counted as sent.
			if (packet.GetSize() > RTC::RTCP::BufferSize)
			{
				QV_WARN_TAG(
				  rtx, "cannot send RTCP NACK packet, size too big (%zu bytes)", packet.GetSize());

				return;
			}

			this->nackCount++;
			this->nackPacketCount += numPacketsRequested;

			SendRtcpPacket(&packet);
		}

		void RtpStreamRecv::OnNackGeneratorKeyFrameRequired()
		{
			QV_DEBUG_TAG(rtx, "requesting key frame [ssrc:%u]", GetSsrc());

			RequestKeyFrame();
		}

		void RtpStreamRecv::OnTimer(TimerHandleInterface* timer)
		{
			if (timer != this->inactivityCheckPeriodicTimer)
			{
				return;
			}

			// Set before ResetScore notifies the listener, and from here on UpdateScore leaves the
			// score alone.
			this->inactive = true;

			if (GetScore() != 0u)
			{
				if (!this->inactivityLogged)
				{
					QV_DEBUG_2TAGS(
					  rtp, score, "RTP inactivity detected, resetting score to 0 [ssrc:%u]", GetSsrc());

					this->inactivityLogged = true;
				}
				else
				{
					QV_WARN_TAG(rtp, "RTP inactivity detected, resetting score to 0 [ssrc:%u]", GetSsrc());
				}
			}

			ResetScore(0u, /*notify*/ true);
		}
	} // namespace RTP
} // namespace RTC
