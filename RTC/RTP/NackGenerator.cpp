// Finds gaps in the sequence numbers of a received stream and requests the missing packets through
// the listener. ReceivePacket turns a jump past lastSeq into nackList entries and at once requests
// those that are due; the timer repeats requests by round-trip time while entries remain. An entry
// leaves when its packet arrives, when it ages out, when it has been requested MaxNackRetries
// times, or when the list overflows, which can end in a key-frame request. The three lists share a
// wrap-aware order, so begin() is the oldest entry.
#define QV_CLASS "RTC::NackGenerator"

#include "RTC/RTP/NackGenerator.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace
	{
		constexpr auto IsSeqLowerThan  = RTC::SeqManager<uint16_t>::IsSeqLowerThan;
		constexpr auto IsSeqHigherThan = RTC::SeqManager<uint16_t>::IsSeqHigherThan;

		// Removes from an ordered set every entry lower than `seq`.
		template <typename Container> void EraseLowerThan(Container& container, uint16_t seq)
		{
			// In wrap-aware order, erasing below 65530 keeps 3, which counts as newer.
			container.erase(container.begin(), container.lower_bound(seq));
		}
	} // namespace

	NackGenerator::NackGenerator(
	  NackGenerator::Listener* listener_, SharedInterface* shared_, uint32_t sendNackDelayMs_)
	    : listener(listener_), shared(shared_), sendNackDelayMs(sendNackDelayMs_),
	      timer(shared_->CreateTimer(this))
	{
		this->batch.reserve(MaxNackPackets);
	}

	NackGenerator::~NackGenerator()
	{
		delete this->timer;
	}

	bool NackGenerator::ReceivePacket(RTC::RTP::Packet* packet, bool isRecovered)
	{
		const uint16_t seq    = packet->GetSequenceNumber();
		const bool isKeyFrame = packet->IsKeyFrame();

		// The first packet only sets the reference point: nothing before it can be called missing.
		if (!this->started)
		{
			this->started = true;
			this->lastSeq = seq;

			if (isKeyFrame)
			{
				this->keyFrameList.insert(seq);
			}

			return false;
		}

		// Obviously never nacked, so ignore.
		if (seq == this->lastSeq)
		{
			return false;
		}

		// An out-of-order or retransmitted packet.
		if (IsSeqLowerThan(seq, this->lastSeq))
		{
			auto it = this->nackList.find(seq);

			if (it != this->nackList.end())
			{
				// Arrived after all, so it must not be requested again; true tells the caller that
				// it had been listed as missing.
				this->nackList.erase(it);

				return true;
			}

			return false;
		}

		if (isKeyFrame)
		{
			this->keyFrameList.insert(seq);
		}

		// The limit is taken modulo 2^16: for seq 5000 it is 60536, so numbers from just before
		// the wrap are kept.
		EraseLowerThan(this->keyFrameList, static_cast<uint16_t>(seq - MaxPacketAge));
		// Pruned on every newer packet, not only on recovered ones: an entry left behind for half
		// the sequence space would look newer than the list's others and, a wrap later, keep its
		// number from being requested when lost.
		EraseLowerThan(this->recoveredList, static_cast<uint16_t>(seq - MaxPacketAge));

		if (isRecovered)
		{
			// Already recovered before.
			if (!this->recoveredList.insert(seq).second)
			{
				return false;
			}
		}

		// With lastSeq 10 and seq 14 this lists 11, 12 and 13; with seq 11 the range is empty.
		AddPacketsToNackList(static_cast<uint16_t>(this->lastSeq + 1u), seq);

		// Updated before the batch is built, because the SEQ filter compares entries with lastSeq.
		this->lastSeq = seq;

		GetNackBatch(NackFilter::SEQ, this->batch);

		if (!this->batch.empty())
		{
			this->listener->OnNackGeneratorNackRequired(this->batch);
		}

		MaybeRunTimer();

		return isRecovered;
	}

	// The round-trip time is kept. A timer still running stops itself at its next expiry if the
	// list is empty by then.
	void NackGenerator::Reset()
	{
		this->nackList.clear();
		this->keyFrameList.clear();
		this->recoveredList.clear();

		this->started = false;
		this->lastSeq = 0u;
	}

	void NackGenerator::AddPacketsToNackList(uint16_t seqStart, uint16_t seqEnd)
	{
		// Remove old packets.
		auto itOld = this->nackList.lower_bound(static_cast<uint16_t>(seqEnd - MaxPacketAge));

		this->nackList.erase(this->nackList.begin(), itOld);

		const uint16_t numNewNacks = seqEnd - seqStart;

		if (this->nackList.size() + numNewNacks > MaxNackPackets)
		{
			// Cut the list back to the oldest key frame that leaves room.
			while (!this->keyFrameList.empty())
			{
				const uint16_t keyFrameSeq = *this->keyFrameList.begin();
				auto it                    = this->nackList.lower_bound(keyFrameSeq);

				// No entry before this key frame: try the next one.
				if (it == this->nackList.begin())
				{
					this->keyFrameList.erase(this->keyFrameList.begin());

					continue;
				}

				// This key frame stays listed. If room is still short, the next pass finds nothing
				// before it, drops it and tries the following one.
				this->nackList.erase(this->nackList.begin(), it);

				if (this->nackList.size() + numNewNacks <= MaxNackPackets)
				{
					break;
				}
			}

			// A gap of 1001 packets never fits, not even in an emptied list.
			if (this->nackList.size() + numNewNacks > MaxNackPackets)
			{
				QV_WARN_TAG(
				  rtx, "NACK list full, clearing it and requesting a key frame [seqEnd:%hu]", seqEnd);

				this->nackList.clear();

				this->listener->OnNackGeneratorKeyFrameRequired();

				return;
			}
		}

		const uint64_t nowMs = this->shared->GetTimeMs();

		for (uint16_t seq = seqStart; seq != seqEnd; ++seq)
		{
			QV_ASSERT(
			  this->nackList.find(seq) == this->nackList.end(), "packet already in the NACK list");

			// Do not NACK packets that were already recovered by RTX.
			if (this->recoveredList.find(seq) != this->recoveredList.end())
			{
				continue;
			}

			this->nackList.emplace(seq, NackInfo{ nowMs, seq, seq, 0u, 0u });
		}
	}

	void NackGenerator::GetNackBatch(NackFilter filter, std::vector<uint16_t>& nackBatch)
	{
		const uint64_t nowMs = this->shared->GetTimeMs();
		const uint32_t rttMs = this->rtt != 0u ? this->rtt : DefaultRtt;

		nackBatch.clear();

		auto it = this->nackList.begin();

		while (it != this->nackList.end())
		{
			NackInfo& nackInfo = it->second;
			const uint16_t seq = nackInfo.seq;

			if (this->sendNackDelayMs != 0u && nowMs - nackInfo.createdAtMs < this->sendNackDelayMs)
			{
				++it;

				continue;
			}

			bool take{ false };

			if (filter == NackFilter::SEQ)
			{
				// Picks entries that were never requested; repeats are left to the timer.
				take = nackInfo.sentAtMs == 0u && (nackInfo.sendAtSeq == this->lastSeq ||
				                                   IsSeqHigherThan(this->lastSeq, nackInfo.sendAtSeq));
			}
			else
			{
				// With a round-trip time of 100 ms and a 40 ms timer, a repeat goes out at about
				// the third tick, 120 ms after the last request.
				take = nackInfo.sentAtMs == 0u || nowMs - nackInfo.sentAtMs >= rttMs;
			}

			if (!take)
			{
				++it;

				continue;
			}

			nackBatch.push_back(seq);
			nackInfo.retries++;
			nackInfo.sentAtMs = nowMs;

			// The tenth request is already in the batch and still goes out; the entry is dropped
			// right after it.
			if (nackInfo.retries >= MaxNackRetries)
			{
				if (filter == NackFilter::SEQ)
				{
					QV_WARN_TAG(
					  rtx,
					  "sequence number removed from the NACK list due to max retries [filter:seq, seq:%hu]",
					  seq);
				}
				else
				{
					QV_WARN_TAG(
					  rtx,
					  "sequence number removed from the NACK list due to max retries [filter:time, seq:%hu]",
					  seq);
				}

				it = this->nackList.erase(it);
			}
			else
			{
				++it;
			}
		}
	}

	void NackGenerator::MaybeRunTimer()
	{
		// A running timer is left alone: restarting it on each packet would put off its expiry for
		// as long as packets keep coming.
		if (this->timer->IsActive())
		{
			return;
		}

		if (this->nackList.empty())
		{
			this->timer->Stop();
		}
		else
		{
			this->timer->Start(TimerIntervalMs);
		}
	}

	void NackGenerator::OnTimer(TimerHandleInterface* /*timer*/)
	{
		GetNackBatch(NackFilter::TIME, this->batch);

		if (!this->batch.empty())
		{
			this->listener->OnNackGeneratorNackRequired(this->batch);
		}

		if (this->nackList.empty())
		{
			this->timer->Stop();
		}
		else
		{
			this->timer->Start(TimerIntervalMs);
		}
	}
} // namespace RTC
