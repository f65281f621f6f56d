#ifndef QUORVENAL_RTC_AUDIO_LEVEL_OBSERVER_HPP
#define QUORVENAL_RTC_AUDIO_LEVEL_OBSERVER_HPP

#include "FBS/audioLevelObserver_generated.h"
#include "RTC/RtpObserver.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include "core/handles/TimerHandleInterface.hpp"
#include <cstdint>
#include <memory>
#include <string>

namespace RTC
{
	// Reports once per interval the loudest of its audio producers: each producer's
	// ssrc-audio-level extension (RFC 6464) is averaged over the interval, and those at or
	// above the threshold go to the host loudest first (volumes event); when none is loud
	// enough, one silence event is sent until volumes come back.
	class AudioLevelObserver : public RTC::RtpObserver, public TimerHandleInterface::Listener
	{
	 public:
		static constexpr uint16_t MinInterval{ 250u };
		static constexpr uint16_t MaxInterval{ 5000u };
		// A producer with fewer packets in the interval is not reported.
		static constexpr uint64_t MinLevelCount{ 10u };

	 public:
		// Throws QuorvenalTypeError on a threshold above 0; registers `id` as request handler.
		AudioLevelObserver(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::RtpObserver::Listener* listener,
		  const FBS::AudioLevelObserver::AudioLevelObserverOptions* options);
		~AudioLevelObserver() override;

	 public:
		void AddProducer(RTC::Producer* producer) override;
		void RemoveProducer(RTC::Producer* producer) override;
		void ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		void ProducerPaused(RTC::Producer* producer) override;
		void ProducerResumed(RTC::Producer* producer) override;

		uint16_t GetMaxEntries() const
		{
			return this->maxEntries;
		}
		int8_t GetThreshold() const
		{
			return this->threshold;
		}
		uint16_t GetInterval() const
		{
			return this->interval;
		}

	 protected:
		void Paused() override;
		void Resumed() override;

	 private:
		void ResetLevels();

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	 public:
		void OnTimer(TimerHandleInterface* timer) override;

	 private:
		struct Levels
		{
			// Wide enough for any number of packets of an interval: a 16-bit sum would wrap
			// after 517 quiet packets and make a silent producer look loud.
			uint64_t levelSum{ 0u };
			uint64_t levelCount{ 0u };
		};

	 private:
		uint16_t maxEntries{ 0u };
		int8_t threshold{ 0 };
		uint16_t interval{ MinInterval };
		std::unique_ptr<TimerHandleInterface> timer;
		Utils::UnorderedMap<RTC::Producer*, Levels> producerLevels;
		// The last report was silence, or there was none yet.
		bool silence{ true };
	};
} // namespace RTC

#endif
