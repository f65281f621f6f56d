#ifndef QUORVENAL_RTC_SCTP_PACKET_HPP
#define QUORVENAL_RTC_SCTP_PACKET_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/Serializable.hpp"
#include "core/Utils/Byte.hpp"
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// SCTP packet (RFC 9260 section 3): the common header, then chunks, each on a 4-byte
		// boundary.
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |     Source Port Number        |     Destination Port Number   |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                      Verification Tag                         |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                           Checksum                            |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		//
		// A parsed packet describes the datagram where it lies and never writes into it; a packet
		// to send is built chunk by chunk in the caller's buffer. The packet owns its chunk
		// objects, never the bytes.
		class Packet : public RTC::Serializable
		{
		 public:
			static constexpr size_t CommonHeaderLength{ 12u };

			using Chunks = std::vector<Chunk*>;

		 public:
			// The quick test that tells SCTP from RTP and RTCP on plain and pipe transports.
			static bool IsSctp(const uint8_t* /*data*/, size_t len)
			{
				return len >= Packet::CommonHeaderLength && len % 4u == 0u;
			}

			// nullptr (after a warning) when the bytes are not a well-formed SCTP packet. The
			// checksum is not checked.
			static Packet* Parse(const uint8_t* data, size_t len);
			// An empty packet (ports, tag and checksum 0, no chunks) over `buffer`.
			static Packet* Factory(uint8_t* buf, size_t bufLen);

		 private:
			Packet(uint8_t* buf, size_t bufLen);

		 public:
			~Packet() override;

		 public:
			void Dump(int indentation = 0) const override;
			void Serialize(uint8_t* buf, size_t bufLen) override;
			Packet* Clone(uint8_t* buf, size_t bufLen) const override;

			uint16_t GetSourcePort() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 0);
			}

			void SetSourcePort(uint16_t port)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 0, port);
			}

			uint16_t GetDestinationPort() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 2);
			}

			void SetDestinationPort(uint16_t port)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 2, port);
			}

			uint32_t GetVerificationTag() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}

			void SetVerificationTag(uint32_t tag)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, tag);
			}

			uint32_t GetChecksum() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 8);
			}

			void SetChecksum(uint32_t checksum)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 8, checksum);
			}

			// The CRC-32C of the packet taken with a zero checksum field equals the field. The
			// bytes are only read (a received packet lies in a buffer it must not change).
			bool ValidateCRC32cChecksum() const;
			void WriteCRC32cChecksum();

			size_t GetChunksCount() const
			{
				return this->chunks.size();
			}

			bool HasChunks() const
			{
				return !this->chunks.empty();
			}

			const Chunk* GetChunkAt(size_t index) const
			{
				return index < this->chunks.size() ? this->chunks[index] : nullptr;
			}

			Chunks::const_iterator begin() const
			{
				return this->chunks.begin();
			}

			Chunks::const_iterator end() const
			{
				return this->chunks.end();
			}

			// The first chunk of exactly class T, or nullptr.
			template <typename T> const T* GetFirstChunkOfType() const
			{
				for (const auto* chunk : this->chunks)
				{
					if (const auto* typed = dynamic_cast<const T*>(chunk))
					{
						return typed;
					}
				}

				return nullptr;
			}

			// Builds an empty chunk of class T in the free space. It joins the packet when the
			// caller calls its Consolidate() after filling it; until then no other chunk can be
			// built or added. A chunk whose consolidation fails stays the caller's.
			template <typename T> T* BuildChunkInPlace()
			{
				AssertDoesNotNeedConsolidation();

				auto* chunk = T::Factory(GetBuffer() + GetLength(), GetAvailableLength());

				HandleInPlaceChunk(chunk);

				return chunk;
			}

			// Appends a copy of a finished chunk; the one given stays the caller's.
			void AddChunk(const Chunk* chunk);

			bool NeedsConsolidation() const
			{
				return this->ongoingChunk != nullptr;
			}

		 private:
			void HandleInPlaceChunk(Chunk* chunk);
			void ConsolidateChunk(Chunk* chunk);
			void AssertDoesNotNeedConsolidation() const;
			uint32_t ComputeCRC32cChecksum() const;

		 private:
			Chunks chunks;
			// The chunk being built in place, until it is consolidated.
			const Chunk* ongoingChunk{ nullptr };
		};
	} // namespace SCTP
} // namespace RTC

#endif
