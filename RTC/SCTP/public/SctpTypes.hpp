/*
 * Defines the small enums shared across the SCTP code and the functions that name them. Each enum
 * is stored in one byte with explicit values, so inserting an enumerator does not silently
 * renumber the others.
 */
#ifndef QUORVENAL_RTC_SCTP_SCTP_TYPES_HPP
#define QUORVENAL_RTC_SCTP_SCTP_TYPES_HPP

#include <cstdint>
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		namespace Types
		{
			enum class AssociationState : uint8_t
			{
				NEW           = 0,
				CLOSED        = 1,
				CONNECTING    = 2,
				CONNECTED     = 3,
				SHUTTING_DOWN = 4
			};

			enum class ErrorKind : uint8_t
			{
				SUCCESS               = 0,
				TOO_MANY_RETRIES      = 1,
				NOT_CONNECTED         = 2,
				PARSE_FAILED          = 3,
				WRONG_SEQUENCE        = 4,
				PEER_REPORTED         = 5,
				PROTOCOL_VIOLATION    = 6,
				RESOURCE_EXHAUSTION   = 7,
				UNSUPPORTED_OPERATION = 8
			};

			// Only 0 means that the message was accepted, so compare with SUCCESS and do not test
			// for a nonzero value.
			enum class SendMessageStatus : uint8_t
			{
				SUCCESS                   = 0,
				ERROR_MESSAGE_EMPTY       = 1,
				ERROR_MESSAGE_TOO_LARGE   = 2,
				ERROR_RESOURCE_EXHAUSTION = 3,
				ERROR_SHUTTING_DOWN       = 4
			};

			// Unlike the two enums above, 0 is not success here: a zero-initialized status reads
			// as NOT_CONNECTED.
			enum class ResetStreamsStatus : uint8_t
			{
				NOT_CONNECTED = 0,
				PERFORMED     = 1,
				NOT_SUPPORTED = 2
			};

			// The SCTP implementation of the peer, told by its state cookie.
			enum class SctpImplementation : uint8_t
			{
				UNKNOWN   = 0,
				QUORVENAL = 1,
				DCSCTP    = 2,
				USRSCTP   = 3
			};

			// A new enumerator also needs a case in the matching function.
			std::string_view AssociationStateToString(AssociationState state);
			std::string_view ErrorKindToString(ErrorKind kind);
			std::string_view SendMessageStatusToString(SendMessageStatus status);
			std::string_view SctpImplementationToString(SctpImplementation implementation);
		} // namespace Types
	}   // namespace SCTP
} // namespace RTC

#endif
