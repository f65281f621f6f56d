/*
 * Runs SCTP error causes through parsing, building, printing, rejection and copying. One table,
 * CauseCases(), feeds both the parse test and the build test, so the bytes a parser accepts and
 * the bytes the setters produce are held to the same expected value and the same text. A second
 * table lists malformed items with the warning each must log, and the last two tests check that
 * calls which throw leave a cause unchanged. Causes work directly on caller-owned buffers, so
 * every buffer here is declared before the cause that uses it.
 */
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
#include "core/QuorvenalError.hpp"
#include "test/RTC/SCTP/SctpTestHelpers.hpp"
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace SctpTest;
using namespace RTC::SCTP;

namespace
{
	class SctpErrorCauseTest : public SctpLogTest
	{
	};

	// One row of the shared table. Adding a row covers a cause in both directions, as long as
	// `build` is set.
	struct CauseCase
	{
		const char* name;
		// The whole item with its padding, since its size is compared with GetLength() and also
		// sizes the buffer to build in.
		Bytes bytes;
		// Builds the same bytes with Factory() and the setters; null for parse-only classes.
		std::function<ErrorCause*(uint8_t* buffer, size_t bufferLength)> build;
		std::string toString;
		// Compared exactly with what Dump() prints to stdout, so spacing and the final newline
		// count.
		std::string dump;
	};

	// Builds with Factory() of T and one setter call.
	template <typename T>
	std::function<ErrorCause*(uint8_t*, size_t)> Built(std::function<void(T*)> fill = nullptr)
	{
		// `fill` is captured by copy because the returned function outlives this call and its
		// parameter.
		return [fill](uint8_t* b, size_t l) -> ErrorCause*
		{
			auto* cause = T::Factory(b, l);

			// Causes without a value pass no setter, which leaves `fill` empty; calling an empty
			// std::function would throw std::bad_function_call.
			if (fill)
			{
				fill(cause);
			}

			// The raw pointer hands ownership to the caller, which wraps it in a unique_ptr.
			return cause;
		};
	}

	// Five bytes on purpose: 4 of header and 5 of value give a length field of 9, so 3 bytes of
	// padding are needed to reach 12. At namespace scope, the lambdas below can use it without
	// capturing it.
	const Bytes Opaque{ 1, 2, 3, 4, 5 };

	std::vector<CauseCase> CauseCases()
	{
		using Type = Parameter::ParameterType;

		// The expected dumps tell the length field, which leaves padding out, from the buffer
		// length, which includes it. Three missing types give 8 + 3 x 2 = 14, padded to 16; the 14
		// characters of "Close() called" give 18, padded to 20. The row without an abort reason
		// checks that the text form then drops the reason part altogether.
		return {
			{ "invalid stream identifier",
			  Item(1, Concat({ U16(7), U16(0) })),
			  Built<InvalidStreamIdentifierErrorCause>([](auto* c) { c->SetStreamIdentifier(7); }),
			  "INVALID-STREAM-IDENTIFIER (1) stream:7",
			  "<SCTP::InvalidStreamIdentifierErrorCause>\n"
			  "  code: 1 (INVALID-STREAM-IDENTIFIER) (unknown: no)\n"
			  "  length field: 8 (padding: 0, buffer length: 8)\n"
			  "  stream identifier: 7\n"
			  "</SCTP::InvalidStreamIdentifierErrorCause>\n" },
			{ "missing mandatory parameter with three types",
			  Item(2, Concat({ U32(3), U16(7), U16(9), U16(0x9999) })),
			  Built<MissingMandatoryParameterErrorCause>(
			    [](auto* c)
			    {
			      // The order of these calls is the order on the wire and in the printed list, so
			      // it must match the 7, 9, 0x9999 of the row's bytes.
			      c->AddMissingParameterType(Type::STATE_COOKIE);
			      c->AddMissingParameterType(Type::COOKIE_PRESERVATIVE);
			      // No name is expected for this value: it must be stored as given and print as
			      // UNKNOWN (39321), which is 0x9999 in decimal.
			      c->AddMissingParameterType(static_cast<Type>(0x9999));
			    }),
			  "MISSING-MANDATORY-PARAMETER (2) types:[STATE-COOKIE (7), COOKIE-PRESERVATIVE (9), UNKNOWN "
			  "(39321)]",
			  "<SCTP::MissingMandatoryParameterErrorCause>\n"
			  "  code: 2 (MISSING-MANDATORY-PARAMETER) (unknown: no)\n"
			  "  length field: 14 (padding: 2, buffer length: 16)\n"
			  "  number of missing parameters: 3\n"
			  "  - idx: 0, parameter type: STATE-COOKIE (7)\n"
			  "  - idx: 1, parameter type: COOKIE-PRESERVATIVE (9)\n"
			  "  - idx: 2, parameter type: UNKNOWN (39321)\n"
			  "</SCTP::MissingMandatoryParameterErrorCause>\n" },
			{ "stale cookie",
			  Item(3, U32(1000)),
			  Built<StaleCookieErrorCause>([](auto* c) { c->SetMeasureOfStaleness(1000); }),
			  "STALE-COOKIE (3) staleness:1000",
			  "<SCTP::StaleCookieErrorCause>\n"
			  "  code: 3 (STALE-COOKIE) (unknown: no)\n"
			  "  length field: 8 (padding: 0, buffer length: 8)\n"
			  "  measure of staleness: 1000\n"
			  "</SCTP::StaleCookieErrorCause>\n" },
			{ "out of resource",
			  Item(4, {}),
			  Built<OutOfResourceErrorCause>(),
			  "OUT-OF-RESOURCE (4)",
			  "<SCTP::OutOfResourceErrorCause>\n"
			  "  code: 4 (OUT-OF-RESOURCE) (unknown: no)\n"
			  "  length field: 4 (padding: 0, buffer length: 4)\n"
			  "</SCTP::OutOfResourceErrorCause>\n" },
			{ "unresolvable address",
			  Item(5, Opaque),
			  Built<UnresolvableAddressErrorCause>([](auto* c)
			                                       { c->SetUnresolvableAddress(Opaque.data(), 5); }),
			  "UNRESOLVABLE-ADDRESS (5)",
			  "<SCTP::UnresolvableAddressErrorCause>\n"
			  "  code: 5 (UNRESOLVABLE-ADDRESS) (unknown: no)\n"
			  "  length field: 9 (padding: 3, buffer length: 12)\n"
			  "  unresolvable address length: 5 (has unresolvable address: yes)\n"
			  "</SCTP::UnresolvableAddressErrorCause>\n" },
			{ "unrecognized chunk type",
			  Item(6, Opaque),
			  Built<UnrecognizedChunkTypeErrorCause>([](auto* c)
			                                         { c->SetUnrecognizedChunk(Opaque.data(), 5); }),
			  "UNRECOGNIZED-CHUNK-TYPE (6)",
			  "<SCTP::UnrecognizedChunkTypeErrorCause>\n"
			  "  code: 6 (UNRECOGNIZED-CHUNK-TYPE) (unknown: no)\n"
			  "  length field: 9 (padding: 3, buffer length: 12)\n"
			  "  unrecognized chunk length: 5 (has unrecognized chunk: yes)\n"
			  "</SCTP::UnrecognizedChunkTypeErrorCause>\n" },
			{ "invalid mandatory parameter",
			  Item(7, {}),
			  Built<InvalidMandatoryParameterErrorCause>(),
			  "INVALID-MANDATORY-PARAMETER (7)",
			  "<SCTP::InvalidMandatoryParameterErrorCause>\n"
			  "  code: 7 (INVALID-MANDATORY-PARAMETER) (unknown: no)\n"
			  "  length field: 4 (padding: 0, buffer length: 4)\n"
			  "</SCTP::InvalidMandatoryParameterErrorCause>\n" },
			{ "unrecognized parameters",
			  Item(8, Opaque),
			  Built<UnrecognizedParametersErrorCause>(
			    [](auto* c) { c->SetUnrecognizedParameters(Opaque.data(), 5); }),
			  "UNRECOGNIZED-PARAMETERS (8)",
			  "<SCTP::UnrecognizedParametersErrorCause>\n"
			  "  code: 8 (UNRECOGNIZED-PARAMETERS) (unknown: no)\n"
			  "  length field: 9 (padding: 3, buffer length: 12)\n"
			  "  unrecognized parameters length: 5 (has unrecognized parameters: yes)\n"
			  "</SCTP::UnrecognizedParametersErrorCause>\n" },
			{ "no user data",
			  Item(9, U32(42)),
			  Built<NoUserDataErrorCause>([](auto* c) { c->SetTsn(42); }),
			  "NO-USER-DATA (9) tsn:\"42\"",
			  "<SCTP::NoUserDataErrorCause>\n"
			  "  code: 9 (NO-USER-DATA) (unknown: no)\n"
			  "  length field: 8 (padding: 0, buffer length: 8)\n"
			  "  tsn: 42\n"
			  "</SCTP::NoUserDataErrorCause>\n" },
			{ "cookie received while shutting down",
			  Item(10, {}),
			  Built<CookieReceivedWhileShuttingDownErrorCause>(),
			  "COOKIE-RECEIVED-WHILE-SHUTTING-DOWN (10)",
			  "<SCTP::CookieReceivedWhileShuttingDownErrorCause>\n"
			  "  code: 10 (COOKIE-RECEIVED-WHILE-SHUTTING-DOWN) (unknown: no)\n"
			  "  length field: 4 (padding: 0, buffer length: 4)\n"
			  "</SCTP::CookieReceivedWhileShuttingDownErrorCause>\n" },
			{ "restart with new addresses",
			  Item(11, Opaque),
			  Built<RestartOfAnAssociationWithNewAddressesErrorCause>(
			    [](auto* c) { c->SetNewAddressTlvs(Opaque.data(), 5); }),
			  "RESTART-OF-AN-ASSOCIATION-WITH-NEW-ADDRESSES (11)",
			  "<SCTP::RestartOfAnAssociationWithNewAddressesErrorCause>\n"
			  "  code: 11 (RESTART-OF-AN-ASSOCIATION-WITH-NEW-ADDRESSES) (unknown: no)\n"
			  "  length field: 9 (padding: 3, buffer length: 12)\n"
			  "  new address tlvs length: 5 (has new address tlvs: yes)\n"
			  "</SCTP::RestartOfAnAssociationWithNewAddressesErrorCause>\n" },
			{ "user-initiated abort",
			  Item(12, Text("Close() called")),
			  Built<UserInitiatedAbortErrorCause>([](auto* c)
			                                      { c->SetUpperLayerAbortReason("Close() called"); }),
			  "USER-INITIATED-ABORT (12) reason::\"Close() called\"",
			  "<SCTP::UserInitiatedAbortErrorCause>\n"
			  "  code: 12 (USER-INITIATED-ABORT) (unknown: no)\n"
			  "  length field: 18 (padding: 2, buffer length: 20)\n"
			  "  has upper layer abort reason: yes\n"
			  "  upper layer abort reason: \"Close() called\"\n"
			  "</SCTP::UserInitiatedAbortErrorCause>\n" },
			{ "user-initiated abort without reason",
			  Item(12, {}),
			  Built<UserInitiatedAbortErrorCause>(),
			  "USER-INITIATED-ABORT (12)",
			  "<SCTP::UserInitiatedAbortErrorCause>\n"
			  "  code: 12 (USER-INITIATED-ABORT) (unknown: no)\n"
			  "  length field: 4 (padding: 0, buffer length: 4)\n"
			  "  has upper layer abort reason: no\n"
			  "</SCTP::UserInitiatedAbortErrorCause>\n" },
			{ "protocol violation",
			  Item(13, Text("broken")),
			  Built<ProtocolViolationErrorCause>([](auto* c) { c->SetAdditionalInformation("broken"); }),
			  "PROTOCOL-VIOLATION (13) info::\"broken\"",
			  "<SCTP::ProtocolViolationErrorCause>\n"
			  "  code: 13 (PROTOCOL-VIOLATION) (unknown: no)\n"
			  "  length field: 10 (padding: 2, buffer length: 12)\n"
			  "  additional information length: 6 (has additional information: yes)\n"
			  "</SCTP::ProtocolViolationErrorCause>\n" },
			{ "unknown code 999",
			  Item(999, Text("??")),
			  nullptr,
			  "UNKNOWN (999)",
			  "<SCTP::UnknownErrorCause>\n"
			  "  code: 999 (UNKNOWN) (unknown: yes)\n"
			  "  length field: 6 (padding: 2, buffer length: 8)\n"
			  "</SCTP::UnknownErrorCause>\n" },
		};
	}
} // namespace

TEST_F(SctpErrorCauseTest, ParseToStringAndDump)
{
	for (const auto& c : CauseCases())
	{
		std::unique_ptr<ErrorCause> cause;
		// The parse runs inside the closure so that its log output is collected; `cause` is
		// captured by reference to keep the result for the checks after it.
		const std::string warnings = Warnings([&]() { cause = ParseErrorCause(c.bytes); });

		// A null cause has to end the test here because the checks below dereference it; the
		// collected warnings tell why the parse failed.
		ASSERT_NE(cause, nullptr) << c.name << ": " << warnings;
		EXPECT_EQ(warnings, "") << c.name;
		EXPECT_EQ(cause->GetLength(), c.bytes.size()) << c.name;
		EXPECT_EQ(cause->ToString(), c.toString) << c.name;
		EXPECT_EQ(CaptureStdout([&]() { cause->Dump(); }), c.dump) << c.name;
	}
}

TEST_F(SctpErrorCauseTest, BuildGivesTheSameBytes)
{
	for (const auto& c : CauseCases())
	{
		// The unknown cause can only come from parsing, so its row has a null `build`.
		if (!c.build)
		{
			continue;
		}

		// Exactly as large as the finished item, so Factory() and the setter must manage without
		// spare room. The 0xA5 fill exposes each byte left unwritten, padding included: for a
		// 5-byte value the last 3 of the 12 bytes must be overwritten too.
		Bytes buffer(c.bytes.size(), 0xA5);
		std::unique_ptr<ErrorCause> cause(c.build(buffer.data(), buffer.size()));

		EXPECT_EQ(cause->GetLength(), c.bytes.size()) << c.name;
		EXPECT_EQ(buffer, c.bytes) << c.name;
		EXPECT_EQ(cause->ToString(), c.toString) << c.name;
	}
}

TEST_F(SctpErrorCauseTest, Rejects)
{
	struct Case
	{
		const char* name;
		Bytes bytes;
		// A fragment to look for in the log output, not the full text.
		const char* warning;
	};

	// For missing parameters, 8 + 2 x count must equal the length field, not the padded size. A
	// count of 4 asks for 16 while three types give 14; the padded item does have 16 bytes, so
	// comparing with that would let it pass. The odd-byte row has a length field of 11 where a
	// count of 1 asks for 10. In the wrapping row 2 x 0x80000004 is 0x100000008, which cut to 32
	// bits leaves 8, and 8 + 8 equals the real length field of 16; the sum therefore needs a wider
	// type.
	const std::vector<Case> cases = {
		// Even when the buffer holds all 12 bytes.
		{ "invalid stream identifier of length field 12",
		  Item(1, Bytes(8, 0)),
		  "InvalidStreamIdentifierErrorCause length field must be 8" },
		{ "stale cookie of length field 4",
		  Item(3, {}),
		  "StaleCookieErrorCause length field must be 8" },
		{ "no user data of length field 12",
		  Item(9, Bytes(8, 0)),
		  "NoUserDataErrorCause length field must be 8" },
		{ "out of resource of length field 8",
		  Item(4, U32(0)),
		  "OutOfResourceErrorCause length field must be 4" },
		{ "invalid mandatory parameter of length field 8",
		  Item(7, U32(0)),
		  "InvalidMandatoryParameterErrorCause length field must be 4" },
		{ "cookie received while shutting down of length field 8",
		  Item(10, U32(0)),
		  "CookieReceivedWhileShuttingDownErrorCause length field must be 4" },
		{ "missing mandatory parameter of length field 4",
		  Item(2, {}),
		  "MissingMandatoryParameterErrorCause length field must be equal or greater than 8" },
		{ "missing mandatory parameter counting 4 of 3 types",
		  Item(2, Concat({ U32(4), U16(7), U16(9), U16(5) })),
		  "wrong values in Number of Missing parameters field" },
		{ "missing mandatory parameter with an odd byte",
		  Item(2, Concat({ U32(1), U16(7), { 0 } })),
		  "wrong values in Number of Missing parameters field" },
		// Regression: 8 + 2 x 0x80000004 wraps to 16 in 32 bits, and the getters then read far
		// past the item.
		{ "missing mandatory parameter whose count wraps 32 bits",
		  Item(2, Concat({ U32(0x80000004u), U16(1), U16(5), U16(6), U16(7) })),
		  "wrong values in Number of Missing parameters field" },
	};

	for (const auto& c : cases)
	{
		std::unique_ptr<ErrorCause> cause;
		const std::string warnings = Warnings([&]() { cause = ParseErrorCause(c.bytes); });

		// Both checks are needed: a null result alone could come from some other rejection, and
		// the warning shows that the intended rule was the one that fired.
		EXPECT_EQ(cause, nullptr) << c.name;
		EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.name << ": " << warnings;
	}
}

TEST_F(SctpErrorCauseTest, FactoryAndSetters)
{
	uint8_t buffer[16];

	std::memset(buffer, 0xA5, sizeof(buffer));

	// This cause needs 4 bytes of header and 4 of value, so a buffer of 7 is one short.
	EXPECT_THROW(StaleCookieErrorCause::Factory(buffer, 7), QuorvenalTypeError);

	std::unique_ptr<StaleCookieErrorCause> stale(StaleCookieErrorCause::Factory(buffer, 8));

	// The buffer held 0xA5 before, so a zero here means Factory() cleared the value field.
	EXPECT_EQ(stale->GetMeasureOfStaleness(), 0u);

	// Built over the same memory as `stale`, whose bytes it overwrites; `stale` is not read again
	// after this point.
	std::unique_ptr<ProtocolViolationErrorCause> violation(
	  ProtocolViolationErrorCause::Factory(buffer, sizeof(buffer)));

	EXPECT_EQ(violation->GetLength(), 4u);
	EXPECT_FALSE(violation->HasAdditionalInformation());
	EXPECT_EQ(violation->ToString(), "PROTOCOL-VIOLATION (13)");

	// Grows the cause in place from 4 bytes to 12, within the 16 that Factory() was told about.
	violation->SetAdditionalInformation("abcdef");

	EXPECT_EQ(violation->GetLengthField(), 10u);
	EXPECT_EQ(violation->GetLength(), 12u);
	// 4 + 6 = 10 bytes are in use, so offsets 10 and 11 are padding. They still held 0xA5 from the
	// memset, and zero proves that the setter writes the padding itself.
	EXPECT_EQ(buffer[10], 0u);
	EXPECT_EQ(buffer[11], 0u);

	// Too long for the buffer: the cause stays as it was.
	EXPECT_THROW(violation->SetAdditionalInformation("0123456789abcdef"), QuorvenalTypeError);
	// The refused text has 16 characters and would need 20 bytes, over the 16 available. The old
	// text must survive, so the size has to be checked before anything is written.
	EXPECT_EQ(violation->GetAdditionalInformation(), "abcdef");
	EXPECT_EQ(violation->GetLength(), 12u);
}

TEST_F(SctpErrorCauseTest, CloneAndSerializeNeedTheWholeItem)
{
	const Bytes bytes = Item(13, Text("broken"));
	const auto cause  = ParseErrorCause(bytes);

	ASSERT_NE(cause, nullptr);

	// 11 bytes would hold the 10 that the length field counts, but not the 2 of padding; copying
	// needs the padded size of 12.
	Bytes shortBuffer(bytes.size() - 1u);

	EXPECT_THROW(cause->Clone(shortBuffer.data(), shortBuffer.size()), QuorvenalTypeError);
	EXPECT_THROW(cause->Serialize(shortBuffer.data(), shortBuffer.size()), QuorvenalTypeError);
	// Parsing does not copy: the cause reads `bytes` in place, so `bytes` must outlive it. A
	// Serialize() that throws must leave the cause on this buffer instead of moving it to the
	// short one.
	EXPECT_EQ(cause->GetBuffer(), bytes.data());
	EXPECT_EQ(cause->GetLength(), 12u);

	Bytes exact(bytes.size());
	// The clone's bytes are written to `exact`, while the object itself is new and owned by the
	// caller.
	std::unique_ptr<ErrorCause> clone(cause->Clone(exact.data(), exact.size()));

	EXPECT_EQ(exact, bytes);
	EXPECT_EQ(clone->ToString(), cause->ToString());
	// Clone() is called through the base type, yet must return the same concrete class, or the
	// getters of that class would be lost on the copy.
	EXPECT_NE(dynamic_cast<ProtocolViolationErrorCause*>(clone.get()), nullptr);
}
