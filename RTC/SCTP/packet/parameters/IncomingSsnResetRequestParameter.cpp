// Parses and prints an incoming SSN reset request, which has fixed fields followed by a list of
// stream ids.
#define QV_CLASS "RTC::SCTP::IncomingSsnResetRequestParameter"

#include "RTC/SCTP/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		IncomingSsnResetRequestParameter* IncomingSsnResetRequestParameter::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// A lower bound rather than an exact match, because the number of stream ids varies; a
			// length equal to HeaderLength passes and means an empty list.
			if (lengthField < IncomingSsnResetRequestParameter::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "IncomingSsnResetRequestParameter length field must be equal or greater than %zu",
				  IncomingSsnResetRequestParameter::HeaderLength);

				return nullptr;
			}

			// The prefix selects the base version; a plain ParseStrict would be this function
			// again.
			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void IncomingSsnResetRequestParameter::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::IncomingSsnResetRequestParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  re-configuration request sequence number: %u",
			  indentation * 2,
			  "",
			  GetReconfigurationRequestSequenceNumber());
			DumpStreamIds(GetStreamIds(), indentation);
			QV_DUMP("%*s</SCTP::IncomingSsnResetRequestParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
