// Reports on received packets to the remote sender, in one of two ways fixed at construction. With
// transport-wide feedback, arrival times are stored by unwrapped sequence number, and a timer
// packs those from feedbackStartSeq on into one or more feedbacks. With REMB, an estimator fed by
// send times produces a bitrate that is capped and sent. A limit on the incoming bitrate also
// travels as REMB in the first mode, paced by arriving packets. The listener sends whatever is
// built here.
#define QV_CLASS "RTC::TransportCongestionControlServer"

#include "RTC/congestion/TransportCongestionControlServer.hpp"
#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	/* Instance methods. */

	TransportCongestionControlServer::TransportCongestionControlServer(
	  Listener* listener_, SharedInterface* shared_, BweType bweType_, size_t maxRtcpPacketLen_)
	    : listener(listener_), shared(shared_), bweType(bweType_), maxRtcpPacketLen(maxRtcpPacketLen_)
	{
		// Only the chosen kind's tools exist: feedbackTimer stays null with REMB and rembEstimator
		// with transport-wide feedback, so other methods check bweType before using them.
		switch (this->bweType)
		{
		case BweType::TRANSPORT_CC:
		{
			ResetTransportCcFeedback(this->feedbackPacketCount);
			this->feedbackTimer.reset(this->shared->CreateTimer(this));

			break;
		}

		case BweType::REMB:
		{
			this->rembEstimator = std::make_unique<webrtc::RemoteBitrateEstimatorAbsSendTime>(this);

			break;
		}
		}
	}

	TransportCongestionControlServer::~TransportCongestionControlServer() = default;

	void TransportCongestionControlServer::TransportConnected()
	{
		if (this->bweType == BweType::TRANSPORT_CC)
		{
			this->feedbackTimer->Start(FeedbackIntervalMs, FeedbackIntervalMs);
		}
	}

	// Drops a partly filled feedback but keeps the arrival times and feedbackStartSeq, so packets
	// not yet reported can go out after a reconnect.
	void TransportCongestionControlServer::TransportDisconnected()
	{
		if (this->bweType == BweType::TRANSPORT_CC)
		{
			this->feedbackTimer->Stop();
			ResetTransportCcFeedback(this->feedbackPacketCount);
		}
	}

	void
	TransportCongestionControlServer::IncomingPacket(uint64_t nowMs, const RTC::RTP::Packet* packet)
	{
		switch (this->bweType)
		{
		case BweType::TRANSPORT_CC:
		{
			IncomingTransportCcPacket(nowMs, packet);

			break;
		}

		case BweType::REMB:
		{
			uint32_t absSendTime{ 0u };

			// Without a send time the estimator has nothing to compare the arrival with, so the
			// packet is left out.
			if (!packet->ReadAbsSendTime(absSendTime))
			{
				break;
			}

			this->rembEstimator->OnPacket(
			  static_cast<int64_t>(nowMs), packet->GetPayloadLength(), *packet, absSendTime);

			break;
		}
		}
	}

	void TransportCongestionControlServer::SetMaxIncomingBitrate(uint32_t bitrate)
	{
		const uint32_t previousMaxIncomingBitrate = this->maxIncomingBitrate;

		this->maxIncomingBitrate = bitrate;

		// Lifting a limit is announced too: a few REMBs of 0.
		if (previousMaxIncomingBitrate != 0u && this->maxIncomingBitrate == 0u)
		{
			// The full count also makes the first of these REMBs due at once, whatever the time
			// since the last one.
			this->unlimitRembsLeft = UnlimitationRembs;

			MaySendLimitationRembFeedback(this->shared->GetTimeMs());
		}
	}

	void TransportCongestionControlServer::OnEstimateChanged(
	  webrtc::RemoteBitrateEstimator* /*estimator*/,
	  const std::vector<uint32_t>& ssrcs,
	  uint32_t bitrate)
	{
		// Keeps the uncapped estimate; only the REMB is limited. With a limit of 1500000, an
		// estimate of 2000000 is stored as it is and sent as 1500000.
		this->availableIncomingBitrate = bitrate;

		if (this->maxIncomingBitrate != 0u && this->maxIncomingBitrate < bitrate)
		{
			bitrate = this->maxIncomingBitrate;
		}

		SendRemb(bitrate, ssrcs);
	}

	void TransportCongestionControlServer::OnTimer(TimerHandleInterface* timer)
	{
		if (timer == this->feedbackTimer.get())
		{
			FillAndSendTransportCcFeedback();
		}
	}

	void TransportCongestionControlServer::IncomingTransportCcPacket(
	  uint64_t nowMs, const RTC::RTP::Packet* packet)
	{
		uint16_t wideSeqNumber{ 0u };

		if (!packet->ReadTransportWideCc01(wideSeqNumber))
		{
			return;
		}

		// Unwrapped numbers go on growing past 65535, so the ordered map keeps packets in sequence
		// across a wrap.
		const int64_t sequenceNumber = this->seqUnwrapper.Unwrap(wideSeqNumber);

		// A duplicate changes nothing: the first arrival stands.
		if (!this->arrivalTimes.emplace(sequenceNumber, nowMs).second)
		{
			return;
		}

		// A late packet pulls the start back. If 105 is next and 102 arrives, the next feedback
		// starts at 102 and repeats 103 and 104 if their arrivals are still stored.
		if (!this->anySeqReceived || sequenceNumber < this->feedbackStartSeq)
		{
			this->feedbackStartSeq = sequenceNumber;
		}

		this->anySeqReceived = true;

		// Forget what was reported and is older than the history, keeping the next feedback's
		// start.
		if (nowMs >= ArrivalHistoryMs)
		{
			for (auto it = this->arrivalTimes.begin(); it != this->arrivalTimes.end();)
			{
				if (
				  it->first == this->feedbackStartSeq || it->first >= sequenceNumber ||
				  it->second > nowMs - ArrivalHistoryMs)
				{
					break;
				}

				it = this->arrivalTimes.erase(it);
			}
		}

		// A hard bound on memory: the lowest numbers go first, reported or not.
		while (this->arrivalTimes.size() > MaxArrivalEntries)
		{
			this->arrivalTimes.erase(this->arrivalTimes.begin());
		}

		// The next feedback is about this media stream.
		this->senderSsrc = 0u;
		this->mediaSsrc  = packet->GetSsrc();

		MaySendLimitationRembFeedback(nowMs);
	}

	// Walks the stored arrivals from the first unreported number. AddToFeedback may send a full
	// feedback on the way, which moves feedbackStartSeq but leaves the map, and so the iterator,
	// alone.
	void TransportCongestionControlServer::FillAndSendTransportCcFeedback()
	{
		if (!this->anySeqReceived)
		{
			return;
		}

		auto it = this->arrivalTimes.lower_bound(this->feedbackStartSeq);

		if (it == this->arrivalTimes.end())
		{
			return;
		}

		for (; it != this->arrivalTimes.end(); ++it)
		{
			if (!AddToFeedback(it->first, it->second))
			{
				QV_DEBUG_TAG(
				  rtcp,
				  "cannot report packet in feedback, skipped [seq:%lld]",
				  static_cast<long long>(it->first));
			}
		}

		SendAndResetTransportCcFeedback();
	}

	// Puts one arrival into the current feedback, sending or restarting it when it does not fit.
	// Three attempts leave room for sending a full feedback and for a new base before the last
	// try. Returns false if the packet is given up.
	bool TransportCongestionControlServer::AddToFeedback(int64_t sequenceNumber, uint64_t arrivalMs)
	{
		using AddPacketResult = RTC::RTCP::FeedbackRtpTransportPacket::AddPacketResult;

		// Each failure starts a fresh feedback, where the packet fits unless it cannot fit any.
		for (int attempt{ 0 }; attempt < 3; ++attempt)
		{
			if (!this->feedbackBaseSet)
			{
				// The base is the first unreported number, not the first arrival, so that losses
				// at the front count: with start 105 and first arrival 107, 105 and 106 are
				// reported missing.
				this->feedbackBaseSeq = this->feedbackStartSeq;
				this->feedbackBaseSet = true;
				this->feedbackPacket->SetBase(
				  static_cast<uint16_t>(this->feedbackBaseSeq), static_cast<int64_t>(arrivalMs));
			}

			// One below the base when empty, so a packet at the base itself has a gap of 0.
			const int64_t previousSeq = this->feedbackLastSeq.value_or(this->feedbackBaseSeq - 1);
			// Starts as FATAL so that a gap too wide for AddPacket takes the same path as a
			// refusal by it.
			AddPacketResult result{ AddPacketResult::FATAL };

			// Checked here on unwrapped numbers: a 16-bit gap of half the space or more would look
			// like a late packet to the feedback.
			if (
			  sequenceNumber - previousSeq - 1 <=
			  RTC::RTCP::FeedbackRtpTransportPacket::MaxMissingPackets)
			{
				result = this->feedbackPacket->AddPacket(
				  static_cast<uint16_t>(sequenceNumber),
				  static_cast<int64_t>(arrivalMs),
				  this->maxRtcpPacketLen);
			}

			switch (result)
			{
			case AddPacketResult::SUCCESS:
			{
				this->feedbackLastSeq = sequenceNumber;

				// Room for one more chunk only: send it.
				if (this->feedbackPacket->IsFull())
				{
					SendAndResetTransportCcFeedback();
				}

				return true;
			}

			case AddPacketResult::MAX_SIZE_EXCEEDED:
			{
				// An empty feedback that cannot take the packet never will.
				if (!this->feedbackLastSeq)
				{
					return false;
				}

				SendAndResetTransportCcFeedback();

				break;
			}

			case AddPacketResult::FATAL:
			{
				// The packet cannot follow the previous one (too many missing in between, or
				// too long after it): send what the feedback holds and start the next one at
				// this packet, so that nothing already added is lost and no gap is reported.
				if (this->feedbackLastSeq)
				{
					SendAndResetTransportCcFeedback();
				}
				else
				{
					ResetTransportCcFeedback(this->feedbackPacketCount);
				}

				// Set after the reset above, which clears the base. The next attempt then sees a
				// gap of 0.
				this->feedbackBaseSeq = sequenceNumber;
				this->feedbackBaseSet = true;
				this->feedbackPacket->SetBase(
				  static_cast<uint16_t>(sequenceNumber), static_cast<int64_t>(arrivalMs));

				break;
			}
			}
		}

		return false;
	}

	// The count rises only for a feedback that was sent, so its numbering has no holes; a fresh
	// feedback follows in both cases.
	void TransportCongestionControlServer::SendAndResetTransportCcFeedback()
	{
		if (SendTransportCcFeedback())
		{
			++this->feedbackPacketCount;
		}

		ResetTransportCcFeedback(this->feedbackPacketCount);
	}

	bool TransportCongestionControlServer::SendTransportCcFeedback()
	{
		this->feedbackPacket->Finish();

		if (!this->feedbackPacket->IsSerializable() || !this->feedbackLastSeq)
		{
			QV_WARN_TAG(rtcp, "couldn't send feedback-cc packet because it is not serializable");

			return false;
		}

		// The packet is only lent for the call: the caller replaces it right afterwards.
		this->listener->OnTransportCongestionControlServerSendRtcpPacket(
		  this, this->feedbackPacket.get());

		this->lossHistory.Update(*this->feedbackPacket);

		// Numbers up to the last one added are now reported: after 104, the next feedback starts
		// at 105.
		this->feedbackStartSeq = *this->feedbackLastSeq + 1;

		return true;
	}

	void TransportCongestionControlServer::ResetTransportCcFeedback(uint8_t count)
	{
		this->feedbackPacket =
		  std::make_unique<RTC::RTCP::FeedbackRtpTransportPacket>(this->senderSsrc, this->mediaSsrc);
		this->feedbackPacket->SetFeedbackPacketCount(count);
		this->feedbackBaseSet = false;
		this->feedbackLastSeq.reset();
	}

	void TransportCongestionControlServer::MaySendLimitationRembFeedback(uint64_t nowMs)
	{
		// A limit set again ends the announcement of the lifted one.
		if (this->unlimitRembsLeft != 0u && this->maxIncomingBitrate != 0u)
		{
			this->unlimitRembsLeft = 0u;
		}

		// With REMB feedback a set limit already caps each estimate, so here only the lifting of a
		// limit is announced.
		const bool limited = (this->bweType != BweType::REMB && this->maxIncomingBitrate != 0u) ||
		                     this->unlimitRembsLeft != 0u;
		const bool due = nowMs - this->lastLimitRembAtMs > LimitationRembIntervalMs ||
		                 this->unlimitRembsLeft == UnlimitationRembs;

		if (!limited || !due)
		{
			return;
		}

		static const std::vector<uint32_t> NoSsrcs;

		// Once the limit is lifted this value is 0, which is the announcement itself.
		SendRemb(this->maxIncomingBitrate, NoSsrcs);

		this->lastLimitRembAtMs = nowMs;

		if (this->unlimitRembsLeft != 0u)
		{
			--this->unlimitRembsLeft;
		}
	}

	void
	TransportCongestionControlServer::SendRemb(uint32_t bitrate, const std::vector<uint32_t>& ssrcs)
	{
		// Lives on the stack, so the listener must be finished with the packet when its call
		// returns.
		RTC::RTCP::FeedbackPsRembPacket packet(0u, 0u);

		packet.SetBitrate(bitrate);
		packet.SetSsrcs(ssrcs);

		this->listener->OnTransportCongestionControlServerSendRtcpPacket(this, &packet);
	}
} // namespace RTC
