// Parses and prints the parameter with the suggested cookie life-span increment, letting only a
// length of 8 through to ItemClass.
#define QV_CLASS "RTC::SCTP::CookiePreservativeParameter"

#include "RTC/SCTP/packet/parameters/CookiePreservativeParameter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		CookiePreservativeParameter* CookiePreservativeParameter::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// The increment sits in bytes 4 to 7, so a length of 4 would leave it outside the
			// parameter; 12 is refused as well.
			if (lengthField != CookiePreservativeParameter::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "CookiePreservativeParameter length field must be %zu",
				  CookiePreservativeParameter::HeaderLength);

				return nullptr;
			}

			// Qualified to reach the base version; without the prefix the function would call
			// itself.
			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void CookiePreservativeParameter::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::CookiePreservativeParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  suggested cookie life-span increment: %u",
			  indentation * 2,
			  "",
			  GetLifeSpanIncrement());
			QV_DUMP("%*s</SCTP::CookiePreservativeParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
