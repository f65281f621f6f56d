#ifndef QUORVENAL_RTC_RTCP_SDES_PACKET_HPP
#define QUORVENAL_RTC_RTCP_SDES_PACKET_HPP

#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/SdesChunk.hpp"
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// SDES packet (RFC 3550 section 6.5). More than 31 chunks are written as several SDES
		// wire packets.
		class SdesPacket : public Packet
		{
		public:
			// A parsed compound makes one per packet: its storage comes from the small-block pool.
			using List     = std::vector<SdesChunk*, RTC::SCTP::SmallBlockAllocator<SdesChunk*>>;
			using Iterator = List::const_iterator;

			// The 5-bit count field limits a wire packet to 31 chunks.
			static constexpr size_t MaxChunksPerPacket{ 31u };

		public:
			// Fails (nullptr) unless exactly `count` valid chunks are found.
			static SdesPacket* Parse(const uint8_t* data, size_t len);

		public:
			SdesPacket() : Packet(Type::SDES)
			{
			}
			explicit SdesPacket(const CommonHeader* commonHeader) : Packet(commonHeader)
			{
			}
			~SdesPacket() override;

		public:
			// Takes ownership.
			void AddChunk(SdesChunk* chunk)
			{
				this->chunks.push_back(chunk);
			}
			// Removes the chunk (found by identity) without deleting it; true when found.
			bool RemoveChunk(const SdesChunk* chunk);
			Iterator Begin() const
			{
				return this->chunks.begin();
			}
			Iterator End() const
			{
				return this->chunks.end();
			}
			const List& GetChunks() const
			{
				return this->chunks;
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			uint8_t GetCount() const override
			{
				return static_cast<uint8_t>(this->chunks.size());
			}
			// 4 bytes per started run of 31 chunks (4 when there is none) plus the chunks.
			size_t GetSize() const override;

		private:
			List chunks;
		};
	} // namespace RTCP
} // namespace RTC

#endif
