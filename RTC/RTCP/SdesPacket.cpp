// Reads an SDES packet into a list of owned chunks and writes the list back, split over as many
// wire packets as the count field requires. Parsing is all or nothing, while writing fills in
// count and length as the chunks go in. GetSize() must follow the same split as Serialize(), so
// the two have to change together.
#define QV_CLASS "RTC::RTCP::Sdes"

#include "RTC/RTCP/SdesPacket.hpp"
#include "core/Logger.hpp"
#include <algorithm>

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		SdesPacket* SdesPacket::Parse(const uint8_t* data, size_t len)
		{
			// Packet::Parse() has checked the common header; a direct caller may not have.
			if (len < CommonHeaderSize)
			{
				return nullptr;
			}

			const auto* commonHeader = reinterpret_cast<const CommonHeader*>(data);
			auto* packet             = new SdesPacket(commonHeader);
			const uint8_t count      = commonHeader->GetCount();
			size_t offset            = CommonHeaderSize;

			// Stops at the announced count, so later bytes are ignored; a count of 0 gives a valid
			// packet without chunks.
			while (packet->chunks.size() < count && offset < len)
			{
				auto* chunk = SdesChunk::Parse(data + offset, len - offset);

				if (!chunk)
				{
					break;
				}

				packet->AddChunk(chunk);
				offset += chunk->GetSize();
			}

			if (packet->chunks.size() != count)
			{
				QV_WARN_TAG(rtcp, "RTCP count value doesn't match found number of chunks, discarded");

				// The destructor also frees the chunks added before the mismatch.
				delete packet;

				return nullptr;
			}

			return packet;
		}

		/* Instance methods. */

		SdesPacket::~SdesPacket()
		{
			for (auto* chunk : this->chunks)
			{
				delete chunk;
			}
		}

		bool SdesPacket::RemoveChunk(const SdesChunk* chunk)
		{
			const auto it = std::find(this->chunks.begin(), this->chunks.end(), chunk);

			if (it == this->chunks.end())
			{
				return false;
			}

			// From here the destructor no longer reaches the chunk, so the caller has to delete
			// it.
			this->chunks.erase(it);

			return true;
		}

		size_t SdesPacket::GetSize() const
		{
			// Rounds up: 31 chunks give 61 / 31 = 1 header, 32 give 62 / 31 = 2. The minimum of 1
			// covers the empty packet.
			const size_t runs =
			  std::max<size_t>(1u, (this->chunks.size() + MaxChunksPerPacket - 1u) / MaxChunksPerPacket);
			size_t size = CommonHeaderSize * runs;

			for (const auto* chunk : this->chunks)
			{
				size += chunk->GetSize();
			}

			return size;
		}

		void SdesPacket::Dump(int indentation) const
		{
			QV_DUMP("%*s<SdesPacket>", indentation * 2, "");

			for (const auto* chunk : this->chunks)
			{
				chunk->Dump(indentation + 1);
			}

			QV_DUMP("%*s</SdesPacket>", indentation * 2, "");
		}

		size_t SdesPacket::Serialize(uint8_t* buffer)
		{
			// An SDES without chunks is its header alone.
			if (this->chunks.empty())
			{
				return Packet::Serialize(buffer);
			}

			size_t offset{ 0u };
			size_t packetStart{ 0u };

			for (size_t i = 0u; i < this->chunks.size(); ++i)
			{
				const size_t inRun = i % MaxChunksPerPacket;

				// Start a new SDES wire packet.
				if (inRun == 0u)
				{
					packetStart = offset;
					offset += Packet::Serialize(buffer + offset);
				}

				offset += this->chunks[i]->Serialize(buffer + offset);

				// Set again after each chunk, so the values are right wherever the run ends: with
				// 33 chunks the second header ends at count 2. The length is in 32-bit words less
				// one, so 16 bytes give 3.
				this->header->SetCount(static_cast<uint8_t>(inRun + 1u));
				this->header->SetLength(static_cast<uint16_t>((offset - packetStart) / 4u - 1u));
			}

			return offset;
		}
	} // namespace RTCP
} // namespace RTC
