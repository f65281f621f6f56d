#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "core/Utils/IP.hpp"
#include <cstddef>
#include <cstdint>
#include <string>

// Any text: a recognised address normalises to a text of the same family that normalises to
// itself; anything else is refused with QuorvenalTypeError.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

	std::string ip(reinterpret_cast<const char*>(data), size);

	if (ip.find('\0') != std::string::npos)
	{
		return 0;
	}

	const int family = Utils::IP::GetFamily(ip);

	try
	{
		const std::string normalized = Utils::IP::NormalizeIp(ip);

		if (family == 0 || Utils::IP::GetFamily(normalized) != family)
		{
			__builtin_trap();
		}

		std::string again = normalized;

		if (Utils::IP::NormalizeIp(again) != normalized)
		{
			__builtin_trap();
		}
	}
	catch (const QuorvenalTypeError&)
	{
		if (family != 0)
		{
			__builtin_trap();
		}
	}

	return 0;
}
