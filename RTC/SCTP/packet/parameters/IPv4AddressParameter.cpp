// Parses and prints an IPv4 address parameter, accepting only a length of 8.
#define QV_CLASS "RTC::SCTP::IPv4AddressParameter"

#include "RTC/SCTP/packet/parameters/IPv4AddressParameter.hpp"
#include "core/Logger.hpp"
#include <uv.h>

namespace RTC
{
	namespace SCTP
	{
		IPv4AddressParameter* IPv4AddressParameter::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			if (lengthField != IPv4AddressParameter::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "IPv4AddressParameter length field must be %zu",
				  IPv4AddressParameter::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void IPv4AddressParameter::Dump(int indentation) const
		{
			char ip[INET_ADDRSTRLEN]{};

			// Takes the address in network order, just as the packet holds it, so no byte swap is
			// needed.
			uv_inet_ntop(AF_INET, GetIPv4Address(), ip, sizeof(ip));

			QV_DUMP("%*s<SCTP::IPv4AddressParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s  ipv4 address: %s", indentation * 2, "", ip);
			QV_DUMP("%*s</SCTP::IPv4AddressParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
