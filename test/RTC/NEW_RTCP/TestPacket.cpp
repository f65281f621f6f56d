// The common header of the in-place RTCP model, exercised through a BYE packet (the base class
// is abstract).
#include "RTC/NEW_RTCP/ByePacket.hpp"
#include "RTC/NEW_RTCP/Packet.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/RTCP/RtcpTestHelpers.hpp"
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace RtcpTest;
using RTC::NEW_RTCP::ByePacket;
using RTC::NEW_RTCP::Packet;
using PacketType = RTC::NEW_RTCP::Packet::PacketType;

namespace
{
	// Tests that look at the log derive from this fixture, which brings StartCapture() and
	// StopCapture(). They need a suite name of their own because GoogleTest does not allow TEST
	// and TEST_F to share one.
	class InplaceRtcpPacketTest : public LogCapture
	{
	};

	struct IsRtcpCase
	{
		const char* name;
		Bytes bytes;
		bool expected;
	};

	struct IsPacketCase
	{
		const char* name;
		Bytes bytes;
		bool expected;
		// Compared only when `expected` is true. A refused row still has to fill in this field and
		// packetLength, but those values are not checked.
		PacketType type;
		size_t packetLength;
		const char* warning; // nullptr: nothing logged
	};

	// The text of the QuorvenalTypeError that `action` throws, or "" when it throws none.
	template <typename F> std::string TypeErrorOf(F&& action)
	{
		try
		{
			// Only QuorvenalTypeError is turned into text. An exception of another type leaves
			// this helper and fails the test, and a call that throws nothing gives "", which
			// cannot equal a non-empty expected message.
			action();
		}
		catch (const QuorvenalTypeError& error)
		{
			return error.what();
		}

		return "";
	}
} // namespace

TEST(InplaceRtcpPacket, IsRtcpChecksVersionTypeAndWords)
{
	// The range ends 192 and 223 are accepted and their neighbours 191 and 224 refused. In the raw
	// rows the top two bits are the version: 0xA0 is version 2 plus the padding bit 0x20, 0x40 is
	// version 1 and 0xC0 is version 3. The last row is a 4-byte header plus 2 bytes, so its 6
	// bytes are no whole number of words.
	const std::vector<IsRtcpCase> cases = {
		{ "empty BYE", Header(0, 203, 0), true },
		{ "first RTCP type", Header(0, 192, 0), true },
		{ "last RTCP type", Header(0, 223, 0), true },
		{ "padding bit is not checked here", { 0xA0, 203, 0, 0 }, true },
		{ "three bytes", { 0x80, 203, 0 }, false },
		{ "type below the range (RTP payload type 63 with marker)", Header(0, 191, 0), false },
		{ "type above the range", Header(0, 224, 0), false },
		{ "version 1", { 0x40, 203, 0, 0 }, false },
		{ "version 3", { 0xC0, 203, 0, 0 }, false },
		{ "length not a whole number of words", Concat({ Header(0, 203, 1), { 0, 0 } }), false },
	};

	for (const auto& c : cases)
	{
		EXPECT_EQ(Packet::IsRtcp(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
	}
}

TEST_F(InplaceRtcpPacketTest, IsPacketOutputsTypeAndLengthOrSaysWhyNot)
{
	// The announced length is (field + 1) * 4. Field 2 announces 12 bytes while header and one
	// word give only 8, and field 1 announces 8 against a bare 4-byte header. In the compound row
	// the buffer has 16 bytes but the output must be 8, the length of the first packet alone.
	const std::vector<IsPacketCase> cases = {
		{ "empty BYE", Header(0, 203, 0), true, PacketType::BYE, 4u, nullptr },
		{ "SR with a body", Concat({ Header(0, 200, 1), Word(1) }), true, PacketType::SR, 8u, nullptr },
		{ "first of a compound",
		  Concat({ Header(1, 203, 1), Word(7), Header(0, 201, 1), Word(8) }),
		  true,
		  PacketType::BYE,
		  8u,
		  nullptr },
		{ "version 1 is not RTCP (silently)",
		  { 0x40, 203, 0, 0 },
		  false,
		  PacketType::BYE,
		  0u,
		  nullptr },
		{ "padding bit",
		  { 0xA0, 203, 0, 0 },
		  false,
		  PacketType::BYE,
		  0u,
		  "RTC::RTCP::Packet::RTC::NEW_RTCP::Packet::IsPacket() | RTCP packet with Padding bit set to "
		  "1 not supported" },
		{ "announced length past the buffer",
		  Concat({ Header(1, 203, 2), Word(7) }),
		  false,
		  PacketType::BYE,
		  0u,
		  "no space for announced packet length [packetType:BYE, packetLength:12, bufferLength:8]" },
		{ "unknown type past the buffer",
		  Header(0, 210, 1),
		  false,
		  PacketType::BYE,
		  0u,
		  "no space for announced packet length [packetType:UNKNOWN, packetLength:8, bufferLength:4]" },
	};

	for (const auto& c : cases)
	{
		// Both outputs are reset for each row, so a result left by an earlier row cannot satisfy
		// the checks.
		PacketType type{};
		size_t packetLength{ 0u };

		// The capture encloses only the call under test, so `warnings` holds what IsPacket()
		// logged for this row and nothing else.
		StartCapture();
		const bool ok = Packet::IsPacket(c.bytes.data(), c.bytes.size(), type, packetLength);
		const std::string warnings = StopCapture();

		EXPECT_EQ(ok, c.expected) << c.name;

		if (c.expected)
		{
			EXPECT_EQ(type, c.type) << c.name;
			EXPECT_EQ(packetLength, c.packetLength) << c.name;
		}

		if (c.warning)
		{
			EXPECT_TRUE(Contains(warnings, c.warning)) << c.name << ": " << warnings;
		}
		else
		{
			// The silent rows include a refused one: version 1 must return false without a log
			// line, unlike the padding and length refusals.
			EXPECT_EQ(warnings, "") << c.name;
		}
	}
}

TEST(InplaceRtcpPacket, TypeNames)
{
	// Besides the named types, the rows probe the values around them: 199 and 208 lie just outside
	// the run 200 to 207, 192 is a valid RTCP type without a name here, and 0 and 255 are the ends
	// of the byte.
	const std::vector<std::pair<uint8_t, std::string>> cases = {
		{ 195, "IF" },    { 200, "SR" },      { 201, "RR" },      { 202, "SDES" },
		{ 203, "BYE" },   { 204, "APP" },     { 205, "RTPFB" },   { 206, "PSFB" },
		{ 207, "XR" },    { 192, "UNKNOWN" }, { 199, "UNKNOWN" }, { 208, "UNKNOWN" },
		{ 0, "UNKNOWN" }, { 255, "UNKNOWN" },
	};

	for (const auto& [type, name] : cases)
	{
		// int{ type } makes a failure print the number; a uint8_t would be streamed as a
		// character.
		EXPECT_EQ(Packet::GetTypeName(static_cast<PacketType>(type)), name) << int{ type };
	}
}

TEST(InplaceRtcpPacket, HeaderFieldsReadAndWriteTheirBitsOnly)
{
	// The 0xEE filling has bits set in the positions of the padding flag and the count, so the
	// checks below pass only if Factory() really wrote the header.
	Bytes buffer(16u, 0xEE);
	std::unique_ptr<ByePacket> packet(ByePacket::Factory(buffer.data(), buffer.size()));

	EXPECT_EQ(packet->GetVersion(), 2u);
	EXPECT_FALSE(packet->HasPadding());
	EXPECT_FALSE(packet->HasUnknownType());
	EXPECT_EQ(packet->GetType(), PacketType::BYE);
	EXPECT_EQ(packet->GetCount(), 0u);

	// The count keeps version and padding bits; only 5 bits of it are kept.
	buffer[0] |= 0x20u;
	packet->SetCount(0x3Fu);
	// The first byte was 0x80 | 0x20 = 0xA0. Of 0x3F only the low five bits, 0x1F, are stored,
	// which gives 0xBF.
	EXPECT_EQ(buffer[0], 0xBFu);
	EXPECT_EQ(packet->GetCount(), 31u);
	EXPECT_TRUE(packet->HasPadding());
	packet->SetCount(5u);
	// 0xA0 | 5: the old count bits are cleared before the new ones are set, otherwise 31 would
	// remain.
	EXPECT_EQ(buffer[0], 0xA5u);

	// This rewrites the whole header: the count 5 and the padding bit set above are gone
	// afterwards, and 12 bytes become the field value 12 / 4 - 1 = 2.
	packet->InitializeHeader(PacketType::APP, 12u);
	EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), Header(0, 204, 2));
	EXPECT_EQ(packet->GetLengthField(), 2u);
	EXPECT_EQ(packet->GetLengthFromField(), 12u);
	// Only the header changes: the object's length is left to the caller.
	EXPECT_EQ(packet->GetLength(), 4u);
}

TEST(InplaceRtcpPacket, SetLengthFieldWritesWordsMinusOne)
{
	struct Case
	{
		size_t length;
		uint16_t field;
	};

	// The last row is the largest length that a 16-bit field can announce: 262144 / 4 - 1 = 65535.
	// The buffer has only 4 bytes throughout, since SetLengthField() writes the field without
	// comparing the length with the buffer.
	const std::vector<Case> cases = { { 4u, 0u }, { 8u, 1u }, { 44u, 10u }, { 262144u, 65535u } };
	Bytes buffer(4u);
	std::unique_ptr<ByePacket> packet(ByePacket::Factory(buffer.data(), buffer.size()));

	for (const auto& c : cases)
	{
		packet->SetLengthField(c.length);

		EXPECT_EQ(packet->GetLengthField(), c.field) << c.length;
		EXPECT_EQ(packet->GetLengthFromField(), c.length) << c.length;
	}

	// One word more would need the field value 65536, which wraps to 0 in 16 bits and would
	// announce a 4-byte packet.
	EXPECT_EQ(
	  TypeErrorOf([&] { packet->SetLengthField(262148u); }),
	  "length (262148 bytes) cannot be greater than 262144");
	// The refusal comes before the write, so the field still holds the value of the last row.
	EXPECT_EQ(packet->GetLengthField(), 65535u);
}

TEST(InplaceRtcpPacket, VariableLengthValueIsTheBody)
{
	Bytes buffer(16u, 0xEE);
	std::unique_ptr<ByePacket> packet(ByePacket::Factory(buffer.data(), buffer.size()));

	// With an empty body the two getters differ: GetVariableLengthValue() gives nullptr, while
	// GetVariableLengthValuePointer() gives the place behind the 4-byte header where a body would
	// start.
	EXPECT_FALSE(packet->HasVariableLengthValue());
	EXPECT_EQ(packet->GetVariableLengthValue(), nullptr);
	EXPECT_EQ(packet->GetVariableLengthValuePointer(), buffer.data() + 4);
	EXPECT_EQ(packet->GetVariableLengthValueLength(), 0u);

	const Bytes value = { 1, 2, 3, 4, 5, 6, 7, 8 };

	// Setting the value copies the bytes into the buffer and updates both the object's length, 4 +
	// 8 = 12, and the length field, 12 / 4 - 1 = 2.
	packet->SetVariableLengthValue(value.data(), value.size());
	EXPECT_TRUE(packet->HasVariableLengthValue());
	EXPECT_EQ(packet->GetVariableLengthValue(), buffer.data() + 4);
	EXPECT_EQ(packet->GetVariableLengthValueLength(), 8u);
	EXPECT_EQ(packet->GetLength(), 12u);
	EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12), Concat({ Header(0, 203, 2), value }));

	// Resizing keeps the bytes that stay in the body.
	packet->SetVariableLengthValueLength(4u);
	EXPECT_EQ(packet->GetLength(), 8u);
	EXPECT_EQ(
	  Bytes(buffer.begin(), buffer.begin() + 8), Concat({ Header(0, 203, 1), { 1, 2, 3, 4 } }));

	// The null value is refused before anything is resized, so the packet keeps its 8 bytes.
	EXPECT_EQ(
	  TypeErrorOf([&] { packet->SetVariableLengthValue(nullptr, 4u); }),
	  "value cannot be nullptr if valueLength is > 0");
	EXPECT_EQ(packet->GetLength(), 8u);

	// An empty body needs no value.
	packet->SetVariableLengthValue(nullptr, 0u);
	EXPECT_EQ(packet->GetLength(), 4u);
	EXPECT_EQ(packet->GetLengthField(), 0u);
}

TEST(InplaceRtcpPacket, FailedBodyResizeRestoresLengthAndField)
{
	struct Case
	{
		const char* name;
		size_t bufferLength;
		size_t valueLength;
		const char* error;
	};

	// Each row meets a different limit. 4 + 16 = 20 exceeds the 16-byte buffer. 4 + 262144 =
	// 262148 fits its buffer but not the length field. With a 64-bit size_t, 4 + (SIZE_MAX - 1)
	// would wrap to 2 and look small, so the sum has to stop at SIZE_MAX, the number in the
	// expected text.
	const std::vector<Case> cases = {
		{ "buffer too small",
		  16u,
		  16u,
		  "length (20 bytes) is larger than internal buffer maximum length (16 bytes)" },
		{ "field cannot hold it",
		  262160u,
		  262144u,
		  "length (262148 bytes) cannot be greater than 262144" },
		{ "value length that would wrap",
		  16u,
		  SIZE_MAX - 1u,
		  "length (18446744073709551615 bytes) cannot be greater than 262144" },
	};

	for (const auto& c : cases)
	{
		Bytes buffer(c.bufferLength, 0u);
		std::unique_ptr<ByePacket> packet(ByePacket::Factory(buffer.data(), buffer.size()));

		// Starting from a 12-byte packet lets the checks tell a restored length from the 4 bytes
		// of a fresh packet.
		packet->SetVariableLengthValueLength(8u);

		EXPECT_EQ(TypeErrorOf([&] { packet->SetVariableLengthValueLength(c.valueLength); }), c.error)
		  << c.name;
		EXPECT_EQ(packet->GetLength(), 12u) << c.name;
		EXPECT_EQ(packet->GetLengthField(), 2u) << c.name;
	}
}

TEST(InplaceRtcpPacket, CopyLengthAndRelocate)
{
	Bytes buffer1 = Concat({ Header(1, 203, 1), Word(9) });
	Bytes buffer2 = buffer1;
	// The buffers are declared before the packets that point into them, so they are destroyed
	// after them.
	std::unique_ptr<ByePacket> packet(ByePacket::Parse(buffer1.data(), buffer1.size()));
	std::unique_ptr<ByePacket> other(ByePacket::Factory(buffer2.data(), buffer2.size()));

	ASSERT_TRUE(packet);
	// Factory() wrote an empty header over the copy: give buffer2 the packet's bytes again.
	std::copy(buffer1.begin(), buffer1.end(), buffer2.begin());
	packet->CopyLengthInto(other.get());
	EXPECT_EQ(other->GetLength(), 8u);

	// The packet now refers to buffer2, which already holds the same bytes, so SSRC 9 must be
	// readable there and the length must stay 8.
	packet->RelocateBuffer(buffer2.data());
	EXPECT_EQ(packet->GetBuffer(), buffer2.data());
	EXPECT_EQ(packet->GetLength(), 8u);
	EXPECT_EQ(packet->GetSsrcs(), std::vector<uint32_t>{ 9u });
}

// A length that is not a whole number of words (or has no room for the header) has no length
// field: writing length / 4 - 1 for it would announce another length, or wrap to 65535.
TEST(InplaceRtcpPacket, LengthSettersRefuseLengthsThatAreNotWholeWords)
{
	struct Case
	{
		const char* name;
		std::function<void(ByePacket&)> action;
		const char* error;
	};

	// Body lengths are refused by their total with the header: 3 bytes make 7, and 6 make 10. The
	// row with 262143 stays below the maximum, so it reaches the whole-word check and not the size
	// limit. Without the check, 6 / 4 - 1 = 0 would announce 4 bytes.
	const std::vector<Case> cases = {
		{ "field for 0 bytes",
		  [](ByePacket& packet) { packet.SetLengthField(0u); },
		  "length (0 bytes) must be a multiple of 4 and at least 4" },
		{ "field for 2 bytes",
		  [](ByePacket& packet) { packet.SetLengthField(2u); },
		  "length (2 bytes) must be a multiple of 4 and at least 4" },
		{ "field for 6 bytes",
		  [](ByePacket& packet) { packet.SetLengthField(6u); },
		  "length (6 bytes) must be a multiple of 4 and at least 4" },
		{ "field for 262143 bytes",
		  [](ByePacket& packet) { packet.SetLengthField(262143u); },
		  "length (262143 bytes) must be a multiple of 4 and at least 4" },
		{ "header for 7 bytes",
		  [](ByePacket& packet) { packet.InitializeHeader(PacketType::BYE, 7u); },
		  "length (7 bytes) must be a multiple of 4 and at least 4" },
		{ "body of 3 bytes",
		  [](ByePacket& packet) { packet.SetVariableLengthValueLength(3u); },
		  "length (7 bytes) must be a multiple of 4 and at least 4" },
		{ "body of 1 byte",
		  [](ByePacket& packet) { packet.SetVariableLengthValueLength(1u); },
		  "length (5 bytes) must be a multiple of 4 and at least 4" },
		{ "value of 6 bytes",
		  [](ByePacket& packet)
		  {
		    const uint8_t value[6]  = { 1, 2, 3, 4, 5, 6 };

		    packet.SetVariableLengthValue(value, sizeof(value));
		  },
		  "length (10 bytes) must be a multiple of 4 and at least 4" },
	};

	for (const auto& c : cases)
	{
		Bytes buffer(32u, 0xEE);
		std::unique_ptr<ByePacket> packet(ByePacket::Factory(buffer.data(), buffer.size()));

		// A valid 8-byte packet is set up first, so there is a body and a non-zero length field
		// that a refused call could damage.
		packet->SetVariableLengthValueLength(4u);

		// The snapshot covers all 32 bytes, so it also shows a value copied into the body before
		// its length was refused.
		const Bytes before = buffer;

		EXPECT_EQ(TypeErrorOf([&] { c.action(*packet); }), c.error) << c.name;
		EXPECT_EQ(packet->GetLength(), 8u) << c.name;
		EXPECT_EQ(buffer, before) << c.name;
	}
}

// IsPacket() asks whether the announced packet fits the buffer, not whether the buffer is a
// whole number of words: a packet followed by a stray byte is there whole, and a buffer one byte
// short of the announced length is reported as such.
TEST_F(InplaceRtcpPacketTest, IsPacketNeedsOnlyTheAnnouncedLengthInTheBuffer)
{
	// Header, SSRC 7 and a reason of one length byte plus three characters make 4 + 4 + 4 = 12
	// bytes, as the field value 2 announces. The rows then add 1 or 3 bytes or drop one, leaving
	// 11. The SR row announces (6 + 1) * 4 = 28 bytes with 5 present.
	const Bytes bye = Concat({ Header(1, 203, 2), Word(7), { 3, 'b', 'y', 'e' } });
	const std::vector<IsPacketCase> cases = {
		{ "one byte after the packet", Concat({ bye, { 0 } }), true, PacketType::BYE, 12u, nullptr },
		{ "three bytes after the packet",
		  Concat({ bye, { 1, 2, 3 } }),
		  true,
		  PacketType::BYE,
		  12u,
		  nullptr },
		{ "one byte short",
		  Bytes(bye.begin(), bye.end() - 1),
		  false,
		  PacketType::BYE,
		  0u,
		  "no space for announced packet length [packetType:BYE, packetLength:12, bufferLength:11]" },
		{ "header only of a longer packet",
		  Concat({ Header(0, 200, 6), { 0 } }),
		  false,
		  PacketType::SR,
		  0u,
		  "no space for announced packet length [packetType:SR, packetLength:28, bufferLength:5]" },
	};

	for (const auto& c : cases)
	{
		PacketType type{};
		size_t packetLength{ 0u };

		StartCapture();
		const bool ok = Packet::IsPacket(c.bytes.data(), c.bytes.size(), type, packetLength);
		const std::string warnings = StopCapture();

		EXPECT_EQ(ok, c.expected) << c.name;

		if (c.expected)
		{
			EXPECT_EQ(type, c.type) << c.name;
			EXPECT_EQ(packetLength, c.packetLength) << c.name;
			// Surplus bytes must not be reported either: the packet is accepted without a log
			// line.
			EXPECT_EQ(warnings, "") << c.name;
		}
		else
		{
			// Each refused row of this table names a warning, so the pointer needs no null check
			// here.
			EXPECT_TRUE(Contains(warnings, c.warning)) << c.name << ": " << warnings;
		}
	}
}
