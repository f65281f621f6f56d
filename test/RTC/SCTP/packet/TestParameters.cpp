/*
 * Checks the parameter classes against one shared table that pairs wire bytes with an optional
 * builder and the expected dump. The table is walked twice: once parsing the bytes, once building
 * them through Factory() and setters, so both directions must agree on the same bytes and text.
 * Separate tests cover malformed input, values that grow and shrink, lists, unknown types and the
 * least buffer a Factory() accepts. Parameters are views over buffers held by the tests, which
 * therefore have to outlive them.
 */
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
#include "core/QuorvenalError.hpp"
#include "test/RTC/SCTP/SctpTestHelpers.hpp"
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace SctpTest;
using namespace RTC::SCTP;

namespace
{
	class SctpParameterTest : public SctpLogTest
	{
	};

	// One row of the shared table. The bytes include the padding, so their count equals what
	// GetLength() must return, while the length field inside them excludes it.
	struct ParameterCase
	{
		const char* name;
		Bytes bytes;
		// Builds the same bytes with Factory() and the setters; null for parse-only classes.
		std::function<Parameter*(uint8_t* buffer, size_t bufferLength)> build;
		// Full expected output of Dump() at the default indentation, compared literally, so spaces
		// and line ends matter.
		std::string dump;
	};

	// Lets string literals be passed to setters that take bytes. The terminating null is not part
	// of the value, so callers give the length themselves.
	const uint8_t* Chars(const char* text)
	{
		return reinterpret_cast<const uint8_t*>(text);
	}

	// Its run of zero groups makes the dump show the shortened form, 2001:db8::1. Being at
	// namespace scope, it can be used in the builder below without a capture.
	const Bytes Ipv6{ 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };

	// Returns a fresh table on each call. Rows without a builder hold values that only arrive by
	// parsing: an unknown result of 99 keeps its number in the dump, whereas an unknown error
	// detection method of 7 is reported as 0 (NONE).
	std::vector<ParameterCase> ParameterCases()
	{
		return {
			{ "heartbeat information",
			  Item(1, Text("ab")),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    // The builders return the raw pointer from Factory(), and the test that calls them
			    // takes ownership.
			    auto* p = HeartbeatInfoParameter::Factory(b, l);

			    // 4 header bytes plus 2 give a length field of 6, and 2 bytes of padding bring the
			    // total to 8.
			    p->SetInfo(Chars("ab"), 2);

			    return p;
			  },
			  "<SCTP::HeartbeatInfoParameter>\n"
			  "  type: 1 (HEARTBEAT-INFO) (unknown: no)\n"
			  "  length field: 6 (padding: 2, buffer length: 8)\n"
			  "  info length: 2 (has info: yes)\n"
			  "</SCTP::HeartbeatInfoParameter>\n" },
			{ "IPv4 address",
			  Item(5, { 192, 168, 0, 3 }),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p = IPv4AddressParameter::Factory(b, l);
			    const uint8_t ip[4]{ 192, 168, 0, 3 };

			    // Takes four bytes in wire order, the first being the 192 of the dotted form.
			    p->SetIPv4Address(ip);

			    return p;
			  },
			  "<SCTP::IPv4AddressParameter>\n"
			  "  type: 5 (IPV4-ADDRESS) (unknown: no)\n"
			  "  length field: 8 (padding: 0, buffer length: 8)\n"
			  "  ipv4 address: 192.168.0.3\n"
			  "</SCTP::IPv4AddressParameter>\n" },
			{ "IPv6 address",
			  Item(6, Ipv6),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p = IPv6AddressParameter::Factory(b, l);

			    // Only a pointer is passed, so the source must hold 16 bytes.
			    p->SetIPv6Address(Ipv6.data());

			    return p;
			  },
			  "<SCTP::IPv6AddressParameter>\n"
			  "  type: 6 (IPV6-ADDRESS) (unknown: no)\n"
			  "  length field: 20 (padding: 0, buffer length: 20)\n"
			  "  ipv6 address: 2001:db8::1\n"
			  "</SCTP::IPv6AddressParameter>\n" },
			{ "state cookie",
			  Item(7, Text("cookie!")),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p = StateCookieParameter::Factory(b, l);

			    // 4 + 7 = 11 needs a single padding byte to reach 12.
			    p->SetCookie(Chars("cookie!"), 7);

			    return p;
			  },
			  "<SCTP::StateCookieParameter>\n"
			  "  type: 7 (STATE-COOKIE) (unknown: no)\n"
			  "  length field: 11 (padding: 1, buffer length: 12)\n"
			  "  cookie length: 7 (has cookie: yes)\n"
			  "</SCTP::StateCookieParameter>\n" },
			{ "unrecognized parameter",
			  Item(8, Item(0xC123, Text("x"))),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p            = UnrecognizedParameterParameter::Factory(b, l);
			    // The quoted parameter is complete in itself: 4 header bytes, the 'x' and 3 of
			    // padding. Those 8 bytes are the value of the outer one, so its length field is 4
			    // + 8 = 12 and it needs no padding. The vector dies when the builder returns,
			    // which is fine because the value is written into the buffer.
			    const Bytes quoted = Item(0xC123, Text("x"));

			    p->SetUnrecognizedParameter(quoted.data(), static_cast<uint16_t>(quoted.size()));

			    return p;
			  },
			  "<SCTP::UnrecognizedParameterParameter>\n"
			  "  type: 8 (UNRECOGNIZED-PARAMETER) (unknown: no)\n"
			  "  length field: 12 (padding: 0, buffer length: 12)\n"
			  "  unrecognized parameter length: 8 (has unrecognized parameter: yes)\n"
			  "</SCTP::UnrecognizedParameterParameter>\n" },
			{ "cookie preservative",
			  Item(9, U32(5000)),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p = CookiePreservativeParameter::Factory(b, l);

			    // The increment is a 32-bit field, so the parameter has a fixed length of 8.
			    p->SetLifeSpanIncrement(5000);

			    return p;
			  },
			  "<SCTP::CookiePreservativeParameter>\n"
			  "  type: 9 (COOKIE-PRESERVATIVE) (unknown: no)\n"
			  "  length field: 8 (padding: 0, buffer length: 8)\n"
			  "  suggested cookie life-span increment: 5000\n"
			  "</SCTP::CookiePreservativeParameter>\n" },
			{ "supported address types",
			  Item(12, Concat({ U16(5), U16(6), U16(11) })),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p = SupportedAddressTypesParameter::Factory(b, l);

			    // Each call appends 2 bytes in call order, taking the length field from 4 to 6, 8
			    // and 10. The padded size goes 4, 8, 8, 12, so the last call fits the 12-byte
			    // buffer exactly.
			    p->AddAddressType(5);
			    p->AddAddressType(6);
			    p->AddAddressType(11);

			    return p;
			  },
			  "<SCTP::SupportedAddressTypesParameter>\n"
			  "  type: 12 (SUPPORTED-ADDRESS-TYPES) (unknown: no)\n"
			  "  length field: 10 (padding: 2, buffer length: 12)\n"
			  "  number of address types: 3\n"
			  "  - idx: 0, address type: 5\n"
			  "  - idx: 1, address type: 6\n"
			  "  - idx: 2, address type: 11\n"
			  "</SCTP::SupportedAddressTypesParameter>\n" },
			{ "outgoing SSN reset request",
			  Item(13, Concat({ U32(1), U32(2), U32(3), U16(10), U16(11), U16(12) })),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p = OutgoingSsnResetRequestParameter::Factory(b, l);

			    // The three numbers fill the fixed part, 4 + 3 * 4 = 16 bytes, and have different
			    // values so that swapped offsets would show up.
			    p->SetReconfigurationRequestSequenceNumber(1);
			    p->SetReconfigurationResponseSequenceNumber(2);
			    p->SetSenderLastAssignedTsn(3);
			    // Identifiers follow the fixed part, 2 bytes each: 16 + 6 = 22, padded to 24.
			    p->AddStreamId(10);
			    p->AddStreamId(11);
			    p->AddStreamId(12);

			    return p;
			  },
			  "<SCTP::OutgoingSsnResetRequestParameter>\n"
			  "  type: 13 (OUTGOING-SSN-RESET-REQUEST) (unknown: no)\n"
			  "  length field: 22 (padding: 2, buffer length: 24)\n"
			  "  re-configuration request sequence number: 1\n"
			  "  re-configuration response sequence number: 2\n"
			  "  sender last assigned tsn: 3\n"
			  "  stream ids:\n"
			  "  - stream id: 10\n"
			  "  - stream id: 11\n"
			  "  - stream id: 12\n"
			  "</SCTP::OutgoingSsnResetRequestParameter>\n" },
			{ "incoming SSN reset request",
			  Item(14, Concat({ U32(4), U16(9) })),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p = IncomingSsnResetRequestParameter::Factory(b, l);

			    p->SetReconfigurationRequestSequenceNumber(4);
			    // The fixed part is 8 bytes here, so one identifier gives 10, padded to 12.
			    p->AddStreamId(9);

			    return p;
			  },
			  "<SCTP::IncomingSsnResetRequestParameter>\n"
			  "  type: 14 (INCOMING-SSN-RESET-REQUEST) (unknown: no)\n"
			  "  length field: 10 (padding: 2, buffer length: 12)\n"
			  "  re-configuration request sequence number: 4\n"
			  "  stream ids:\n"
			  "  - stream id: 9\n"
			  "</SCTP::IncomingSsnResetRequestParameter>\n" },
			{ "SSN/TSN reset request",
			  Item(15, U32(5)),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p = SsnTsnResetRequestParameter::Factory(b, l);

			    // This number is the whole value: 4 + 4 = 8.
			    p->SetReconfigurationRequestSequenceNumber(5);

			    return p;
			  },
			  "<SCTP::SsnTsnResetRequestParameter>\n"
			  "  type: 15 (SSN-TSN-RESET-REQUEST) (unknown: no)\n"
			  "  length field: 8 (padding: 0, buffer length: 8)\n"
			  "  re-configuration request sequence number: 5\n"
			  "</SCTP::SsnTsnResetRequestParameter>\n" },
			{ "reconfiguration response with next TSNs",
			  Item(16, Concat({ U32(6), U32(1), U32(100), U32(200) })),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p = ReconfigurationResponseParameter::Factory(b, l);

			    p->SetReconfigurationResponseSequenceNumber(6);
			    p->SetResult(ReconfigurationResponseParameter::Result::SUCCESS_PERFORMED);
			    // The two TSNs are optional and come as a pair. Factory() starts with a length of
			    // 12, and this call extends it by 8 to 20.
			    p->SetNextTsns(100, 200);

			    return p;
			  },
			  "<SCTP::ReconfigurationResponseParameter>\n"
			  "  type: 16 (RECONFIGURATION-RESPONSE) (unknown: no)\n"
			  "  length field: 20 (padding: 0, buffer length: 20)\n"
			  "  re-configuration response sequence number: 6\n"
			  "  result: 1 (SUCCESS_PERFORMED)\n"
			  "  has next tsns: yes\n"
			  "  sender next tsn: 100\n"
			  "  receiver next tsn: 200\n"
			  "</SCTP::ReconfigurationResponseParameter>\n" },
			{ "reconfiguration response with an unknown result",
			  Item(16, Concat({ U32(7), U32(99) })),
			  nullptr,
			  "<SCTP::ReconfigurationResponseParameter>\n"
			  "  type: 16 (RECONFIGURATION-RESPONSE) (unknown: no)\n"
			  "  length field: 12 (padding: 0, buffer length: 12)\n"
			  "  re-configuration response sequence number: 7\n"
			  "  result: 99 (UNKNOWN)\n"
			  "  has next tsns: no\n"
			  "</SCTP::ReconfigurationResponseParameter>\n" },
			{ "add outgoing streams",
			  Item(17, Concat({ U32(8), U16(3), U16(0) })),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p = AddOutgoingStreamsRequestParameter::Factory(b, l);

			    p->SetReconfigurationRequestSequenceNumber(8);
			    // The count takes 2 bytes and is followed by 2 more that no setter here touches.
			    // They must be zero although the buffer was full of filler, so Factory() has to
			    // clear them.
			    p->SetNumberOfNewStreams(3);

			    return p;
			  },
			  "<SCTP::AddOutgoingStreamsRequestParameter>\n"
			  "  type: 17 (ADD-OUTGOING-STREAMS-REQUEST) (unknown: no)\n"
			  "  length field: 12 (padding: 0, buffer length: 12)\n"
			  "  re-configuration request sequence number: 8\n"
			  "  number of new streams: 3\n"
			  "</SCTP::AddOutgoingStreamsRequestParameter>\n" },
			{ "add incoming streams",
			  Item(18, Concat({ U32(9), U16(4), U16(0) })),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p = AddIncomingStreamsRequestParameter::Factory(b, l);

			    p->SetReconfigurationRequestSequenceNumber(9);
			    // The layout matches the outgoing request; the type, 18 instead of 17, tells the
			    // two apart.
			    p->SetNumberOfNewStreams(4);

			    return p;
			  },
			  "<SCTP::AddIncomingStreamsRequestParameter>\n"
			  "  type: 18 (ADD-INCOMING-STREAMS-REQUEST) (unknown: no)\n"
			  "  length field: 12 (padding: 0, buffer length: 12)\n"
			  "  re-configuration request sequence number: 9\n"
			  "  number of new streams: 4\n"
			  "</SCTP::AddIncomingStreamsRequestParameter>\n" },
			{ "zero checksum acceptable",
			  Item(0x8001, U32(1)),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p = ZeroChecksumAcceptableParameter::Factory(b, l);

			    // Written as the 32-bit value 1. The type 0x8001 appears in the dump as decimal
			    // 32769.
			    p->SetAlternateErrorDetectionMethod(
			      ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::SCTP_OVER_DTLS);

			    return p;
			  },
			  "<SCTP::ZeroChecksumAcceptableParameter>\n"
			  "  type: 32769 (ZERO-CHECKSUM-ACCEPTABLE) (unknown: no)\n"
			  "  length field: 8 (padding: 0, buffer length: 8)\n"
			  "  alternate error detection method: 1 (SCTP_OVER_DTLS)\n"
			  "</SCTP::ZeroChecksumAcceptableParameter>\n" },
			{ "zero checksum acceptable with an unknown method",
			  Item(0x8001, U32(7)),
			  nullptr,
			  "<SCTP::ZeroChecksumAcceptableParameter>\n"
			  "  type: 32769 (ZERO-CHECKSUM-ACCEPTABLE) (unknown: no)\n"
			  "  length field: 8 (padding: 0, buffer length: 8)\n"
			  "  alternate error detection method: 0 (NONE)\n"
			  "</SCTP::ZeroChecksumAcceptableParameter>\n" },
			{ "supported extensions",
			  Item(0x8008, { 130, 192, 0x77 }),
			  [](uint8_t* b, size_t l) -> Parameter*
			  {
			    auto* p = SupportedExtensionsParameter::Factory(b, l);

			    // Chunk types take one byte each: 4 + 3 = 7, padded to 8.
			    p->AddChunkType(130);
			    p->AddChunkType(192);
			    // A chunk type with no known name may be listed too; the dump prints 119 with
			    // UNKNOWN.
			    p->AddChunkType(0x77);

			    return p;
			  },
			  "<SCTP::SupportedExtensionsParameter>\n"
			  "  type: 32776 (SUPPORTED-EXTENSIONS) (unknown: no)\n"
			  "  length field: 7 (padding: 1, buffer length: 8)\n"
			  "  number of chunk types: 3\n"
			  "  - idx: 0, chunk type: 130 (RE-CONFIG)\n"
			  "  - idx: 1, chunk type: 192 (FORWARD-TSN)\n"
			  "  - idx: 2, chunk type: 119 (UNKNOWN)\n"
			  "</SCTP::SupportedExtensionsParameter>\n" },
			{ "forward-TSN supported",
			  Item(0xC000, {}),
			  [](uint8_t* b, size_t l) -> Parameter*
			  { return ForwardTsnSupportedParameter::Factory(b, l); },
			  "<SCTP::ForwardTsnSupportedParameter>\n"
			  "  type: 49152 (FORWARD-TSN-SUPPORTED) (unknown: no)\n"
			  "  length field: 4 (padding: 0, buffer length: 4)\n"
			  "</SCTP::ForwardTsnSupportedParameter>\n" },
			{ "unknown type 49159",
			  Item(49159, Text("ab")),
			  nullptr,
			  "<SCTP::UnknownParameter>\n"
			  "  type: 49159 (UNKNOWN) (unknown: yes)\n"
			  "  length field: 6 (padding: 2, buffer length: 8)\n"
			  "</SCTP::UnknownParameter>\n" },
		};
	}
} // namespace

TEST_F(SctpParameterTest, ParseAndDump)
{
	for (const auto& c : ParameterCases())
	{
		std::unique_ptr<Parameter> parameter;
		// The warnings are captured around the parse alone, so the dump cannot add to them.
		const std::string warnings = Warnings([&]() { parameter = ParseParameter(c.bytes); });

		// Fatal, unlike the checks below it, because they dereference the pointer. A failure here
		// also skips the remaining rows.
		ASSERT_NE(parameter, nullptr) << c.name << ": " << warnings;
		EXPECT_EQ(warnings, "") << c.name;
		// The length must cover the padding and not just the announced bytes.
		EXPECT_EQ(parameter->GetLength(), c.bytes.size()) << c.name;
		EXPECT_EQ(CaptureStdout([&]() { parameter->Dump(); }), c.dump) << c.name;
	}
}

TEST_F(SctpParameterTest, BuildGivesTheSameBytesAndDump)
{
	for (const auto& c : ParameterCases())
	{
		// An empty std::function converts to false, and calling one would throw.
		if (!c.build)
		{
			continue;
		}

		// The buffer has exactly the final size, so a builder that needs a byte more fails. The
		// filler exposes header, reserved or padding bytes that were left unwritten.
		Bytes buffer(c.bytes.size(), 0xA5);
		// The parameter writes into the vector, which is declared first and so is destroyed after
		// it.
		std::unique_ptr<Parameter> parameter(c.build(buffer.data(), buffer.size()));

		EXPECT_EQ(parameter->GetLength(), c.bytes.size()) << c.name;
		// Compares the whole buffer, padding included.
		EXPECT_EQ(buffer, c.bytes) << c.name;
		// The same text as after parsing, so a built parameter and a parsed one cannot be told
		// apart by their dump.
		EXPECT_EQ(CaptureStdout([&]() { parameter->Dump(); }), c.dump) << c.name;
	}
}

TEST_F(SctpParameterTest, Rejects)
{
	// Input that must give no parameter, together with a part of the warning that explains why.
	struct Case
	{
		const char* name;
		Bytes bytes;
		const char* warning;
	};

	// Most rows carry a valid header and a value of the wrong size for their type. A length of 16
	// for the reconfiguration response would hold one TSN without the other, so it falls between
	// the permitted 12 and 20. Three value bytes cannot form whole 2-byte address types. The last
	// two rows fail on the header itself, before the type matters.
	const std::vector<Case> cases = {
		{ "IPv4 address of length field 12",
		  Item(5, Bytes(8, 0)),
		  "IPv4AddressParameter length field must be 8" },
		{ "IPv6 address of length field 8",
		  Item(6, Bytes(4, 0)),
		  "IPv6AddressParameter length field must be 20" },
		{ "cookie preservative of length field 4",
		  Item(9, {}),
		  "CookiePreservativeParameter length field must be 8" },
		{ "supported address types of length field 7",
		  Item(12, { 0, 5, 0 }),
		  "wrong length value (not even)" },
		{ "outgoing SSN reset request of length field 12",
		  Item(13, Bytes(8, 0)),
		  "OutgoingSsnResetRequestParameter length field must be equal or greater than 16" },
		{ "incoming SSN reset request of length field 4",
		  Item(14, {}),
		  "IncomingSsnResetRequestParameter length field must be equal or greater than 8" },
		{ "SSN/TSN reset request of length field 12",
		  Item(15, Bytes(8, 0)),
		  "SsnTsnResetRequestParameter length field must be 8" },
		{ "reconfiguration response of length field 16",
		  Item(16, Bytes(12, 0)),
		  "ReconfigurationResponseParameter length field must be 12 or 20" },
		{ "add outgoing streams of length field 16",
		  Item(17, Bytes(12, 0)),
		  "AddOutgoingStreamsRequestParameter length field must be 12" },
		{ "add incoming streams of length field 8",
		  Item(18, Bytes(4, 0)),
		  "AddIncomingStreamsRequestParameter length field must be 12" },
		{ "zero checksum acceptable of length field 12",
		  Item(0x8001, Bytes(8, 0)),
		  "ZeroChecksumAcceptableParameter length field must be 8" },
		{ "forward-TSN supported of length field 8",
		  Item(0xC000, Bytes(4, 0)),
		  "ForwardTsnSupportedParameter length field must be 4" },
		{ "length field 3", { 0, 1, 0, 3 }, "length field must have value greater or equal than 4" },
		{ "three bytes", { 0, 1, 0 }, "no space for header" },
	};

	for (const auto& c : cases)
	{
		std::unique_ptr<Parameter> parameter;
		const std::string warnings = Warnings([&]() { parameter = ParseParameter(c.bytes); });

		EXPECT_EQ(parameter, nullptr) << c.name;
		// The warning is checked as well as the null result, so that a row cannot pass by being
		// rejected for another reason.
		EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.name << ": " << warnings;
	}
}

TEST_F(SctpParameterTest, VariableParts)
{
	// Heartbeat information of 2 and 7 bytes.
	uint8_t buffer[32];
	std::unique_ptr<HeartbeatInfoParameter> info(
	  HeartbeatInfoParameter::Factory(buffer, sizeof(buffer)));

	// A new parameter is a bare 4-byte header, and without a value the getter gives null rather
	// than a pointer past the header.
	EXPECT_FALSE(info->HasInfo());
	EXPECT_EQ(info->GetInfo(), nullptr);

	info->SetInfo(Chars("ab"), 2);

	EXPECT_EQ(info->GetLengthField(), 6u);
	EXPECT_EQ(info->GetLength(), 8u);

	// Replaces the earlier value instead of appending to it: 4 + 7 = 11, padded to 12.
	info->SetInfo(Chars("abcdefg"), 7);

	EXPECT_EQ(info->GetLengthField(), 11u);
	EXPECT_EQ(info->GetLength(), 12u);
	EXPECT_EQ(
	  std::string(reinterpret_cast<const char*>(info->GetInfo()), info->GetInfoLength()), "abcdefg");
	// A null pointer is refused when the length says there are bytes to copy.
	EXPECT_THROW(info->SetInfo(nullptr, 3), QuorvenalTypeError);

	// Too long for the buffer: nothing changes.
	EXPECT_THROW(info->SetInfo(Chars("0123456789012345678901234567890"), 29), QuorvenalTypeError);
	// The refused call needed 4 + 29 = 33 bytes, one over the buffer's 32 even before padding. The
	// 7-byte value must still be in force.
	EXPECT_EQ(info->GetLengthField(), 11u);
	EXPECT_EQ(info->GetLength(), 12u);

	// Shrinking zeroes the new padding.
	info->SetInfo(Chars("z"), 1);

	// Positions 5 to 7 held 'b', 'c' and 'd' from the longer value; as padding of the new one they
	// must read zero.
	EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{ 0, 1, 0, 5, 'z', 0, 0, 0 }));

	// A reconfiguration response grows to take its next TSNs.
	std::unique_ptr<ReconfigurationResponseParameter> response(
	  ReconfigurationResponseParameter::Factory(buffer, sizeof(buffer)));

	// This parameter took over the buffer that info still points to, so info must not be used from
	// here on. Without TSNs in the value both getters give 0, which makes HasNextTsns() the way to
	// tell absence from a real zero.
	EXPECT_FALSE(response->HasNextTsns());
	EXPECT_EQ(response->GetSenderNextTsn(), 0u);
	EXPECT_EQ(response->GetReceiverNextTsn(), 0u);

	response->SetNextTsns(1, 2);
	// The second call overwrites the pair already there; the length stays 20 and does not grow to
	// 28.
	response->SetNextTsns(3, 4);

	EXPECT_EQ(response->GetLength(), 20u);
	EXPECT_EQ(response->GetSenderNextTsn(), 3u);
	EXPECT_EQ(response->GetReceiverNextTsn(), 4u);
	EXPECT_EQ(ReconfigurationResponseParameter::GetResultName(6), "IN_PROGRESS");
}

TEST_F(SctpParameterTest, ListsAndUnknownTypes)
{
	const Bytes extensionsBytes = Item(0x8008, { 130, 192 });
	// Declared after its bytes, since it goes on reading from them.
	const auto extensions       = ParseParameter(extensionsBytes);
	// ParseParameter() returns the base type, and the cast succeeds only if the class was chosen
	// from the type field.
	const auto* supported       = dynamic_cast<const SupportedExtensionsParameter*>(extensions.get());

	ASSERT_NE(supported, nullptr);
	EXPECT_TRUE(supported->IncludesChunkType(130));
	EXPECT_TRUE(supported->IncludesChunkType(192));
	EXPECT_FALSE(supported->IncludesChunkType(64));
	// Two types are present, so index 2 is past the end and gives 0.
	EXPECT_EQ(supported->GetChunkTypeAt(2), 0u);

	// Length field 21: the odd byte is no stream identifier.
	Bytes outgoingBytes = Item(13, Concat({ U32(1), U32(2), U32(3), U16(10), U16(11), { 0xFF } }));
	// Parsing accepts the odd length here, unlike for supported address types. The list takes
	// whole pairs only: 21 - 16 leaves 5 bytes, which make two identifiers and a remainder that is
	// ignored.
	const auto outgoing = ParseParameter(outgoingBytes);

	ASSERT_NE(outgoing, nullptr);
	EXPECT_EQ(outgoing->GetLengthField(), 21u);
	EXPECT_EQ(
	  dynamic_cast<const OutgoingSsnResetRequestParameter*>(outgoing.get())->GetStreamIds(),
	  (std::vector<uint16_t>{ 10, 11 }));

	const Bytes unknownBytes = Item(49159, {});
	const auto unknown       = ParseParameter(unknownBytes);

	ASSERT_NE(unknown, nullptr);
	EXPECT_TRUE(unknown->HasUnknownType());
	// The two highest bits of the type choose the action. 49159 is 0xC007, where both are set,
	// meaning that the parameter is skipped and reported.
	EXPECT_EQ(
	  unknown->GetActionForUnknownParameterType(),
	  Parameter::ActionForUnknownParameterType::SKIP_AND_REPORT);
	// The length field is 4, so even an unknown parameter has no value to offer.
	EXPECT_FALSE(dynamic_cast<const UnknownParameter*>(unknown.get())->HasUnknownValue());
	EXPECT_EQ(Parameter::GetParameterTypeName(49159), "UNKNOWN");

	// A class's Parse() takes only its own type.
	EXPECT_EQ(
	  std::unique_ptr<IPv6AddressParameter>(
	    IPv6AddressParameter::Parse(unknownBytes.data(), unknownBytes.size())),
	  nullptr);
	// UnknownParameter is the exception: it accepts these bytes although their type, 0x8008, has a
	// class of its own.
	EXPECT_NE(
	  std::unique_ptr<UnknownParameter>(
	    UnknownParameter::Parse(extensionsBytes.data(), extensionsBytes.size())),
	  nullptr);
}

TEST_F(SctpParameterTest, FactoryNeedsTheHeaderLength)
{
	uint8_t buffer[20];

	// An IPv6 address parameter has a fixed size of 4 + 16 = 20 bytes, so 19 is one short. The
	// next line does the same for a bare 4-byte header.
	EXPECT_THROW(IPv6AddressParameter::Factory(buffer, 19), QuorvenalTypeError);
	EXPECT_THROW(HeartbeatInfoParameter::Factory(buffer, 3), QuorvenalTypeError);

	std::unique_ptr<IPv6AddressParameter> ipv6(IPv6AddressParameter::Factory(buffer, 20));

	EXPECT_EQ(ipv6->GetLength(), 20u);
	// The length field already covers the address before any address has been set.
	EXPECT_EQ(ipv6->GetLengthField(), 20u);
}
