// Parses, fills and prints the response to a re-configuration request, which comes in a short form
// and in a long form with two next TSNs. ParseStrict admits just these two lengths, so after it
// HasNextTsns() is enough to tell the forms apart. Dump relies on this to print the TSNs only when
// they are there.
#define QV_CLASS "RTC::SCTP::ReconfigurationResponseParameter"

#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		ReconfigurationResponseParameter* ReconfigurationResponseParameter::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// 12 + 8 = 20, the length of the long form.
			constexpr size_t LengthWithNextTsns = ReconfigurationResponseParameter::HeaderLength +
			                                      ReconfigurationResponseParameter::NextTsnsLength;

			// A length of 16 would mean one TSN without the other, so it is refused along with
			// everything else but 12 and 20.
			if (
			  lengthField != ReconfigurationResponseParameter::HeaderLength &&
			  lengthField != LengthWithNextTsns)
			{
				QV_WARN_TAG(
				  sctp,
				  "ReconfigurationResponseParameter length field must be %zu or %zu",
				  ReconfigurationResponseParameter::HeaderLength,
				  LengthWithNextTsns);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		std::string_view ReconfigurationResponseParameter::GetResultName(uint32_t result)
		{
			// Result has a fixed underlying type, so casting any 32-bit number is well defined;
			// one without an enumerator, such as 9, matches no case and falls through to the final
			// return.
			switch (static_cast<Result>(result))
			{
			case Result::SUCCESS_NOTHING_TO_DO:
				return "SUCCESS_NOTHING_TO_DO";
			case Result::SUCCESS_PERFORMED:
				return "SUCCESS_PERFORMED";
			case Result::DENIED:
				return "DENIED";
			case Result::ERROR_WRONG_SSN:
				return "ERROR_WRONG_SSN";
			case Result::ERROR_REQUEST_ALREADY_IN_PROGRESS:
				return "ERROR_REQUEST_ALREADY_IN_PROGRESS";
			case Result::ERROR_BAD_SEQUENCE_NUMBER:
				return "ERROR_BAD_SEQUENCE_NUMBER";
			case Result::IN_PROGRESS:
				return "IN_PROGRESS";
			}

			return "UNKNOWN";
		}

		void
		ReconfigurationResponseParameter::SetNextTsns(uint32_t senderNextTsn, uint32_t receiverNextTsn)
		{
			// The value must have its 8 bytes before the writes below, which land beyond the
			// 12-byte header. When the TSNs are already there the length is right and they are
			// just overwritten.
			if (!HasNextTsns())
			{
				SetVariableLengthValueLength(ReconfigurationResponseParameter::NextTsnsLength);
			}

			Utils::Byte::Set4Bytes(GetBuffer(), 12, senderNextTsn);
			Utils::Byte::Set4Bytes(GetBuffer(), 16, receiverNextTsn);
		}

		void ReconfigurationResponseParameter::Dump(int indentation) const
		{
			const auto result = static_cast<uint32_t>(GetResult());

			QV_DUMP("%*s<SCTP::ReconfigurationResponseParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  re-configuration response sequence number: %u",
			  indentation * 2,
			  "",
			  GetReconfigurationResponseSequenceNumber());
			// Prints the raw number beside the name, so that an unknown result can still be
			// identified.
			QV_DUMP(
			  "%*s  result: %u (%.*s)",
			  indentation * 2,
			  "",
			  result,
			  static_cast<int>(GetResultName(result).size()),
			  GetResultName(result).data());
			QV_DUMP("%*s  has next tsns: %s", indentation * 2, "", HasNextTsns() ? "yes" : "no");

			if (HasNextTsns())
			{
				QV_DUMP("%*s  sender next tsn: %u", indentation * 2, "", GetSenderNextTsn());
				QV_DUMP("%*s  receiver next tsn: %u", indentation * 2, "", GetReceiverNextTsn());
			}

			QV_DUMP("%*s</SCTP::ReconfigurationResponseParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
