#ifndef QUORVENAL_RTC_RTCP_SDES_CHUNK_HPP
#define QUORVENAL_RTC_RTCP_SDES_CHUNK_HPP

#include "RTC/RTCP/SdesItem.hpp"
#include "RTC/SCTP/common/SmallBlockPool.hpp"
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// SDES chunk (RFC 3550 section 6.5): SSRC/CSRC, items, then one to four null octets (one
		// ends the item list, the rest pad the chunk to a 32-bit boundary).
		class SdesChunk : public RTC::SCTP::SmallBlockObject
		{
		public:
			// A parsed compound makes one per packet: its storage comes from the small-block pool.
			using List     = std::vector<SdesItem*, RTC::SCTP::SmallBlockAllocator<SdesItem*>>;
			using Iterator = List::const_iterator;

		public:
			// `len`: the bytes left in the packet. Enforces the null octets; logs and returns
			// nullptr on any violation.
			static SdesChunk* Parse(const uint8_t* data, size_t len);

		public:
			explicit SdesChunk(uint32_t ssrc_) : ssrc(ssrc_)
			{
			}
			SdesChunk(const SdesChunk&)            = delete;
			SdesChunk& operator=(const SdesChunk&) = delete;
			~SdesChunk();

		public:
			void Dump(int indentation = 0) const;
			size_t Serialize(uint8_t* buffer) const;
			// Rounded up to the multiple of 4 strictly above the content (4 + items).
			size_t GetSize() const;
			uint32_t GetSsrc() const
			{
				return this->ssrc;
			}
			void SetSsrc(uint32_t ssrc_)
			{
				this->ssrc = ssrc_;
			}
			// Takes ownership.
			void AddItem(SdesItem* item)
			{
				this->items.push_back(item);
			}
			Iterator Begin() const
			{
				return this->items.begin();
			}
			Iterator End() const
			{
				return this->items.end();
			}
			const List& GetItems() const
			{
				return this->items;
			}

		private:
			uint32_t ssrc{ 0u };
			List items;
		};
	} // namespace RTCP
} // namespace RTC

#endif
