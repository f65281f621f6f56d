// Recognises, parses and prints the error causes that SCTP reports. IsErrorCause() checks the TLV
// framing and fills in the code, length field and padding, which are the values
// ParseStrictAnyType() takes to pick a concrete class and let its ParseStrict() build the object.
// DumpCommon() and ToString() turn a parsed or built cause into text, both through the same name
// lookup. Class selection and names sit in two parallel switches over the same codes, so a new
// code needs a case in each.
#define QV_CLASS "RTC::SCTP::ErrorCause"

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/CookieReceivedWhileShuttingDownErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/InvalidMandatoryParameterErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/InvalidStreamIdentifierErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/MissingMandatoryParameterErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/NoUserDataErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/RestartOfAnAssociationWithNewAddressesErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnknownErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedParametersErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnresolvableAddressErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Checks framing only: a code with no enumerator still passes, and whether the value suits
		// the code is left to the class's ParseStrict(). On false, `code` has not been written, so
		// the caller must not read it.
		bool ErrorCause::IsErrorCause(
		  const uint8_t* buf,
		  size_t bufLen,
		  ErrorCauseCode& code,
		  uint16_t& lengthField,
		  uint8_t& padding)
		{
			if (!TLV::IsTLV(buf, bufLen, lengthField, padding))
			{
				return false;
			}

			// Must follow the framing check, because ReadItemType() gets no length and reads two
			// bytes regardless. The cast holds for any 16-bit value since the enum's underlying
			// type is uint16_t: bytes 00 63 give 99, which equals no enumerator and is later
			// parsed as UnknownErrorCause.
			code = static_cast<ErrorCauseCode>(ErrorCause::ReadItemType(buf));

			return true;
		}

		// `lengthField` and `padding` must be those IsErrorCause() gave for the same `buf`, as
		// they are passed on unchanged. The result can be nullptr even for a known code: the
		// ParseStrict() that ItemClass shares refuses a length field below the class's
		// HeaderLength, or a padded length beyond bufLen.
		ErrorCause* ErrorCause::ParseStrictAnyType(
		  ErrorCauseCode code, const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// There is no default label, so a compiler that warns about unhandled enumerators can
			// point out a code added to the enum but not here.
			switch (code)
			{
			case ErrorCauseCode::INVALID_STREAM_IDENTIFIER:
				return InvalidStreamIdentifierErrorCause::ParseStrict(buf, bufLen, lengthField, padding);
			case ErrorCauseCode::MISSING_MANDATORY_PARAMETER:
				return MissingMandatoryParameterErrorCause::ParseStrict(buf, bufLen, lengthField, padding);
			case ErrorCauseCode::STALE_COOKIE:
				return StaleCookieErrorCause::ParseStrict(buf, bufLen, lengthField, padding);
			case ErrorCauseCode::OUT_OF_RESOURCE:
				return OutOfResourceErrorCause::ParseStrict(buf, bufLen, lengthField, padding);
			case ErrorCauseCode::UNRESOLVABLE_ADDRESS:
				return UnresolvableAddressErrorCause::ParseStrict(buf, bufLen, lengthField, padding);
			case ErrorCauseCode::UNRECOGNIZED_CHUNK_TYPE:
				return UnrecognizedChunkTypeErrorCause::ParseStrict(buf, bufLen, lengthField, padding);
			case ErrorCauseCode::INVALID_MANDATORY_PARAMETER:
				return InvalidMandatoryParameterErrorCause::ParseStrict(buf, bufLen, lengthField, padding);
			case ErrorCauseCode::UNRECOGNIZED_PARAMETERS:
				return UnrecognizedParametersErrorCause::ParseStrict(buf, bufLen, lengthField, padding);
			case ErrorCauseCode::NO_USER_DATA:
				return NoUserDataErrorCause::ParseStrict(buf, bufLen, lengthField, padding);
			case ErrorCauseCode::COOKIE_RECEIVED_WHILE_SHUTTING_DOWN:
				return CookieReceivedWhileShuttingDownErrorCause::ParseStrict(
				  buf, bufLen, lengthField, padding);
			case ErrorCauseCode::RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES:
				return RestartOfAnAssociationWithNewAddressesErrorCause::ParseStrict(
				  buf, bufLen, lengthField, padding);
			case ErrorCauseCode::USER_INITIATED_ABORT:
				return UserInitiatedAbortErrorCause::ParseStrict(buf, bufLen, lengthField, padding);
			case ErrorCauseCode::PROTOCOL_VIOLATION:
				return ProtocolViolationErrorCause::ParseStrict(buf, bufLen, lengthField, padding);
			}

			// Reached by codes that match no case, such as 0 or 14. They still go through a
			// ParseStrict(), so an unfamiliar cause gives an object instead of being refused for
			// its code alone.
			return UnknownErrorCause::ParseStrict(buf, bufLen, lengthField, padding);
		}

		// Takes the raw number, so any value from the wire can be looked up. The views refer to
		// string literals and therefore stay valid for the whole run; callers need not copy them.
		std::string_view ErrorCause::GetErrorCauseCodeName(uint16_t code)
		{
			switch (static_cast<ErrorCauseCode>(code))
			{
			case ErrorCauseCode::INVALID_STREAM_IDENTIFIER:
				return "INVALID-STREAM-IDENTIFIER";
			case ErrorCauseCode::MISSING_MANDATORY_PARAMETER:
				return "MISSING-MANDATORY-PARAMETER";
			case ErrorCauseCode::STALE_COOKIE:
				return "STALE-COOKIE";
			case ErrorCauseCode::OUT_OF_RESOURCE:
				return "OUT-OF-RESOURCE";
			case ErrorCauseCode::UNRESOLVABLE_ADDRESS:
				return "UNRESOLVABLE-ADDRESS";
			case ErrorCauseCode::UNRECOGNIZED_CHUNK_TYPE:
				return "UNRECOGNIZED-CHUNK-TYPE";
			case ErrorCauseCode::INVALID_MANDATORY_PARAMETER:
				return "INVALID-MANDATORY-PARAMETER";
			case ErrorCauseCode::UNRECOGNIZED_PARAMETERS:
				return "UNRECOGNIZED-PARAMETERS";
			case ErrorCauseCode::NO_USER_DATA:
				return "NO-USER-DATA";
			case ErrorCauseCode::COOKIE_RECEIVED_WHILE_SHUTTING_DOWN:
				return "COOKIE-RECEIVED-WHILE-SHUTTING-DOWN";
			case ErrorCauseCode::RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES:
				return "RESTART-OF-AN-ASSOCIATION-WITH-NEW-ADDRESSES";
			case ErrorCauseCode::USER_INITIATED_ABORT:
				return "USER-INITIATED-ABORT";
			case ErrorCauseCode::PROTOCOL_VIOLATION:
				return "PROTOCOL-VIOLATION";
			}

			return "UNKNOWN";
		}

		void ErrorCause::DumpCommon(int indentation) const
		{
			const auto code = static_cast<uint16_t>(GetCode());
			const auto name = ErrorCause::GetErrorCauseCodeName(code);

			// "%*s" with an empty string prints indentation * 2 blanks, so indentation 1 puts
			// "code" after four blanks, two of them from the format itself. The name is printed
			// with an explicit length because a string_view does not promise a terminating null,
			// and that precision argument has to be an int. The unknown flag comes from the
			// object's virtual HasUnknownCode(), not from the name lookup.
			QV_DUMP(
			  "%*s  code: %hu (%.*s) (unknown: %s)",
			  indentation * 2,
			  "",
			  code,
			  static_cast<int>(name.size()),
			  name.data(),
			  HasUnknownCode() ? "yes" : "no");
			// The TLV:: qualifier is needed: an unqualified call would dispatch back to this
			// override and recurse.
			TLV::DumpCommon(indentation);
		}

		std::string ErrorCause::ToString() const
		{
			const auto code = static_cast<uint16_t>(GetCode());
			// The explicit std::string is needed because a string_view and a literal cannot be
			// joined with +. Code 9 gives "NO-USER-DATA (9)", and code 99 gives "UNKNOWN (99)", so
			// the number still identifies a cause without a name.
			std::string text =
			  std::string(ErrorCause::GetErrorCauseCodeName(code)) + " (" + std::to_string(code) + ")";
			const std::string value = ValueToString();

			// Without this test a cause that has no value text would end in a stray blank.
			if (!value.empty())
			{
				text += " " + value;
			}

			return text;
		}
	} // namespace SCTP
} // namespace RTC
