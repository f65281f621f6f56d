#ifndef QUORVENAL_WEBRTC_BWE_RECENT_SSRCS_HPP
#define QUORVENAL_WEBRTC_BWE_RECENT_SSRCS_HPP

#include "core/Utils/UnorderedDense.hpp"
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc
{
	// The SSRCs seen lately with the time each was last seen, at most Capacity of them (what
	// one REMB can carry): a new SSRC beyond that evicts the least recently seen. Every operation
	// but the sorted listing is O(1) and allocates nothing once warm, so that a sender of
	// random SSRCs cannot make each packet cost more than the last.
	class RecentSsrcs
	{
	 public:
		static constexpr size_t Capacity{ 255u };

	 public:
		RecentSsrcs();

	 public:
		// Records `ssrc` as seen at `nowMs`, the latest time so far.
		void Touch(uint32_t ssrc, int64_t nowMs);
		void Erase(uint32_t ssrc);
		// Erases every SSRC last seen before `limitMs`.
		void EraseSeenBefore(int64_t limitMs);
		size_t Size() const
		{
			return this->index.size();
		}
		bool Empty() const
		{
			return this->index.empty();
		}
		bool Contains(uint32_t ssrc) const
		{
			return this->index.find(ssrc) != this->index.end();
		}
		// The SSRCs in ascending order, into `out` (cleared first).
		void SortedSsrcs(std::vector<uint32_t>& out) const;

	 private:
		using Slot = uint16_t;

		static constexpr Slot None{ 0xFFFFu };

		struct Entry
		{
			uint32_t ssrc{ 0u };
			int64_t lastSeenMs{ 0 };
			// Towards the least and the most recently seen.
			Slot older{ None };
			Slot newer{ None };
		};

	 private:
		void Unlink(Slot slot);
		void LinkNewest(Slot slot);
		void Remove(Slot slot);

	 private:
		std::array<Entry, Capacity> entries{};
		std::vector<Slot> freeSlots;
		Utils::UnorderedMap<uint32_t, Slot> index;
		Slot oldest{ None };
		Slot newest{ None };
	};
} // namespace webrtc

#endif
