#ifndef QUORVENAL_RTC_NEW_RTCP_PACKET_HPP
#define QUORVENAL_RTC_NEW_RTCP_PACKET_HPP

#include "RTC/Serializable.hpp"
#include "core/Utils/Byte.hpp"
#include <cstddef>
#include <cstdint>

namespace RTC
{
	namespace NEW_RTCP
	{
		// One RTCP packet read, built and edited in place in a buffer owned by its creator. The
		// common header (RFC 3550 section 6.4.1) is followed by a body ("variable-length value")
		// whose size the length field gives:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |V=2|P|  count  |      PT       |   length (32-bit words - 1)   |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                        body ...                               |
		//
		// The object's length and its length field are kept in step by every setter: the length is
		// always a multiple of 4 between 4 and MaxLength.
		class Packet : public RTC::Serializable
		{
		 public:
			enum class PacketType : uint8_t
			{
				IF    = 195,
				SR    = 200,
				RR    = 201,
				SDES  = 202,
				BYE   = 203,
				APP   = 204,
				RTPFB = 205,
				PSFB  = 206,
				XR    = 207
			};

			static constexpr size_t CommonHeaderLength{ 4u };
			// 65536 32-bit words, what the 16-bit length field can announce.
			static constexpr size_t MaxLength{ 262144u };

		 public:
			// Version 2, a type in 192..223 and a length that is a whole number of words. Logs nothing.
			static bool IsRtcp(const uint8_t* data, size_t length);
			// Whether `data` starts with an RTCP packet that the buffer holds whole; outputs its type
			// and its length from the length field. Logs why it is not.
			static bool IsPacket(
			  const uint8_t* data, size_t bufferLength, PacketType& packetType, size_t& packetLength);
			// "SR", "BYE"... or "UNKNOWN".
			static const char* GetTypeName(PacketType packetType);

		 protected:
			Packet(uint8_t* buffer_, size_t bufferLength_);

		 public:
			~Packet() override = default;

		 public:
			Packet* Clone(uint8_t* cloneBuffer, size_t cloneBufferLength) const override = 0;

			virtual bool HasUnknownType() const
			{
				return false;
			}
			virtual void RelocateBuffer(uint8_t* newBuffer)
			{
				SetBuffer(newBuffer);
			}
			// An object of the same class over `newBuffer`, which already holds a copy of this
			// packet's bytes; its buffer length and length are this packet's length.
			virtual Packet* CloneOnBuffer(uint8_t* newBuffer) const = 0;
			virtual void CopyLengthInto(Packet* packet) const;
			// Version 2, no padding, count 0, the type, and the length field for `packetLength`.
			virtual void InitializeHeader(PacketType packetType, size_t packetLength);
			virtual uint8_t GetCount() const;
			virtual void SetCount(uint8_t count);
			virtual uint16_t GetLengthField() const;
			virtual size_t GetLengthFromField() const;
			// Writes the length field for a packet of `packetLength` bytes, a whole number of words
			// from 4 to MaxLength (else throws QuorvenalTypeError).
			virtual void SetLengthField(size_t packetLength);
			virtual uint8_t* GetVariableLengthValuePointer() const
			{
				return GetBuffer() + CommonHeaderLength;
			}
			virtual bool HasVariableLengthValue() const
			{
				return GetLengthField() != 0u;
			}
			virtual uint8_t* GetVariableLengthValue() const
			{
				return HasVariableLengthValue() ? GetVariableLengthValuePointer() : nullptr;
			}
			// Resizes the body to `valueLength` and, when `value` is given, copies it there.
			virtual void SetVariableLengthValue(const uint8_t* value, size_t valueLength);
			virtual size_t GetVariableLengthValueLength() const
			{
				return size_t{ GetLengthField() } * 4u;
			}
			// Resizes the body (length and length field); on failure both are left as they were.
			virtual void SetVariableLengthValueLength(size_t valueLength);

			uint8_t GetVersion() const
			{
				return GetBuffer()[0] >> 6;
			}
			bool HasPadding() const
			{
				return (GetBuffer()[0] & 0x20u) != 0u;
			}
			PacketType GetType() const
			{
				return static_cast<PacketType>(GetBuffer()[1]);
			}

		 protected:
			// The packet length that the header at `data` announces.
			static size_t ReadLengthFromField(const uint8_t* data)
			{
				return (size_t{ Utils::Byte::Get2Bytes(data, 2u) } + 1u) * 4u;
			}

			void DumpCommon(int indentation) const;
		};
	} // namespace NEW_RTCP
} // namespace RTC

#endif
