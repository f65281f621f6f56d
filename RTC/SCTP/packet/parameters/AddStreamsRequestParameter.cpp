// Parses and prints the two add-streams requests. Each ParseStrict accepts only its class's fixed
// length of 12 and leaves the rest to ItemClass, while DumpWithName prints for both.
#define QV_CLASS "RTC::SCTP::AddStreamsRequestParameter"

#include "RTC/SCTP/packet/parameters/AddStreamsRequestParameter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		// The accessors read bytes 4 to 9, so a shorter length would not cover them, and a longer
		// one does not fit a layout of fixed size: 8 and 16 both give a warning and nullptr.
		AddOutgoingStreamsRequestParameter* AddOutgoingStreamsRequestParameter::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			if (lengthField != AddOutgoingStreamsRequestParameter::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "AddOutgoingStreamsRequestParameter length field must be %zu",
				  AddOutgoingStreamsRequestParameter::HeaderLength);

				return nullptr;
			}

			// The qualifier is needed, as a plain ParseStrict would name this same function and
			// recurse.
			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		AddIncomingStreamsRequestParameter* AddIncomingStreamsRequestParameter::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			if (lengthField != AddIncomingStreamsRequestParameter::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "AddIncomingStreamsRequestParameter length field must be %zu",
				  AddIncomingStreamsRequestParameter::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void AddStreamsRequestParameter::DumpWithName(const char* className, int indentation) const
		{
			// An empty string padded to a width makes the indent: indentation 3 gives six spaces.
			QV_DUMP("%*s<SCTP::%s>", indentation * 2, "", className);
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  re-configuration request sequence number: %u",
			  indentation * 2,
			  "",
			  GetReconfigurationRequestSequenceNumber());
			QV_DUMP("%*s  number of new streams: %hu", indentation * 2, "", GetNumberOfNewStreams());
			QV_DUMP("%*s</SCTP::%s>", indentation * 2, "", className);
		}
	} // namespace SCTP
} // namespace RTC
