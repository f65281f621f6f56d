// Turns the audio levels of RTP packets into the choice of one dominant speaker. ReceiveRtpPacket
// only writes levels into the producer's 50-slot history; scores are computed later, when the
// timer, or the removal of the dominant producer, runs Update. Update first fills in silence for
// producers without recent packets, then SelectDominantSpeaker refreshes the scores and compares
// the challengers with the current speaker. The host is told only when the chosen producer id
// changes. dominantProducerId is empty while nobody is chosen.
#define QV_CLASS "RTC::ActiveSpeakerObserver"

#include "RTC/ActiveSpeakerObserver.hpp"
#include "FBS/notification_generated.h"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <algorithm>
#include <cmath>

namespace RTC
{
	namespace
	{
		// The dominant speaker identification of Volfin and Cohen ("Dominant Speaker
		// Identification for Multipoint Videoconferencing", 2012): speech activity is scored on
		// an immediate (20 ms), medium (100 ms) and long (1 s) scale.

		// A slot of level history.
		constexpr uint64_t LevelSlotMs{ 20u };
		constexpr uint8_t MaxLevel{ 127u };
		// Levels seen before the noise-floor candidate replaces the floor.
		constexpr uint32_t MinLevelWindowLength{ 750u };
		// A level counts in the immediates only this far above the noise floor.
		constexpr uint8_t ImmediateLevelMargin{ 10u };
		// Immediates above this count in a medium, mediums above this in the long.
		constexpr uint8_t MediumThreshold{ 7u };
		// Five immediates make a medium, so above 4 means all five: only 100 ms of unbroken loud
		// speech counts towards the long value. An immediate above 7 needs a level of 80 or more.
		constexpr uint8_t LongThreshold{ 4u };
		// The ranges of the immediate, medium and long values.
		constexpr int ImmediateRange{ 13 };
		constexpr int MediumRange{ 5 };
		constexpr int LongRange{ 10 };
		constexpr double Probability{ 0.5 };
		constexpr double ImmediateLambda{ 0.78 };
		constexpr double MediumLambda{ 24.0 };
		constexpr double LongLambda{ 47.0 };
		// Lower bound of each score; being above zero, it keeps the score ratios and their
		// logarithms finite in SelectDominantSpeaker.
		constexpr double MinActivityScore{ 1.0e-10 };
		// What a challenger must beat the dominant speaker by, per scale (natural logarithm of
		// the score ratio).
		constexpr double ImmediateDecisionThreshold{ 3.0 };
		constexpr double MediumDecisionThreshold{ 2.0 };
		constexpr double LongDecisionThreshold{ 0.0 };
		// Silence is recorded for speakers idle this long.
		constexpr uint64_t IdleCheckMs{ 40u };
		// A speaker idle this long is no challenger any more.
		constexpr uint64_t MaxIdleMs{ 3600000u };

		// C(n, v) in integers; each step's quotient is exact.
		int64_t BinomialCoefficient(int n, int v)
		{
			// After k rounds c holds C(n, k), which is why the product is formed before the
			// division. For C(13, 5) it runs 13, 78, 286, 715, 1287; for v = 0 the loop is skipped
			// and the result is 1.
			int64_t c{ 1 };
			int64_t f{ 1 };

			for (int i = n; i > std::max(v, n - v); --i)
			{
				c = c * i / f;
				++f;
			}

			return c;
		}

		double ActivityScore(uint8_t value, int range, double p, double lambda)
		{
			const int v        = value;
			// Logarithm of the binomial probability of v, less log(lambda), plus lambda for each
			// unit of v. value must not exceed range. On the immediate scale 0 gives about -8.76,
			// so the lower bound applies, while 12 gives about 3.16.
			const double score = v * std::log(p) +
			                     std::log(static_cast<double>(BinomialCoefficient(range, v))) +
			                     (range - v) * std::log(1.0 - p) - std::log(lambda) + v * lambda;

			return std::max(score, MinActivityScore);
		}

		// Coarse value i counts the finer values of block i above the threshold.
		template <size_t FinerCount, size_t CoarserCount>
		bool AggregateSubbands(
		  const std::array<uint8_t, FinerCount>& finer,
		  std::array<uint8_t, CoarserCount>& coarser,
		  uint8_t threshold)
		{
			static_assert(FinerCount % CoarserCount == 0u);

			constexpr size_t Block = FinerCount / CoarserCount;
			bool changed{ false };

			for (size_t i = 0u; i < CoarserCount; ++i)
			{
				uint8_t count{ 0u };

				for (size_t j = i * Block; j < (i + 1u) * Block; ++j)
				{
					if (finer[j] > threshold)
					{
						++count;
					}
				}

				if (coarser[i] != count)
				{
					coarser[i] = count;
					changed    = true;
				}
			}

			return changed;
		}
	} // namespace

	/* Speaker. */

	ActiveSpeakerObserver::Speaker::Speaker(uint64_t nowMs)
	    : immediateActivityScore(MinActivityScore), mediumActivityScore(MinActivityScore),
	      longActivityScore(MinActivityScore), lastLevelChangeTime(nowMs)
	{
	}

	void ActiveSpeakerObserver::Speaker::AddLevel(uint32_t level, uint64_t timeMs)
	{
		// A level older than the last one is ignored, as the subtraction below would wrap around
		// on unsigned times.
		if (timeMs < this->lastLevelChangeTime)
		{
			return;
		}

		const auto capped = static_cast<uint8_t>(std::min<uint32_t>(level, MaxLevel));
		// A level stands for the whole gap since the previous one: 60 ms fills three slots, less
		// than 40 ms one, and from 1000 ms on it overwrites the full history.
		const uint64_t slots =
		  std::clamp<uint64_t>((timeMs - this->lastLevelChangeTime) / LevelSlotMs, 1u, LevelsCount);

		this->lastLevelChangeTime = timeMs;

		for (uint64_t i = 0u; i < slots; ++i)
		{
			this->levels[this->nextLevelIndex] = capped;
			this->nextLevelIndex               = (this->nextLevelIndex + 1u) % LevelsCount;
		}

		// Silence never moves the noise floor.
		if (capped == 0u)
		{
			return;
		}

		// The first nonzero level sets the floor and a quieter one lowers it at once, dropping the
		// candidate; rising takes a full window.
		if (this->minLevel == 0u || this->minLevel > capped)
		{
			this->minLevel            = capped;
			this->nextMinLevel        = 0u;
			this->minLevelWindowCount = 0u;

			return;
		}

		if (this->nextMinLevel == 0u)
		{
			this->nextMinLevel        = capped;
			this->minLevelWindowCount = 1u;

			return;
		}

		this->nextMinLevel = std::min(this->nextMinLevel, capped);

		if (++this->minLevelWindowCount == MinLevelWindowLength)
		{
			// The floor rises towards the window's minimum by their geometric mean.
			const double mean = std::sqrt(static_cast<double>(this->minLevel) * this->nextMinLevel);

			// With a floor of 20 and a window minimum of 45 the new floor is 30. The candidate is
			// never below the floor, since lower levels returned earlier, so a window can't lower
			// it.
			this->minLevel            = static_cast<uint8_t>(std::clamp(mean, 0.0, double{ MaxLevel }));
			this->nextMinLevel        = 0u;
			this->minLevelWindowCount = 0u;
		}
	}

	bool ActiveSpeakerObserver::Speaker::UpdateImmediates()
	{
		// Wraps to a negative threshold for a floor of 118 or more, where every level counts.
		const auto threshold = static_cast<int8_t>(this->minLevel + ImmediateLevelMargin);
		bool changed{ false };

		// The history is read backwards from the slot before nextLevelIndex; adding twice its
		// length keeps the unsigned index from going below zero.
		for (size_t k = 0u; k < ImmediatesCount; ++k)
		{
			// The k-th most recent level.
			const uint8_t level =
			  this->levels[(this->nextLevelIndex + 2u * LevelsCount - 1u - k) % LevelsCount];
			// With a floor of 30 the threshold is 40: a level of 45 gives 4, one of 35 gives 0. A
			// full 127 gives 12, within the range of the immediate score.
			const auto immediate = static_cast<uint8_t>((level >= threshold ? level : 0u) / 10u);

			if (this->immediates[k] != immediate)
			{
				this->immediates[k] = immediate;
				changed             = true;
			}
		}

		return changed;
	}

	// Works from the fine scale to the coarse one and stops at the first that did not change, as
	// the coarser values depend on nothing else. The starting scores fit this: an all-zero history
	// scores the lower bound on all three scales.
	void ActiveSpeakerObserver::Speaker::UpdateActivityScores()
	{
		if (!UpdateImmediates())
		{
			return;
		}

		this->immediateActivityScore =
		  ActivityScore(this->immediates[0], ImmediateRange, Probability, ImmediateLambda);

		if (!AggregateSubbands(this->immediates, this->mediums, MediumThreshold))
		{
			return;
		}

		this->mediumActivityScore =
		  ActivityScore(this->mediums[0], MediumRange, Probability, MediumLambda);

		if (AggregateSubbands(this->mediums, this->longs, LongThreshold))
		{
			this->longActivityScore = ActivityScore(this->longs[0], LongRange, Probability, LongLambda);
		}
	}

	double ActiveSpeakerObserver::Speaker::GetActivityScore(uint8_t scale) const
	{
		switch (scale)
		{
		case 0u:
			return this->immediateActivityScore;
		case 1u:
			return this->mediumActivityScore;
		case 2u:
			return this->longActivityScore;
		default:
			QV_ABORT("interval is invalid");
		}
	}

	/* ActiveSpeakerObserver. */

	ActiveSpeakerObserver::ActiveSpeakerObserver(
	  SharedInterface* shared_,
	  const std::string& id_,
	  RTC::RtpObserver::Listener* listener_,
	  const FBS::ActiveSpeakerObserver::ActiveSpeakerObserverOptions* options)
	    : RTC::RtpObserver(shared_, id_, listener_),
	      interval(
	        std::clamp(options ? options->interval() : uint16_t{ 0u }, MinInterval, MaxInterval))
	{
		this->timer.reset(this->shared->CreateTimer(this));
		this->timer->Start(this->interval, this->interval);

		this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, nullptr);
	}

	ActiveSpeakerObserver::~ActiveSpeakerObserver()
	{
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);
	}

	const ActiveSpeakerObserver::Speaker*
	ActiveSpeakerObserver::GetSpeaker(RTC::Producer* producer) const
	{
		const auto it = this->speakers.find(producer);

		return it == this->speakers.end() ? nullptr : it->second.speaker.get();
	}

	void ActiveSpeakerObserver::AddProducer(RTC::Producer* producer)
	{
		if (producer->GetKind() != RTC::Media::Kind::AUDIO)
		{
			QV_THROW_TYPE_ERROR("not an audio Producer");
		}

		if (this->speakers.find(producer) != this->speakers.end())
		{
			QV_THROW_ERROR("Producer already in map");
		}

		// The history starts now, so the first level fills only the time since joining. Later
		// pause changes come through ProducerPaused and ProducerResumed, so the present state is
		// copied here.
		auto speaker    = std::make_unique<Speaker>(this->shared->GetTimeMs());
		speaker->paused = producer->IsPaused();

		this->speakers.emplace(producer, SpeakerEntry{ producer, std::move(speaker) });
	}

	void ActiveSpeakerObserver::RemoveProducer(RTC::Producer* producer)
	{
		const auto it = this->speakers.find(producer);

		if (it == this->speakers.end())
		{
			return;
		}

		this->speakers.unordered_erase(it);

		// The id is cleared before Update so that the vacancy is filled at once, not at the next
		// tick. If this was the last producer nothing is sent and the id stays empty.
		if (producer->GetId() == this->dominantProducerId)
		{
			this->dominantProducerId.clear();

			Update();
		}
	}

	void ActiveSpeakerObserver::ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet)
	{
		if (IsPaused())
		{
			return;
		}

		uint8_t audioLevel;
		bool voice;

		// The voice flag is not used.
		if (!packet->ReadSsrcAudioLevel(audioLevel, voice))
		{
			return;
		}

		const auto it = this->speakers.find(producer);

		if (it == this->speakers.end())
		{
			return;
		}

		// The extension carries -dBov (0 loudest); a level is the other way round.
		it->second.speaker->AddLevel(MaxLevel - audioLevel, this->shared->GetTimeMs());
	}

	void ActiveSpeakerObserver::ProducerPaused(RTC::Producer* producer)
	{
		const auto it = this->speakers.find(producer);

		if (it != this->speakers.end())
		{
			it->second.speaker->paused = true;
		}
	}

	void ActiveSpeakerObserver::ProducerResumed(RTC::Producer* producer)
	{
		const auto it = this->speakers.find(producer);

		if (it != this->speakers.end())
		{
			it->second.speaker->paused = false;
		}
	}

	void ActiveSpeakerObserver::Paused()
	{
		this->timer->Stop();
	}

	void ActiveSpeakerObserver::Resumed()
	{
		this->timer->Restart();
	}

	void ActiveSpeakerObserver::OnTimer(TimerHandleInterface* /*timer*/)
	{
		Update();
	}

	void ActiveSpeakerObserver::Update()
	{
		const uint64_t nowMs = this->shared->GetTimeMs();

		// The first run only notes the time. Update can also come from RemoveProducer shortly
		// after a tick, and this keeps it from checking again within 40 ms.
		if (nowMs - this->lastIdleCheckTime >= IdleCheckMs)
		{
			if (this->lastIdleCheckTime != 0u)
			{
				for (auto& [producer, entry] : this->speakers)
				{
					const uint64_t lastMs = entry.speaker->GetLastLevelChangeTime();
					const uint64_t idleMs = nowMs > lastMs ? nowMs - lastMs : 0u;

					if (idleMs > MaxIdleMs)
					{
						if (producer->GetId() == this->dominantProducerId)
						{
							entry.speaker->AddLevel(0u, nowMs);
						}
						else
						{
							entry.speaker->paused = true;
						}
					}
					else if (idleMs > IdleCheckMs)
					{
						// Without packets the history would keep showing the last speech. AddLevel
						// spreads the silence over the whole gap, 15 slots for 300 ms, and moves
						// the last change time, so the next check measures from here.
						entry.speaker->AddLevel(0u, nowMs);
					}
				}
			}

			this->lastIdleCheckTime = nowMs;
		}

		if (!this->speakers.empty() && SelectDominantSpeaker())
		{
			auto* notificationSender = this->shared->GetNotificationSender();
			auto& builder            = notificationSender->GetBufferBuilder();
			const auto body = FBS::ActiveSpeakerObserver::CreateDominantSpeakerNotificationDirect(
			  builder, this->dominantProducerId.c_str());

			notificationSender->Emit(
			  this->id,
			  FBS::Notification::NotificationEvent::ACTIVESPEAKEROBSERVER_DOMINANT_SPEAKER,
			  FBS::Notification::NotificationBody::ActiveSpeakerObserver_DominantSpeakerNotification,
			  body);
		}
	}

	bool ActiveSpeakerObserver::SelectDominantSpeaker()
	{
		if (this->speakers.empty())
		{
			return false;
		}

		std::string candidateId;

		// A lone producer is chosen without looking at its scores or its paused flag.
		if (this->speakers.size() == 1u)
		{
			candidateId = this->speakers.begin()->first->GetId();
		}
		else
		{
			Speaker* reference{ nullptr };

			for (auto& [producer, entry] : this->speakers)
			{
				if (!this->dominantProducerId.empty() && producer->GetId() == this->dominantProducerId)
				{
					reference = entry.speaker.get();

					break;
				}
			}

			// Without a dominant speaker the first one in map order is the one to beat, and the
			// choice unless another beats it.
			if (!reference)
			{
				reference   = this->speakers.begin()->second.speaker.get();
				candidateId = this->speakers.begin()->first->GetId();
			}

			reference->UpdateActivityScores();

			// Starts at the medium threshold and rises with each better challenger, so the largest
			// medium ratio wins and an equal one keeps the earlier.
			double best = MediumDecisionThreshold;

			for (auto& [producer, entry] : this->speakers)
			{
				auto* speaker = entry.speaker.get();

				if (producer->GetId() == this->dominantProducerId || speaker->paused)
				{
					continue;
				}

				speaker->UpdateActivityScores();

				// A medium value of 1 scores about 18.97 and the top value 5 about 113.36, a
				// logarithm of 1.79, short of the 2 needed. A challenger therefore wins only once
				// the reference's latest medium value is 0. The reference compared with itself
				// gives 0 and fails.
				const double immediate =
				  std::log(speaker->GetActivityScore(0u) / reference->GetActivityScore(0u));
				const double medium =
				  std::log(speaker->GetActivityScore(1u) / reference->GetActivityScore(1u));
				const double longTerm =
				  std::log(speaker->GetActivityScore(2u) / reference->GetActivityScore(2u));

				if (
				  immediate > ImmediateDecisionThreshold && medium > MediumDecisionThreshold &&
				  longTerm > LongDecisionThreshold && medium > best)
				{
					best        = medium;
					candidateId = producer->GetId();
				}
			}
		}

		// Empty means there is a dominant speaker and nobody beat it, so it stays and no event is
		// sent.
		if (candidateId.empty() || candidateId == this->dominantProducerId)
		{
			return false;
		}

		this->dominantProducerId = candidateId;

		return true;
	}
} // namespace RTC
