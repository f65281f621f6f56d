/*
 * Tracks recently seen SSRCs in a fixed array of slots. A map finds the slot of an SSRC, and links
 * inside the entries order the slots by last sighting. A slot is either free or in both the map
 * and the list, which Touch() and Remove() keep true together.
 */
#include "webrtc/bwe/RecentSsrcs.hpp"
#include <algorithm>

namespace webrtc
{
	RecentSsrcs::RecentSsrcs()
	{
		this->freeSlots.reserve(Capacity);

		for (size_t slot = Capacity; slot > 0u; --slot)
		{
			// Pushed from high to low, so slot 0 is taken first from the back.
			this->freeSlots.push_back(static_cast<Slot>(slot - 1u));
		}

		this->index.reserve(Capacity + 1u);
	}

	void RecentSsrcs::Touch(uint32_t ssrc, int64_t nowMs)
	{
		const auto it = this->index.find(ssrc);

		if (it != this->index.end())
		{
			const Slot slot = it->second;

			this->entries[slot].lastSeenMs = nowMs;

			if (slot != this->newest)
			{
				Unlink(slot);
				LinkNewest(slot);
			}

			return;
		}

		if (this->freeSlots.empty())
		{
			// Frees a slot, so that back() below has one to return.
			Remove(this->oldest);
		}

		const Slot slot = this->freeSlots.back();

		this->freeSlots.pop_back();
		this->entries[slot].ssrc       = ssrc;
		this->entries[slot].lastSeenMs = nowMs;
		LinkNewest(slot);
		this->index.emplace(ssrc, slot);
	}

	void RecentSsrcs::Erase(uint32_t ssrc)
	{
		const auto it = this->index.find(ssrc);

		if (it != this->index.end())
		{
			Remove(it->second);
		}
	}

	void RecentSsrcs::EraseSeenBefore(int64_t limitMs)
	{
		// Stopping at the first recent entry is enough because the list is in time order, which
		// relies on Touch() getting times that never go back.
		while (this->oldest != None && this->entries[this->oldest].lastSeenMs < limitMs)
		{
			Remove(this->oldest);
		}
	}

	void RecentSsrcs::SortedSsrcs(std::vector<uint32_t>& out) const
	{
		out.clear();

		for (const auto& [ssrc, slot] : this->index)
		{
			out.push_back(ssrc);
		}

		// The map gives no useful order.
		std::sort(out.begin(), out.end());
	}

	void RecentSsrcs::Unlink(Slot slot)
	{
		auto& entry = this->entries[slot];

		if (entry.older != None)
		{
			this->entries[entry.older].newer = entry.newer;
		}
		else
		{
			// Without an older neighbour this slot was the list's oldest end.
			this->oldest = entry.newer;
		}

		if (entry.newer != None)
		{
			this->entries[entry.newer].older = entry.older;
		}
		else
		{
			this->newest = entry.older;
		}

		entry.older = None;
		entry.newer = None;
	}

	void RecentSsrcs::LinkNewest(Slot slot)
	{
		auto& entry = this->entries[slot];

		entry.older = this->newest;
		entry.newer = None;

		if (this->newest != None)
		{
			this->entries[this->newest].newer = slot;
		}
		else
		{
			this->oldest = slot;
		}

		this->newest = slot;
	}

	void RecentSsrcs::Remove(Slot slot)
	{
		// The slot is passed by value, so it outlasts the map entry or the oldest field it was
		// read from.
		this->index.unordered_erase(this->entries[slot].ssrc);
		Unlink(slot);
		this->freeSlots.push_back(slot);
	}
} // namespace webrtc
