// Checks and edits the 4-byte header at the start of an RTCP packet, directly in the caller's
// buffer. A received packet goes through the static check first, which hands the type and
// announced length to a subclass parser such as the BYE one. A new packet gets its header written
// before anything else, since later edits read the count and length back from those bytes. Body
// resizing goes through one method that updates the object's length and the length field together,
// or restores both and rethrows.
#define QV_CLASS "RTC::RTCP::Packet"

#include "RTC/NEW_RTCP/Packet.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/Byte.hpp"
#include <cstdint>
#include <cstring>

namespace RTC
{
	namespace NEW_RTCP
	{
		namespace
		{
			constexpr uint8_t VersionBits{ 0x80u };
			constexpr uint8_t PaddingBit{ 0x20u };
			constexpr uint8_t CountMask{ 0x1Fu };
		} // namespace

		bool Packet::IsRtcp(const uint8_t* data, size_t length)
		{
			// Version 2 and a type in 192..223 (RFC 5761 section 4), as the other RTCP model checks.
			return RTC::RTCP::Packet::IsRtcp(data, length) && length % 4u == 0u;
		}

		// The outputs are written only once the version, type and padding checks pass. They are
		// also set when the final size check fails, so callers must rely on the return value.
		bool Packet::IsPacket(
		  const uint8_t* data, size_t bufferLength, PacketType& packetType, size_t& packetLength)
		{
			// The buffer need not be a whole number of words: what matters is that the announced
			// packet fits in it (checked below).
			if (!RTC::RTCP::Packet::IsRtcp(data, bufferLength))
			{
				return false;
			}

			if ((data[0] & PaddingBit) != 0u)
			{
				QV_WARN_TAG(rtcp, "RTCP packet with Padding bit set to 1 not supported");

				return false;
			}

			packetType   = static_cast<PacketType>(data[1]);
			packetLength = ReadLengthFromField(data);

			// Extra bytes are accepted because another packet may follow in a compound. A length
			// field of 6 announces (6 + 1) * 4 = 28 bytes: a 30-byte buffer passes, a 24-byte one
			// does not.
			if (bufferLength < packetLength)
			{
				QV_WARN_TAG(
				  rtcp,
				  "no space for announced packet length [packetType:%s, packetLength:%zu, "
				  "bufferLength:%zu]",
				  GetTypeName(packetType),
				  packetLength,
				  bufferLength);

				return false;
			}

			return true;
		}

		const char* Packet::GetTypeName(PacketType packetType)
		{
			// IF is the only type that the other RTCP model has no name for.
			if (packetType == PacketType::IF)
			{
				return "IF";
			}

			return RTC::RTCP::Packet::Type2String(static_cast<RTC::RTCP::Type>(packetType));
		}

		Packet::Packet(uint8_t* buffer_, size_t bufferLength_)
		    : RTC::Serializable(buffer_, bufferLength_)
		{
		}

		void Packet::CopyLengthInto(Packet* packet) const
		{
			packet->SetLength(GetLength());
		}

		void Packet::InitializeHeader(PacketType packetType, size_t packetLength)
		{
			uint8_t* data = GetBuffer();

			// Overwriting the whole byte clears the count, so SetCount() has to come after this
			// call.
			data[0] = VersionBits;
			data[1] = static_cast<uint8_t>(packetType);

			SetLengthField(packetLength);
		}

		uint8_t Packet::GetCount() const
		{
			return GetBuffer()[0] & CountMask;
		}

		void Packet::SetCount(uint8_t count)
		{
			uint8_t* data = GetBuffer();

			// Version and padding bits are kept, and a count above 31 loses its high bits: 33
			// would be stored as 1. AddSsrc() therefore checks the limit before calling this.
			data[0] = static_cast<uint8_t>((data[0] & ~CountMask) | (count & CountMask));
		}

		uint16_t Packet::GetLengthField() const
		{
			return Utils::Byte::Get2Bytes(GetBuffer(), 2u);
		}

		size_t Packet::GetLengthFromField() const
		{
			return ReadLengthFromField(GetBuffer());
		}

		void Packet::SetLengthField(size_t packetLength)
		{
			if (packetLength > MaxLength)
			{
				QV_THROW_TYPE_ERROR("length (%zu bytes) cannot be greater than 262144", packetLength);
			}

			// The field counts whole words, header included.
			if (packetLength < CommonHeaderLength || packetLength % 4u != 0u)
			{
				QV_THROW_TYPE_ERROR(
				  "length (%zu bytes) must be a multiple of 4 and at least 4", packetLength);
			}

			// 4 bytes give 0, 28 give 6, and the maximum of 262144 gives 65535, the largest value
			// 16 bits hold.
			Utils::Byte::Set2Bytes(GetBuffer(), 2u, static_cast<uint16_t>(packetLength / 4u - 1u));
		}

		void Packet::SetVariableLengthValue(const uint8_t* value, size_t valueLength)
		{
			if (!value && valueLength > 0u)
			{
				QV_THROW_TYPE_ERROR("value cannot be nullptr if valueLength is > 0");
			}

			// Resizing comes first, so a failure throws before any body byte is overwritten.
			SetVariableLengthValueLength(valueLength);

			if (value && valueLength > 0u)
			{
				// The value may come from this very buffer.
				std::memmove(GetVariableLengthValuePointer(), value, valueLength);
			}
		}

		void Packet::SetVariableLengthValueLength(size_t valueLength)
		{
			// Comparing before adding the header size means the sum computed below cannot wrap.
			if (valueLength > MaxLength - CommonHeaderLength)
			{
				// Saturated: a huge value length must not wrap into a small packet length.
				const size_t packetLength =
				  valueLength > SIZE_MAX - CommonHeaderLength ? SIZE_MAX : CommonHeaderLength + valueLength;

				QV_THROW_TYPE_ERROR("length (%zu bytes) cannot be greater than 262144", packetLength);
			}

			const size_t previousLength        = GetLength();
			const uint16_t previousLengthField = GetLengthField();
			const size_t packetLength          = CommonHeaderLength + valueLength;

			try
			{
				SetLength(packetLength);
				SetLengthField(packetLength);
			}
			catch (const QuorvenalError&)
			{
				SetLength(previousLength);
				// The saved field is written back raw, because SetLengthField() validates its
				// argument and could throw again inside this handler.
				Utils::Byte::Set2Bytes(GetBuffer(), 2u, previousLengthField);

				throw;
			}
		}

		void Packet::DumpCommon(int indentation) const
		{
			QV_DUMP(
			  "%*s  type: %hhu (%s) (unknown: %s)",
			  indentation * 2,
			  "",
			  static_cast<uint8_t>(GetType()),
			  GetTypeName(GetType()),
			  HasUnknownType() ? "yes" : "no");
			QV_DUMP(
			  "%*s  length: %zu (buffer length: %zu)",
			  indentation * 2,
			  "",
			  GetLength(),
			  GetBufferLength());
			QV_DUMP("%*s  count field: %hhu", indentation * 2, "", GetCount());
		}
	} // namespace NEW_RTCP
} // namespace RTC
