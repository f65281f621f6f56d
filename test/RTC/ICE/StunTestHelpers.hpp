#ifndef QUORVENAL_TEST_RTC_ICE_STUN_TEST_HELPERS_HPP
#define QUORVENAL_TEST_RTC_ICE_STUN_TEST_HELPERS_HPP

#include "RTC/ICE/StunPacket.hpp"
#include "core/Utils/Byte.hpp"
#include "core/Utils/Crypto.hpp"
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace StunTest
{
	using Bytes      = std::vector<uint8_t>;
	using StunPacket = RTC::ICE::StunPacket;
	using PacketPtr  = std::unique_ptr<StunPacket>;

	// RFC 5769 section 2: the short-term credentials of the three Binding samples.
	constexpr std::string_view Rfc5769Password{ "VOkJxbRl1RmTxUk/WvJxBt" };
	constexpr std::string_view Rfc5769Username{ "evtj:h6vY" };

	// RFC 5769 section 2.1: request with SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME,
	// MESSAGE-INTEGRITY and FINGERPRINT. Its padding bytes are spaces.
	inline const Bytes Rfc5769Request{
		0x00, 0x01, 0x00, 0x58, // Binding request, length 88
		0x21, 0x12, 0xa4, 0x42, // magic cookie
		0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, // transaction id
		0x80, 0x22, 0x00, 0x10,                                                 // SOFTWARE, 16 bytes
		0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c, 0x69,
		0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04,                               // PRIORITY
		0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08,                         // ICE-CONTROLLED
		0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, // USERNAME "evtj:h6vY",
		                                                                        // 3 bytes of padding
		0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00,
		0x08, 0x00, 0x14, // MESSAGE-INTEGRITY
		0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2,
		0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, // FINGERPRINT
		0xe5, 0x7a, 0x3b, 0xcf,
	};

	// RFC 5769 section 2.2: success response mapping 192.0.2.1:32853.
	inline const Bytes Rfc5769ResponseIPv4{
		0x01, 0x01, 0x00, 0x3c, // Binding success response, length 60
		0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
		0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, // SOFTWARE "test vector", 1 byte of padding
		0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
		0x00, 0x20, 0x00, 0x08,                                                 // XOR-MAPPED-ADDRESS
		0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0x00, 0x08, 0x00, 0x14, // MESSAGE-INTEGRITY
		0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
		0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, // FINGERPRINT
		0xc0, 0x7d, 0x4c, 0x96,
	};

	// RFC 5769 section 2.3: success response mapping
	// [2001:db8:1234:5678:11:2233:4455:6677]:32853.
	inline const Bytes Rfc5769ResponseIPv6{
		0x01, 0x01, 0x00, 0x48, // Binding success response, length 72
		0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
		0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, // SOFTWARE "test vector"
		0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
		0x00, 0x20, 0x00, 0x14, // XOR-MAPPED-ADDRESS
		0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79,
		0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14, // MESSAGE-INTEGRITY
		0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c,
		0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, // FINGERPRINT
		0xc8, 0xfb, 0x0b, 0x4c,
	};

	// One attribute of a hand-made message: type and value, padded with zeroes.
	struct RawAttribute
	{
		uint16_t type;
		Bytes value;
	};

	// A message from its type word, a fixed transaction id and the given attributes, with a
	// length field that matches.
	inline Bytes RawMessage(uint16_t messageType, std::initializer_list<RawAttribute> attributes)
	{
		Bytes bytes{ static_cast<uint8_t>(messageType >> 8),
			           static_cast<uint8_t>(messageType),
			           0,
			           0,
			           0x21,
			           0x12,
			           0xa4,
			           0x42,
			           1,
			           2,
			           3,
			           4,
			           5,
			           6,
			           7,
			           8,
			           9,
			           10,
			           11,
			           12 };

		for (const auto& attribute : attributes)
		{
			bytes.push_back(static_cast<uint8_t>(attribute.type >> 8));
			bytes.push_back(static_cast<uint8_t>(attribute.type));
			bytes.push_back(static_cast<uint8_t>(attribute.value.size() >> 8));
			bytes.push_back(static_cast<uint8_t>(attribute.value.size()));
			bytes.insert(bytes.end(), attribute.value.begin(), attribute.value.end());
			bytes.resize(Utils::Byte::PadTo4Bytes(bytes.size()), 0);
		}

		Utils::Byte::Set2Bytes(bytes.data(), 2, static_cast<uint16_t>(bytes.size() - 20u));

		return bytes;
	}

	// Rewrites the value of the FINGERPRINT that ends the message to match its other bytes.
	inline void RecomputeFingerprint(Bytes& bytes)
	{
		const uint32_t crc = Utils::Crypto::GetCRC32(bytes.data(), bytes.size() - 8u) ^ 0x5354554Eu;

		Utils::Byte::Set4Bytes(bytes.data(), bytes.size() - 4u, crc);
	}

	// Appends a valid FINGERPRINT attribute.
	inline void AppendFingerprint(Bytes& bytes)
	{
		const size_t length = bytes.size() + 8u;

		Utils::Byte::Set2Bytes(bytes.data(), 2, static_cast<uint16_t>(length - 20u));
		bytes.insert(bytes.end(), { 0x80, 0x28, 0x00, 0x04, 0, 0, 0, 0 });
		RecomputeFingerprint(bytes);
	}

	inline Bytes Filled(size_t len, uint8_t value = 'x')
	{
		return Bytes(len, value);
	}

	inline Bytes Text(std::string_view text)
	{
		return Bytes(text.begin(), text.end());
	}

	// Parses a copy that the caller keeps alive in `storage`.
	inline PacketPtr ParseCopy(const Bytes& bytes, Bytes& storage)
	{
		storage = bytes;

		return PacketPtr(StunPacket::Parse(storage.data(), storage.size()));
	}

	inline Bytes ToBytes(const StunPacket& packet)
	{
		return Bytes(packet.GetBuffer(), packet.GetBuffer() + packet.GetLength());
	}
} // namespace StunTest

#endif
