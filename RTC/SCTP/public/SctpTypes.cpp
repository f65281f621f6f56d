/*
 * Turns the SCTP enums into text for logs and dumps. Each function is a switch over the
 * enumerators with a fallback after it, so a number outside the enum still gives printable text.
 * The returned views point to string literals and stay valid for the whole run.
 */
#include "RTC/SCTP/public/SctpTypes.hpp"

namespace RTC
{
	namespace SCTP
	{
		namespace Types
		{
			std::string_view AssociationStateToString(AssociationState state)
			{
				// There is no default case, which lets compilers warn when a new enumerator has no
				// text yet.
				switch (state)
				{
				case AssociationState::NEW:
					return "NEW";
				case AssociationState::CLOSED:
					return "CLOSED";
				case AssociationState::CONNECTING:
					return "CONNECTING";
				case AssociationState::CONNECTED:
					return "CONNECTED";
				case AssociationState::SHUTTING_DOWN:
					return "SHUTTING_DOWN";
				}

				// Reached only by a value without an enumerator, such as 9 cast to the enum.
				return "UNKNOWN";
			}

			// SUCCESS has a text too, as an association can also close without an error.
			std::string_view ErrorKindToString(ErrorKind kind)
			{
				switch (kind)
				{
				case ErrorKind::SUCCESS:
					return "SUCCESS";
				case ErrorKind::TOO_MANY_RETRIES:
					return "TOO_MANY_RETRIES";
				case ErrorKind::NOT_CONNECTED:
					return "NOT_CONNECTED";
				case ErrorKind::PARSE_FAILED:
					return "PARSE_FAILED";
				case ErrorKind::WRONG_SEQUENCE:
					return "WRONG_SEQUENCE";
				case ErrorKind::PEER_REPORTED:
					return "PEER_REPORTED";
				case ErrorKind::PROTOCOL_VIOLATION:
					return "PROTOCOL-VIOLATION";
				case ErrorKind::RESOURCE_EXHAUSTION:
					return "RESOURCE_EXHAUSTION";
				case ErrorKind::UNSUPPORTED_OPERATION:
					return "UNSUPPORTED_OPERATION";
				}

				return "UNKNOWN";
			}

			std::string_view SendMessageStatusToString(SendMessageStatus status)
			{
				// A new status needs a case here, or it is reported as "UNKNOWN".
				switch (status)
				{
				case SendMessageStatus::SUCCESS:
					return "SUCCESS";
				case SendMessageStatus::ERROR_MESSAGE_EMPTY:
					return "ERROR_MESSAGE_EMPTY";
				case SendMessageStatus::ERROR_MESSAGE_TOO_LARGE:
					return "ERROR_MESSAGE_TOO_LARGE";
				case SendMessageStatus::ERROR_RESOURCE_EXHAUSTION:
					return "ERROR_RESOURCE_EXHAUSTION";
				case SendMessageStatus::ERROR_SHUTTING_DOWN:
					return "ERROR_SHUTTING_DOWN";
				}

				return "UNKNOWN";
			}

			std::string_view SctpImplementationToString(SctpImplementation implementation)
			{
				switch (implementation)
				{
				case SctpImplementation::UNKNOWN:
					return "unknown";
				case SctpImplementation::QUORVENAL:
					return "quorvenal";
				case SctpImplementation::DCSCTP:
					return "dcsctp";
				case SctpImplementation::USRSCTP:
					return "usrsctp";
				}

				// Same text as for the UNKNOWN enumerator, so the output does not tell the two
				// apart.
				return "unknown";
			}
		} // namespace Types
	}   // namespace SCTP
} // namespace RTC
