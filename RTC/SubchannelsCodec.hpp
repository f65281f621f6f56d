#ifndef QUORVENAL_RTC_SUBCHANNELS_CODEC_HPP
#define QUORVENAL_RTC_SUBCHANNELS_CODEC_HPP

#include "RTC/SCTP/Message.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace RTC
{
	// The header in front of a data message's payload that carries its subchannels from one
	// router to another over pipe transports. Multi-byte fields are big-endian:
	//
	//   offset 0, 7 bytes          magic A5 F0 9C B3 D6 E1 F2
	//   offset 7, 1 byte           1 0 0 0 1 1 R I (R: required subchannel, I: ignored one)
	//   offset 8, 2 bytes          count of subchannel ids
	//   offset 10, 2 x count       the ids, in list order
	//   2 bytes, when R            the required subchannel
	//   2 bytes, when I            the ignored subchannel
	//   the rest                   the message's own payload
	class SubchannelsCodec
	{
	 public:
		// The first eight bytes without the two flag bits, as one big-endian word.
		static constexpr uint64_t Magic{ 0xA5F09CB3D6E1F28Cull };
		static constexpr uint8_t RequiredSubchannelFlag{ 0x02u };
		static constexpr uint8_t IgnoredSubchannelFlag{ 0x01u };
		// Magic, flags and count.
		static constexpr size_t FixedHeaderLength{ 10u };
		static constexpr size_t MaxSubchannels{ 65535u };

	 public:
		// Writes the header in front of the payload. False, leaving the message unchanged, when
		// there is nothing to write or more than MaxSubchannels ids.
		static bool EncodeSubchannels(
		  RTC::SCTP::Message& message,
		  const std::vector<uint16_t>& subchannels,
		  std::optional<uint16_t> requiredSubchannel,
		  std::optional<uint16_t> ignoredSubchannel);
		// Reads and strips a header. False, leaving the message and the outputs unchanged, when
		// the payload does not begin with a complete one. Ids are appended to the list.
		static bool DecodeSubchannels(
		  RTC::SCTP::Message& message,
		  std::vector<uint16_t>& decodedSubchannels,
		  std::optional<uint16_t>& decodedRequiredSubchannel,
		  std::optional<uint16_t>& decodedIgnoredSubchannel);
	};
} // namespace RTC

#endif
