// Parses and prints an outgoing SSN reset request: three 32-bit fields, then a list of stream ids
// of any size.
#define QV_CLASS "RTC::SCTP::OutgoingSsnResetRequestParameter"

#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		OutgoingSsnResetRequestParameter* OutgoingSsnResetRequestParameter::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// Below 16 the three fixed fields would not fit in the declared length. A length of 12
			// is refused, 16 passes with no stream ids, and 20 leaves 4 bytes, enough for two ids.
			if (lengthField < OutgoingSsnResetRequestParameter::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "OutgoingSsnResetRequestParameter length field must be equal or greater than %zu",
				  OutgoingSsnResetRequestParameter::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void OutgoingSsnResetRequestParameter::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::OutgoingSsnResetRequestParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  re-configuration request sequence number: %u",
			  indentation * 2,
			  "",
			  GetReconfigurationRequestSequenceNumber());
			QV_DUMP(
			  "%*s  re-configuration response sequence number: %u",
			  indentation * 2,
			  "",
			  GetReconfigurationResponseSequenceNumber());
			QV_DUMP("%*s  sender last assigned tsn: %u", indentation * 2, "", GetSenderLastAssignedTsn());
			// The ids come last, as in the packet, and go through the inherited helper as a list.
			DumpStreamIds(GetStreamIds(), indentation);
			QV_DUMP("%*s</SCTP::OutgoingSsnResetRequestParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
