// Recognises SCTP parameters, builds the object that matches each type and prints what parameters
// have in common. Data flows from IsParameter(), which checks the framing and extracts type,
// length and padding, into ParseStrictAnyType(), which hands them to one concrete class. Types
// without a case become UnknownParameter objects. The parsing switch and the name switch cover the
// same types and have to be extended together.
#define QV_CLASS "RTC::SCTP::Parameter"

#include "RTC/SCTP/packet/Parameter.hpp"
#include "RTC/SCTP/packet/parameters/AddStreamsRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/CookiePreservativeParameter.hpp"
#include "RTC/SCTP/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "RTC/SCTP/packet/parameters/IPv4AddressParameter.hpp"
#include "RTC/SCTP/packet/parameters/IPv6AddressParameter.hpp"
#include "RTC/SCTP/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "RTC/SCTP/packet/parameters/SsnTsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedAddressTypesParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedExtensionsParameter.hpp"
#include "RTC/SCTP/packet/parameters/UnknownParameter.hpp"
#include "RTC/SCTP/packet/parameters/UnrecognizedParameterParameter.hpp"
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		// True means the bytes are framed as a TLV, not that the type is known or its content
		// valid. `type` is assigned only on success.
		bool Parameter::IsParameter(
		  const uint8_t* buf,
		  size_t bufLen,
		  ParameterType& type,
		  uint16_t& lengthField,
		  uint8_t& padding)
		{
			if (!TLV::IsTLV(buf, bufLen, lengthField, padding))
			{
				return false;
			}

			// Safe to read only now that the framing has been accepted, because ReadItemType() is
			// given no buffer length.
			type = static_cast<ParameterType>(Parameter::ReadItemType(buf));

			return true;
		}

		// Does not repeat the framing check, so `lengthField` and `padding` must describe the item
		// at `buf`. Callers have to handle nullptr: a recognised type whose length breaks its
		// class's rule is refused, not turned into an UnknownParameter.
		Parameter* Parameter::ParseStrictAnyType(
		  ParameterType type, const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			switch (type)
			{
			case ParameterType::HEARTBEAT_INFO:
				return HeartbeatInfoParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::IPV4_ADDRESS:
				return IPv4AddressParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::IPV6_ADDRESS:
				return IPv6AddressParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::STATE_COOKIE:
				return StateCookieParameter::ParseStrict(buf, bufLen, lengthField, padding);
			// A known type with a class of its own, not to be confused with the UnknownParameter
			// fallback after the switch.
			case ParameterType::UNRECOGNIZED_PARAMETER:
				return UnrecognizedParameterParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::COOKIE_PRESERVATIVE:
				return CookiePreservativeParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::SUPPORTED_ADDRESS_TYPES:
				return SupportedAddressTypesParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::OUTGOING_SSN_RESET_REQUEST:
				return OutgoingSsnResetRequestParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::INCOMING_SSN_RESET_REQUEST:
				return IncomingSsnResetRequestParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::SSN_TSN_RESET_REQUEST:
				return SsnTsnResetRequestParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::RECONFIGURATION_RESPONSE:
				return ReconfigurationResponseParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::ADD_OUTGOING_STREAMS_REQUEST:
				return AddOutgoingStreamsRequestParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::ADD_INCOMING_STREAMS_REQUEST:
				return AddIncomingStreamsRequestParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::ZERO_CHECKSUM_ACCEPTABLE:
				return ZeroChecksumAcceptableParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::SUPPORTED_EXTENSIONS:
				return SupportedExtensionsParameter::ParseStrict(buf, bufLen, lengthField, padding);
			case ParameterType::FORWARD_TSN_SUPPORTED:
				return ForwardTsnSupportedParameter::ParseStrict(buf, bufLen, lengthField, padding);
			}

			// Leaving the switch means the type equals none of the cases. The parameter is kept as
			// an object, so a caller can still see its type and decide what to do with it.
			return UnknownParameter::ParseStrict(buf, bufLen, lengthField, padding);
		}

		// Accepts any 16-bit value and returns a view of a literal, which never dangles. "UNKNOWN"
		// says only that this table has no name for the number.
		std::string_view Parameter::GetParameterTypeName(uint16_t type)
		{
			switch (static_cast<ParameterType>(type))
			{
			case ParameterType::HEARTBEAT_INFO:
				return "HEARTBEAT-INFO";
			case ParameterType::IPV4_ADDRESS:
				return "IPV4-ADDRESS";
			case ParameterType::IPV6_ADDRESS:
				return "IPV6-ADDRESS";
			case ParameterType::STATE_COOKIE:
				return "STATE-COOKIE";
			case ParameterType::UNRECOGNIZED_PARAMETER:
				return "UNRECOGNIZED-PARAMETER";
			case ParameterType::COOKIE_PRESERVATIVE:
				return "COOKIE-PRESERVATIVE";
			case ParameterType::SUPPORTED_ADDRESS_TYPES:
				return "SUPPORTED-ADDRESS-TYPES";
			case ParameterType::OUTGOING_SSN_RESET_REQUEST:
				return "OUTGOING-SSN-RESET-REQUEST";
			case ParameterType::INCOMING_SSN_RESET_REQUEST:
				return "INCOMING-SSN-RESET-REQUEST";
			case ParameterType::SSN_TSN_RESET_REQUEST:
				return "SSN-TSN-RESET-REQUEST";
			case ParameterType::RECONFIGURATION_RESPONSE:
				return "RECONFIGURATION-RESPONSE";
			case ParameterType::ADD_OUTGOING_STREAMS_REQUEST:
				return "ADD-OUTGOING-STREAMS-REQUEST";
			case ParameterType::ADD_INCOMING_STREAMS_REQUEST:
				return "ADD-INCOMING-STREAMS-REQUEST";
			case ParameterType::ZERO_CHECKSUM_ACCEPTABLE:
				return "ZERO-CHECKSUM-ACCEPTABLE";
			case ParameterType::SUPPORTED_EXTENSIONS:
				return "SUPPORTED-EXTENSIONS";
			case ParameterType::FORWARD_TSN_SUPPORTED:
				return "FORWARD-TSN-SUPPORTED";
			}

			return "UNKNOWN";
		}

		void Parameter::DumpCommon(int indentation) const
		{
			// Converted back to a plain number both for the lookup and because %hu cannot print a
			// scoped enum.
			const auto type = static_cast<uint16_t>(GetType());
			const auto name = Parameter::GetParameterTypeName(type);

			// The name goes out as length and pointer, since a string_view need not end in a null.
			// "unknown" is answered by HasUnknownType() on the object, independently of the name
			// found above.
			QV_DUMP(
			  "%*s  type: %hu (%.*s) (unknown: %s)",
			  indentation * 2,
			  "",
			  type,
			  static_cast<int>(name.size()),
			  name.data(),
			  HasUnknownType() ? "yes" : "no");
			// Qualified so that the base version runs; a plain DumpCommon() call would be virtual
			// and come straight back here.
			TLV::DumpCommon(indentation);
		}

		// Works only on the list it is given and reads nothing from a parameter. Ids are printed
		// in list order with duplicates kept, and an empty list leaves just the heading.
		void Parameter::DumpStreamIds(const std::vector<uint16_t>& streamIds, int indentation)
		{
			QV_DUMP("%*s  stream ids:", indentation * 2, "");

			for (const uint16_t streamId : streamIds)
			{
				// Uses the heading's indentation, so only the hyphen sets entries apart: with
				// indentation 1, id 5 prints as four blanks and "- stream id: 5".
				QV_DUMP("%*s  - stream id: %hu", indentation * 2, "", streamId);
			}
		}
	} // namespace SCTP
} // namespace RTC
