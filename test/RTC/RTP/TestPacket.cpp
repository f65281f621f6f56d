/*
 * Tests the RTP packet class on literal byte arrays: parsing, header extension lookup and
 * rewriting, RTX conversion, payload shifting, cloning and dumping. Most tests copy the bytes into
 * a Buffer with a chosen amount of spare room, parse a packet that works directly on that memory,
 * change it, and then compare getters or raw bytes. Extension kinds can be read by name once
 * AssignExtensionIds() or SetExtensions() has told the packet their ids. Malformed input yields a
 * null packet and a logged warning, while a wrong call by the caller throws or aborts, so many
 * tests capture stderr around the call.
 */
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "test/RTC/RTP/RtpFixtureFiles.hpp"
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Packet          = RTC::RTP::Packet;
using ExtensionsType  = RTC::RTP::Packet::ExtensionsType;
using ExtensionType   = RTC::RtpHeaderExtensionType;
using Ids             = RTC::RTP::HeaderExtensionIds;
using GenericExtension = RTC::RTP::Packet::GenericExtension;

namespace
{
	// A received packet in a buffer with `room` spare bytes, deleted with the fixture.
	struct Buffer
	{
		// Spare room is filled with 0xEE rather than zero, so a test can tell bytes the packet
		// wrote or cleared from bytes it never touched. `length` keeps the received size, while
		// data.size() also counts the room.
		explicit Buffer(const std::vector<uint8_t>& bytes, size_t room = 0u)
		  : data(bytes.size() + room, 0xEE), length(bytes.size())
		{
			std::memcpy(this->data.data(), bytes.data(), bytes.size());
		}

		// The packet points into `data` and does not own it, so the Buffer has to outlive the
		// packet and `data` must not be resized meanwhile. Declaring the Buffer before the packet
		// gives the right order of destruction. The result is null for malformed bytes.
		std::unique_ptr<Packet> Parse()
		{
			return std::unique_ptr<Packet>(Packet::Parse(this->data.data(), this->length, this->data.size()));
		}

		// Reads through the packet's own pointer and length, not through `data`. It therefore
		// works for a packet that has moved to other memory, such as a clone, whichever Buffer it
		// is called on.
		std::vector<uint8_t> Bytes(const Packet& packet) const
		{
			return { packet.GetBuffer(), packet.GetBuffer() + packet.GetLength() };
		}

		std::vector<uint8_t> data;
		size_t length;
	};

	// A VP8 packet as browsers send it: abs-send-time (id 3), transport-wide seq (id 4), MID
	// (id 9) in One-Byte form, then a VP8 payload descriptor with a 15-bit picture id.
	const std::vector<uint8_t> Vp8Packet{
		0x90, 0xE0, 0x12, 0x34, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD, // header, M, PT 96
		0xBE, 0xDE, 0x00, 0x03,                                                 // 3 words
		0x32, 0x12, 0x34, 0x56,                                                 // id 3, len 3
		0x41, 0x00, 0x07,                                                       // id 4, len 2
		0x90, 0x30,                                                             // id 9, len 1, "0"
		0x00, 0x00, 0x00,                                                       // padding
		0x90, 0x80, 0x81, 0x23, 0x9D, 0x01, 0x2A, 0x10, 0x20                    // VP8 payload
	};

	// An Opus packet with the audio level (id 1) and RTP padding of 4 bytes.
	const std::vector<uint8_t> OpusPacket{
		0xB0, 0x6F, 0x00, 0x01, 0x00, 0x00, 0x03, 0xC0, 0x01, 0x02, 0x03, 0x04, // P, X, PT 111
		0xBE, 0xDE, 0x00, 0x01,                                                 // 1 word
		0x10, 0x85, 0x00, 0x00,                                                 // id 1, voice, 5
		0xFC, 0xFF, 0xFE,                                                       // Opus TOC + data
		0x00, 0x00, 0x00, 0x04                                                  // padding
	};

	// These ids match the elements inside Vp8Packet. Parsing finds elements by number but cannot
	// know which kind a number means, so tests that read or update extensions by kind must assign
	// these first.
	Ids Vp8Ids()
	{
		Ids ids;

		ids.absSendTime       = 3;
		ids.transportWideCc01 = 4;
		ids.mid               = 9;

		return ids;
	}

	class RtpPacketTest : public ::testing::Test
	{
	protected:
		// Tests here search stderr for warning texts, which needs the warning level and the rtp
		// tag switched on. The old configuration is saved first, because it is a global that
		// TearDown() has to put back for tests that run later in the same process.
		void SetUp() override
		{
			this->saved                                = Settings::configuration;
			Settings::configuration.logLevel           = Settings::LogLevel::LOG_WARN;
			Settings::configuration.logTags.rtp        = true;
		}

		void TearDown() override
		{
			Settings::configuration = this->saved;
		}

		Settings::Configuration saved;
	};

	// A handler that records what the packet asks of it.
	class FakeHandler : public RTC::RTP::Codecs::PayloadDescriptorHandler
	{
	public:
		// Carries one number from GetEncoder() to Encode(), so a test can see that the packet
		// passed on the very encoder it was given.
		class FakeEncoder : public RTC::RTP::Codecs::PayloadDescriptor::Encoder
		{
		public:
			explicit FakeEncoder(int encodedValue) : value(encodedValue)
			{
			}
			int value;
		};

		void Dump(int /*indentation*/) const override
		{
		}
		bool Process(RTC::RTP::Codecs::EncodingContext* /*context*/, Packet* packet, bool& marker) override
		{
			// Remembering the packet lets a test check that the packet passed itself to the
			// handler. The marker and the return value come from the two settings below, so the
			// test can see both travel back through ProcessPayload().
			this->processed = packet;
			marker          = this->setMarker;

			return this->forward;
		}
		void UpdateListener(Packet* packet) override
		{
			this->listener = packet;
		}
		std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetEncoder() const override
		{
			return std::make_unique<FakeEncoder>(7);
		}
		void Encode(Packet* packet, const RTC::RTP::Codecs::PayloadDescriptor::Encoder* encoder) override
		{
			this->encoded      = packet;
			// The cast holds because the encoder handed in was made by this handler's
			// GetEncoder(); another Encoder type would be read wrongly here.
			this->encodedValue = static_cast<const FakeEncoder*>(encoder)->value;
		}
		void Restore(Packet* packet) override
		{
			this->restored = packet;
		}
		uint8_t GetSpatialLayer() const override
		{
			return 2;
		}
		uint8_t GetTemporalLayer() const override
		{
			return 1;
		}
		bool IsKeyFrame() const override
		{
			return true;
		}

		// What Process() returns and puts into the marker. Tests flip both away from these
		// defaults, so a packet that ignored its handler would give different answers.
		bool forward{ true };
		bool setMarker{ false };
		Packet* processed{ nullptr };
		Packet* listener{ nullptr };
		Packet* encoded{ nullptr };
		int encodedValue{ 0 };
		Packet* restored{ nullptr };
	};
} // namespace

TEST_F(RtpPacketTest, ParsesValidPackets)
{
	struct Case
	{
		const char* name;
		std::vector<uint8_t> bytes;
		bool marker;
		uint8_t payloadType;
		uint16_t seq;
		uint32_t timestamp;
		uint32_t ssrc;
		bool csrcs;
		// Covers the fixed header, the CSRC list and the whole extension block. For VP8 that is 12
		// + 4 + 12 = 28, and for the CSRC case 12 + 2 * 4 = 20. Header, payload and padding
		// lengths add up to the packet length: Opus has 20 + 3 + 4 = 27 bytes.
		size_t headerLength;
		size_t payloadLength;
		uint8_t paddingLength;
		bool oneByte;
		bool twoBytes;
	};

	// The last two flags are decided by the profile field. 0xBEDE means One-Byte, even for an
	// empty block. 0x1005 counts as Two-Bytes because its low four bits are free, while 0x1234 is
	// neither, and its block is skipped as opaque bytes that still count in the header length.
	const Case cases[] = {
		{ "fixed header only",
		  { 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03 },
		  false, 0, 1, 2, 3, false, 12, 0, 0, false, false },
		{ "VP8 with One-Byte extensions", Vp8Packet, true, 96, 0x1234, 0x11223344, 0xAABBCCDD, false, 28, 9, 0, true, false },
		{ "Opus with padding", OpusPacket, false, 111, 1, 0x3C0, 0x01020304, false, 20, 3, 4, true, false },
		{ "CSRC list",
		  { 0x82, 0x08, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 8, 0xAB },
		  false, 8, 5, 0, 1, true, 20, 1, 0, false, false },
		{ "Two-Bytes extensions with an empty element and a profile low nibble",
		  { 0x90, 0x01, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0x05, 0x00, 0x02, 0x07, 0x00, 0x08, 0x02, 0xAA, 0xBB, 0x00, 0x00, 0xCC },
		  false, 1, 1, 0, 1, false, 24, 1, 0, false, true },
		{ "opaque profile",
		  { 0x90, 0x01, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x12, 0x34, 0x00, 0x01, 0x10, 0x11, 0x12, 0x13 },
		  false, 1, 1, 0, 1, false, 20, 0, 0, false, false },
		{ "extension block of length 0",
		  { 0x90, 0x01, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE, 0xDE, 0x00, 0x00, 0x77 },
		  false, 1, 1, 0, 1, false, 16, 1, 0, true, false },
		{ "padding taking all the payload",
		  { 0xA0, 0x01, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x00, 0x00, 0x04 },
		  false, 1, 1, 0, 1, false, 12, 0, 4, false, false },
	};

	for (const auto& c : cases)
	{
		// Adds the case name to failures below. An ASSERT that fails leaves the whole test, so the
		// cases after it would not run.
		SCOPED_TRACE(c.name);

		Buffer buffer(c.bytes);
		auto packet = buffer.Parse();

		ASSERT_NE(packet, nullptr);
		EXPECT_EQ(packet->GetVersion(), 2u);
		EXPECT_EQ(packet->HasMarker(), c.marker);
		EXPECT_EQ(packet->GetPayloadType(), c.payloadType);
		EXPECT_EQ(packet->GetSequenceNumber(), c.seq);
		EXPECT_EQ(packet->GetTimestamp(), c.timestamp);
		EXPECT_EQ(packet->GetSsrc(), c.ssrc);
		EXPECT_EQ(packet->HasCsrcs(), c.csrcs);
		EXPECT_EQ(packet->GetLength(), c.bytes.size());
		EXPECT_EQ(packet->GetHeaderLength(), c.headerLength);
		EXPECT_EQ(packet->GetPayloadLength(), c.payloadLength);
		EXPECT_EQ(packet->GetPaddingLength(), c.paddingLength);
		EXPECT_EQ(packet->HasOneByteExtensions(), c.oneByte);
		EXPECT_EQ(packet->HasTwoBytesExtensions(), c.twoBytes);

		if (c.payloadLength == 0u)
		{
			// An empty payload is reported as null, not as a pointer just past the header, so
			// callers have to check before they dereference it.
			EXPECT_EQ(packet->GetPayload(), nullptr);
		}
		else
		{
			EXPECT_EQ(packet->GetPayload(), buffer.data.data() + c.headerLength);
		}
	}
}

TEST_F(RtpPacketTest, RejectsMalformedPackets)
{
	struct Case
	{
		const char* name;
		std::vector<uint8_t> bytes;
		const char* warning;
	};

	// Each row breaks one length rule by a small margin. Two CSRCs need 12 + 8 = 20 bytes and 19
	// are there. In the One-Byte row 0x33 announces id 3 with 4 bytes, but 2 remain in the 4-byte
	// block; the bytes that follow belong to the payload and must not be borrowed. In the last row
	// the padding bit is set on a bare 12-byte header, whose final byte is part of the SSRC and
	// not a padding count.
	const Case cases[] = {
		{ "11 bytes", { 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, "not a RTP packet" },
		{ "version 1", { 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, "not a RTP packet" },
		{ "version 3", { 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, "not a RTP packet" },
		{ "CSRC list past the end",
		  { 0x82, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0 },
		  "invalid packet, not enough space for the announced CSRC list" },
		{ "extension header past the end",
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00 },
		  "invalid packet, not enough space for the announced header extension" },
		{ "extension value past the end",
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00, 0x02, 0x10, 0x00, 0x00, 0x00 },
		  "invalid packet, not enough space for the announced header extension value" },
		{ "huge extension length word",
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00 },
		  "invalid packet, not enough space for the announced header extension value" },
		{ "One-Byte element past the block",
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00, 0x01, 0x00, 0x33, 0xAA, 0xBB, 0xCC, 0xDD },
		  "not enough space for the announced value of the One-Byte extension with id 3" },
		{ "Two-Bytes element past the block",
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0x00, 0x01, 0x05, 0x03, 0xAA, 0xBB, 0xCC },
		  "not enough space for the announced value of the Two-Bytes extension with id 5" },
		{ "padding byte 0",
		  { 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x00 },
		  "invalid packet, padding byte cannot be 0" },
		{ "padding longer than the payload",
		  { 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x04 },
		  "invalid packet, not enough space for announced padding" },
		{ "padding announced in the header's own last byte",
		  { 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05 },
		  "invalid packet, not enough space for announced padding" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Buffer buffer(c.bytes);

		// The capture wraps just the parse, so the text searched below comes from this case alone.
		// The warning matters as much as the null result: it shows the packet was refused for the
		// intended reason and not by an earlier check.
		testing::internal::CaptureStderr();
		auto packet = buffer.Parse();
		const std::string err = testing::internal::GetCapturedStderr();

		EXPECT_EQ(packet, nullptr);
		EXPECT_NE(err.find(c.warning), std::string::npos) << err;
	}
}

TEST_F(RtpPacketTest, ParseThrowsWhenPacketLengthExceedsBuffer)
{
	std::vector<uint8_t> bytes(20, 0x00);

	// Version 2 makes the header itself valid, which leaves the length as the one thing wrong.
	bytes[0] = 0x80;

	testing::internal::CaptureStderr();
	// Announcing 21 bytes in a 20-byte buffer is a mistake of the caller, so it throws instead of
	// returning null as bad received bytes do.
	EXPECT_THROW(Packet::Parse(bytes.data(), 21, 20), QuorvenalTypeError);
	// Ends the capture and discards the text. GoogleTest allows one stderr capture at a time, so
	// each start needs its matching end before the next one.
	testing::internal::GetCapturedStderr();
}

TEST_F(RtpPacketTest, FindsExtensionElements)
{
	struct Element
	{
		uint8_t id;
		bool present;
		uint8_t len;
		uint8_t firstByte;
	};

	struct Case
	{
		const char* name;
		std::vector<uint8_t> bytes;
		std::vector<Element> elements;
	};

	// In One-Byte form the high four bits are the id and the low four the length minus one: 0x10
	// is id 1 with 1 byte, 0x21 is id 2 with 2 bytes. Zero bytes between elements are skipped.
	// After id 15 the 0x33 would read as id 3 with 4 bytes, yet it must stay unfound. Two-Bytes
	// form spends a full byte on each, so 0x16, 17 is id 22 with 17 bytes and a length of 0 is
	// possible.
	const Case cases[] = {
		{ "One-Byte elements with zero bytes between them",
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00, 0x02, 0x10, 0xAA, 0x00, 0x00, 0x21, 0xBB, 0xCC, 0x00 },
		  { { 1, true, 1, 0xAA }, { 2, true, 2, 0xBB }, { 3, false, 0, 0 }, { 0, false, 0, 0 }, { 15, false, 0, 0 } } },
		{ "id 15 ends the list",
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00, 0x02, 0x10, 0xAA, 0xF0, 0x33, 0x44, 0x55, 0x66, 0x77 },
		  { { 1, true, 1, 0xAA }, { 3, false, 0, 0 } } },
		{ "a later element with the same id wins",
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00, 0x01, 0x10, 0xAA, 0x10, 0xBB },
		  { { 1, true, 1, 0xBB } } },
		{ "Two-Bytes element of length 0 and one of length 17",
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0x00, 0x06, 0x07, 0x00, 0x16, 17,
		    0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x00, 0x00, 0x00, 0x00 },
		  { { 7, true, 0, 0 }, { 22, true, 17, 0xA0 }, { 1, false, 0, 0 } } },
		{ "opaque profile exposes nothing",
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x00, 0x01, 0x10, 0xAA, 0x00, 0x00 },
		  { { 1, false, 0, 0 } } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Buffer buffer(c.bytes);
		auto packet = buffer.Parse();

		ASSERT_NE(packet, nullptr);

		for (const auto& element : c.elements)
		{
			// Starts at a value that none of the cases expects, which proves that a failed lookup
			// sets the length to 0 instead of leaving it alone.
			uint8_t len{ 99 };
			const uint8_t* value = packet->GetExtensionValue(element.id, len);

			EXPECT_EQ(value != nullptr, element.present) << "id " << int{ element.id };
			EXPECT_EQ(packet->HasExtension(element.id), element.present) << "id " << int{ element.id };
			EXPECT_EQ(len, element.len) << "id " << int{ element.id };

			// An element of length 0 is present and gives a non-null pointer, but there is no
			// value byte to read behind it.
			if (value && element.len > 0u)
			{
				EXPECT_EQ(value[0], element.firstByte) << "id " << int{ element.id };
			}
		}
	}
}

TEST_F(RtpPacketTest, ReadsKnownExtensionsThroughTheirIds)
{
	// One-Byte block: MID "ab" (1), RID "" is impossible in One-Byte form so RID is absent and
	// RRID "r1" (3), abs-send-time (4), transport-wide (5), audio level (6), video orientation
	// (8), abs-capture-time 16 bytes in Two-Bytes form below.
	const std::vector<uint8_t> bytes{
		0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1,
		0xBE, 0xDE, 0x00, 0x07,
		0x11, 'a', 'b',                       // MID
		0x31, 'r', '1',                       // RRID
		0x42, 0x01, 0x02, 0x03,               // abs-send-time
		0x51, 0xAB, 0xCD,                     // transport-wide
		0x60, 0x7F,                           // audio level 127, no voice
		0x80, 0x0B,                           // camera, no flip, 270
		0xB2, 0x01, 0x23, 0x45,               // playout delay: 0x012, 0x345
		0xC3, 0xDE, 0xAD, 0xBE, 0xEF,         // packet id
		0x00, 0x00
	};

	Buffer buffer(bytes);
	auto packet = buffer.Parse();

	ASSERT_NE(packet, nullptr);

	std::string text;
	uint32_t u32;
	uint16_t u16;
	uint8_t volume;
	bool voice;
	bool camera;
	bool flip;
	uint16_t rotation;
	uint16_t minDelay;
	uint16_t maxDelay;

	// Nothing is read before the ids are known.
	EXPECT_FALSE(packet->ReadMid(text));
	EXPECT_FALSE(packet->ReadAbsSendTime(u32));

	Ids ids;

	ids.mid               = 1;
	ids.rid               = 2;
	ids.rrid              = 3;
	ids.absSendTime       = 4;
	ids.transportWideCc01 = 5;
	ids.ssrcAudioLevel    = 6;
	ids.videoOrientation  = 8;
	ids.playoutDelay      = 11;
	ids.packetId          = 12;

	packet->AssignExtensionIds(ids);

	ASSERT_TRUE(packet->ReadMid(text));
	EXPECT_EQ(text, "ab");
	// No element carries id 2, so ReadRid() falls back to the RRID element and returns its text.
	ASSERT_TRUE(packet->ReadRid(text));
	EXPECT_EQ(text, "r1");
	ASSERT_TRUE(packet->ReadAbsSendTime(u32));
	EXPECT_EQ(u32, 0x010203u);
	ASSERT_TRUE(packet->ReadTransportWideCc01(u16));
	EXPECT_EQ(u16, 0xABCDu);
	// The byte is 0x7F: the top bit is the voice flag, here clear, and the lower seven bits are
	// the level, here 127.
	ASSERT_TRUE(packet->ReadSsrcAudioLevel(volume, voice));
	EXPECT_EQ(volume, 127u);
	EXPECT_FALSE(voice);
	// The byte is 0x0B, binary 1011: bit 3 is the camera flag, bit 2 the flip flag, and the low
	// two bits hold 3 quarter turns, so 3 * 90 = 270.
	ASSERT_TRUE(packet->ReadVideoOrientation(camera, flip, rotation));
	EXPECT_TRUE(camera);
	EXPECT_FALSE(flip);
	EXPECT_EQ(rotation, 270u);
	// Two 12-bit numbers share three bytes: 01 23 45 splits into 0x012 and 0x345.
	ASSERT_TRUE(packet->ReadPlayoutDelay(minDelay, maxDelay));
	EXPECT_EQ(minDelay, 0x012u);
	EXPECT_EQ(maxDelay, 0x345u);
	ASSERT_TRUE(packet->ReadPacketId(u32));
	EXPECT_EQ(u32, 0xDEADBEEFu);

	// Wrong lengths are refused: abs-send-time under the id of the audio level.
	ids.absSendTime    = 6;
	// The swap makes both kinds point at an element of the wrong size: id 6 holds 1 byte where the
	// send time needs 3, and id 4 holds 3 where the audio level needs 1.
	ids.ssrcAudioLevel = 4;
	packet->AssignExtensionIds(ids);

	EXPECT_FALSE(packet->ReadAbsSendTime(u32));
	EXPECT_FALSE(packet->ReadSsrcAudioLevel(volume, voice));

	// A kind whose id is 0 is never found.
	packet->AssignExtensionIds(Ids{});

	EXPECT_FALSE(packet->ReadMid(text));
	EXPECT_FALSE(packet->ReadRid(text));
	EXPECT_FALSE(packet->ReadTransportWideCc01(u16));
}

TEST_F(RtpPacketTest, ReadsRidBeforeRridAndAbsCaptureTime)
{
	// Two-Bytes: RID (2) empty, RRID (3) "rr", abs-capture-time (10) of 16 and of 8 bytes.
	const std::vector<uint8_t> bytes{
		0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1,
		0x10, 0x00, 0x00, 0x09,
		0x02, 0x00,
		0x03, 0x02, 'r', 'r',
		0x0A, 16, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
		0x0B, 8, 0, 0, 0, 0, 0, 0, 0x00, 0x05,
		0x00, 0x00
	};

	Buffer buffer(bytes);
	auto packet = buffer.Parse();

	ASSERT_NE(packet, nullptr);

	Ids ids;

	ids.rid            = 2;
	ids.rrid           = 3;
	ids.absCaptureTime = 10;
	packet->AssignExtensionIds(ids);

	std::string rid;
	uint64_t timestamp;
	int64_t offset;

	// The RID element is present but empty, which counts as no value, so the RRID text is
	// returned.
	ASSERT_TRUE(packet->ReadRid(rid));
	EXPECT_EQ(rid, "rr");
	// The 16-byte form is a 64-bit timestamp followed by a signed 64-bit offset. The offset bytes
	// end in 0xFE after seven 0xFF, which reads as -2.
	ASSERT_TRUE(packet->ReadAbsCaptureTime(timestamp, offset));
	EXPECT_EQ(timestamp, 0x1234u);
	EXPECT_EQ(offset, -2);

	ids.absCaptureTime = 11;
	packet->AssignExtensionIds(ids);

	ASSERT_TRUE(packet->ReadAbsCaptureTime(timestamp, offset));
	EXPECT_EQ(timestamp, 5u);
	// The 8-byte form has no offset. The variable still held -2 from the read above, so this shows
	// that the reader sets it to 0.
	EXPECT_EQ(offset, 0);

	// Neither RID nor RRID with a value.
	ids.rrid = 0;
	packet->AssignExtensionIds(ids);

	EXPECT_FALSE(packet->ReadRid(rid));
}

TEST_F(RtpPacketTest, SetExtensionsChoosesTheForm)
{
	const uint8_t mid[]   = { 'm', '1' };
	const uint8_t long17[17] = { 0 };
	const uint8_t two[]   = { 0x01, 0x02 };

	struct Case
	{
		const char* name;
		ExtensionsType type;
		std::vector<GenericExtension> extensions;
		bool oneByte;
		bool twoBytes;
		size_t valueLength;
	};

	// One-Byte form can hold ids 1 to 14 and lengths 1 to 16; Auto switches to Two-Bytes when an
	// element does not fit that, and also for an empty list. Value lengths are rounded up to whole
	// 4-byte words: two 2-byte values take 2 * (1 + 2) = 6, so 8. With a 17-byte value the
	// Two-Bytes sum is (2 + 2) + (2 + 17) = 23, so 24.
	const Case cases[] = {
		{ "Auto with short values", ExtensionsType::Auto, { { ExtensionType::MID, 1, 2, mid }, { ExtensionType::TRANSPORT_WIDE_CC_01, 5, 2, two } }, true, false, 8 },
		{ "Auto with a 17-byte value", ExtensionsType::Auto, { { ExtensionType::MID, 1, 2, mid }, { ExtensionType::DEPENDENCY_DESCRIPTOR, 7, 17, long17 } }, false, true, 24 },
		{ "Auto with id 15", ExtensionsType::Auto, { { ExtensionType::MID, 15, 2, mid } }, false, true, 4 },
		{ "Auto without elements", ExtensionsType::Auto, {}, false, true, 0 },
		{ "TwoBytes with short values", ExtensionsType::TwoBytes, { { ExtensionType::MID, 1, 2, mid } }, false, true, 4 },
		{ "OneByte", ExtensionsType::OneByte, { { ExtensionType::MID, 14, 2, mid } }, true, false, 4 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Buffer buffer(Vp8Packet, 64);
		auto packet = buffer.Parse();
		// Copied out before the rewrite, because the payload moves when the block changes size.
		// The old block has 12 value bytes and the new ones have between 0 and 24, so the cases
		// move the payload in both directions.
		const std::vector<uint8_t> payload(packet->GetPayload(), packet->GetPayload() + packet->GetPayloadLength());

		ASSERT_TRUE(packet->SetExtensions(c.type, c.extensions));
		EXPECT_EQ(packet->HasOneByteExtensions(), c.oneByte);
		EXPECT_EQ(packet->HasTwoBytesExtensions(), c.twoBytes);
		EXPECT_EQ(packet->GetHeaderExtensionValueLength(), c.valueLength);
		ASSERT_EQ(packet->GetPayloadLength(), payload.size());
		EXPECT_EQ(std::memcmp(packet->GetPayload(), payload.data(), payload.size()), 0);

		for (const auto& extension : c.extensions)
		{
			uint8_t len;
			const uint8_t* value = packet->GetExtensionValue(extension.id, len);

			ASSERT_NE(value, nullptr);
			EXPECT_EQ(len, extension.len);
			EXPECT_EQ(std::memcmp(value, extension.value, len), 0);
		}

		// What was written parses back the same.
		Buffer reparsed(buffer.Bytes(*packet));
		// Parsing a fresh copy proves the elements are in the bytes themselves and not just in
		// what the first packet object remembers about them.
		auto again = reparsed.Parse();

		ASSERT_NE(again, nullptr);
		EXPECT_EQ(again->GetHeaderLength(), packet->GetHeaderLength());

		for (const auto& extension : c.extensions)
		{
			EXPECT_TRUE(again->HasExtension(extension.id));
		}
	}
}

TEST_F(RtpPacketTest, SetExtensionsRefusesInvalidElements)
{
	const uint8_t value[17] = { 0 };

	struct Case
	{
		ExtensionsType type;
		GenericExtension extension;
		const char* error;
	};

	// The limits are tested right at their edges: id 15 is one past the One-Byte range, and
	// lengths 0 and 17 are one below and one above it. Id 0 is refused in each form, since a zero
	// byte is padding.
	const Case cases[] = {
		{ ExtensionsType::OneByte, { ExtensionType::MID, 0, 1, value }, "invalid extension with id 0" },
		{ ExtensionsType::OneByte, { ExtensionType::MID, 15, 1, value }, "invalid extension with id 15 > 14 when using One-Byte extensions" },
		{ ExtensionsType::OneByte, { ExtensionType::MID, 3, 0, value }, "invalid extension with id 3 and length 0 when using One-Byte extensions" },
		{ ExtensionsType::OneByte, { ExtensionType::MID, 3, 17, value }, "invalid extension with id 3 and length 17 when using One-Byte extensions" },
		{ ExtensionsType::TwoBytes, { ExtensionType::MID, 0, 1, value }, "invalid extension with id 0" },
		{ ExtensionsType::Auto, { ExtensionType::MID, 0, 1, value }, "invalid extension with id 0" },
	};

	for (const auto& c : cases)
	{
		Buffer buffer(Vp8Packet, 64);
		auto packet         = buffer.Parse();
		const auto original = buffer.Bytes(*packet);
		const GenericExtension extensions[] = { c.extension };

		testing::internal::CaptureStderr();

		try
		{
			packet->SetExtensions(c.type, extensions);
			// Reached when SetExtensions() returns normally. Without it a missing exception would
			// let the case pass unnoticed.
			ADD_FAILURE() << "no error for " << c.error;
		}
		catch (const QuorvenalTypeError& error)
		{
			EXPECT_STREQ(error.what(), c.error);
		}

		testing::internal::GetCapturedStderr();

		// The elements are checked before anything is written, so a refused call leaves the packet
		// as it was.
		EXPECT_EQ(buffer.Bytes(*packet), original);
	}
}

TEST_F(RtpPacketTest, SetExtensionsWithoutRoomLeavesThePacket)
{
	const uint8_t value[16] = { 0 };
	const std::vector<GenericExtension> extensions{
		{ ExtensionType::MID, 1, 16, value }, { ExtensionType::RID, 2, 16, value }
	};

	// The block grows from 12 to 36 bytes: 23 spare bytes are one too few.
	Buffer buffer(Vp8Packet, 23);
	auto packet         = buffer.Parse();
	// Copies the whole buffer with its spare bytes, not just the packet, so a partial write past
	// the packet's end would be noticed as well.
	const auto original = std::vector<uint8_t>(buffer.data);

	packet->AssignExtensionIds(Vp8Ids());

	EXPECT_FALSE(packet->SetExtensions(ExtensionsType::OneByte, extensions));
	EXPECT_EQ(buffer.data, original);
	EXPECT_EQ(packet->GetLength(), Vp8Packet.size());

	uint16_t wideSeq;

	// The recorded ids survive the failed call too: the old transport-wide element is still found
	// by its kind.
	EXPECT_TRUE(packet->ReadTransportWideCc01(wideSeq));

	Buffer roomy(Vp8Packet, 24);
	auto fits = roomy.Parse();

	// With one more byte the same list fits. Two elements of 1 + 16 bytes make 34, padded to 36,
	// which is 24 more than the old 12 and fills the buffer exactly.
	EXPECT_TRUE(fits->SetExtensions(ExtensionsType::OneByte, extensions));
	EXPECT_EQ(fits->GetLength(), roomy.data.size());
}

TEST_F(RtpPacketTest, SetExtensionsRecordsTheGivenKindsOnly)
{
	const uint8_t mid[]    = { 'x' };
	const uint8_t level[]  = { 0x85 };
	const uint8_t custom[] = { 0x01 };

	Buffer buffer(OpusPacket, 32);
	auto packet = buffer.Parse();

	Ids ids;

	ids.ssrcAudioLevel = 1;
	ids.absSendTime    = 3;
	packet->AssignExtensionIds(ids);

	const std::vector<GenericExtension> extensions{
		{ ExtensionType::MID, 2, 1, mid },
		{ ExtensionType::SSRC_AUDIO_LEVEL, 6, 1, level },
		{ static_cast<ExtensionType>(200), 9, 1, custom },
	};

	// After this call the recorded ids are those of the given list, replacing the assigned ones:
	// the audio level moves from 1 to 6, and the send time, assigned as 3 but not in the list,
	// goes back to 0. The element whose kind is the bare number 200 is still written and can be
	// found by its id 9.
	ASSERT_TRUE(packet->SetExtensions(ExtensionsType::Auto, extensions));

	EXPECT_EQ(packet->GetExtensionIds().mid, 2u);
	EXPECT_EQ(packet->GetExtensionIds().ssrcAudioLevel, 6u);
	EXPECT_EQ(packet->GetExtensionIds().absSendTime, 0u);
	EXPECT_EQ(packet->GetExtensionIds().kind9, 0u);
	EXPECT_TRUE(packet->HasExtension(9));

	// The padding moved with the payload.
	EXPECT_TRUE(packet->HasPadding());
	EXPECT_EQ(packet->GetPaddingLength(), 4u);
	EXPECT_EQ(packet->GetPayloadLength(), 3u);
	EXPECT_EQ(packet->GetPayload()[0], 0xFC);
}

TEST_F(RtpPacketTest, SetExtensionsOnAPacketWithoutBlock)
{
	const std::vector<uint8_t> bytes{ 0x80, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xDE, 0xAD };
	const uint8_t twcc[] = { 0x00, 0x2A };

	Buffer buffer(bytes, 16);
	auto packet = buffer.Parse();

	ASSERT_TRUE(packet->SetExtensions(ExtensionsType::OneByte, std::vector<GenericExtension>{ { ExtensionType::TRANSPORT_WIDE_CC_01, 5, 2, twcc } }));

	// The first byte turns from 0x80 to 0x90 because the extension bit is set. The inserted 8
	// bytes are the profile, a length of 1 word, 0x51 for id 5 with 2 bytes, the value, and one
	// zero to complete the word. The payload follows unchanged.
	const std::vector<uint8_t> expected{ 0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE, 0x00, 0x01, 0x51, 0x00, 0x2A, 0x00, 0xDE, 0xAD };

	EXPECT_EQ(buffer.Bytes(*packet), expected);

	uint16_t wideSeq;

	// No ids were assigned here: SetExtensions() recorded id 5 for this kind itself. The value
	// 0x002A is 42.
	ASSERT_TRUE(packet->ReadTransportWideCc01(wideSeq));
	EXPECT_EQ(wideSeq, 42u);

	// And removing every element keeps an empty block and the payload.
	ASSERT_TRUE(packet->SetExtensions(ExtensionsType::Auto, std::vector<GenericExtension>{}));
	EXPECT_EQ(packet->GetHeaderExtensionValueLength(), 0u);
	// 12 bytes of fixed header, 4 for the profile and length fields of the empty block, and 2 of
	// payload.
	EXPECT_EQ(packet->GetLength(), 18u);
	EXPECT_EQ(packet->GetPayload()[0], 0xDE);
	EXPECT_FALSE(packet->ReadTransportWideCc01(wideSeq));
}

TEST_F(RtpPacketTest, UpdatesMidWithinItsRoom)
{
	const uint8_t reserved[8] = { 0 };

	Buffer buffer(Vp8Packet, 32);
	auto packet = buffer.Parse();

	// Writes a MID of eight zero bytes as a placeholder. The later updates can then put in a MID
	// of up to eight characters without moving the payload.
	ASSERT_TRUE(packet->SetExtensions(ExtensionsType::OneByte, std::vector<GenericExtension>{ { ExtensionType::MID, 1, 8, reserved } }));

	const auto before = buffer.Bytes(*packet);
	std::string mid;

	testing::internal::CaptureStderr();
	// Nine characters exceed the fixed limit of 8, whatever room the packet has. The result is
	// false with a warning, and the bytes stay as they were.
	EXPECT_FALSE(packet->UpdateMid("123456789"));
	const std::string err = testing::internal::GetCapturedStderr();

	EXPECT_NE(err.find("no enough space for MID value [MidRtpExtensionMaxLength:8, mid:'123456789']"), std::string::npos) << err;
	EXPECT_EQ(buffer.Bytes(*packet), before);

	// Shorter: the value shrinks and the freed bytes are zero.
	ASSERT_TRUE(packet->UpdateMid("abc"));
	ASSERT_TRUE(packet->ReadMid(mid));
	EXPECT_EQ(mid, "abc");

	uint8_t len;
	const uint8_t* value = packet->GetExtensionValue(1, len);

	EXPECT_EQ(len, 3u);
	// The five freed bytes must be zero, since a parser steps over zero bytes but would read old
	// text there as further elements.
	EXPECT_EQ(std::vector<uint8_t>(value + 3, value + 8), std::vector<uint8_t>(5, 0x00));

	// Longer again, back into the reserved room.
	ASSERT_TRUE(packet->UpdateMid("abcdefgh"));
	ASSERT_TRUE(packet->ReadMid(mid));
	EXPECT_EQ(mid, "abcdefgh");

	// The packet still parses with its payload in place.
	Buffer reparsed(buffer.Bytes(*packet));

	EXPECT_NE(reparsed.Parse(), nullptr);
}

TEST_F(RtpPacketTest, UpdateMidNeverWritesOverTheNextElement)
{
	Buffer buffer(Vp8Packet);
	auto packet = buffer.Parse();

	packet->AssignExtensionIds(Vp8Ids());

	// The VP8 packet's MID (1 byte) is followed by 3 padding bytes and the payload.
	const auto before = buffer.Bytes(*packet);

	testing::internal::CaptureStderr();
	// Five characters are within the general limit of 8 but not within this packet: 1 value byte
	// plus 3 padding bytes give 4, and the fifth would overwrite the first payload byte.
	EXPECT_FALSE(packet->UpdateMid("12345"));
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(buffer.Bytes(*packet), before);

	// Four characters use up the padding exactly. The payload comparison below shows that the
	// write stopped there.
	EXPECT_TRUE(packet->UpdateMid("1234"));

	std::string mid;

	ASSERT_TRUE(packet->ReadMid(mid));
	EXPECT_EQ(mid, "1234");
	EXPECT_EQ(std::vector<uint8_t>(packet->GetPayload(), packet->GetPayload() + 9), std::vector<uint8_t>(Vp8Packet.end() - 9, Vp8Packet.end()));

	// Without a MID extension there is nothing to update.
	packet->AssignExtensionIds(Ids{});
	EXPECT_FALSE(packet->UpdateMid("1"));
}

TEST_F(RtpPacketTest, UpdatesTimingExtensions)
{
	Buffer buffer(Vp8Packet);
	auto packet = buffer.Parse();

	packet->AssignExtensionIds(Vp8Ids());

	for (const uint64_t ms : { uint64_t{ 1234 }, uint64_t{ 5678 }, uint64_t{ 1'000'000'000 } })
	{
		uint32_t absSendTime;

		ASSERT_TRUE(packet->UpdateAbsSendTime(ms));
		ASSERT_TRUE(packet->ReadAbsSendTime(absSendTime));
		// The value is the time in seconds with 18 fractional bits, rounded and cut to 24 bits, so
		// it wraps every 64 seconds. 1234 ms gives (1234 * 262144 + 500) / 1000 = 323486. The last
		// input is 1,000,000 seconds, a multiple of 64, and wraps to 0.
		EXPECT_EQ(absSendTime, static_cast<uint32_t>(((ms << 18) + 500) / 1000) & 0xFFFFFFu) << ms;
	}

	uint16_t wideSeq;

	ASSERT_TRUE(packet->UpdateTransportWideCc01(0xFEDC));
	ASSERT_TRUE(packet->ReadTransportWideCc01(wideSeq));
	EXPECT_EQ(wideSeq, 0xFEDCu);

	packet->AssignExtensionIds(Ids{});

	EXPECT_FALSE(packet->UpdateAbsSendTime(1));
	EXPECT_FALSE(packet->UpdateTransportWideCc01(1));
}

TEST_F(RtpPacketTest, RtxEncodeAndDecodeRoundTrip)
{
	struct Case
	{
		const char* name;
		std::vector<uint8_t> bytes;
	};

	const Case cases[] = {
		{ "VP8", Vp8Packet },
		{ "Opus with padding (dropped)", OpusPacket },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// Two spare bytes are what RtxEncode() needs for the original sequence number that it puts
		// in front of the payload.
		Buffer buffer(c.bytes, 2);
		auto packet             = buffer.Parse();
		const uint8_t pt        = packet->GetPayloadType();
		const uint32_t ssrc     = packet->GetSsrc();
		const uint16_t seq      = packet->GetSequenceNumber();
		const bool marker       = packet->HasMarker();
		// Encoding drops the padding, so lengths are compared without it. Opus goes from 27 to 23
		// bytes, to 25 in RTX form, and back to 23, not 27.
		const size_t unpadded   = packet->GetLength() - packet->GetPaddingLength();
		const std::vector<uint8_t> payload(packet->GetPayload(), packet->GetPayload() + packet->GetPayloadLength());

		packet->RtxEncode(97, 0x12345678, 999);

		EXPECT_EQ(packet->GetPayloadType(), 97u);
		EXPECT_EQ(packet->GetSsrc(), 0x12345678u);
		EXPECT_EQ(packet->GetSequenceNumber(), 999u);
		EXPECT_EQ(packet->HasMarker(), marker);
		EXPECT_FALSE(packet->HasPadding());
		EXPECT_EQ(packet->GetLength(), unpadded + 2u);
		// The original sequence number now leads the payload, as the header carries the RTX
		// stream's own number.
		EXPECT_EQ(Utils::Byte::Get2Bytes(packet->GetPayload(), 0), seq);

		// The RTX form parses as a packet of its own.
		Buffer rtx(buffer.Bytes(*packet));

		ASSERT_NE(rtx.Parse(), nullptr);

		// The payload type and SSRC must be supplied by the caller, because the RTX form no longer
		// contains them. The sequence number is taken back from the first two payload bytes.
		ASSERT_TRUE(packet->RtxDecode(pt, ssrc));

		EXPECT_EQ(packet->GetPayloadType(), pt);
		EXPECT_EQ(packet->GetSsrc(), ssrc);
		EXPECT_EQ(packet->GetSequenceNumber(), seq);
		EXPECT_EQ(packet->GetLength(), unpadded);
		ASSERT_EQ(packet->GetPayloadLength(), payload.size());
		EXPECT_EQ(std::memcmp(packet->GetPayload(), payload.data(), payload.size()), 0);
	}
}

// The headroom form writes the same RTX packet as the in-place one, from 2 bytes earlier in the
// buffer, and gives the packet back where it was, byte for byte, with its extensions readable.
TEST_F(RtpPacketTest, RtxEncodeIntoHeadroomMatchesInPlace)
{
	struct Case
	{
		const char* name;
		std::vector<uint8_t> bytes;
		Ids ids;
	};

	Ids opusIds;

	opusIds.ssrcAudioLevel = 1;

	const Case cases[] = {
		{ "VP8", Vp8Packet, Vp8Ids() },
		{ "Opus with padding (dropped)", OpusPacket, opusIds },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Buffer inPlace(c.bytes, 2);
		auto expected = inPlace.Parse();

		expected->RtxEncode(97, 0x12345678, 999);

		// Headroom in front of the packet, tailroom behind it as a stored copy has.
		std::vector<uint8_t> storage(Packet::RtxHeadroom + c.bytes.size() + 8, 0xEE);
		// The packet starts behind the headroom, and the parse below is given a buffer length
		// without it. The packet therefore cannot know that those bytes exist: whoever calls
		// RtxEncodeIntoHeadroom() has to guarantee them.
		uint8_t* start = storage.data() + Packet::RtxHeadroom;

		std::memcpy(start, c.bytes.data(), c.bytes.size());

		std::unique_ptr<Packet> packet(Packet::Parse(start, c.bytes.size(), storage.size() - Packet::RtxHeadroom));

		ASSERT_NE(packet, nullptr);
		packet->AssignExtensionIds(c.ids);

		const uint8_t pt      = packet->GetPayloadType();
		const size_t unpadded = packet->GetLength() - packet->GetPaddingLength();
		// Taken before encoding, as the reference for the bytes after decoding. The padding at the
		// end is left out because it does not come back.
		const std::vector<uint8_t> unpaddedBytes(start, start + unpadded);

		packet->RtxEncodeIntoHeadroom(97, 0x12345678, 999);

		// The header has moved forward to the very start of the storage, and the buffer length
		// grew by the headroom, so the end of the usable memory stays where it was.
		EXPECT_EQ(packet->GetBuffer(), storage.data());
		EXPECT_EQ(packet->GetBufferLength(), storage.size());
		EXPECT_EQ(inPlace.Bytes(*packet), inPlace.Bytes(*expected));
		EXPECT_EQ(packet->GetPayloadLength(), expected->GetPayloadLength());
		EXPECT_FALSE(packet->HasPadding());

		uint8_t len;

		// Picks an element each packet really has: the audio level for Opus, the MID for VP8.
		// Finding it shows that the extension lookup followed the header to its new place.
		EXPECT_NE(packet->GetExtensionValue(c.ids.ssrcAudioLevel != 0 ? c.ids.ssrcAudioLevel : c.ids.mid, len), nullptr);

		// Uses another SSRC than the packet came with, so the check below proves that the argument
		// is written and not an old value kept.
		packet->RtxDecodeFromHeadroom(pt, 0xAABBCCDD);

		EXPECT_EQ(packet->GetBuffer(), start);
		EXPECT_EQ(packet->GetBufferLength(), storage.size() - Packet::RtxHeadroom);
		EXPECT_EQ(packet->GetLength(), unpadded);
		EXPECT_EQ(packet->GetSsrc(), 0xAABBCCDDu);

		// The padding is dropped, as by RtxDecode(): the rest is the original packet.
		std::vector<uint8_t> withSsrc = unpaddedBytes;

		// Clears the padding bit in the expected bytes, for Opus 0xB0 becomes 0x90, since the
		// padding itself is gone. The next line puts the new SSRC at its header offset of 8.
		withSsrc[0] &= 0xDFu;
		Utils::Byte::Set4Bytes(withSsrc.data(), 8, 0xAABBCCDD);
		EXPECT_EQ(inPlace.Bytes(*packet), withSsrc);
		EXPECT_NE(packet->GetExtensionValue(c.ids.ssrcAudioLevel != 0 ? c.ids.ssrcAudioLevel : c.ids.mid, len), nullptr);
	}
}

TEST_F(RtpPacketTest, RtxLimits)
{
	// Decoding needs the 2-byte original sequence number.
	const std::vector<uint8_t> oneBytePayload{ 0x80, 0x61, 0, 9, 0, 0, 0, 0, 0, 0, 0, 5, 0xAA };
	Buffer buffer(oneBytePayload);
	auto packet = buffer.Parse();
	const auto before = buffer.Bytes(*packet);

	// A payload of 1 byte cannot hold the sequence number. As this can come from the network, the
	// answer is false and not an exception.
	EXPECT_FALSE(packet->RtxDecode(96, 1));
	EXPECT_EQ(buffer.Bytes(*packet), before);

	// Encoding needs 2 spare bytes in the buffer.
	testing::internal::CaptureStderr();
	// The buffer is exactly as long as the packet. Missing room is the caller's mistake, so it
	// throws, and it does so before the header is changed.
	EXPECT_THROW(packet->RtxEncode(97, 2, 3), QuorvenalTypeError);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(buffer.Bytes(*packet), before);
}

TEST_F(RtpPacketTest, ShiftsPayload)
{
	// Payload: 0 1 2 3 4 5.
	const std::vector<uint8_t> bytes{ 0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 4, 5 };

	{
		Buffer buffer(bytes, 4);
		auto packet = buffer.Parse();

		// Opens a gap of 3 bytes at offset 2: the length goes from 6 to 9, and 2 3 4 5 move to
		// offsets 5 to 8. The gap's content is not checked, so callers should fill it themselves.
		packet->ShiftPayload(2, 3);

		ASSERT_EQ(packet->GetPayloadLength(), 9u);
		const uint8_t* p = packet->GetPayload();
		EXPECT_EQ(std::vector<uint8_t>(p, p + 2), (std::vector<uint8_t>{ 0, 1 }));
		EXPECT_EQ(std::vector<uint8_t>(p + 5, p + 9), (std::vector<uint8_t>{ 2, 3, 4, 5 }));
	}
	{
		Buffer buffer(bytes);
		auto packet = buffer.Parse();

		// A negative delta removes bytes behind the offset: 1 2 3 disappear and 4 5 close up to
		// the leading 0.
		packet->ShiftPayload(1, -3);

		ASSERT_EQ(packet->GetPayloadLength(), 3u);
		EXPECT_EQ(std::vector<uint8_t>(packet->GetPayload(), packet->GetPayload() + 3), (std::vector<uint8_t>{ 0, 4, 5 }));

		packet->ShiftPayload(0, 0);
		EXPECT_EQ(packet->GetPayloadLength(), 3u);
	}

	struct Case
	{
		size_t offset;
		int32_t delta;
		const char* error;
	};

	// The offset has to lie inside the payload, so 6 is refused for 6 bytes even when growing. A
	// negative delta must not reach past the end: offset 4 plus 3 removed bytes would be 7.
	const Case errors[] = {
		{ 6, 1, "payloadOffset (6) is bigger than payload length (6)" },
		{ 7, -1, "payloadOffset (7) is bigger than payload length (6)" },
		{ 4, -3, "negative delta (-3) too big" },
	};

	for (const auto& c : errors)
	{
		Buffer buffer(bytes, 8);
		auto packet = buffer.Parse();

		testing::internal::CaptureStderr();

		try
		{
			packet->ShiftPayload(c.offset, c.delta);
			ADD_FAILURE() << "no error for " << c.error;
		}
		catch (const QuorvenalTypeError& error)
		{
			EXPECT_STREQ(error.what(), c.error);
		}

		testing::internal::GetCapturedStderr();
	}
}

TEST_F(RtpPacketTest, SetPayloadLengthDropsPadding)
{
	Buffer buffer(OpusPacket, 10);
	auto packet = buffer.Parse();

	// The header takes 20 bytes, so the packet becomes 30 long in a buffer of 37. The old padding
	// count would make no sense at the new end, so the padding is given up. A payload of 100 does
	// not fit and throws below.
	packet->SetPayloadLength(10);

	EXPECT_FALSE(packet->HasPadding());
	EXPECT_EQ(packet->GetPayloadLength(), 10u);
	EXPECT_EQ(packet->GetLength(), 30u);

	testing::internal::CaptureStderr();
	EXPECT_THROW(packet->SetPayloadLength(100), QuorvenalTypeError);
	testing::internal::GetCapturedStderr();
}

TEST_F(RtpPacketTest, FactoryBuildsAnEmptyPacket)
{
	uint8_t data[20];

	// Filled with 0xFF so that the zeros expected below must have been written by Factory().
	std::memset(data, 0xFF, sizeof(data));

	std::unique_ptr<Packet> packet(Packet::Factory(data, sizeof(data)));

	EXPECT_EQ(packet->GetLength(), 12u);
	EXPECT_EQ(data[0], 0x80);
	EXPECT_EQ(std::vector<uint8_t>(data + 1, data + 12), std::vector<uint8_t>(11, 0x00));
	EXPECT_FALSE(packet->HasHeaderExtension());
	EXPECT_EQ(packet->GetPayload(), nullptr);

	testing::internal::CaptureStderr();
	// 11 bytes cannot hold the 12-byte fixed header.
	EXPECT_THROW(Packet::Factory(data, 11), QuorvenalTypeError);
	testing::internal::GetCapturedStderr();
}

TEST_F(RtpPacketTest, CloneCopiesBytesTablesAndSharesTheHandler)
{
	Buffer buffer(Vp8Packet);
	auto packet  = buffer.Parse();
	auto handler = std::make_shared<FakeHandler>();

	packet->AssignExtensionIds(Vp8Ids());
	packet->SetCaptureMs(4242);
	packet->SetPayloadDescriptorHandler(handler);

	std::vector<uint8_t> cloneData(Vp8Packet.size() + 10);
	std::unique_ptr<Packet> clone(packet->Clone(cloneData.data(), cloneData.size()));

	EXPECT_EQ(clone->GetBuffer(), cloneData.data());
	EXPECT_EQ(clone->GetBufferLength(), cloneData.size());
	EXPECT_EQ(buffer.Bytes(*clone), Vp8Packet);
	// Data kept beside the bytes, like the capture time and the extension ids, is carried over as
	// well.
	EXPECT_EQ(clone->GetCaptureMs().value_or(0), 4242u);
	EXPECT_EQ(clone->GetPayloadDescriptorHandler(), handler.get());
	// The handler is shared, not copied, and cloning tells it about the new packet. Afterwards its
	// listener is the clone and not the original.
	EXPECT_EQ(handler->listener, clone.get());

	std::string mid;

	ASSERT_TRUE(clone->ReadMid(mid));
	EXPECT_EQ(mid, "0");

	// The clone is independent of the original's bytes.
	packet->SetSequenceNumber(1);
	EXPECT_EQ(clone->GetSequenceNumber(), 0x1234u);

	// One byte less than the packet needs, the smallest shortage that must throw.
	std::vector<uint8_t> tooSmall(Vp8Packet.size() - 1);

	testing::internal::CaptureStderr();
	EXPECT_THROW(packet->Clone(tooSmall.data(), tooSmall.size()), QuorvenalTypeError);
	testing::internal::GetCapturedStderr();
}

TEST_F(RtpPacketTest, ExtensionsSurviveAMoveToAnotherBuffer)
{
	Buffer buffer(Vp8Packet);
	auto packet = buffer.Parse();

	packet->AssignExtensionIds(Vp8Ids());

	std::vector<uint8_t> other(100, 0x00);

	// Copies the packet and makes it continue on the new memory, so `other` now has to outlive it.
	packet->Serialize(other.data(), other.size());
	// Wipes the old bytes. A pointer into the first buffer that was kept by mistake would now read
	// zeros and fail the checks below.
	std::memset(buffer.data.data(), 0, buffer.data.size());

	uint32_t absSendTime;

	ASSERT_TRUE(packet->ReadAbsSendTime(absSendTime));
	EXPECT_EQ(absSendTime, 0x123456u);
	EXPECT_EQ(packet->GetSequenceNumber(), 0x1234u);
}

TEST_F(RtpPacketTest, DelegatesToThePayloadDescriptorHandler)
{
	Buffer buffer(Vp8Packet);
	auto packet = buffer.Parse();
	bool marker{ false };

	// Without a handler everything passes unchanged.
	EXPECT_TRUE(packet->ProcessPayload(nullptr, marker));
	EXPECT_FALSE(marker);
	EXPECT_EQ(packet->GetPayloadEncoder(), nullptr);
	EXPECT_FALSE(packet->IsKeyFrame());
	EXPECT_EQ(packet->GetSpatialLayer(), 0u);
	EXPECT_EQ(packet->GetTemporalLayer(), 0u);
	// Without a handler these two calls do nothing, even with a null encoder; the test just needs
	// them to return.
	packet->RestorePayload();
	packet->EncodePayload(nullptr);

	auto handler = std::make_shared<FakeHandler>();

	// Both settings are the opposite of what a packet without a handler gives, so the answers
	// below can come from the handler alone.
	handler->forward   = false;
	handler->setMarker = true;
	packet->SetPayloadDescriptorHandler(handler);

	EXPECT_FALSE(packet->ProcessPayload(nullptr, marker));
	EXPECT_TRUE(marker);
	EXPECT_EQ(handler->processed, packet.get());
	EXPECT_TRUE(packet->IsKeyFrame());
	EXPECT_EQ(packet->GetSpatialLayer(), 2u);
	EXPECT_EQ(packet->GetTemporalLayer(), 1u);

	auto encoder = packet->GetPayloadEncoder();

	ASSERT_NE(encoder, nullptr);
	// The encoder's value 7 makes the full circle: made by GetEncoder(), passed through the
	// packet, and recorded by Encode().
	packet->EncodePayload(encoder.get());
	EXPECT_EQ(handler->encoded, packet.get());
	EXPECT_EQ(handler->encodedValue, 7);

	packet->RestorePayload();
	EXPECT_EQ(handler->restored, packet.get());
}

TEST_F(RtpPacketTest, ReadsAndRewritesTheDependencyDescriptor)
{
	// A key frame's descriptor (L1T2 structure) under id 7.
	const std::vector<uint8_t> descriptor{ 0xC0, 0x00, 0x01, 0x80, 0x01, 0x7F, 0x14, 0x10, 0x08 };
	std::vector<uint8_t> bytes{ 0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE, 0xDE, 0x00, 0x03, 0x78 };

	// The block is 3 words: 0x78 announces id 7 with 8 + 1 = 9 bytes, then come the 9 descriptor
	// bytes and 2 zeros of padding. 0xAB is the payload, there to show that later rewrites do not
	// reach it.
	bytes.insert(bytes.end(), descriptor.begin(), descriptor.end());
	bytes.insert(bytes.end(), { 0x00, 0x00, 0xAB });

	Buffer buffer(bytes);
	auto packet = buffer.Parse();

	ASSERT_NE(packet, nullptr);

	std::unique_ptr<RTC::RTP::Codecs::DependencyDescriptor> parsed;
	std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure> structure;

	EXPECT_FALSE(packet->ReadDependencyDescriptor(parsed, structure));

	Ids ids;

	ids.dependencyDescriptor = 7;
	packet->AssignExtensionIds(ids);

	// Fills both outputs. The structure is a shared pointer held by the caller, and this key
	// frame's descriptor carries one, so it goes from null to set.
	ASSERT_TRUE(packet->ReadDependencyDescriptor(parsed, structure));
	ASSERT_NE(parsed, nullptr);
	EXPECT_TRUE(parsed->isKeyFrame);
	ASSERT_NE(structure, nullptr);
	EXPECT_FALSE(structure->templateLayers.empty());

	// A rewrite no longer than the present value goes in place.
	const uint8_t shorter[] = { 0x80, 0x00, 0x02, 0x00 };

	packet->UpdateDependencyDescriptor(shorter, sizeof(shorter));

	uint8_t len;
	const uint8_t* value = packet->GetExtensionValue(7, len);

	ASSERT_EQ(len, 4u);
	EXPECT_EQ(std::memcmp(value, shorter, 4), 0);
	EXPECT_EQ(value[4], 0x00);
	EXPECT_EQ(packet->GetPayload()[0], 0xAB);

	// Longer than what is there: refused.
	const std::vector<uint8_t> longer(5, 0x11);

	testing::internal::CaptureStderr();
	// The room is judged by the present length of 4, not by the 9 bytes the element had at first,
	// so a shortened descriptor cannot grow back. The method returns nothing, which leaves the
	// warning as the sign of refusal.
	packet->UpdateDependencyDescriptor(longer.data(), longer.size());
	std::string err = testing::internal::GetCapturedStderr();

	EXPECT_NE(err.find("no enough space for updated dependency descriptor [needed:5, available:4]"), std::string::npos) << err;

	packet->AssignExtensionIds(Ids{});

	testing::internal::CaptureStderr();
	packet->UpdateDependencyDescriptor(shorter, sizeof(shorter));
	err = testing::internal::GetCapturedStderr();

	EXPECT_NE(err.find("dependency description not found"), std::string::npos) << err;
}

TEST_F(RtpPacketTest, ShrinksExtensionValues)
{
	// Two-Bytes: id 3 with 4 bytes.
	const std::vector<uint8_t> bytes{ 0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0x00, 0x00, 0x02, 0x03, 0x04, 1, 2, 3, 4, 0, 0 };
	Buffer buffer(bytes);
	auto packet = buffer.Parse();

	packet->SetExtensionLength(3, 1);

	uint8_t len;
	const uint8_t* value = packet->GetExtensionValue(3, len);

	EXPECT_EQ(len, 1u);
	// The length byte drops from 4 to 1 and the three bytes given up are zeroed, so the block
	// keeps its size and they count as padding.
	EXPECT_EQ(std::vector<uint8_t>(value, value + 4), (std::vector<uint8_t>{ 1, 0, 0, 0 }));

	// An id of 0 or one the packet lacks ends the process. EXPECT_DEATH runs the call in a child
	// process, so this test carries on.
	EXPECT_DEATH(packet->SetExtensionLength(0, 1), "id cannot be 0");
	EXPECT_DEATH(packet->SetExtensionLength(9, 1), "extension with id 9 not found");
}

TEST_F(RtpPacketTest, NumbersPacketsPerThread)
{
	const uint32_t first  = Packet::GetNextPacketId();
	const uint32_t second = Packet::GetNextPacketId();

	// Just the step between two calls is checked, as the counter may already have been advanced on
	// this thread.
	EXPECT_EQ(second, first + 1u);
}

TEST_F(RtpPacketTest, FillsItsDump)
{
	Buffer buffer(Vp8Packet);
	auto packet = buffer.Parse();

	packet->AssignExtensionIds(Vp8Ids());

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(packet->FillBuffer(builder));

	// The dump points into the builder's memory, so the builder must stay alive and unchanged
	// while it is read.
	const auto* dump = flatbuffers::GetRoot<FBS::RtpPacket::RtpPacketDump>(builder.GetBufferPointer());

	EXPECT_EQ(dump->payload_type(), 96u);
	EXPECT_EQ(dump->sequence_number(), 0x1234u);
	EXPECT_EQ(dump->timestamp(), 0x11223344u);
	EXPECT_TRUE(dump->marker());
	EXPECT_EQ(dump->ssrc(), 0xAABBCCDDu);
	EXPECT_FALSE(dump->is_key_frame());
	EXPECT_EQ(dump->size(), Vp8Packet.size());
	EXPECT_EQ(dump->payload_size(), 9u);
	ASSERT_NE(dump->mid(), nullptr);
	EXPECT_EQ(dump->mid()->str(), "0");
	// A kind without an id gives a null string here, and an empty optional for numbers, so a
	// reader can tell absent from empty or 0.
	EXPECT_EQ(dump->rid(), nullptr);
	EXPECT_EQ(dump->rrid(), nullptr);
	ASSERT_TRUE(dump->wide_sequence_number().has_value());
	EXPECT_EQ(dump->wide_sequence_number().value(), 7u);

	packet->AssignExtensionIds(Ids{});

	flatbuffers::FlatBufferBuilder bare;

	bare.Finish(packet->FillBuffer(bare));

	const auto* bareDump = flatbuffers::GetRoot<FBS::RtpPacket::RtpPacketDump>(bare.GetBufferPointer());

	EXPECT_EQ(bareDump->mid(), nullptr);
	EXPECT_FALSE(bareDump->wide_sequence_number().has_value());
}

TEST_F(RtpPacketTest, DumpsAsATagTree)
{
	Buffer buffer(Vp8Packet);
	auto packet = buffer.Parse();

	packet->AssignExtensionIds(Vp8Ids());
	packet->SetCaptureMs(77);

	testing::internal::CaptureStdout();
	packet->Dump(1);
	const std::string out = testing::internal::GetCapturedStdout();

	// Lines are searched one by one, so their order is not checked, and fields left out here may
	// change freely. The numbers are the packet's hex values in decimal: 4660 is 0x1234, 48862 is
	// 0xBEDE and 1193046 is 0x123456. Dump(1) indents the tag by two spaces.
	for (const char* line : {
	       "  <RTP::Packet>\n",
	       "    length: 37 (buffer length: 37)\n",
	       "    sequence number: 4660\n",
	       "    marker: true\n",
	       "    payload type: 96\n",
	       "    header extension: id:48862, value length:12\n",
	       "    RFC5285 extensions (One-Byte): {id:3, len:3}, {id:4, len:2}, {id:9, len:1}\n",
	       "      mid: id:9, value:'0'\n",
	       "      absSendTime: id:3, value:1193046\n",
	       "      transportWideCc01: id:4, value:7\n",
	       "    payload length: 9\n",
	       "    padding length: 0\n",
	       "    padded to 4 bytes: no\n",
	       "    capture time (ms):77\n",
	       "  </RTP::Packet>\n" })
	{
		EXPECT_NE(out.find(line), std::string::npos) << line << out;
	}
}

// Packets made by GStreamer's rtpvp8pay and rtpopuspay (captured once, test/data/rtp/): plain
// RTP without extensions, the VP8 sequence numbers wrapping from 65534.
TEST_F(RtpPacketTest, HandlesPayloaderOutput)
{
	struct Case
	{
		const char* file;
		uint8_t payloadType;
		uint32_t ssrc;
		uint16_t seq;
		bool marker;
	};

	const Case cases[] = {
		{ "vp8_00.rtp", 96, 0x11223344, 65534, false }, { "vp8_01.rtp", 96, 0x11223344, 65535, false },
		{ "vp8_02.rtp", 96, 0x11223344, 0, true },      { "vp8_03.rtp", 96, 0x11223344, 1, false },
		{ "vp8_04.rtp", 96, 0x11223344, 2, false },     { "vp8_05.rtp", 96, 0x11223344, 3, true },
		{ "opus_00.rtp", 111, 0x55667788, 100, true },  { "opus_01.rtp", 111, 0x55667788, 101, false },
		{ "opus_02.rtp", 111, 0x55667788, 102, false },
	};

	Ids ids;

	ids.mid               = 1;
	ids.absSendTime       = 4;
	ids.transportWideCc01 = 5;

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.file);

		const auto bytes = ReadRtpFixture(c.file);

		// An unreadable fixture file comes back empty, so it fails here with its name instead of
		// further down.
		ASSERT_GT(bytes.size(), 12u);

		Buffer buffer(bytes, 40);
		auto packet = buffer.Parse();

		ASSERT_NE(packet, nullptr);
		EXPECT_EQ(packet->GetPayloadType(), c.payloadType);
		EXPECT_EQ(packet->GetSsrc(), c.ssrc);
		EXPECT_EQ(packet->GetSequenceNumber(), c.seq);
		EXPECT_EQ(packet->HasMarker(), c.marker);
		EXPECT_FALSE(packet->HasHeaderExtension());
		EXPECT_EQ(packet->GetPayloadLength(), bytes.size() - 12u);

		const std::vector<uint8_t> payload(bytes.begin() + 12, bytes.end());

		// The producer's rewrite: reserved MID, then the transport's timing values.
		const uint8_t zeros[8] = { 0 };
		const std::vector<GenericExtension> extensions{
			{ ExtensionType::MID, 1, 8, zeros },
			{ ExtensionType::ABS_SEND_TIME, 4, 3, zeros },
			{ ExtensionType::TRANSPORT_WIDE_CC_01, 5, 2, zeros },
		};

		// The three elements take 9 + 4 + 3 = 16 bytes, and 4 more for the block's own header, so
		// 20 of the 40 spare bytes are used.
		ASSERT_TRUE(packet->SetExtensions(ExtensionsType::OneByte, extensions));
		EXPECT_EQ(packet->GetExtensionIds().mid, ids.mid);
		// The values are written into elements that already exist, so the payload stays where
		// SetExtensions() put it. "v0" shortens the 8-byte placeholder to 2.
		ASSERT_TRUE(packet->UpdateMid("v0"));
		ASSERT_TRUE(packet->UpdateAbsSendTime(12345));
		ASSERT_TRUE(packet->UpdateTransportWideCc01(c.seq));

		ASSERT_EQ(packet->GetPayloadLength(), payload.size());
		EXPECT_EQ(std::memcmp(packet->GetPayload(), payload.data(), payload.size()), 0);

		// Sent and received again by the next hop.
		Buffer next(buffer.Bytes(*packet), 2);
		auto received = next.Parse();

		ASSERT_NE(received, nullptr);
		// Ids do not travel in the packet, so the receiving side has to assign them again before
		// it can read by kind.
		received->AssignExtensionIds(ids);

		std::string mid;
		uint16_t wideSeqNumber;

		ASSERT_TRUE(received->ReadMid(mid));
		EXPECT_EQ(mid, "v0");
		ASSERT_TRUE(received->ReadTransportWideCc01(wideSeqNumber));
		EXPECT_EQ(wideSeqNumber, c.seq);

		// Retransmitted over RTX and restored.
		received->RtxEncode(97, 0xCAFE, 7);
		// The 2 spare bytes of `next` are what made the encoding possible; decoding gives them
		// back.
		ASSERT_TRUE(received->RtxDecode(c.payloadType, c.ssrc));
		EXPECT_EQ(received->GetSequenceNumber(), c.seq);
		EXPECT_EQ(std::memcmp(received->GetPayload(), payload.data(), payload.size()), 0);
	}
}

TEST_F(RtpPacketTest, SetExtensionsKeepsOrReplacesTheProfile)
{
	struct Case
	{
		std::vector<uint8_t> bytes;
		ExtensionsType type;
		uint16_t profile;
	};

	// Each block carries one element of id 1 and one value byte (or is opaque).
	const std::vector<uint8_t> oneByte{ 0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE, 0xDE, 0x00, 0x01, 0x10, 0xAA, 0x00, 0x00 };
	const std::vector<uint8_t> twoBytes{ 0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0x05, 0x00, 0x01, 0x01, 0x01, 0xAA, 0x00 };
	const std::vector<uint8_t> opaque{ 0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x12, 0x34, 0x00, 0x01, 0x01, 0x01, 0xAA, 0x00 };
	const std::vector<uint8_t> none{ 0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1 };

	// A form that stays the same keeps its profile, including the free low bits: 0x1005 remains
	// 0x1005. Changing the form, or starting from an opaque block or none, writes the plain 0xBEDE
	// or 0x1000.
	const Case cases[] = {
		{ oneByte, ExtensionsType::OneByte, 0xBEDE },  { oneByte, ExtensionsType::TwoBytes, 0x1000 },
		{ twoBytes, ExtensionsType::TwoBytes, 0x1005 }, { twoBytes, ExtensionsType::OneByte, 0xBEDE },
		{ opaque, ExtensionsType::Auto, 0xBEDE },      { opaque, ExtensionsType::TwoBytes, 0x1000 },
		{ none, ExtensionsType::TwoBytes, 0x1000 },    { none, ExtensionsType::Auto, 0xBEDE },
	};

	const uint8_t value[] = { 0x42 };

	for (const auto& c : cases)
	{
		Buffer buffer(c.bytes, 16);
		auto packet = buffer.Parse();

		ASSERT_NE(packet, nullptr);
		ASSERT_TRUE(packet->SetExtensions(c.type, std::vector<GenericExtension>{ { ExtensionType::MID, 3, 1, value } }));
		EXPECT_EQ(packet->GetHeaderExtensionId(), c.profile);

		uint8_t len;
		const uint8_t* found = packet->GetExtensionValue(3, len);

		ASSERT_NE(found, nullptr);
		EXPECT_EQ(found[0], 0x42);
		// The new list replaces the old elements instead of adding to them, so id 1 is gone.
		EXPECT_FALSE(packet->HasExtension(1));
	}
}
