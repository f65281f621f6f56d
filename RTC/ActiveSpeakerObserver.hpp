#ifndef QUORVENAL_RTC_ACTIVE_SPEAKER_OBSERVER_HPP
#define QUORVENAL_RTC_ACTIVE_SPEAKER_OBSERVER_HPP

#include "FBS/activeSpeakerObserver_generated.h"
#include "RTC/RtpObserver.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include "core/handles/TimerHandleInterface.hpp"
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace RTC
{
	// Finds the dominant speaker among audio producers from their ssrc-audio-level extension
	// (RFC 6464): each producer's speech activity is scored on three time scales with a binomial
	// model, and a challenger replaces the dominant speaker only when it beats it clearly on all
	// three. Each change goes to the host as the dominant-speaker event.
	class ActiveSpeakerObserver : public RTC::RtpObserver, public TimerHandleInterface::Listener
	{
	 public:
		// One watched producer's level history and activity scores.
		class Speaker
		{
		 public:
			// 20 ms slots of level history.
			static constexpr size_t LevelsCount{ 50u };
			static constexpr size_t ImmediatesCount{ 50u };
			static constexpr size_t MediumsCount{ 10u };
			static constexpr size_t LongsCount{ 1u };

		 public:
			explicit Speaker(uint64_t nowMs);

		 public:
			// A level (127 loudest, 0 silence) at `timeMs`.
			void AddLevel(uint32_t level, uint64_t timeMs);
			// Recomputes each scale's score whose inputs changed.
			void UpdateActivityScores();
			// 0 immediate, 1 medium, 2 long.
			double GetActivityScore(uint8_t scale) const;

			uint64_t GetLastLevelChangeTime() const
			{
				return this->lastLevelChangeTime;
			}
			uint8_t GetMinLevel() const
			{
				return this->minLevel;
			}
			const std::array<uint8_t, ImmediatesCount>& GetImmediates() const
			{
				return this->immediates;
			}

		 private:
			bool UpdateImmediates();

		 public:
			// Never a challenger.
			bool paused{ false };

		 private:
			double immediateActivityScore;
			double mediumActivityScore;
			double longActivityScore;
			uint64_t lastLevelChangeTime;
			// The tracked noise floor, 0 for none yet.
			uint8_t minLevel{ 0u };
			// The candidate next floor, 0 for none.
			uint8_t nextMinLevel{ 0u };
			uint32_t minLevelWindowCount{ 0u };
			std::array<uint8_t, LevelsCount> levels{};
			size_t nextLevelIndex{ 0u };
			std::array<uint8_t, ImmediatesCount> immediates{};
			std::array<uint8_t, MediumsCount> mediums{};
			std::array<uint8_t, LongsCount> longs{};
		};

	 public:
		static constexpr uint16_t MinInterval{ 100u };
		static constexpr uint16_t MaxInterval{ 5000u };

	 public:
		// Registers `id` as request handler.
		ActiveSpeakerObserver(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::RtpObserver::Listener* listener,
		  const FBS::ActiveSpeakerObserver::ActiveSpeakerObserverOptions* options);
		~ActiveSpeakerObserver() override;

	 public:
		void AddProducer(RTC::Producer* producer) override;
		void RemoveProducer(RTC::Producer* producer) override;
		void ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		void ProducerPaused(RTC::Producer* producer) override;
		void ProducerResumed(RTC::Producer* producer) override;

		uint16_t GetInterval() const
		{
			return this->interval;
		}
		const std::string& GetDominantProducerId() const
		{
			return this->dominantProducerId;
		}
		// Null when the producer is not watched.
		const Speaker* GetSpeaker(RTC::Producer* producer) const;

	 protected:
		void Paused() override;
		void Resumed() override;

	 private:
		void Update();
		bool SelectDominantSpeaker();

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	 public:
		void OnTimer(TimerHandleInterface* timer) override;

	 private:
		struct SpeakerEntry
		{
			RTC::Producer* producer;
			std::unique_ptr<Speaker> speaker;
		};

	 private:
		std::string dominantProducerId;
		std::unique_ptr<TimerHandleInterface> timer;
		uint16_t interval;
		// Keyed by producer (ids are unique in a router): one pointer hash per packet. Map order
		// decides the reference speaker and ties.
		Utils::UnorderedMap<RTC::Producer*, SpeakerEntry> speakers;
		uint64_t lastIdleCheckTime{ 0u };
	};
} // namespace RTC

#endif
