// Filters key-frame requests per SSRC through two maps of owned timer objects: one for requests
// still waiting for a key frame, one for running delay periods. KeyFrameNeeded passes the delay
// map first, then the pending map, and calls the listener if neither absorbs the request;
// ForceKeyFrameNeeded resets both and calls it regardless. KeyFrameReceived ends the wait but
// leaves the delay period running, so a quick follow-up request is still held back. The timeout
// callbacks delete or restart the very objects that call them.
#define QV_CLASS "RTC::KeyFrameRequestManager"

#include "RTC/RTP/KeyFrameRequestManager.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	KeyFrameRequestManager::KeyFrameRequestManager(
	  KeyFrameRequestManager::Listener* listener_,
	  SharedInterface* shared_,
	  uint32_t keyFrameRequestDelay_)
	    : listener(listener_), shared(shared_), keyFrameRequestDelay(keyFrameRequestDelay_)
	{
	}

	KeyFrameRequestManager::~KeyFrameRequestManager()
	{
		for (auto& kv : this->mapSsrcPendingKeyFrameInfo)
		{
			delete kv.second;
		}
		this->mapSsrcPendingKeyFrameInfo.clear();

		for (auto& kv : this->mapSsrcKeyFrameRequestDelayer)
		{
			delete kv.second;
		}
		this->mapSsrcKeyFrameRequestDelayer.clear();
	}

	void KeyFrameRequestManager::KeyFrameNeeded(uint32_t ssrc)
	{
		if (this->keyFrameRequestDelay != 0u)
		{
			auto it = this->mapSsrcKeyFrameRequestDelayer.find(ssrc);

			// Inside a delay period: only remember the request.
			if (it != this->mapSsrcKeyFrameRequestDelayer.end())
			{
				it->second->SetKeyFrameRequested(true);

				return;
			}

			// The period starts even if an outstanding request then absorbs this one below.
			this->mapSsrcKeyFrameRequestDelayer[ssrc] =
			  new KeyFrameRequestDelayer(this, this->shared, ssrc, this->keyFrameRequestDelay);
		}

		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		// A request is outstanding: ask again when it times out.
		if (it != this->mapSsrcPendingKeyFrameInfo.end())
		{
			it->second->SetRetryOnTimeout(true);

			return;
		}

		// Stored before the listener runs, so a KeyFrameNeeded made from inside the callback finds
		// the entry and merges instead of asking twice.
		this->mapSsrcPendingKeyFrameInfo[ssrc] = new PendingKeyFrameInfo(this, this->shared, ssrc);

		this->listener->OnKeyFrameNeeded(this, ssrc);
	}

	void KeyFrameRequestManager::ForceKeyFrameNeeded(uint32_t ssrc)
	{
		if (this->keyFrameRequestDelay != 0u)
		{
			auto it = this->mapSsrcKeyFrameRequestDelayer.find(ssrc);

			if (it != this->mapSsrcKeyFrameRequestDelayer.end())
			{
				// The running period is dropped together with any request remembered in it, since
				// the forced request goes out now and opens a fresh period.
				delete it->second;
				this->mapSsrcKeyFrameRequestDelayer.unordered_erase(it);
			}

			this->mapSsrcKeyFrameRequestDelayer[ssrc] =
			  new KeyFrameRequestDelayer(this, this->shared, ssrc, this->keyFrameRequestDelay);
		}

		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		if (it == this->mapSsrcPendingKeyFrameInfo.end())
		{
			this->mapSsrcPendingKeyFrameInfo[ssrc] = new PendingKeyFrameInfo(this, this->shared, ssrc);
		}
		else
		{
			auto* pendingKeyFrameInfo = it->second;

			// The forced request starts the wait over, and its timeout will ask once more.
			pendingKeyFrameInfo->SetRetryOnTimeout(true);
			pendingKeyFrameInfo->Restart();
		}

		this->listener->OnKeyFrameNeeded(this, ssrc);
	}

	void KeyFrameRequestManager::KeyFrameReceived(uint32_t ssrc)
	{
		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		if (it == this->mapSsrcPendingKeyFrameInfo.end())
		{
			return;
		}

		delete it->second;
		this->mapSsrcPendingKeyFrameInfo.unordered_erase(it);
	}

	void KeyFrameRequestManager::OnKeyFrameRequestTimeout(PendingKeyFrameInfo* pendingKeyFrameInfo)
	{
		auto it = this->mapSsrcPendingKeyFrameInfo.find(pendingKeyFrameInfo->GetSsrc());

		QV_ASSERT(
		  it != this->mapSsrcPendingKeyFrameInfo.end(), "PendingKeyFrameInfo not present in the map");

		if (!pendingKeyFrameInfo->GetRetryOnTimeout())
		{
			delete pendingKeyFrameInfo;
			this->mapSsrcPendingKeyFrameInfo.unordered_erase(it);

			return;
		}

		// Cleared before the restart, so a second timeout without a new request in between deletes
		// the entry instead of retrying endlessly.
		pendingKeyFrameInfo->SetRetryOnTimeout(false);
		pendingKeyFrameInfo->Restart();

		this->listener->OnKeyFrameNeeded(this, pendingKeyFrameInfo->GetSsrc());
	}

	void
	KeyFrameRequestManager::OnKeyFrameDelayTimeout(KeyFrameRequestDelayer* keyFrameRequestDelayer)
	{
		auto it = this->mapSsrcKeyFrameRequestDelayer.find(keyFrameRequestDelayer->GetSsrc());

		QV_ASSERT(
		  it != this->mapSsrcKeyFrameRequestDelayer.end(),
		  "KeyFrameRequestDelayer not present in the map");

		// Copied out because the delayer is deleted before KeyFrameNeeded runs. It must also have
		// left the map by then, or the replayed request would merely set its flag again.
		const uint32_t ssrc          = keyFrameRequestDelayer->GetSsrc();
		const bool keyFrameRequested = keyFrameRequestDelayer->GetKeyFrameRequested();

		delete keyFrameRequestDelayer;
		this->mapSsrcKeyFrameRequestDelayer.unordered_erase(it);

		if (keyFrameRequested)
		{
			KeyFrameNeeded(ssrc);
		}
	}
} // namespace RTC
