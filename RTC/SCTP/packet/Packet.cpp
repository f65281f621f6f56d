#define QV_CLASS "RTC::SCTP::Packet"

#include "RTC/SCTP/packet/Packet.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/Crc.hpp"
#include <cstring>

namespace RTC
{
	namespace SCTP
	{
		Packet* Packet::Parse(const uint8_t* data, size_t len)
		{
			if (!Packet::IsSctp(data, len))
			{
				QV_WARN_TAG(sctp, "not an SCTP packet");

				return nullptr;
			}

			// Received bytes are only read: no setter is called on a parsed packet.
			auto* packet = new Packet(const_cast<uint8_t*>(data), len);

			packet->SetLength(Packet::CommonHeaderLength);

			const uint8_t* end = data + len;
			const uint8_t* ptr = data + Packet::CommonHeaderLength;

			while (ptr < end)
			{
				Chunk::ChunkType type;
				uint16_t lengthField;
				uint8_t padding;

				if (!Chunk::IsChunk(ptr, static_cast<size_t>(end - ptr), type, lengthField, padding))
				{
					QV_WARN_TAG(sctp, "not an SCTP chunk");

					delete packet;

					return nullptr;
				}

				auto* chunk = Chunk::ParseStrictAnyType(
				  type, ptr, size_t{ lengthField } + padding, lengthField, padding);

				if (!chunk)
				{
					delete packet;

					return nullptr;
				}

				packet->chunks.push_back(chunk);
				ptr += chunk->GetLength();
			}

			if (ptr != end)
			{
				QV_WARN_TAG(
				  sctp,
				  "computed length (%zu bytes) != buffer length (%zu bytes)",
				  static_cast<size_t>(ptr - data),
				  len);

				delete packet;

				return nullptr;
			}

			packet->SetLength(len);

			return packet;
		}

		Packet* Packet::Factory(uint8_t* buf, size_t bufLen)
		{
			if (bufLen < Packet::CommonHeaderLength)
			{
				QV_THROW_TYPE_ERROR("no space for common header");
			}

			auto* packet = new Packet(buf, bufLen);

			std::memset(buf, 0, Packet::CommonHeaderLength);
			packet->SetLength(Packet::CommonHeaderLength);

			return packet;
		}

		Packet::Packet(uint8_t* buf, size_t bufLen) : RTC::Serializable(buf, bufLen)
		{
		}

		Packet::~Packet()
		{
			for (auto* chunk : this->chunks)
			{
				delete chunk;
			}
		}

		void Packet::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::Packet>", indentation * 2, "");
			QV_DUMP(
			  "%*s  length: %zu (buffer length: %zu)",
			  indentation * 2,
			  "",
			  GetLength(),
			  GetBufferLength());
			QV_DUMP("%*s  source port: %hu", indentation * 2, "", GetSourcePort());
			QV_DUMP("%*s  destination port: %hu", indentation * 2, "", GetDestinationPort());
			QV_DUMP("%*s  verification tag: %u", indentation * 2, "", GetVerificationTag());
			QV_DUMP("%*s  checksum: %u", indentation * 2, "", GetChecksum());
			QV_DUMP("%*s  chunks count: %zu", indentation * 2, "", this->chunks.size());
			QV_DUMP(
			  "%*s  needs consolidation of chunks: %s",
			  indentation * 2,
			  "",
			  NeedsConsolidation() ? "yes" : "no");

			for (const auto* chunk : this->chunks)
			{
				chunk->Dump(indentation + 1);
			}

			QV_DUMP("%*s</SCTP::Packet>", indentation * 2, "");
		}

		void Packet::Serialize(uint8_t* buf, size_t bufLen)
		{
			const uint8_t* previousBuffer = GetBuffer();

			RTC::Serializable::Serialize(buf, bufLen);

			for (auto* chunk : this->chunks)
			{
				chunk->RelocateBuffer(buf + (chunk->GetBuffer() - previousBuffer));
			}
		}

		Packet* Packet::Clone(uint8_t* buf, size_t bufLen) const
		{
			auto* clone = new Packet(buf, bufLen);

			// Deletes the clone when the buffer is too short.
			CloneInto(clone);

			for (const auto* chunk : this->chunks)
			{
				clone->chunks.push_back(chunk->CloneOnBuffer(buf + (chunk->GetBuffer() - GetBuffer())));
			}

			return clone;
		}

		bool Packet::ValidateCRC32cChecksum() const
		{
			return ComputeCRC32cChecksum() == GetChecksum();
		}

		void Packet::WriteCRC32cChecksum()
		{
			SetChecksum(ComputeCRC32cChecksum());
		}

		uint32_t Packet::ComputeCRC32cChecksum() const
		{
			// Over the packet with its checksum field taken as zero (RFC 9260 appendix A), without
			// writing that zero: bytes 0-7, four zeros, the rest.
			constexpr size_t ChecksumOffset{ 8u };
			constexpr size_t ChecksumLength{ 4u };
			Utils::Crc32c crc;

			crc.Update(GetBuffer(), ChecksumOffset)
			  .UpdateZeros(ChecksumLength)
			  .Update(
			    GetBuffer() + ChecksumOffset + ChecksumLength,
			    GetLength() - ChecksumOffset - ChecksumLength);

			// As Utils::Crypto::GetCRC32c(): stored big-endian, this puts the CRC's least
			// significant byte first on the wire.
			return Utils::Crc::ReverseBytes(crc.GetValue());
		}

		void Packet::AddChunk(const Chunk* chunk)
		{
			AssertDoesNotNeedConsolidation();

			const size_t offset = GetLength();

			// Throws before any byte is written when the chunk does not fit.
			SetLength(offset + chunk->GetLength());

			this->chunks.push_back(chunk->Clone(GetBuffer() + offset, chunk->GetLength()));
		}

		void Packet::HandleInPlaceChunk(Chunk* chunk)
		{
			this->ongoingChunk = chunk;

			chunk->SetConsolidatedListener([this, chunk]() { ConsolidateChunk(chunk); });
		}

		void Packet::ConsolidateChunk(Chunk* chunk)
		{
			// A second Consolidate() of a chunk already taken in (or given up) does nothing.
			if (this->ongoingChunk != chunk)
			{
				return;
			}

			// Cleared whatever the outcome: after a failure the chunk stays the caller's.
			this->ongoingChunk = nullptr;

			if (chunk->NeedsConsolidation())
			{
				QV_THROW_ERROR("ongoing chunk needs consolidation");
			}

			chunk->SetBufferLength(chunk->GetLength());
			SetLength(GetLength() + chunk->GetLength());
			this->chunks.push_back(chunk);
		}

		void Packet::AssertDoesNotNeedConsolidation() const
		{
			if (NeedsConsolidation())
			{
				QV_THROW_ERROR("packet needs consolidation of some ongoing chunk");
			}
		}
	} // namespace SCTP
} // namespace RTC
