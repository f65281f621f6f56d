// Reads and writes I-DATA chunks, where the 4 bytes at offset 16 hold either the PPID or the
// fragment sequence number, depending on bit B. The setters of both fields throw when B does not
// fit, so B needs its final value before either is called, an order that SetUserData keeps.
// Changing B afterwards changes which getter reads those bytes.
#define QV_CLASS "RTC::SCTP::IDataChunk"

#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"

namespace RTC
{
	namespace SCTP
	{
		IDataChunk* IDataChunk::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			if (lengthField < IDataChunk::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "IDataChunk length field must be equal or greater than %zu",
				  IDataChunk::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void IDataChunk::SetPayloadProtocolId(uint32_t ppid)
		{
			// Without B the same 4 bytes are the FSN, which a PPID would overwrite.
			if (!GetB())
			{
				QV_THROW_ERROR("cannot set payload protocol id (PPID) if bit B is not set");
			}

			Utils::Byte::Set4Bytes(GetBuffer(), 16, ppid);
		}

		void IDataChunk::SetFragmentSequenceNumber(uint32_t fsn)
		{
			if (GetB())
			{
				QV_THROW_ERROR("cannot set fragment sequence number (FSN) if bit B is set");
			}

			Utils::Byte::Set4Bytes(GetBuffer(), 16, fsn);
		}

		UserData IDataChunk::MakeUserData() const
		{
			// The leading 0 is the stream sequence number, which I-DATA lacks. Bit B decides which
			// of the last two is also 0: a first fragment gives its PPID with FSN 0, a later one
			// its FSN with PPID 0.
			return MakeUserDataWith(
			  0u, GetMessageId(), GetFragmentSequenceNumber(), GetPayloadProtocolId());
		}

		void IDataChunk::SetUserData(UserData&& userData)
		{
			// The payload first: it is the only part that can fail.
			SetUserDataPayloadFrom(userData);
			SetStreamId(userData.GetStreamId());
			SetMessageId(userData.GetMessageId());
			SetB(userData.IsBeginning());
			SetE(userData.IsEnd());
			SetU(userData.IsUnordered());

			// B was just set from the same user data, so each branch calls the setter that accepts
			// this state. Run before SetB, the test would see the chunk's former flag and could
			// store the wrong field.
			if (GetB())
			{
				SetPayloadProtocolId(userData.GetPayloadProtocolId());
			}
			else
			{
				SetFragmentSequenceNumber(userData.GetFragmentSequenceNumber());
			}
		}

		void IDataChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::IDataChunk>", indentation * 2, "");
			DumpCommon(indentation);
			DumpFlags(indentation);
			QV_DUMP("%*s  tsn: %u", indentation * 2, "", GetTsn());
			QV_DUMP("%*s  stream id: %hu", indentation * 2, "", GetStreamId());
			QV_DUMP("%*s  message id: %u", indentation * 2, "", GetMessageId());

			if (GetB())
			{
				QV_DUMP("%*s  payload protocol id (PPID): %u", indentation * 2, "", GetPayloadProtocolId());
			}
			else
			{
				QV_DUMP(
				  "%*s  fragment sequence number (FSN): %u",
				  indentation * 2,
				  "",
				  GetFragmentSequenceNumber());
			}

			QV_DUMP(
			  "%*s  user data length: %hu (has user data: %s)",
			  indentation * 2,
			  "",
			  GetUserDataPayloadLength(),
			  HasUserDataPayload() ? "yes" : "no");
			QV_DUMP("%*s</SCTP::IDataChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
