#ifndef QUORVENAL_TEST_HEX_TEST_HELPERS_HPP
#define QUORVENAL_TEST_HEX_TEST_HELPERS_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Lowercase hexadecimal text of bytes and back, for tests that compare with external tools.
namespace HexTestHelpers
{
	inline std::string ToHex(const uint8_t* data, size_t len)
	{
		static const char* digits = "0123456789abcdef";
		std::string hex;

		for (size_t i = 0; i < len; ++i)
		{
			hex += digits[data[i] >> 4];
			hex += digits[data[i] & 0x0F];
		}

		return hex;
	}

	inline std::string ToHex(const std::vector<uint8_t>& bytes)
	{
		return ToHex(bytes.data(), bytes.size());
	}

	// Pairs of hexadecimal digits (either case); a trailing odd digit is ignored.
	inline std::vector<uint8_t> FromHex(const std::string& hex)
	{
		std::vector<uint8_t> bytes;

		for (size_t i = 0; i + 1 < hex.size(); i += 2)
		{
			bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
		}

		return bytes;
	}
} // namespace HexTestHelpers

#endif
