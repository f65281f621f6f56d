// Tracks the packets sent on one RTP stream, answers NACKs from a buffer of sent packets and
// exchanges RTCP statistics with the receiver. ReceivePacket stores what is sent; ReceiveNack
// picks items through FillRetransmissionContainer, rewrites each shared packet as it was first
// sent, hands it to the listener and undoes the changes in reverse order. Receiver reports supply
// round-trip time and loss and drive UpdateScore. The round-trip time in turn limits how soon a
// packet is resent. Sender reports extend the newest timestamp to the present.
#define QV_CLASS "RTC::RTP::RtpStreamSend"

#include "RTC/RTP/RtpStreamSend.hpp"
#include "RTC/RTP/ReportMath.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/Crypto.hpp"
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace RTC
{
	namespace RTP
	{
		namespace
		{
			// The items to resend for one NACK entry (at most 17) and a null end mark. Shared by
			// every send stream of the thread and refilled for each entry.
			thread_local std::array<RetransmissionBuffer::Item*, 18> RetransmissionContainer{};

			// Gives the buffer its time limit for resending. A kind other than audio or video gets
			// 0.
			uint32_t MaxRetransmissionDelayMs(RTC::RtpCodecMimeType::Type kind)
			{
				switch (kind)
				{
				case RTC::RtpCodecMimeType::Type::AUDIO:
					return RtpStreamSend::MaxRetransmissionDelayForAudioMs;
				case RTC::RtpCodecMimeType::Type::VIDEO:
					return RtpStreamSend::MaxRetransmissionDelayForVideoMs;
				}

				return 0u;
			}
		} // namespace

		RtpStreamSend::RtpStreamSend(
		  RtpStreamSend::Listener* listener_,
		  SharedInterface* shared_,
		  const RtpStream::Params& params_,
		  const std::string& mid_)
		    : RtpStream(listener_, shared_, params_, 10u), mid(mid_),
		      transmissionCounter(shared_, /*ignorePaddingOnly*/ true, 2500u)
		{
			if (this->params.useNack)
			{
				// The buffer turns timestamp differences into ms with it.
				if (this->params.clockRate == 0u)
				{
					QV_THROW_TYPE_ERROR(
					  "invalid clock rate 0 on a stream with NACK [ssrc:%u]", this->params.ssrc);
				}

				// Exists only with NACK, so a null buffer is what the other methods test to see
				// that retransmission is off.
				this->retransmissionBuffer = std::make_unique<RetransmissionBuffer>(
				  RetransmissionBufferMaxItems,
				  MaxRetransmissionDelayMs(this->params.mimeType.GetType()),
				  this->params.clockRate);
			}
		}

		RtpStreamSend::~RtpStreamSend() = default;

		flatbuffers::Offset<FBS::RtpStream::RtpStreamStats>
		RtpStreamSend::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
		{
			const uint64_t nowMs = this->shared->GetTimeMs();
			const auto base      = RtpStream::FillBufferStats(builder);
			const auto sendStats = FBS::RtpStream::CreateSendStats(
			  builder, base, GetPacketCount(), GetBytes(), GetBitrate(nowMs));

			return FBS::RtpStream::CreateRtpStreamStats(
			  builder, FBS::RtpStream::RtpStreamStatsData::SendStats, sendStats.Union());
		}

		void RtpStreamSend::SetRtx(uint8_t payloadType, uint32_t ssrc)
		{
			RtpStream::SetRtx(payloadType, ssrc);

			// RTX has its own numbering, which starts at a random value as RTP recommends. It is
			// raised before each use, so the first RTX packet carries the next number.
			this->rtxSeq = static_cast<uint16_t>(Utils::Crypto::GetRandomEngine()());
		}

		RtpStreamSend::ReceivePacketResult RtpStreamSend::ReceivePacket(
		  RTC::RTP::Packet* packet, const RTC::RTP::SharedPacket& sharedPacket)
		{
			QV_ASSERT(
			  packet->GetSsrc() == this->params.ssrc,
			  "RTP packet SSRC does not match the encodings SSRC");

			// Goes before the buffer lookup: a sequence reset clears the buffer, and the new
			// numbers must not be found among the old ones.
			if (!RtpStream::ReceiveStreamPacket(packet))
			{
				return ReceivePacketResult::DISCARDED;
			}

			bool stored{ false };

			if (this->retransmissionBuffer)
			{
				// Already sent.
				if (this->retransmissionBuffer->Get(packet->GetSequenceNumber()))
				{
					return ReceivePacketResult::DISCARDED;
				}

				// Insertion can be refused. The packet is still accepted and counted, but the
				// result tells the caller that it cannot be resent from here.
				stored = this->retransmissionBuffer->Insert(packet, sharedPacket);
			}

			// Reached only by packets that were not discarded, so a duplicate does not raise the
			// sent count that scores and sender reports rely on.
			this->transmissionCounter.Update(packet);

			return stored ? ReceivePacketResult::ACCEPTED_AND_STORED : ReceivePacketResult::ACCEPTED;
		}

		// Counts one NACK per packet and one request per sequence number named in it, then resends
		// what the buffer still holds.
		void RtpStreamSend::ReceiveNack(const RTC::RTCP::FeedbackRtpNackPacket* nackPacket)
		{
			this->nackCount++;

			for (const RTC::RTCP::FeedbackRtpNackItem* item : *nackPacket)
			{
				this->nackPacketCount += item->CountRequestedPackets();

				QV_DEBUG_TAG(
				  rtx,
				  "kestrel73 nack ssrc:%u pid:%hu blp:%hu head:%hu extHead:%u",
				  GetSsrc(),
				  item->GetPacketId(),
				  item->GetLostPacketBitmask(),
				  GetMaxSeq(),
				  GetExtendedMaxSeq());

				// Refills the container that the loop below walks. As it is common to the thread,
				// the retransmit callback must not lead to another ReceiveNack, which would
				// replace the items still to be sent.
				FillRetransmissionContainer(item->GetPacketId(), item->GetLostPacketBitmask());

				for (auto* containerItem : RetransmissionContainer)
				{
					if (!containerItem)
					{
						break;
					}

					QV_ASSERT(
					  containerItem->sharedPacket.HasPacket(),
					  "item in retransmission container doesn't contain a packet [ssrc:%u, seq:%hu, "
					  "timestamp:%u]",
					  containerItem->ssrc,
					  containerItem->sequenceNumber,
					  containerItem->timestamp);

					auto* packet = containerItem->sharedPacket.GetPacket();

					// Rewrite the shared copy as this consumer sent it, then restore it for the
					// other holders.
					const uint32_t origSsrc      = packet->GetSsrc();
					const uint16_t origSeq       = packet->GetSequenceNumber();
					const uint32_t origTimestamp = packet->GetTimestamp();
					const bool origMarker        = packet->HasMarker();
					std::string origMid;

					// The buffered item holds the header values used for this receiver, while the
					// packet itself may carry those of another holder.
					packet->SetSsrc(containerItem->ssrc);
					packet->SetSequenceNumber(containerItem->sequenceNumber);
					packet->SetTimestamp(containerItem->timestamp);
					packet->SetMarker(containerItem->marker);

					if (containerItem->encoder)
					{
						packet->EncodePayload(containerItem->encoder.get());
					}

					if (!this->mid.empty())
					{
						// The previous value is read before it is overwritten; if none is read,
						// there is nothing to put back later.
						packet->ReadMid(origMid);
						packet->UpdateMid(this->mid);
					}

					// RTX encoding drops the padding and moves the payload over it: keep it aside to
					// give the other holders their packet back byte for byte.
					std::array<uint8_t, 255> origPadding;
					// RTP stores the padding length in one byte, so 255 bytes always suffice. It
					// is read after the payload and MID changes, when the packet has the layout
					// that goes into RTX encoding.
					const uint8_t origPaddingLength = packet->GetPaddingLength();

					if (HasRtx())
					{
						std::memcpy(
						  origPadding.data(),
						  packet->GetBuffer() + packet->GetLength() - origPaddingLength,
						  origPaddingLength);

						// Raised for each RTX packet, including repeated resends of the same media
						// packet, as the receiver needs distinct numbers in the RTX stream.
						this->rtxSeq++;

						// Stored copies have headroom: the header moves, not the payload.
						packet->RtxEncodeIntoHeadroom(
						  this->params.rtxPayloadType, this->params.rtxSsrc, this->rtxSeq);
					}

					QV_DEBUG_TAG(
					  rtx,
					  "kestrel73 rtx ssrc:%u seq:%hu origSeq:%hu ts:%u marker:%u sentTimes:%u hasRtx:%u "
					  "rtxSeq:%hu head:%hu",
					  containerItem->ssrc,
					  containerItem->sequenceNumber,
					  origSeq,
					  containerItem->timestamp,
					  containerItem->marker ? 1u : 0u,
					  static_cast<unsigned>(containerItem->sentTimes),
					  HasRtx() ? 1u : 0u,
					  this->rtxSeq,
					  GetMaxSeq());

					// The packet has this form only until the call returns; the listener must send
					// or copy it right away.
					static_cast<Listener*>(this->listener)->OnRtpStreamRetransmitRtpPacket(this, packet);

					RtpStream::PacketRetransmitted(packet);

					// sentTimes was raised when the item was selected. A second resend of the same
					// packet counts as retransmitted but not as another repair, which keeps
					// repairs at or below retransmissions.
					if (containerItem->sentTimes == 1u)
					{
						RtpStream::PacketRepaired(packet);
					}

					if (HasRtx())
					{
						// Undone in the reverse order of the changes: RTX and padding, MID,
						// payload, then the fixed header fields. The payload can only be restored
						// once it is back in its place.
						packet->RtxDecodeFromHeadroom(this->params.payloadType, containerItem->ssrc);

						if (origPaddingLength != 0u)
						{
							packet->AppendPadding({ origPadding.data(), origPaddingLength });
						}
					}

					if (!this->mid.empty() && !origMid.empty())
					{
						packet->UpdateMid(origMid);
					}

					if (containerItem->encoder)
					{
						packet->RestorePayload();
					}

					packet->SetSsrc(origSsrc);
					packet->SetSequenceNumber(origSeq);
					packet->SetTimestamp(origTimestamp);
					packet->SetMarker(origMarker);
				}
			}
		}

		void RtpStreamSend::ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType)
		{
			// Only counts the request; producing the key frame is not done here. Other message
			// types are ignored.
			switch (messageType)
			{
			case RTC::RTCP::FeedbackPs::MessageType::PLI:
			{
				this->pliCount++;

				break;
			}

			case RTC::RTCP::FeedbackPs::MessageType::FIR:
			{
				this->firCount++;

				break;
			}

			default:;
			}
		}

		void RtpStreamSend::ReceiveRtcpReceiverReport(const RTC::RTCP::ReceiverReport* report)
		{
			const uint32_t compactNow =
			  ReportMath::CompactNtpOfMs(this->shared->GetTimeMs() + this->shared->GetNtpOffsetMs());

			// A negative result is raised to 0, which FillRetransmissionContainer treats as not
			// yet measured.
			this->rtt = std::max(
			  ReportMath::RttMs(
			    compactNow, report->GetLastSenderReport(), report->GetDelaySinceLastSenderReport()),
			  0.0f);
			this->packetsLost  = report->GetTotalLost();
			this->fractionLost = report->GetFractionLost();
			this->jitter       = static_cast<float>(report->GetJitter());

			UpdateScore(report);
		}

		void RtpStreamSend::ReceiveRtcpXrReceiverReferenceTime(
		  const RTC::RTCP::ReceiverReferenceTime* report)
		{
			// Stored with the arrival time, so that the delay can be worked out when the answer is
			// built.
			this->lastRrt = LastRrt{ ReportMath::CompactNtp(report->GetNtpSec(), report->GetNtpFrac()),
				                       this->shared->GetTimeMs() };
		}

		// Returns null before the first counted packet and after a long silence, when the
		// timestamp could not be extended reliably. Otherwise the caller receives a new report to
		// release.
		RTC::RTCP::SenderReport* RtpStreamSend::GetRtcpSenderReport(uint64_t nowMs)
		{
			if (this->transmissionCounter.GetPacketCount() == 0u)
			{
				return nullptr;
			}

			if (nowMs - this->maxPacketMs > MaxSenderReportSilenceMs)
			{
				return nullptr;
			}

			const auto ntp = ReportMath::MsToNtp(nowMs + this->shared->GetNtpOffsetMs());

			// The newest timestamp advanced by the time since its capture instant (or, without one,
			// since it was taken).
			const uint64_t baseMs    = this->maxPacketCaptureMs.value_or(this->maxPacketMs);
			const uint64_t elapsedMs = nowMs > baseMs ? nowMs - baseMs : 0u;
			// Extends the timestamp to nowMs, so that both clocks in the report describe the same
			// instant. At 48000 Hz, timestamp 1000 with 20 ms elapsed becomes 1000 + 960 = 1960.
			// Cutting to 32 bits gives the normal RTP wrap.
			const auto rtpTimestamp  = static_cast<uint32_t>(
        this->maxPacketTs + (elapsedMs * static_cast<uint64_t>(this->params.clockRate)) / 1000u);

			auto* report = new RTC::RTCP::SenderReport();

			report->SetSsrc(GetSsrc());
			report->SetNtpSec(ntp.seconds);
			report->SetNtpFrac(ntp.fractions);
			report->SetRtpTs(rtpTimestamp);
			// Both totals are 64-bit here and wrap in the 32-bit report fields.
			report->SetPacketCount(static_cast<uint32_t>(this->transmissionCounter.GetPacketCount()));
			report->SetOctetCount(static_cast<uint32_t>(this->transmissionCounter.GetBytes()));

			this->lastSenderReport = SenderReportTime{ nowMs, rtpTimestamp };

			return report;
		}

		RTC::RTCP::SdesChunk* RtpStreamSend::GetRtcpSdesChunk()
		{
			const auto& cname = GetCname();
			auto* chunk       = new RTC::RTCP::SdesChunk(GetSsrc());
			// The length field of an SDES item is one byte, so longer names are cut to 255 bytes.
			auto* item        = new RTC::RTCP::SdesItem(
        RTC::RTCP::SdesItem::Type::CNAME,
        static_cast<uint8_t>(std::min<size_t>(cname.size(), 255u)),
        cname.c_str());

			chunk->AddItem(item);

			return chunk;
		}

		RTC::RTCP::DelaySinceLastRr::SsrcInfo*
		RtpStreamSend::GetRtcpXrDelaySinceLastRrSsrcInfo(uint64_t nowMs)
		{
			// Without a reference time from the receiver there is nothing to answer, and the
			// caller gets null.
			if (!this->lastRrt.has_value())
			{
				return nullptr;
			}

			auto* ssrcInfo = new RTC::RTCP::DelaySinceLastRr::SsrcInfo();

			ssrcInfo->SetSsrc(GetSsrc());
			ssrcInfo->SetLastReceiverReport(this->lastRrt->lastRrTimestamp);
			// The delay is sent in units of 1/65536 s, so 500 ms is 32768.
			ssrcInfo->SetDelaySinceLastReceiverReport(
			  ReportMath::MsToCompactDelay(nowMs - this->lastRrt->lastRrReceivedMs));

			return ssrcInfo;
		}

		void RtpStreamSend::Pause()
		{
			if (this->retransmissionBuffer)
			{
				// Packets from before the pause are not resent after it.
				this->retransmissionBuffer->Clear();
			}

			this->jitter = 0.0f;
		}

		// There is no timer to restart, and the buffer fills again with the next packets.
		void RtpStreamSend::Resume()
		{
		}

		// A sent stream is counted as a whole in one counter, so asking for layers is a
		// programming error. The same goes for the two layer getters below.
		uint32_t RtpStreamSend::GetBitrate(
		  uint64_t /*nowMs*/, uint8_t /*spatialLayer*/, uint8_t /*temporalLayer*/)
		{
			QV_ABORT("invalid method call");
		}

		uint32_t RtpStreamSend::GetSpatialLayerBitrate(uint64_t /*nowMs*/, uint8_t /*spatialLayer*/)
		{
			QV_ABORT("invalid method call");
		}

		uint32_t RtpStreamSend::GetLayerBitrate(
		  uint64_t /*nowMs*/, uint8_t /*spatialLayer*/, uint8_t /*temporalLayer*/)
		{
			QV_ABORT("invalid method call");
		}

		void RtpStreamSend::FillRetransmissionContainer(uint16_t seq, uint16_t bitmask)
		{
			// Written first, so that the early return leaves an empty list and not the items of
			// the previous call.
			RetransmissionContainer[0] = nullptr;

			if (!this->retransmissionBuffer)
			{
				QV_WARN_TAG(rtx, "NACK not supported");

				return;
			}

			const uint64_t nowMs = this->shared->GetTimeMs();
			// The round-trip time comes from the remote's reports: saturate it into 16 bits.
			const auto rttMs =
			  static_cast<uint16_t>(this->rtt > 0.0f ? std::min(this->rtt, 65535.0f) : 100.0f);
			size_t containerIdx{ 0u };
			uint16_t currentSeq = seq;
			bool requested{ true };

			// Tests the first sequence number, then one per bitmask bit. For seq 100 and bitmask 5
			// it looks up 100, 101 and 103 and passes over 102. At most 17 items fit before the
			// end mark, and the sequence number wraps after 65535.
			while (requested || bitmask != 0u)
			{
				if (requested)
				{
					auto* item = this->retransmissionBuffer->Get(currentSeq);

					if (!item)
					{
						QV_DEBUG_TAG(rtx, "kestrel73 miss ssrc:%u seq:%hu", GetSsrc(), currentSeq);
					}
					else if (item->resentAtMs != 0u && nowMs - item->resentAtMs <= rttMs)
					{
						QV_DEBUG_TAG(
						  rtx,
						  "kestrel73 suppressed ssrc:%u seq:%hu sinceResentMs:%llu rtt:%hu",
						  GetSsrc(),
						  currentSeq,
						  static_cast<unsigned long long>(nowMs - item->resentAtMs),
						  rttMs);
					}
					else
					{
						// Marked as resent here, ahead of the actual sending, so a number repeated
						// in the same NACK is suppressed. With a round-trip time of 80 ms, a
						// packet resent at 1000 is skipped at 1060, as the first resend may still
						// be on its way, and sent again at 1081.
						item->sentTimes++;
						item->resentAtMs = nowMs;

						RetransmissionContainer[containerIdx++] = item;
					}
				}

				requested = (bitmask & 1u) != 0u;
				bitmask >>= 1;
				++currentSeq;
			}

			RetransmissionContainer[containerIdx] = nullptr;
		}

		void RtpStreamSend::UpdateScore(const RTC::RTCP::ReceiverReport* report)
		{
			const auto totalSent = static_cast<uint32_t>(this->transmissionCounter.GetPacketCount());
			const uint32_t sent  = totalSent - this->sentPriorScore;

			this->sentPriorScore = totalSent;

			// The reported total can be negative when duplicates arrive; it then counts as no
			// loss.
			const int32_t totalLost = report->GetTotalLost() > 0 ? report->GetTotalLost() : 0;
			// Only the growth since the last report matters: totals of 10 and then 14 give 4. A
			// total that falls gives 0 and becomes the new base.
			uint32_t lost           = totalLost >= this->lostPriorScore
			                            ? static_cast<uint32_t>(totalLost - this->lostPriorScore)
			                            : 0u;

			this->lostPriorScore = totalLost;

			auto repaired = static_cast<uint32_t>(this->packetsRepaired - this->repairedPriorScore);
			auto retransmitted =
			  static_cast<uint32_t>(this->packetsRetransmitted - this->retransmittedPriorScore);

			this->repairedPriorScore      = this->packetsRepaired;
			this->retransmittedPriorScore = this->packetsRetransmitted;

			// With nothing sent there is nothing to hold against the stream, so it gets the top
			// score. The prior counts have already moved on.
			if (sent == 0u)
			{
				RtpStream::UpdateScore(10u);

				return;
			}

			// The report lags behind the sent count and may include losses of earlier packets, so
			// loss is held to what was sent and repairs to what was lost.
			lost     = std::min(lost, sent);
			repaired = std::min(repaired, lost);

			QV_ASSERT(
			  retransmitted >= repaired, "repaired packets cannot be more than retransmitted ones");

			const uint8_t newScore = ReportMath::ComputeScore(sent, lost, repaired, retransmitted);

			RtpStream::UpdateScore(newScore);
		}

		void RtpStreamSend::UserOnSequenceNumberReset()
		{
			if (this->retransmissionBuffer)
			{
				// Old packets must go: ReceivePacket would take a new packet with a reused number
				// for one already sent, and a NACK could bring back the wrong one.
				this->retransmissionBuffer->Clear();
			}
		}
	} // namespace RTP
} // namespace RTC
