// Moves DATA chunks between wire bytes and UserData. ParseStrict refuses a length too short for
// the fixed header before it hands the buffer to ItemClass. On a parsed chunk, MakeUserData passes
// the header fields on as a UserData, and SetUserData goes the other way, writing payload, ids and
// the B, E and U flags into the chunk.
#define QV_CLASS "RTC::SCTP::DataChunk"

#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		DataChunk*
		DataChunk::ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			if (lengthField < DataChunk::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "DataChunk length field must be equal or greater than %zu",
				  DataChunk::HeaderLength);

				return nullptr;
			}

			// The qualifier is needed: a plain ParseStrict call would find this same function and
			// recurse without end.
			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		UserData DataChunk::MakeUserData() const
		{
			// The two zeros are the message id and the fragment sequence number, which DATA does
			// not carry.
			return MakeUserDataWith(GetStreamSequenceNumber(), 0u, 0u, GetPayloadProtocolId());
		}

		void DataChunk::SetUserData(UserData&& userData)
		{
			// The payload first: it is the only part that can fail.
			SetUserDataPayloadFrom(userData);
			SetStreamId(userData.GetStreamId());
			SetStreamSequenceNumber(userData.GetStreamSequenceNumber());
			SetPayloadProtocolId(userData.GetPayloadProtocolId());
			SetB(userData.IsBeginning());
			SetE(userData.IsEnd());
			SetU(userData.IsUnordered());
		}

		void DataChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::DataChunk>", indentation * 2, "");
			DumpCommon(indentation);
			DumpFlags(indentation);
			QV_DUMP("%*s  tsn: %u", indentation * 2, "", GetTsn());
			QV_DUMP("%*s  stream id: %hu", indentation * 2, "", GetStreamId());
			QV_DUMP("%*s  stream sequence number: %hu", indentation * 2, "", GetStreamSequenceNumber());
			QV_DUMP("%*s  payload protocol id (PPID): %u", indentation * 2, "", GetPayloadProtocolId());
			QV_DUMP(
			  "%*s  user data length: %hu (has user data: %s)",
			  indentation * 2,
			  "",
			  GetUserDataPayloadLength(),
			  HasUserDataPayload() ? "yes" : "no");
			QV_DUMP("%*s</SCTP::DataChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
