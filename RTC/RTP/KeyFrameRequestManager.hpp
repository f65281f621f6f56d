#ifndef QUORVENAL_RTC_RTP_KEY_FRAME_REQUEST_MANAGER_HPP
#define QUORVENAL_RTC_RTP_KEY_FRAME_REQUEST_MANAGER_HPP

#include "RTC/RTP/KeyFrameRequestDelayer.hpp"
#include "RTC/RTP/PendingKeyFrameInfo.hpp"
#include "core/SharedInterface.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include <cstdint>

namespace RTC
{
	// Decides when a key frame is asked of the remote sender of an SSRC: merges requests while
	// one is outstanding, retries once after a second without key frame, and lets at most one
	// request through per delay period when a delay is configured.
	class KeyFrameRequestManager : public PendingKeyFrameInfo::Listener,
	                               public KeyFrameRequestDelayer::Listener
	{
	 public:
		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			virtual void
			OnKeyFrameNeeded(KeyFrameRequestManager* keyFrameRequestManager, uint32_t ssrc) = 0;
		};

	 public:
		KeyFrameRequestManager(
		  Listener* listener, SharedInterface* shared, uint32_t keyFrameRequestDelay);
		~KeyFrameRequestManager() override;

		KeyFrameRequestManager(const KeyFrameRequestManager&)            = delete;
		KeyFrameRequestManager& operator=(const KeyFrameRequestManager&) = delete;

	 public:
		void KeyFrameNeeded(uint32_t ssrc);
		void ForceKeyFrameNeeded(uint32_t ssrc);
		void KeyFrameReceived(uint32_t ssrc);

		/* Pure virtual methods inherited from PendingKeyFrameInfo::Listener. */
	 public:
		void OnKeyFrameRequestTimeout(PendingKeyFrameInfo* pendingKeyFrameInfo) override;

		/* Pure virtual methods inherited from KeyFrameRequestDelayer::Listener. */
	 public:
		void OnKeyFrameDelayTimeout(KeyFrameRequestDelayer* keyFrameRequestDelayer) override;

	 private:
		Listener* listener;
		SharedInterface* shared;
		uint32_t keyFrameRequestDelay;
		Utils::UnorderedMap<uint32_t, PendingKeyFrameInfo*> mapSsrcPendingKeyFrameInfo;
		Utils::UnorderedMap<uint32_t, KeyFrameRequestDelayer*> mapSsrcKeyFrameRequestDelayer;
	};
} // namespace RTC

#endif
