// Averages the audio levels of each producer over an interval and reports the loudest to the host.
// ReceiveRtpPacket adds to per-producer sums, and OnTimer turns them into volumes, empties them
// and sends either a list of volumes or one silence event. The silence flag remembers which of the
// two went out last, so silence is announced only after volumes. Pausing the observer empties the
// sums and may announce silence as well.
#define QV_CLASS "RTC::AudioLevelObserver"

#include "RTC/AudioLevelObserver.hpp"
#include "FBS/notification_generated.h"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <algorithm>
#include <map>
#include <vector>

namespace RTC
{
	AudioLevelObserver::AudioLevelObserver(
	  SharedInterface* shared_,
	  const std::string& id_,
	  RTC::RtpObserver::Listener* listener_,
	  const FBS::AudioLevelObserver::AudioLevelObserverOptions* options)
	    : RTC::RtpObserver(shared_, id_, listener_)
	{
		if (options)
		{
			this->maxEntries = options->max_entries();
			this->threshold  = options->threshold();
			this->interval   = options->interval();
		}

		// Volumes are 0 or below, so a positive threshold could never be met. The check comes
		// before the timer and the registration, so a throw leaves nothing behind to undo.
		if (this->threshold > 0)
		{
			QV_THROW_TYPE_ERROR("invalid threshold value %hhi", this->threshold);
		}

		this->interval = std::clamp(this->interval, MinInterval, MaxInterval);

		this->timer.reset(this->shared->CreateTimer(this));
		this->timer->Start(this->interval, this->interval);

		this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, nullptr);
	}

	AudioLevelObserver::~AudioLevelObserver()
	{
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);
	}

	void AudioLevelObserver::AddProducer(RTC::Producer* producer)
	{
		if (producer->GetKind() != RTC::Media::Kind::AUDIO)
		{
			QV_THROW_TYPE_ERROR("not an audio Producer");
		}

		// A producer already watched keeps its sums.
		this->producerLevels.try_emplace(producer);
	}

	void AudioLevelObserver::RemoveProducer(RTC::Producer* producer)
	{
		const auto it = this->producerLevels.find(producer);

		if (it != this->producerLevels.end())
		{
			this->producerLevels.unordered_erase(it);
		}
	}

	void AudioLevelObserver::ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet)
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

		// A paused producer has no record, and forwards no packets either.
		auto it = this->producerLevels.find(producer);

		if (it == this->producerLevels.end())
		{
			return;
		}

		// The raw value is summed, 0 loudest and 127 quietest, so OnTimer only has to negate the
		// average.
		it.value().levelSum += audioLevel;
		it.value().levelCount += 1u;
	}

	void AudioLevelObserver::ProducerPaused(RTC::Producer* producer)
	{
		// The sums of the unfinished interval go with the record; after resuming the producer
		// starts from zero.
		RemoveProducer(producer);
	}

	void AudioLevelObserver::ProducerResumed(RTC::Producer* producer)
	{
		this->producerLevels.try_emplace(producer);
	}

	void AudioLevelObserver::Paused()
	{
		this->timer->Stop();

		ResetLevels();

		// Volumes were the last report and no tick will correct them while paused, so the host is
		// told now.
		if (!this->silence)
		{
			this->silence = true;

			this->shared->GetNotificationSender()->Emit(
			  this->id, FBS::Notification::NotificationEvent::AUDIOLEVELOBSERVER_SILENCE);
		}
	}

	void AudioLevelObserver::Resumed()
	{
		this->timer->Restart();
	}

	void AudioLevelObserver::ResetLevels()
	{
		for (auto it = this->producerLevels.begin(); it != this->producerLevels.end(); ++it)
		{
			it.value() = Levels{};
		}
	}

	void AudioLevelObserver::OnTimer(TimerHandleInterface* /*timer*/)
	{
		// By volume, ascending; a producer goes after those of equal volume already in.
		std::multimap<int8_t, RTC::Producer*> mapVolumeProducer;

		for (const auto& [producer, levels] : this->producerLevels)
		{
			if (levels.levelCount < MinLevelCount)
			{
				continue;
			}

			// At most 127: every level is.
			const auto averageLevel = static_cast<int8_t>(levels.levelSum / levels.levelCount);
			// Ten packets with a sum of 405 average 40 and give a volume of -40, reported with a
			// threshold of -50 but not with -30.
			const auto volume       = static_cast<int8_t>(-averageLevel);

			if (volume >= this->threshold)
			{
				mapVolumeProducer.emplace(volume, producer);
			}
		}

		// Emptied before sending and for skipped producers too, so each interval counts only its
		// own packets.
		ResetLevels();

		if (!mapVolumeProducer.empty())
		{
			this->silence = false;

			auto* notificationSender = this->shared->GetNotificationSender();
			auto& builder            = notificationSender->GetBufferBuilder();
			std::vector<flatbuffers::Offset<FBS::AudioLevelObserver::Volume>> volumes;

			volumes.reserve(std::min<size_t>(this->maxEntries, mapVolumeProducer.size()));

			// Loudest first; of equal volumes the one added last.
			for (auto it = mapVolumeProducer.rbegin();
			     it != mapVolumeProducer.rend() && volumes.size() < this->maxEntries;
			     ++it)
			{
				// Each volume table is finished before the notification table is begun, as
				// FlatBuffers does not allow nested building.
				volumes.emplace_back(FBS::AudioLevelObserver::CreateVolumeDirect(
				  builder, it->second->GetId().c_str(), it->first));
			}

			const auto body = FBS::AudioLevelObserver::CreateVolumesNotificationDirect(builder, &volumes);

			notificationSender->Emit(
			  this->id,
			  FBS::Notification::NotificationEvent::AUDIOLEVELOBSERVER_VOLUMES,
			  FBS::Notification::NotificationBody::AudioLevelObserver_VolumesNotification,
			  body);
		}
		else if (!this->silence)
		{
			this->silence = true;

			this->shared->GetNotificationSender()->Emit(
			  this->id, FBS::Notification::NotificationEvent::AUDIOLEVELOBSERVER_SILENCE);
		}
	}
} // namespace RTC
