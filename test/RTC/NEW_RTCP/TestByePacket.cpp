/*
 * Checks a BYE packet that lives directly in a caller's buffer: building, editing, parsing,
 * copying and printing it. Expected packets are put together from Header(), Word() and literal
 * bytes and compared with the buffer itself, so a value that reads back right but lies wrong in
 * memory still fails. Buffers are mostly filled with Stale first, which shows bytes that were left
 * unwritten or written beyond the packet. Edits that can't be made have to throw and change
 * nothing, while bytes that can't be parsed give a null packet and a logged warning.
 */
#include "RTC/NEW_RTCP/ByePacket.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/RTCP/RtcpTestHelpers.hpp"
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace RtcpTest;
using RTC::NEW_RTCP::ByePacket;
using PacketType = RTC::NEW_RTCP::Packet::PacketType;

namespace
{
	// The parse tests need the log, because a refused packet comes back as null and only the
	// warning tells why.
	class InplaceByePacketTest : public LogCapture
	{
	 protected:
		// Parses `bytes` (the whole vector is the buffer) while capturing the warnings.
		std::unique_ptr<ByePacket> ParseCapturing(Bytes& bytes, std::string& warnings)
		{
			// The capture spans this one parse, so `warnings` holds nothing from earlier calls.
			// The packet points into `bytes`, which has to outlive it.
			StartCapture();
			std::unique_ptr<ByePacket> packet(ByePacket::Parse(bytes.data(), bytes.size()));
			warnings = StopCapture();

			return packet;
		}
	};

	// Not 0, so that zero padding written by the packet can be told from bytes it left alone.
	constexpr uint8_t Stale{ 0xEE };

	// Adds neither a length byte nor a terminating zero; the tests write the length byte in front
	// themselves.
	Bytes Text(std::string_view text)
	{
		return Bytes(text.begin(), text.end());
	}

	// The bytes of the packet, as they lie in its buffer.
	Bytes PacketBytes(const ByePacket& packet)
	{
		return Bytes(packet.GetBuffer(), packet.GetBuffer() + packet.GetLength());
	}

	// A copy of the packet's bytes parses again into the same SSRCs and reason.
	void ExpectReparses(const ByePacket& packet, const std::string& context)
	{
		// The copy ends exactly where the packet does, so a length field that announces more than
		// GetLength() makes the parse fail.
		Bytes copy = PacketBytes(packet);
		std::unique_ptr<ByePacket> again(ByePacket::Parse(copy.data(), copy.size()));

		// A failed ASSERT leaves only this function; the calling test goes on.
		ASSERT_TRUE(again) << context;
		EXPECT_EQ(again->GetLength(), packet.GetLength()) << context;
		EXPECT_EQ(again->GetSsrcs(), packet.GetSsrcs()) << context;
		EXPECT_EQ(again->HasReason(), packet.HasReason()) << context;
		EXPECT_EQ(again->GetReason(), packet.GetReason()) << context;
	}

	// The text of the error that `action` throws and whether it is a QuorvenalTypeError; "" when
	// nothing is thrown.
	std::string ErrorOf(const std::function<void()>& action, bool* isTypeError = nullptr)
	{
		// An exception of another type passes through and fails the test. `isTypeError` is written
		// only when something is caught, so the returned text is what shows that nothing was
		// thrown.
		try
		{
			action();
		}
		catch (const QuorvenalError& error)
		{
			if (isTypeError)
			{
				*isTypeError = dynamic_cast<const QuorvenalTypeError*>(&error) != nullptr;
			}

			return error.what();
		}

		return "";
	}
} // namespace

// Length and buffer length are separate: an empty BYE is just its 4-byte header, whatever room the
// buffer has.
TEST(InplaceByePacket, FactoryBuildsAnEmptyBye)
{
	Bytes buffer(8u, Stale);
	std::unique_ptr<ByePacket> packet(ByePacket::Factory(buffer.data(), buffer.size()));

	EXPECT_EQ(packet->GetBuffer(), buffer.data());
	EXPECT_EQ(packet->GetBufferLength(), 8u);
	EXPECT_EQ(packet->GetLength(), 4u);
	EXPECT_EQ(packet->GetVersion(), 2u);
	EXPECT_FALSE(packet->HasPadding());
	EXPECT_EQ(packet->GetCount(), 0u);
	EXPECT_EQ(packet->GetType(), PacketType::BYE);
	EXPECT_TRUE(packet->GetSsrcs().empty());
	EXPECT_FALSE(packet->HasReason());
	EXPECT_EQ(packet->GetReason(), "");
	// The arguments of Header() are count, packet type and length field. The last 4 bytes must
	// still be stale, as Factory() may write only the header.
	EXPECT_EQ(buffer, Concat({ Header(0, 203, 0), Bytes(4u, Stale) }));

	Bytes exact(4u);
	std::unique_ptr<ByePacket> fits(ByePacket::Factory(exact.data(), exact.size()));

	EXPECT_EQ(fits->GetLength(), 4u);

	bool isTypeError{ false };
	Bytes small(3u);

	// The `delete` runs only if Factory() returns after all, so that a failing test doesn't leak
	// the packet.
	EXPECT_EQ(
	  ErrorOf([&] { delete ByePacket::Factory(small.data(), small.size()); }, &isTypeError),
	  "buffer too small");
	EXPECT_TRUE(isTypeError);
}

TEST(InplaceByePacket, SsrcsAndReasonAreEditedInPlace)
{
	Bytes buffer(64u, Stale);
	std::unique_ptr<ByePacket> packet(ByePacket::Factory(buffer.data(), buffer.size()));
	const std::string reason = "session ended by the user"; // 25 bytes

	ASSERT_EQ(reason.size(), 25u);

	for (const uint32_t ssrc : { 1111u, 2222u, 3333u })
	{
		packet->AddSsrc(ssrc);
	}

	// 4 bytes of header and 3 times 4 of SSRCs. The length field holds the total in words minus
	// one, so 3.
	EXPECT_EQ(packet->GetLength(), 16u);
	EXPECT_EQ(packet->GetCount(), 3u);
	EXPECT_EQ(
	  PacketBytes(*packet), Concat({ Header(3, 203, 3), Word(1111), Word(2222), Word(3333) }));

	// Length byte, 25 bytes of text and 2 zero bytes.
	packet->SetReason(reason);
	// 16 + 1 + 25 is 42, rounded up to 44; that is 11 words, so the length field is 10.
	EXPECT_EQ(packet->GetLength(), 44u);
	EXPECT_EQ(
	  PacketBytes(*packet),
	  Concat(
	    { Header(3, 203, 10), Word(1111), Word(2222), Word(3333), { 25 }, Text(reason), { 0, 0 } }));
	EXPECT_EQ(packet->GetReason(), reason);

	// The reason moves one word further.
	packet->AddSsrc(4444u);
	EXPECT_EQ(packet->GetLength(), 48u);
	EXPECT_EQ(
	  PacketBytes(*packet),
	  Concat({ Header(4, 203, 11),
	           Word(1111),
	           Word(2222),
	           Word(3333),
	           Word(4444),
	           { 25 },
	           Text(reason),
	           { 0, 0 } }));
	EXPECT_EQ(packet->GetSsrcs(), (std::vector<uint32_t>{ 1111u, 2222u, 3333u, 4444u }));
	EXPECT_EQ(packet->GetReason(), reason);
	// Nothing is written past the packet.
	EXPECT_EQ(Bytes(buffer.begin() + 48, buffer.end()), Bytes(16u, Stale));
	ExpectReparses(*packet, "after the edits");
}

// The reason block follows 8 bytes of header and SSRC, and its length byte counts towards the
// rounding: 6 bytes of text make 7, padded to 8, for a packet of 16, while 7 bytes fill the same
// block without padding.
TEST(InplaceByePacket, ReasonBlockIsPaddedWithZeros)
{
	struct Case
	{
		size_t reasonLength;
		size_t packetLength; // with one SSRC
		size_t zeros;        // padding bytes at the end
	};

	// Covers both sides of several word boundaries, up to 255, the most that the one length byte
	// can express.
	const std::vector<Case> cases = {
		{ 1u, 12u, 2u }, { 2u, 12u, 1u },  { 3u, 12u, 0u },    { 4u, 16u, 3u },    { 6u, 16u, 1u },
		{ 7u, 16u, 0u }, { 25u, 36u, 2u }, { 254u, 264u, 1u }, { 255u, 264u, 0u },
	};

	for (const auto& c : cases)
	{
		const std::string context = "reason of " + std::to_string(c.reasonLength) + " bytes";
		Bytes buffer(300u, Stale);
		std::unique_ptr<ByePacket> packet(ByePacket::Factory(buffer.data(), buffer.size()));
		const std::string reason(c.reasonLength, 'r');

		packet->AddSsrc(0x01020304u);
		packet->SetReason(reason);

		EXPECT_EQ(packet->GetLength(), c.packetLength) << context;
		EXPECT_EQ(packet->GetLengthFromField(), c.packetLength) << context;
		// Offset 8 is the length byte, right after the header and the one SSRC; the text starts at
		// 9.
		EXPECT_EQ(buffer[8], c.reasonLength) << context;
		EXPECT_EQ(packet->GetReason(), reason) << context;
		// The buffer was filled with 0xEE, so a padding byte that was counted but not written
		// would show up here.
		EXPECT_EQ(
		  Bytes(buffer.begin() + 9 + c.reasonLength, buffer.begin() + c.packetLength),
		  Bytes(c.zeros, 0u))
		  << context;
		ExpectReparses(*packet, context);

		// Replacing by a shorter reason, then removing it, shrinks the packet back.
		packet->SetReason("ab");
		EXPECT_EQ(packet->GetLength(), 12u) << context;
		// After a first reason of 3 bytes or more, the byte behind "ab" still held an 'r', so the
		// padding has to be written again on every change.
		EXPECT_EQ(
		  PacketBytes(*packet), Concat({ Header(1, 203, 2), Word(0x01020304u), { 2, 'a', 'b', 0 } }))
		  << context;

		// Setting "" takes the length byte away too, so no reason block is left: 8 bytes, or 2
		// words, give a length field of 1.
		packet->SetReason("");
		EXPECT_EQ(packet->GetLength(), 8u) << context;
		EXPECT_EQ(packet->GetLengthField(), 1u) << context;
		EXPECT_FALSE(packet->HasReason()) << context;
		EXPECT_EQ(packet->GetReason(), "") << context;
	}
}

// Fills a packet, tries one edit that has to throw, then compares the whole buffer. An edit that
// moved bytes or changed the header before checking for room would be caught.
TEST(InplaceByePacket, EditsThatCannotBeMadeLeaveThePacketAsItWas)
{
	struct Case
	{
		const char* name;
		size_t bufferLength;
		uint32_t ssrcs;
		std::string_view reason;
		std::function<void(ByePacket&)> action;
		const char* error;
		// False only for the limit on the number of SSRCs; the cases about lengths expect a
		// QuorvenalTypeError.
		bool typeError;
	};

	// 31 is the most that the 5-bit count can hold; that packet takes 132 of its 200 bytes, so
	// room is not what stops the edit. In the "byebye" case the new block replaces the old one: 12
	// + 8 gives the 20 bytes in the message, not 24.
	const std::vector<Case> cases = {
		{ "32nd SSRC",
		  200u,
		  31u,
		  "bye",
		  [](ByePacket& packet) { packet.AddSsrc(32u); },
		  "cannot add more than 31 ssrcs",
		  false },
		{ "SSRC past the buffer",
		  12u,
		  2u,
		  "",
		  [](ByePacket& packet) { packet.AddSsrc(3u); },
		  "length (16 bytes) is larger than internal buffer maximum length (12 bytes)",
		  true },
		{ "SSRC and reason past the buffer",
		  16u,
		  2u,
		  "bye",
		  [](ByePacket& packet) { packet.AddSsrc(3u); },
		  "length (20 bytes) is larger than internal buffer maximum length (16 bytes)",
		  true },
		{ "reason past the buffer",
		  16u,
		  2u,
		  "bye",
		  [](ByePacket& packet) { packet.SetReason("byebye"); },
		  "length (20 bytes) is larger than internal buffer maximum length (16 bytes)",
		  true },
		{ "reason of 256 bytes",
		  1000u,
		  1u,
		  "",
		  [](ByePacket& packet) { packet.SetReason(std::string(256u, 'x')); },
		  "reason length (256 bytes) cannot be greater than 255",
		  true },
	};

	for (const auto& c : cases)
	{
		Bytes buffer(c.bufferLength, Stale);
		std::unique_ptr<ByePacket> packet(ByePacket::Factory(buffer.data(), buffer.size()));

		for (uint32_t ssrc = 1u; ssrc <= c.ssrcs; ++ssrc)
		{
			packet->AddSsrc(ssrc);
		}
		// Also runs with "" on a packet without a reason. That must not throw, as it is outside
		// ErrorOf().
		packet->SetReason(c.reason);

		// Taken after the setup, so that the comparison covers the action alone.
		const Bytes before        = buffer;
		const size_t lengthBefore = packet->GetLength();
		bool isTypeError{ false };

		EXPECT_EQ(ErrorOf([&] { c.action(*packet); }, &isTypeError), c.error) << c.name;
		EXPECT_EQ(isTypeError, c.typeError) << c.name;
		EXPECT_EQ(packet->GetLength(), lengthBefore) << c.name;
		// The length field in the bytes has to agree with the length the object keeps, after a
		// refused edit too.
		EXPECT_EQ(packet->GetLengthFromField(), lengthBefore) << c.name;
		EXPECT_EQ(buffer, before) << c.name;
	}
}

TEST_F(InplaceByePacketTest, ParseChecksTheSsrcListAndTheReason)
{
	struct Case
	{
		const char* name;
		Bytes bytes;
		const char* warning; // nullptr: parses, nothing logged
		std::vector<uint32_t> ssrcs;
		std::string_view reason;
		// Kept apart from `reason` because a block with length byte 0 reads as "" but still counts
		// as present, while a packet that ends after its SSRCs has none.
		bool hasReason;
	};

	// The refused cases each break one rule. A count of 3 needs 12 bytes of SSRCs where the length
	// leaves 8; a reason of 5 has only 3 bytes behind its length byte; and a length field of 2
	// announces 12 bytes where the buffer has 11 or 8.
	const std::vector<Case> cases = {
		{ "empty BYE", Header(0, 203, 0), nullptr, {}, "", false },
		{ "two SSRCs",
		  Concat({ Header(2, 203, 2), Word(0xDEADBEEF), Word(7) }),
		  nullptr,
		  { 0xDEADBEEF, 7u },
		  "",
		  false },
		{ "SSRC and padded reason",
		  Concat({ Header(1, 203, 2), Word(1), { 3, 'b', 'y', 'e' } }),
		  nullptr,
		  { 1u },
		  "bye",
		  true },
		{ "reason filling two words",
		  Concat({ Header(1, 203, 3), Word(1), { 7, 'l', 'e', 'a', 'v', 'i', 'n', 'g' } }),
		  nullptr,
		  { 1u },
		  "leaving",
		  true },
		{ "reason of length 0", Concat({ Header(0, 203, 1), { 0, 0, 0, 0 } }), nullptr, {}, "", true },
		{ "31 SSRCs",
		  []
		  {
		    // The fullest list: 31 SSRCs are also 31 words after the header, so count and length
		    // field are equal.
		    Bytes bytes = Header(31, 203, 31);

		    for (uint32_t ssrc = 0u; ssrc < 31u; ++ssrc)
		    {
			    bytes = Concat({ bytes, Word(ssrc) });
		    }

		    return bytes;
		  }(),
		  nullptr,
		  { 0u,  1u,  2u,  3u,  4u,  5u,  6u,  7u,  8u,  9u,  10u, 11u, 12u, 13u, 14u, 15u,
		    16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u, 28u, 29u, 30u },
		  "",
		  false },
		{ "count past the length",
		  Concat({ Header(3, 203, 2), Word(1), Word(2) }),
		  "RTC::NEW_RTCP::ByePacket::RTC::NEW_RTCP::ByePacket::ParseStrict() | SSRC/CSRC count exceeds "
		  "the packet length",
		  {},
		  "",
		  false },
		{ "reason past the length",
		  Concat({ Header(1, 203, 2), Word(1), { 5, 'a', 'b', 'c' } }),
		  "Reason length (5 bytes) exceeds the packet length",
		  {},
		  "",
		  false },
		{ "reason of 255 bytes in one word",
		  Concat({ Header(0, 203, 1), { 255, 'a', 'b', 'c' } }),
		  "Reason length (255 bytes) exceeds the packet length",
		  {},
		  "",
		  false },
		{ "not a BYE",
		  Concat({ Header(0, 201, 1), Word(1) }),
		  "not a BYE packet [packetType:RR]",
		  {},
		  "",
		  false },
		{ "padding bit",
		  { 0xA0, 203, 0, 0 },
		  "RTCP packet with Padding bit set to 1 not supported",
		  {},
		  "",
		  false },
		{ "buffer one byte short",
		  Concat({ Header(1, 203, 2), Word(1), { 1, 'x', 0 } }),
		  "no space for announced packet length [packetType:BYE, packetLength:12, bufferLength:11]",
		  {},
		  "",
		  false },
		{ "announced length past the buffer",
		  Concat({ Header(1, 203, 2), Word(1) }),
		  "no space for announced packet length [packetType:BYE, packetLength:12, bufferLength:8]",
		  {},
		  "",
		  false },
	};

	for (const auto& c : cases)
	{
		// A copy, so that `c.bytes` stays as the reference for the round trip below.
		Bytes bytes = c.bytes;
		std::string warnings;
		auto packet = ParseCapturing(bytes, warnings);

		if (c.warning)
		{
			EXPECT_FALSE(packet) << c.name;
			// Only part of the log line is compared, so the text around it may vary.
			EXPECT_TRUE(Contains(warnings, c.warning)) << c.name << ": " << warnings;

			continue;
		}

		ASSERT_TRUE(packet) << c.name << ": " << warnings;
		EXPECT_EQ(warnings, "") << c.name;
		EXPECT_EQ(packet->GetBuffer(), bytes.data()) << c.name;
		EXPECT_EQ(packet->GetLength(), bytes.size()) << c.name;
		EXPECT_EQ(packet->GetSsrcs(), c.ssrcs) << c.name;
		EXPECT_EQ(packet->HasReason(), c.hasReason) << c.name;
		EXPECT_EQ(packet->GetReason(), c.reason) << c.name;

		// Round trip: serialising into a buffer of exactly its length gives the same bytes.
		Bytes out(bytes.size(), Stale);

		// Serialize() also moves the packet over to `out`, which is why GetBuffer() changes. That
		// buffer is exactly as long as the packet, so no room is left.
		packet->Serialize(out.data(), out.size());
		EXPECT_EQ(out, c.bytes) << c.name;
		EXPECT_EQ(packet->GetBuffer(), out.data()) << c.name;
		EXPECT_EQ(packet->GetAvailableLength(), 0u) << c.name;
	}
}

// Here the caller states the packet length, and it has to agree with both the buffer and the
// length field.
TEST_F(InplaceByePacketTest, ParseStrictRefusesLengthsThatAreNotThePackets)
{
	struct Case
	{
		const char* name;
		size_t bufferLength;
		size_t packetLength;
		const char* warning;
	};

	// The packet is the first 8 bytes, as its length field is 1; the 4 zeros behind it are just
	// buffer. The cases claim less than a header, more than the buffer, and 12 bytes that fit the
	// buffer but contradict the field.
	Bytes bytes                   = Concat({ Header(1, 203, 1), Word(1), Bytes(4u, 0u) });
	const std::vector<Case> cases = {
		{ "no header", 12u, 3u, "packet length out of the buffer [packetLength:3, bufferLength:12]" },
		{ "past the buffer",
		  8u,
		  12u,
		  "packet length out of the buffer [packetLength:12, bufferLength:8]" },
		{ "not the length field",
		  12u,
		  12u,
		  "packet length does not match its length field [packetLength:12, lengthFromField:8]" },
	};

	for (const auto& c : cases)
	{
		// ParseCapturing() doesn't fit here, as it calls Parse(), which isn't given a packet
		// length.
		StartCapture();
		std::unique_ptr<ByePacket> packet(
		  ByePacket::ParseStrict(bytes.data(), c.bufferLength, c.packetLength));
		const std::string warnings = StopCapture();

		EXPECT_FALSE(packet) << c.name;
		EXPECT_TRUE(Contains(warnings, c.warning)) << c.name << ": " << warnings;
	}
}

TEST(InplaceByePacket, SerializeAndCloneNeedRoomForThePacket)
{
	Bytes bytes =
	  Concat({ Header(2, 203, 4), Word(10), Word(20), { 5, 'a', 'b', 'c', 'd', 'e', 0, 0 } });
	std::unique_ptr<ByePacket> packet(ByePacket::Parse(bytes.data(), bytes.size()));

	ASSERT_TRUE(packet);

	// One byte too few: both calls have to refuse rather than write a shortened packet.
	Bytes small(bytes.size() - 1u, Stale);
	bool isTypeError{ false };

	EXPECT_EQ(
	  ErrorOf([&] { delete packet->Clone(small.data(), small.size()); }, &isTypeError),
	  "bufferLength (19 bytes) is lower than current length (20 bytes)");
	EXPECT_TRUE(isTypeError);
	EXPECT_EQ(
	  ErrorOf([&] { packet->Serialize(small.data(), small.size()); }, &isTypeError),
	  "bufferLength (19 bytes) is lower than current length (20 bytes)");
	EXPECT_TRUE(isTypeError);
	// After the failed Serialize() the packet still has to lie on its old buffer, and the small
	// one must not hold even part of it.
	EXPECT_EQ(packet->GetBuffer(), bytes.data());
	EXPECT_EQ(small, Bytes(bytes.size() - 1u, Stale));

	Bytes cloneBuffer(bytes.size(), Stale);
	std::unique_ptr<ByePacket> clone(packet->Clone(cloneBuffer.data(), cloneBuffer.size()));

	EXPECT_EQ(clone->GetBuffer(), cloneBuffer.data());
	EXPECT_EQ(clone->GetLength(), 20u);
	EXPECT_EQ(cloneBuffer, bytes);
	EXPECT_EQ(clone->GetSsrcs(), (std::vector<uint32_t>{ 10u, 20u }));
	EXPECT_EQ(clone->GetReason(), "abcde");
	ExpectReparses(*clone, "clone");

	// CloneOnBuffer() takes a buffer that already holds the bytes, of the packet's length.
	Bytes copy = bytes;
	std::unique_ptr<ByePacket> onBuffer(packet->CloneOnBuffer(copy.data()));

	EXPECT_EQ(onBuffer->GetBuffer(), copy.data());
	EXPECT_EQ(onBuffer->GetBufferLength(), 20u);
	EXPECT_EQ(onBuffer->GetLength(), 20u);
	EXPECT_EQ(onBuffer->GetReason(), "abcde");
}

// Dump(1) indents its whole tree by two more spaces than Dump(). An empty BYE still prints the
// ssrcs heading, but no reason line.
TEST(InplaceByePacket, DumpPrintsTheTree)
{
	Bytes bytes =
	  Concat({ Header(2, 203, 4), Word(10), Word(20), { 5, 'a', 'b', 'c', 'd', 'e', 0, 0 } });
	std::unique_ptr<ByePacket> packet(ByePacket::Parse(bytes.data(), bytes.size()));
	// Longer than the 4-byte packet built in it, so that the two lengths in the output differ.
	Bytes emptyBytes(8u);
	std::unique_ptr<ByePacket> empty(ByePacket::Factory(emptyBytes.data(), emptyBytes.size()));

	ASSERT_TRUE(packet);

	// Both dumps go into one capture, so the expected text follows the order of the calls.
	testing::internal::CaptureStdout();
	packet->Dump(1);
	empty->Dump();
	const std::string out = testing::internal::GetCapturedStdout();

	EXPECT_EQ(
	  out,
	  "  <RTCP::ByePacket>\n"
	  "    type: 203 (BYE) (unknown: no)\n"
	  "    length: 20 (buffer length: 20)\n"
	  "    count field: 2\n"
	  "    ssrcs:\n"
	  "    - ssrc: 10\n"
	  "    - ssrc: 20\n"
	  "    has reason: yes\n"
	  "    reason: \"abcde\"\n"
	  "  </RTCP::ByePacket>\n"
	  "<RTCP::ByePacket>\n"
	  "  type: 203 (BYE) (unknown: no)\n"
	  "  length: 4 (buffer length: 8)\n"
	  "  count field: 0\n"
	  "  ssrcs:\n"
	  "  has reason: no\n"
	  "</RTCP::ByePacket>\n");
}

// Bytes after the reason block belong to the packet too: adding an SSRC moves all of them, and
// nothing from beyond the old end comes into the packet.
TEST(InplaceByePacket, AddSsrcMovesBytesAfterTheReason)
{
	// A length field of 4 makes 20 bytes: header, SSRC, reason block and these 8, which no other
	// field describes. They differ from Stale, so bytes pulled in from beyond the old end would be
	// noticed.
	const Bytes trailing(8u, 0xDD);
	Bytes bytes = Concat({ Header(1, 203, 4), Word(1), { 2, 'h', 'i', 0 }, trailing });
	std::unique_ptr<ByePacket> parsed(ByePacket::Parse(bytes.data(), bytes.size()));

	ASSERT_TRUE(parsed);

	// A parsed packet has no room to grow, so it is cloned into a larger buffer before the edit.
	Bytes buffer(32u, Stale);
	std::unique_ptr<ByePacket> packet(parsed->Clone(buffer.data(), buffer.size()));

	packet->AddSsrc(2u);

	EXPECT_EQ(
	  PacketBytes(*packet),
	  Concat({ Header(2, 203, 5), Word(1), Word(2), { 2, 'h', 'i', 0 }, trailing }));
	EXPECT_EQ(packet->GetReason(), "hi");
	ExpectReparses(*packet, "after AddSsrc");
}

// The reason is the last element of a BYE: a new reason (or none) replaces everything after
// the SSRC list, bytes that a peer put after the old reason block included. Keeping them would
// leave the old reason readable after its removal, or stale bytes inside the new one.
TEST(InplaceByePacket, SetReasonReplacesEverythingAfterTheSsrcs)
{
	struct Case
	{
		std::string reason;
		Bytes expected;
	};

	// The packet starts at 20 bytes, so these cases shrink it to 8 and 12 and grow it to 24: 14
	// letters, the length byte and one zero make 16 after the first 8.
	const std::vector<Case> cases = {
		{ "", Concat({ Header(1, 203, 1), Word(1) }) },
		{ "ab", Concat({ Header(1, 203, 2), Word(1), { 2, 'a', 'b', 0 } }) },
		{ "longer reason!",
		  Concat({ Header(1, 203, 5), Word(1), { 14 }, Text("longer reason!"), { 0 } }) },
	};

	for (const auto& c : cases)
	{
		Bytes bytes = Concat({ Header(1, 203, 4), Word(1), { 2, 'h', 'i', 0 }, Bytes(8u, 0xDD) });
		std::unique_ptr<ByePacket> parsed(ByePacket::Parse(bytes.data(), bytes.size()));

		ASSERT_TRUE(parsed);

		// Larger than any result, so that the growing case isn't stopped by the buffer.
		Bytes buffer(64u, Stale);
		std::unique_ptr<ByePacket> packet(parsed->Clone(buffer.data(), buffer.size()));

		packet->SetReason(c.reason);

		EXPECT_EQ(PacketBytes(*packet), c.expected) << '"' << c.reason << '"';
		EXPECT_EQ(packet->HasReason(), !c.reason.empty()) << '"' << c.reason << '"';
		EXPECT_EQ(packet->GetReason(), c.reason);
		ExpectReparses(*packet, c.reason);
	}
}

// A BYE parsed out of a compound packet may use its own bytes only: growing it would overwrite
// the packet after it.
TEST(InplaceByePacket, ParsedPacketCannotGrowIntoTheNextPacket)
{
	const Bytes bye = Concat({ Header(1, 203, 2), Word(1), { 2, 'h', 'i', 0 } });
	const Bytes rr  = Concat({ Header(0, 201, 1), Word(0x12345678) });
	Bytes compound  = Concat({ bye, rr });
	std::unique_ptr<ByePacket> packet(ByePacket::Parse(compound.data(), compound.size()));

	ASSERT_TRUE(packet);
	EXPECT_EQ(packet->GetLength(), 12u);
	// Parse() was given all 20 bytes, but the packet may keep only its own 12. This limit is what
	// makes the edits below throw.
	EXPECT_EQ(packet->GetBufferLength(), 12u);

	bool isTypeError{ false };

	EXPECT_EQ(
	  ErrorOf([&] { packet->AddSsrc(2u); }, &isTypeError),
	  "length (16 bytes) is larger than internal buffer maximum length (12 bytes)");
	EXPECT_TRUE(isTypeError);
	// 7 letters and the length byte fill two words, so the packet would need 8 + 8 = 16 bytes.
	EXPECT_EQ(
	  ErrorOf([&] { packet->SetReason("goodbye"); }, &isTypeError),
	  "length (16 bytes) is larger than internal buffer maximum length (12 bytes)");
	EXPECT_TRUE(isTypeError);
	// Neither attempt may have touched the BYE or the RR behind it.
	EXPECT_EQ(compound, Concat({ bye, rr }));

	// Within its own bytes it can still be edited.
	packet->SetReason("");
	// The order matters: removing the reason shrinks the packet from 12 to 8 bytes, and the new
	// SSRC takes up the 4 that were freed. Adding it first throws, as shown above.
	packet->AddSsrc(2u);
	EXPECT_EQ(compound, Concat({ Header(2, 203, 2), Word(1), Word(2), rr }));
}
