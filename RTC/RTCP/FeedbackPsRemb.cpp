// Converts REMB feedback between its wire form and a bitrate with a list of SSRCs. Parsing checks
// sizes, identifier and bitrate before allocating, so no failure path has anything to free.
// Writing rebuilds the FCI from the stored fields.
#define QV_CLASS "RTC::RTCP::FeedbackPsRemb"

#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "core/Logger.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		FeedbackPsRembPacket* FeedbackPsRembPacket::Parse(const uint8_t* data, size_t len)
		{
			if (len < MinSize + FixedFciSize)
			{
				QV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			const auto* commonHeader = reinterpret_cast<const CommonHeader*>(data);
			const size_t packetLen   = commonHeader->GetContentSize(len);

			if (packetLen == 0u)
			{
				QV_WARN_TAG(rtcp, "packet announced length exceeds the available buffer length, discarded");

				return nullptr;
			}

			const uint8_t* fci    = data + MinSize;
			const size_t numSsrcs = Utils::Byte::Get1Byte(fci, 4);

			// The count is one byte, so the sum cannot overflow. The match must be exact: two
			// SSRCs need 8 bytes after the fixed part, no more and no fewer.
			if (packetLen != MinSize + FixedFciSize + numSsrcs * 4u)
			{
				QV_WARN_TAG(
				  rtcp,
				  "invalid payload size (%zu bytes) for the given number of ssrcs (%zu)",
				  packetLen,
				  numSsrcs);

				return nullptr;
			}

			if (std::memcmp(fci, UniqueIdentifier, sizeof(UniqueIdentifier)) != 0)
			{
				QV_WARN_TAG(rtcp, "invalid unique indentifier in REMB packet");

				return nullptr;
			}

			// Byte 5 holds the 6-bit exponent and the top two mantissa bits, so it is read twice.
			const uint8_t exponent  = Utils::Byte::Get1Byte(fci, 5) >> 2;
			const uint64_t mantissa = Utils::Byte::Get3Bytes(fci, 5) & 0x3FFFF;
			const uint64_t bitrate  = mantissa << exponent;

			// Shifting back reveals lost high bits: mantissa 2 with exponent 63 becomes 0 and is
			// rejected, while mantissa 1 still fits.
			if ((bitrate >> exponent) != mantissa)
			{
				QV_WARN_TAG(
				  rtcp,
				  "invalid REMB bitrate value: %llu *2^%u",
				  static_cast<unsigned long long>(mantissa),
				  unsigned{ exponent });

				return nullptr;
			}

			auto* packet = new FeedbackPsRembPacket(commonHeader, packetLen);

			packet->bitrate = bitrate;
			packet->ssrcs.reserve(numSsrcs);

			for (size_t i = 0u; i < numSsrcs; ++i)
			{
				packet->ssrcs.push_back(Utils::Byte::Get4Bytes(fci, FixedFciSize + i * 4u));
			}

			return packet;
		}

		/* Instance methods. */

		void FeedbackPsRembPacket::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackPsRembPacket>", indentation * 2, "");
			// The base adds two spaces itself, so the same indentation lines its output up with
			// the bitrate.
			FeedbackPsPacket::Dump(indentation);
			QV_DUMP(
			  "%*s  bitrate (bps): %llu", indentation * 2, "", static_cast<unsigned long long>(this->bitrate));

			for (const auto ssrc : this->ssrcs)
			{
				QV_DUMP("%*s  ssrc: %u", indentation * 2, "", ssrc);
			}

			QV_DUMP("%*s</FeedbackPsRembPacket>", indentation * 2, "");
		}

		size_t FeedbackPsRembPacket::Serialize(uint8_t* buffer)
		{
			// Skips the AFB version, which would copy the FCI from the datagram.
			size_t offset = FeedbackPsPacket::Serialize(buffer);

			// The bitrate rounded down to an 18-bit mantissa.
			uint64_t mantissa = this->bitrate;
			uint8_t exponent  = 0u;

			// For 1000001 this gives 500000, then 250000 with exponent 2, which reads back as
			// 1000000. Even a full 64-bit value needs only 46 shifts, within the 6-bit exponent.
			while (mantissa > 0x3FFFFu)
			{
				mantissa >>= 1;
				++exponent;
			}

			std::memcpy(buffer + offset, UniqueIdentifier, sizeof(UniqueIdentifier));
			Utils::Byte::Set1Byte(buffer, offset + 4, static_cast<uint8_t>(this->ssrcs.size()));
			Utils::Byte::Set1Byte(
			  buffer, offset + 5, static_cast<uint8_t>((exponent << 2) | (mantissa >> 16)));
			Utils::Byte::Set2Bytes(buffer, offset + 6, static_cast<uint16_t>(mantissa & 0xFFFF));
			offset += FixedFciSize;

			for (const auto ssrc : this->ssrcs)
			{
				Utils::Byte::Set4Bytes(buffer, offset, ssrc);
				offset += 4u;
			}

			return offset;
		}
	} // namespace RTCP
} // namespace RTC
