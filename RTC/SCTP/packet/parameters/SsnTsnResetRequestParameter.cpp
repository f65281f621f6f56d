// Parses and prints an SSN/TSN reset request, whose only field is the sequence number.
#define QV_CLASS "RTC::SCTP::SsnTsnResetRequestParameter"

#include "RTC/SCTP/packet/parameters/SsnTsnResetRequestParameter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		SsnTsnResetRequestParameter* SsnTsnResetRequestParameter::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// The sequence number ends at byte 7 and nothing may follow it, so only a length of 8
			// passes; 4 and 12 each give a warning and nullptr.
			if (lengthField != SsnTsnResetRequestParameter::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "SsnTsnResetRequestParameter length field must be %zu",
				  SsnTsnResetRequestParameter::HeaderLength);

				return nullptr;
			}

			// Calls the base version by its qualified name, since the plain one would recurse.
			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void SsnTsnResetRequestParameter::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::SsnTsnResetRequestParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  re-configuration request sequence number: %u",
			  indentation * 2,
			  "",
			  GetReconfigurationRequestSequenceNumber());
			QV_DUMP("%*s</SCTP::SsnTsnResetRequestParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
