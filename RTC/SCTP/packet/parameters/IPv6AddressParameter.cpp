// Parses and prints an IPv6 address parameter, accepting only a length of 20.
#define QV_CLASS "RTC::SCTP::IPv6AddressParameter"

#include "RTC/SCTP/packet/parameters/IPv6AddressParameter.hpp"
#include "core/Logger.hpp"
#include <uv.h>

namespace RTC
{
	namespace SCTP
	{
		IPv6AddressParameter* IPv6AddressParameter::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// The address fills bytes 4 to 19; a length of 8, right for an IPv4 address, would cut
			// it short and is refused.
			if (lengthField != IPv6AddressParameter::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "IPv6AddressParameter length field must be %zu",
				  IPv6AddressParameter::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void IPv6AddressParameter::Dump(int indentation) const
		{
			// INET6_ADDRSTRLEN covers the longest text form with its terminator, and the zero fill
			// keeps the string valid if the conversion writes nothing.
			char ip[INET6_ADDRSTRLEN]{};

			uv_inet_ntop(AF_INET6, GetIPv6Address(), ip, sizeof(ip));

			QV_DUMP("%*s<SCTP::IPv6AddressParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s  ipv6 address: %s", indentation * 2, "", ip);
			QV_DUMP("%*s</SCTP::IPv6AddressParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
