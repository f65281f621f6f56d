/*
 * Decodes the fuzz input, encodes the result and decodes that text again, aborting when the two
 * decodings differ in length or bytes.
 */
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "core/Utils/String.hpp"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Decodes arbitrary input; whatever decodes must encode back to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

	size_t outLen{ 0 };
	uint8_t* decoded{ nullptr };

	try
	{
		decoded = Utils::String::Base64Decode(data, size, outLen);
	}
	catch (const QuorvenalTypeError&)
	{
		// Refused input is a normal outcome; an exception of another type escapes and ends the run
		// as a finding.
		return 0;
	}

	if (outLen > 49148u)
	{
		std::abort();
	}

	// Both directions share one buffer: keep a copy.
	uint8_t* copy = static_cast<uint8_t*>(std::malloc(outLen + 1u));

	std::memcpy(copy, decoded, outLen);

	const std::string encoded = Utils::String::Base64Encode(copy, outLen);
	size_t roundTripLen{ 0 };

	if (!encoded.empty())
	{
		const uint8_t* roundTrip = Utils::String::Base64Decode(encoded, roundTripLen);

		// Lengths are compared first, so memcmp runs only when both hold outLen bytes.
		if (roundTripLen != outLen || std::memcmp(roundTrip, copy, outLen) != 0)
		{
			std::abort();
		}
	}
	else if (outLen != 0u)
	{
		// Empty text is accepted only for zero decoded bytes.
		std::abort();
	}

	std::free(copy);

	return 0;
}
