#ifndef QUORVENAL_UTILS_STRING_HPP
#define QUORVENAL_UTILS_STRING_HPP

#include <cstddef>
#include <cstdint>
#include <string>

namespace Utils
{
	// Base64 (RFC 4648 section 4). Both directions work in one per-thread buffer of 65536 bytes.
	class String
	{
	public:
		static constexpr size_t kBufferLength{ 65536u };

	public:
		// Throws QuorvenalTypeError beyond 49148 input bytes.
		static std::string Base64Encode(const uint8_t* data, size_t len);
		static std::string Base64Encode(const std::string& str);
		// Returns the decoded bytes, valid until this thread's next Base64 call. Bytes outside the
		// alphabet (line breaks, blanks) are skipped; input after the first padded group is ignored.
		// Throws QuorvenalTypeError on malformed input.
		static uint8_t* Base64Decode(const uint8_t* data, size_t len, size_t& outLen);
		static uint8_t* Base64Decode(const std::string& str, size_t& outLen);
	};
} // namespace Utils

#endif
