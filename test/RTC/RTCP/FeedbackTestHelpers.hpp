#ifndef QUORVENAL_TEST_RTC_RTCP_FEEDBACK_TEST_HELPERS_HPP
#define QUORVENAL_TEST_RTC_RTCP_FEEDBACK_TEST_HELPERS_HPP

#include "test/RTC/RTCP/RtcpTestHelpers.hpp"
#include <cstdint>

namespace RtcpTest
{
	constexpr uint8_t Rtpfb{ 205 };
	constexpr uint8_t Psfb{ 206 };
	constexpr uint32_t SenderSsrc{ 0x11223344 };
	constexpr uint32_t MediaSsrc{ 0x55667788 };

	// A feedback packet: common header (FMT, packet type, length field from the size), the two
	// SSRCs and the FCI. `lengthWords` overrides the length field when not negative.
	inline Bytes Feedback(
	  uint8_t packetType,
	  uint8_t fmt,
	  const Bytes& fci,
	  int lengthWords    = -1,
	  uint32_t sender    = SenderSsrc,
	  uint32_t media     = MediaSsrc)
	{
		Bytes bytes{ static_cast<uint8_t>(0x80 | fmt), packetType, 0, 0 };

		for (const uint32_t ssrc : { sender, media })
		{
			bytes.push_back(static_cast<uint8_t>(ssrc >> 24));
			bytes.push_back(static_cast<uint8_t>(ssrc >> 16));
			bytes.push_back(static_cast<uint8_t>(ssrc >> 8));
			bytes.push_back(static_cast<uint8_t>(ssrc));
		}

		bytes.insert(bytes.end(), fci.begin(), fci.end());

		const auto words =
		  static_cast<uint16_t>(lengthWords >= 0 ? lengthWords : static_cast<int>(bytes.size() / 4u) - 1);

		bytes[2] = static_cast<uint8_t>(words >> 8);
		bytes[3] = static_cast<uint8_t>(words);

		return bytes;
	}
} // namespace RtcpTest

#endif
