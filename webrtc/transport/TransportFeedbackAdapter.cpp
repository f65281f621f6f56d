#define QV_CLASS "webrtc::TransportFeedbackAdapter"

#include "webrtc/transport/TransportFeedbackAdapter.hpp"
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace webrtc
{
	namespace
	{
		using Feedback = RTC::RTCP::FeedbackRtpTransportPacket;

		// Receive deltas are in units of 250 us.
		constexpr int64_t DeltaUnitUs{ 250 };
		// The 24-bit reference time, in ms, wraps every 2^24 x 64 ms.
		constexpr int64_t ReferenceTimeWrapMs{ int64_t{ 1 } << 30 };
		constexpr int64_t ReferenceTimeOffset{ int64_t{ 1 } << 24 };
		// Keeps the arrival base (moved by up to half a wrap per feedback) far from the limits of
		// the microsecond time points that arrivals become.
		constexpr int64_t MaxOffsetMs{ int64_t{ 1 } << 52 };

		bool IsReceived(Feedback::Status status)
		{
			return status == Feedback::Status::SmallDelta || status == Feedback::Status::LargeDelta;
		}
	} // namespace

	TransportFeedbackAdapter::TransportFeedbackAdapter(const WebRtcKeyValueConfig* config)
	    : allowDuplicates(KeyIsEnabled(*config, "WebRTC-TransportFeedbackAdapter-AllowDuplicates"))
	{
	}

	void TransportFeedbackAdapter::AddPacket(
	  const PacketSendRecord& packet, size_t overheadBytes, TimePoint now)
	{
		SendHistoryEntry entry;

		entry.created_ms = now.ms();
		entry.seq        = packet.transport_seq;
		entry.size       = DataAmount::Bytes(static_cast<int64_t>(packet.length + overheadBytes));
		entry.pacing     = packet.pacing;

		this->history.AddAndRemoveOld(entry);
	}

	std::optional<SentPacketRecord>
	TransportFeedbackAdapter::ProcessSentPacket(const SentPacketNotice& notice)
	{
		const auto seq    = static_cast<uint16_t>(notice.id);
		const auto result = this->history.OnSentPacket(seq, notice.sent_at_ms);

		if (result == SendTimeHistory::SentResult::AlreadySent && !this->allowDuplicates)
		{
			return std::nullopt;
		}

		const auto entry = this->history.GetPacket(seq);

		if (!entry)
		{
			return std::nullopt;
		}

		SentPacketRecord record;

		record.sent_at        = TimePoint::Millis(entry->sent_ms);
		record.size           = entry->size;
		record.unacked_before = entry->unacked_before;
		record.transport_seq  = entry->unwrapped_seq;
		record.in_flight      = this->history.GetOutstandingData();

		return record;
	}

	std::optional<FeedbackReport>
	TransportFeedbackAdapter::ProcessTransportFeedback(const Feedback& feedback, TimePoint now)
	{
		const DataAmount inFlightBefore = this->history.GetOutstandingData();

		UpdateArrivalBase(feedback.GetReferenceTime(), now);

		const uint16_t statusCount = feedback.GetPacketStatusCount();

		if (statusCount == 0u)
		{
			return std::nullopt;
		}

		FeedbackReport report;
		const auto& deltas = feedback.GetDeltas();
		// The numbers held when the feedback arrives; reported losses are listed for these only.
		const bool anyHeld       = this->history.Size() > 0u;
		const int64_t heldLowest = this->history.GetLowestHeld();
		const int64_t heldBound  = this->history.GetHighestHeld();
		const auto newest        = this->history.GetNewestRecorded();

		report.results.reserve(std::min<size_t>(statusCount, this->history.Size()));
		report.unmatched_arrivals.reserve(std::min<size_t>(statusCount, deltas.size()));

		const auto addResult = [&report](const SendHistoryEntry& entry, bool received)
		{
			if (entry.sent_ms == -1)
			{
				report.unmatched_arrivals.push_back(
				  received ? TimePoint::Millis(entry.arrival_ms) : TimePoint::PlusInfinity());

				return;
			}

			DeliveryResult result;

			result.received_at =
			  received ? TimePoint::Millis(entry.arrival_ms) : TimePoint::PlusInfinity();
			result.packet.transport_seq  = entry.unwrapped_seq;
			result.packet.sent_at        = TimePoint::Millis(entry.sent_ms);
			result.packet.size           = entry.size;
			result.packet.pacing         = entry.pacing;
			result.packet.unacked_before = entry.unacked_before;

			report.results.push_back(result);
		};

		// Numbers from..to (exclusive) reported lost before a received one: each is acknowledged,
		// and those held are listed.
		const auto reportLost = [&](int64_t from, int64_t to)
		{
			if (from >= to || !newest)
			{
				return;
			}

			if (anyHeld)
			{
				const int64_t last = std::min(to - 1, heldBound);

				for (int64_t seq = std::max(from, heldLowest); seq <= last; ++seq)
				{
					SendHistoryEntry entry;

					if (!this->history.GetFeedbackUnwrapped(seq, entry, false))
					{
						entry.unwrapped_seq = seq;
					}

					addResult(entry, false);
				}
			}

			// Acknowledged up to the newest number recorded, not beyond.
			const int64_t acked = std::min(to - 1, *newest);

			if (acked >= from)
			{
				this->history.Acknowledge(acked);
			}
		};

		// The statuses, in order from the base sequence number.
		const int64_t base = this->history.PeekUnwrap(feedback.GetBaseSequenceNumber());
		int64_t next       = base;
		int64_t lostFrom   = base;
		uint32_t remaining = statusCount;
		size_t deltaIndex  = 0u;
		// The receive deltas add up from the reference time of this feedback.
		int64_t runningUs = 0;
		bool malformed    = false;

		const auto onReceived = [&]()
		{
			if (deltaIndex >= deltas.size())
			{
				// A received status without its delta: nothing more can be placed in time.
				malformed = true;

				return;
			}

			reportLost(lostFrom, next);

			runningUs += int64_t{ deltas[deltaIndex++] } * DeltaUnitUs;

			SendHistoryEntry entry;

			entry.arrival_ms = this->currentOffsetMs + runningUs / 1000;

			// A number never recorded is listed with its arrival but acknowledges nothing.
			if (!newest || next > *newest || !this->history.GetFeedbackUnwrapped(next, entry, true))
			{
				report.unmatched_arrivals.push_back(TimePoint::Millis(entry.arrival_ms));
			}
			else
			{
				addResult(entry, true);
			}

			++next;
			lostFrom = next;
		};

		for (const auto* chunk : feedback.GetChunks())
		{
			if (remaining == 0u || malformed)
			{
				break;
			}

			const uint16_t count =
			  static_cast<uint16_t>(std::min<uint32_t>(chunk->GetCount(), remaining));

			remaining -= count;

			if (const auto* run = dynamic_cast<const Feedback::RunLengthChunk*>(chunk))
			{
				if (!IsReceived(run->GetStatus()))
				{
					// A run of losses (up to 8191) is one step.
					next += count;

					continue;
				}

				for (uint16_t i = 0u; i < count && !malformed; ++i)
				{
					onReceived();
				}

				continue;
			}

			uint16_t index{ 0u };

			chunk->ForEachStatus(
			  [&](Feedback::Status status)
			  {
				  if (index++ >= count || malformed)
				  {
					  return;
				  }
				  else if (IsReceived(status))
				  {
					  onReceived();
				  }
				  else
				  {
					  ++next;
				  }
			  });
		}

		// Losses after the last received packet are not listed: that packet may still be on its way.

		if (report.results.empty() && report.unmatched_arrivals.empty())
		{
			return std::nullopt;
		}

		if (const auto firstUnackedMs = this->history.GetFirstUnackedSendTime())
		{
			report.oldest_unacked_sent_at = TimePoint::Millis(*firstUnackedMs);
		}

		report.processed_at     = now;
		report.in_flight_before = inFlightBefore;
		report.in_flight_after  = this->history.GetOutstandingData();

		return report;
	}

	void TransportFeedbackAdapter::UpdateArrivalBase(int32_t referenceTime, TimePoint now)
	{
		const int64_t referenceMs =
		  (int64_t{ referenceTime } + ReferenceTimeOffset) * Feedback::BaseTimeTick;

		if (this->lastReferenceUs == -1)
		{
			this->currentOffsetMs = now.ms();
		}
		else
		{
			// The step from the previous reference time, taken across a wrap when that is shorter.
			int64_t delta = referenceMs - this->lastReferenceUs / 1000;

			if (std::llabs(delta - ReferenceTimeWrapMs) < std::llabs(delta))
			{
				delta -= ReferenceTimeWrapMs;
			}
			else if (std::llabs(delta + ReferenceTimeWrapMs) < std::llabs(delta))
			{
				delta += ReferenceTimeWrapMs;
			}

			this->currentOffsetMs = std::clamp(this->currentOffsetMs + delta, -MaxOffsetMs, MaxOffsetMs);
		}

		this->lastReferenceUs = referenceMs * 1000;
	}
} // namespace webrtc
