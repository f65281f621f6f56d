// Puts a header of subchannel ids in front of a data message's payload and takes it off again at
// the other end. Both functions rework the payload in place and keep no state. Encoding builds the
// whole new payload before swapping it in, and decoding checks the full header length before
// writing an output, which is how a false result leaves everything untouched.
#define QV_CLASS "RTC::SubchannelsCodec"

#include "RTC/SubchannelsCodec.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Byte.hpp"
#include <cstring>

namespace RTC
{
	namespace
	{
		// Masking these bits out lets one comparison with Magic accept all four flag combinations.
		constexpr uint64_t FlagsMask{ SubchannelsCodec::RequiredSubchannelFlag |
			                            SubchannelsCodec::IgnoredSubchannelFlag };
	} // namespace

	bool SubchannelsCodec::EncodeSubchannels(
	  RTC::SCTP::Message& message,
	  const std::vector<uint16_t>& subchannels,
	  std::optional<uint16_t> requiredSubchannel,
	  std::optional<uint16_t> ignoredSubchannel)
	{
		if (subchannels.empty() && !requiredSubchannel.has_value() && !ignoredSubchannel.has_value())
		{
			return false;
		}

		// The count field has 16 bits: 65536 ids would be written as a count of 0.
		if (subchannels.size() > MaxSubchannels)
		{
			QV_ERROR("too many subchannels to encode [count:%zu]", subchannels.size());

			return false;
		}

		// Three ids and a required subchannel give 10 + 6 + 2 = 18 bytes; the writes below must
		// end at exactly this offset.
		const size_t headerLength = FixedHeaderLength + 2u * subchannels.size() +
		                            (requiredSubchannel.has_value() ? 2u : 0u) +
		                            (ignoredSubchannel.has_value() ? 2u : 0u);
		const auto& payload = message.GetPayload();
		std::vector<uint8_t> encoded(headerLength + payload.size());
		uint8_t* data = encoded.data();
		uint64_t word = Magic;

		if (requiredSubchannel.has_value())
		{
			// The low byte of Magic is 0x8C; this makes it 0x8E, or 0x8F with the ignored flag
			// too.
			word |= RequiredSubchannelFlag;
		}

		if (ignoredSubchannel.has_value())
		{
			word |= IgnoredSubchannelFlag;
		}

		Utils::Byte::Set8Bytes(data, 0u, word);
		Utils::Byte::Set2Bytes(data, 8u, static_cast<uint16_t>(subchannels.size()));

		size_t offset = FixedHeaderLength;

		for (const uint16_t subchannel : subchannels)
		{
			Utils::Byte::Set2Bytes(data, offset, subchannel);
			offset += 2u;
		}

		if (requiredSubchannel.has_value())
		{
			Utils::Byte::Set2Bytes(data, offset, requiredSubchannel.value());
			offset += 2u;
		}

		if (ignoredSubchannel.has_value())
		{
			Utils::Byte::Set2Bytes(data, offset, ignoredSubchannel.value());
			offset += 2u;
		}

		if (!payload.empty())
		{
			std::memcpy(data + offset, payload.data(), payload.size());
		}

		message.GetPayload() = std::move(encoded);

		return true;
	}

	bool SubchannelsCodec::DecodeSubchannels(
	  RTC::SCTP::Message& message,
	  std::vector<uint16_t>& decodedSubchannels,
	  std::optional<uint16_t>& decodedRequiredSubchannel,
	  std::optional<uint16_t>& decodedIgnoredSubchannel)
	{
		auto& payload = message.GetPayload();

		if (payload.size() < FixedHeaderLength)
		{
			return false;
		}

		const uint8_t* data = payload.data();
		const uint64_t word = Utils::Byte::Get8Bytes(data, 0u);

		if ((word & ~FlagsMask) != Magic)
		{
			return false;
		}

		const bool hasRequired = (word & RequiredSubchannelFlag) != 0u;
		const bool hasIgnored  = (word & IgnoredSubchannelFlag) != 0u;
		const size_t count     = Utils::Byte::Get2Bytes(data, 8u);
		const size_t headerLength =
		  FixedHeaderLength + 2u * count + (hasRequired ? 2u : 0u) + (hasIgnored ? 2u : 0u);

		// The count comes from the payload itself, so it is checked against the real size before
		// any id is read.
		if (payload.size() < headerLength)
		{
			return false;
		}

		size_t offset = FixedHeaderLength;

		decodedSubchannels.reserve(decodedSubchannels.size() + count);

		for (size_t i = 0u; i < count; ++i)
		{
			decodedSubchannels.push_back(Utils::Byte::Get2Bytes(data, offset));
			offset += 2u;
		}

		// An output whose flag is clear keeps the value the caller passed in.
		if (hasRequired)
		{
			decodedRequiredSubchannel = Utils::Byte::Get2Bytes(data, offset);
			offset += 2u;
		}

		if (hasIgnored)
		{
			decodedIgnoredSubchannel = Utils::Byte::Get2Bytes(data, offset);
		}

		// This comes last because data points into the same buffer.
		payload.erase(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(headerLength));

		return true;
	}
} // namespace RTC
