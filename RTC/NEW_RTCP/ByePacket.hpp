#ifndef QUORVENAL_RTC_NEW_RTCP_BYE_PACKET_HPP
#define QUORVENAL_RTC_NEW_RTCP_BYE_PACKET_HPP

#include "RTC/NEW_RTCP/Packet.hpp"
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace RTC
{
	namespace NEW_RTCP
	{
		// BYE packet (RFC 3550 section 6.6), in place:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |V=2|P|    SC   |   PT=BYE=203  |             length            |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                           SSRC/CSRC                           |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// :                              ...                              :
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |     length    |               reason for leaving            ... (opt)
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		//
		// Whatever follows the SSRC list is the reason: its length byte, the text and zero bytes up
		// to the next word boundary.
		class ByePacket : public Packet
		{
		 public:
			// The SSRC count is a 5-bit field.
			static constexpr uint8_t MaxSsrcs{ 31u };
			static constexpr size_t MaxReasonLength{ 255u };

		 public:
			// An empty BYE (header only) over `buffer`. Throws QuorvenalTypeError when the buffer
			// cannot hold the header.
			static ByePacket* Factory(uint8_t* buffer, size_t bufferLength);
			// Parses the BYE at the start of `data`. Returns null (after a warning) when it is not a
			// valid BYE packet that the buffer holds whole.
			static ByePacket* Parse(uint8_t* data, size_t bufferLength);
			// Parses a BYE of `packetLength` bytes whose header the caller has checked (IsPacket()).
			// The packet's buffer length is its length: to let it grow, the caller who knows that
			// the bytes after it are free gives it more with SetBufferLength().
			static ByePacket* ParseStrict(uint8_t* data, size_t bufferLength, size_t packetLength);

		 private:
			ByePacket(uint8_t* buffer_, size_t bufferLength_);

		 public:
			~ByePacket() override = default;

		 public:
			void Dump(int indentation = 0) const override;
			ByePacket* Clone(uint8_t* cloneBuffer, size_t cloneBufferLength) const override;
			ByePacket* CloneOnBuffer(uint8_t* newBuffer) const override;

		 public:
			std::vector<uint32_t> GetSsrcs() const;
			// Throws QuorvenalError with 31 SSRCs already, QuorvenalTypeError when the buffer has no
			// room for 4 more bytes; the packet is then unchanged.
			void AddSsrc(uint32_t ssrc);
			bool HasReason() const
			{
				return GetLength() > GetReasonOffset();
			}
			std::string_view GetReason() const;
			// Replaces the reason, and with it whatever followed the SSRC list; the empty text
			// removes it. Throws QuorvenalTypeError for a text
			// longer than 255 bytes or when the buffer has no room; the packet is then unchanged.
			void SetReason(std::string_view reason);

		 private:
			size_t GetReasonOffset() const
			{
				return CommonHeaderLength + size_t{ GetCount() } * 4u;
			}
		};
	} // namespace NEW_RTCP
} // namespace RTC

#endif
