/*
 * Drives RTC::SrtpSession with hand-built RTP and RTCP packets and checks what comes out on the
 * other side. An outbound session protects a packet, and an inbound session holding the same key
 * material unprotects it, or must refuse it after tampering, a replay, a wrong key or a malformed
 * header. A Python peer run as a child process checks the wire format independently. libsrtp and
 * the settings are process-wide, so the fixture sets them up before a test and puts them back
 * afterwards. Protected output lives in a buffer shared between sessions, so it has to be copied
 * before the next protect call.
 */
#include "RTC/webrtc-transport/SrtpSession.hpp"
#include "core/DepLibSRTP.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Byte.hpp"
#include "test/core/Utils/HexTestHelpers.hpp"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
	using HexTestHelpers::FromHex;
	using HexTestHelpers::ToHex;

	using Bytes = std::vector<uint8_t>;
	using Suite = RTC::SrtpSession::CryptoSuite;
	using Type  = RTC::SrtpSession::Type;

	// One row of the table that the tests loop over. Some tests pick a row by index and rely on
	// its properties, for instance the 16-byte tag of row 1, so reordering the rows changes what
	// those tests cover.
	struct SuiteCase
	{
		Suite suite;
		const char* name;
		// Master key and master salt together: 32 + 12 = 44, 16 + 12 = 28 for GCM, and 16 + 14 =
		// 30 for counter mode.
		size_t keyLength;
		// Bytes that protection adds to an RTP and to an RTCP packet.
		size_t rtpOverhead;
		// Tag plus the 4-byte index word: 16 + 4 = 20 with GCM, 10 + 4 = 14 with counter mode.
		size_t rtcpOverhead;
	};

	// RFC 7714 (GCM: 16-byte tag) and RFC 5764 section 4.1.2 (the 32-bit profile keeps the 80-bit
	// tag for SRTCP); SRTCP adds the E flag and index word.
	const SuiteCase kSuites[] = {
		{ Suite::AEAD_AES_256_GCM, "AEAD_AES_256_GCM", 44u, 16u, 20u },
		{ Suite::AEAD_AES_128_GCM, "AEAD_AES_128_GCM", 28u, 16u, 20u },
		{ Suite::AES128_CM_SHA1_80, "AES128_CM_SHA1_80", 30u, 10u, 14u },
		{ Suite::AES128_CM_SHA1_32, "AES128_CM_SHA1_32", 30u, 4u, 14u },
	};

	// Deterministic key material, so two sessions, or this process and the Python peer, get the
	// same key from the same length and seed.
	Bytes MakeKey(size_t length, uint8_t seed)
	{
		Bytes key(length);

		for (size_t i = 0; i < length; ++i)
		{
			// The cast wraps modulo 256: with seed 0x11 the bytes run 0x11, 0x18, 0x1F, and byte
			// 43 is 17 + 301 = 318, stored as 62.
			key[i] = static_cast<uint8_t>(seed + i * 7u);
		}

		return key;
	}

	// RTP version 2, payload type 111, no CSRC or extension, then `payloadLength` bytes.
	Bytes MakeRtp(uint32_t ssrc, uint16_t seq, size_t payloadLength = 40u)
	{
		// 12 bytes is the fixed RTP header; a payload length of 0 leaves a bare header.
		Bytes packet(12u + payloadLength);

		packet[0] = 0x80;
		packet[1] = 111;
		Utils::Byte::Set2Bytes(packet.data(), 2, seq);
		// The timestamp follows from the sequence number, so equal arguments give byte-identical
		// packets.
		Utils::Byte::Set4Bytes(packet.data(), 4, 1000u * seq);
		Utils::Byte::Set4Bytes(packet.data(), 8, ssrc);

		for (size_t i = 12; i < packet.size(); ++i)
		{
			packet[i] = static_cast<uint8_t>(i);
		}

		return packet;
	}

	// A receiver report with `words` extra 32-bit words of report data, the length field
	// matching.
	Bytes MakeRtcp(uint32_t ssrc, size_t words = 6u)
	{
		// 8 bytes cover the RTCP header and the sender SSRC. The default of 6 words adds 24 bytes,
		// the size of one report block, for 32 in total.
		Bytes packet(8u + words * 4u);

		// Version 2 with a report count of 1. The count stays 1 whatever `words` is, so only the
		// default size is a well-formed report.
		packet[0] = 0x81;
		packet[1] = 201;
		// RTCP counts its length in 32-bit words minus one: 32 bytes are 8 words, so the field
		// holds 7 = 1 + 6.
		Utils::Byte::Set2Bytes(packet.data(), 2, static_cast<uint16_t>(1u + words));
		Utils::Byte::Set4Bytes(packet.data(), 4, ssrc);

		for (size_t i = 8; i < packet.size(); ++i)
		{
			packet[i] = static_cast<uint8_t>(i * 3u);
		}

		return packet;
	}

	// Fixture that gives a test a freshly initialised libsrtp, and helpers that hide the pointer
	// and length handling of the session's calls.
	class SrtpSessionTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Saved first, because EnableSrtpLog() overwrites the global configuration and
			// TearDown() has to restore it for the next test.
			this->saved = Settings::configuration;
			DepLibSRTP::ClassInit();
			RTC::SrtpSession::ClassInit();
		}

		void TearDown() override
		{
			DepLibSRTP::ClassDestroy();
			Settings::configuration = this->saved;
		}

		// Needed by tests that look for libsrtp failure texts in the captured output. Resetting
		// the tags first leaves `srtp` as the only one explicitly switched on.
		static void EnableSrtpLog()
		{
			Settings::configuration.logLevel     = Settings::LogLevel::LOG_DEBUG;
			Settings::configuration.logTags      = {};
			Settings::configuration.logTags.srtp = true;
		}

		// Protects a copy of `plain`; the result is a copy of the shared output.
		static bool Encrypt(RTC::SrtpSession& session, const Bytes& plain, bool rtcp, Bytes& out)
		{
			// The session takes both by address: on success it points `data` at its own output
			// buffer and sets `len` to the protected size, while the input bytes stay as they
			// were.
			const uint8_t* data = plain.data();
			size_t len          = plain.size();
			const bool ok = rtcp ? session.EncryptRtcp(&data, &len) : session.EncryptRtp(&data, &len);

			if (ok)
			{
				// Copied at once, since the next protect call on any session overwrites that
				// buffer. On failure `out` keeps its former content.
				out.assign(data, data + len);
			}

			return ok;
		}

		// Unprotects a copy of `packet`; on success `out` is the plain packet.
		static bool Decrypt(RTC::SrtpSession& session, const Bytes& packet, bool rtcp, Bytes& out)
		{
			// Unprotecting works in place and shortens `len`. The copy keeps the caller's packet
			// intact, so that a test can feed the same wire bytes again.
			Bytes copy = packet;
			size_t len = copy.size();
			const bool ok =
			  rtcp ? session.DecryptSrtcp(copy.data(), &len) : session.DecryptSrtp(copy.data(), &len);

			if (ok)
			{
				// Cuts off the trailer, which is still in the vector after the in-place call.
				copy.resize(len);
				out = std::move(copy);
			}

			return ok;
		}

		Settings::Configuration saved;
	};
} // namespace

// Checks sizes, readable header and recovered content for both packet kinds, with one session pair
// per suite carrying both SSRCs and both RTP and RTCP.
TEST_F(SrtpSessionTest, RoundTripEverySuite)
{
	for (const auto& c : kSuites)
	{
		SCOPED_TRACE(c.name);

		const Bytes key = MakeKey(c.keyLength, 0x11);
		RTC::SrtpSession outbound(Type::OUTBOUND, c.suite, key.data(), key.size());
		RTC::SrtpSession inbound(Type::INBOUND, c.suite, key.data(), key.size());

		EXPECT_EQ(RTC::SrtpSession::GetKeyMaterialLength(c.suite), c.keyLength);

		for (const bool rtcp : { false, true })
		{
			SCOPED_TRACE(rtcp ? "rtcp" : "rtp");

			// Two SSRCs share each session.
			for (const uint32_t ssrc : { 0x11223344u, 0xCAFEBABEu })
			{
				// Runs through 65534, 65535, 0, 1 and 2, so the RTP sequence number wraps and both
				// ends must advance their rollover counter together. The condition is `!=` because
				// `<` would end the loop at once. For RTCP the loop merely repeats the same plain
				// packet five times; the SRTCP index that the sender advances keeps the copies
				// from being taken for replays.
				for (uint16_t seq = 65534; seq != 3; ++seq)
				{
					const Bytes plain  = rtcp ? MakeRtcp(ssrc) : MakeRtp(ssrc, seq);
					const Bytes before = plain;
					Bytes wire;
					Bytes back;

					ASSERT_TRUE(Encrypt(outbound, plain, rtcp, wire));
					EXPECT_EQ(plain, before) << "input changed";
					ASSERT_EQ(wire.size(), plain.size() + (rtcp ? c.rtcpOverhead : c.rtpOverhead));
					// The header stays readable, the payload does not.
					EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 8, wire.begin()));
					// Offset 12 is where the RTP payload starts. In RTCP encryption already begins
					// at byte 8, so this compares a later part of the encrypted data.
					EXPECT_FALSE(std::equal(plain.begin() + 12, plain.end(), wire.begin() + 12));

					ASSERT_TRUE(Decrypt(inbound, wire, rtcp, back));
					EXPECT_EQ(back, plain);
				}
			}
		}
	}
}

// Builds a command script for the peer, runs it once, then walks through its answers in the order
// of the commands. Both directions use the same key but different SSRCs, so their streams stay
// separate.
TEST_F(SrtpSessionTest, InteroperatesWithPylibsrtpBothWays)
{
	const std::string script = std::string(QUORVENAL_TEST_DATA_DIR) + "/srtp/pylibsrtp-peer.py";
	// A writable array, because mkstemp() replaces the X characters with the name it has chosen.
	char inputPath[]         = "/tmp/quorvenal-srtp-XXXXXX";
	const int fd             = mkstemp(inputPath);

	ASSERT_GE(fd, 0);

	// What one answer of the peer must lead back to. Items are pushed in step with the `protect`
	// and `unprotect` commands; `session` commands have no item and so must produce no answer
	// line.
	struct Item
	{
		Suite suite;
		bool rtcp;
		Bytes plain;
	};

	std::vector<Item> items;
	std::ostringstream input;

	// Per suite: what we protect, the peer unprotects; what the peer protects, we unprotect.
	for (const auto& c : kSuites)
	{
		const Bytes key = MakeKey(c.keyLength, 0x5A);
		RTC::SrtpSession outbound(Type::OUTBOUND, c.suite, key.data(), key.size());

		// The peer gets the key as hex and uses it for the commands up to the next `session` line.
		input << "session " << c.name << " " << ToHex(key) << "\n";

		for (uint16_t i = 0; i < 3; ++i)
		{
			for (const bool rtcp : { false, true })
			{
				// Lengths vary with `i`, giving RTP payloads of 20, 21 and 22 bytes, so sizes that
				// are not a multiple of 4 are covered too.
				const Bytes plain =
				  rtcp ? MakeRtcp(0x01020304u, 4u + i) : MakeRtp(0x01020304u, 100 + i, 20u + i);
				Bytes wire;

				ASSERT_TRUE(Encrypt(outbound, plain, rtcp, wire));

				input << "unprotect " << (rtcp ? "rtcp " : "rtp ") << ToHex(wire) << "\n";
				items.push_back({ c.suite, rtcp, plain });

				const Bytes peerPlain =
				  rtcp ? MakeRtcp(0x0A0B0C0Du, 2u + i) : MakeRtp(0x0A0B0C0Du, 7 + i, 30u);

				input << "protect " << (rtcp ? "rtcp " : "rtp ") << ToHex(peerPlain) << "\n";
				items.push_back({ c.suite, rtcp, peerPlain });
			}
		}
	}

	const std::string text = input.str();

	ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
	close(fd);

	// popen() runs this through a shell, which does the redirection of the input file.
	const std::string command = "/usr/bin/python3 " + script + " < " + inputPath;
	FILE* pipe                = popen(command.c_str(), "r");

	ASSERT_NE(pipe, nullptr);

	std::string output;
	char chunk[4096];
	size_t n;

	// Reads until end of file before pclose(), so the peer can write all its answers without
	// blocking on a full pipe or losing its reader.
	while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0)
	{
		output.append(chunk, n);
	}

	const int status = pclose(pipe);

	// Comes before the status assertion, which would leave the function and keep the temporary
	// file behind.
	unlink(inputPath);
	ASSERT_EQ(status, 0) << "the pylibsrtp peer failed (is python3-pylibsrtp installed?)\n" << output;

	std::istringstream lines(output);
	std::unique_ptr<RTC::SrtpSession> inbound;
	Suite current{};

	for (size_t i = 0; i < items.size(); ++i)
	{
		const auto& item = items[i];
		// Items alternate: even ones were protected here, odd ones are plain packets that the peer
		// was asked to protect. Inserting another command in the loop above would break this
		// parity.
		const bool ours  = i % 2 == 0;
		std::string result;
		std::string hex;

		SCOPED_TRACE(testing::Message() << "item " << i << (item.rtcp ? " rtcp" : " rtp"));
		ASSERT_TRUE(static_cast<bool>(lines >> result >> hex));
		ASSERT_EQ(result, "ok") << hex;

		if (ours)
		{
			// The peer's unprotect of our packet.
			EXPECT_EQ(FromHex(hex), item.plain);

			continue;
		}

		// One inbound session serves all of a suite's answers, so its stream state carries over
		// from packet to packet. `current` only means something once `inbound` is set.
		if (!inbound || current != item.suite)
		{
			const size_t keyLength = RTC::SrtpSession::GetKeyMaterialLength(item.suite);
			// Must use the same seed as the key sent in the `session` command.
			const Bytes key        = MakeKey(keyLength, 0x5A);

			inbound =
			  std::make_unique<RTC::SrtpSession>(Type::INBOUND, item.suite, key.data(), key.size());
			current = item.suite;
		}

		Bytes back;

		ASSERT_TRUE(Decrypt(*inbound, FromHex(hex), item.rtcp, back));
		EXPECT_EQ(back, item.plain);
	}
}

// Flips one bit in a chosen place of each protected packet, expects a refusal, then feeds the
// genuine packet to the same session.
TEST_F(SrtpSessionTest, TamperedPacketIsRejectedAndTheStreamGoesOn)
{
	struct Tamper
	{
		const char* name;
		bool rtcp;
		// Negative: counted from the end of the protected packet.
		int offset;
	};

	// For RTP, bytes 3 and 11 are the low bytes of the sequence number and SSRC, and 20 lies in
	// the payload at 12 to 51. For RTCP, byte 7 ends the sender SSRC and 12 lies in the encrypted
	// report.
	const Tamper tampers[] = {
		{ "rtp sequence number", false, 3 },
		{ "rtp ssrc", false, 11 },
		{ "rtp payload", false, 20 },
		{ "rtp tag", false, -1 },
		{ "rtcp sender ssrc", true, 7 },
		{ "rtcp report", true, 12 },
		{ "rtcp 11th byte from the end", true, -11 },
		{ "rtcp last byte", true, -1 },
	};

	for (const auto& c : kSuites)
	{
		const Bytes key = MakeKey(c.keyLength, 0x22);
		RTC::SrtpSession outbound(Type::OUTBOUND, c.suite, key.data(), key.size());
		RTC::SrtpSession inbound(Type::INBOUND, c.suite, key.data(), key.size());
		// Advances for RTP packets only. Each needs a new number, or the inbound session would
		// refuse the genuine packet as a replay.
		uint16_t seq = 1;

		for (const auto& t : tampers)
		{
			SCOPED_TRACE(testing::Message() << c.name << ": " << t.name);

			// The SRTCP index word sits before the tag with counter mode and after it with GCM
			// (RFC 7714 section 9), so the last byte and the 11th from the end hit the tag in one
			// and the index in the other.
			const Bytes plain = t.rtcp ? MakeRtcp(0x33u) : MakeRtp(0x33u, seq++);
			Bytes wire;
			Bytes back;

			ASSERT_TRUE(Encrypt(outbound, plain, t.rtcp, wire));

			Bytes bad       = wire;
			// A negative offset is converted to size_t and the sum wraps back into range. For a
			// 32-byte report in counter mode the packet has 46 bytes, so -11 gives 35, the last
			// byte of the index word at 32 to 35. With GCM it has 52 bytes and -11 gives 41,
			// inside the tag at 32 to 47.
			const size_t at = t.offset < 0 ? bad.size() + t.offset : static_cast<size_t>(t.offset);
			bad[at] ^= 0x01;

			EXPECT_FALSE(Decrypt(inbound, bad, t.rtcp, back));
			// The forgery leaves the stream's state alone: the genuine packet still passes.
			ASSERT_TRUE(Decrypt(inbound, wire, t.rtcp, back));
			EXPECT_EQ(back, plain);
		}
	}
}

// The key material is the master key followed by the salt, so changing the first byte alters only
// the key and changing the last byte only the salt. Both feed the derivation of the session keys,
// so either mismatch must make authentication fail.
TEST_F(SrtpSessionTest, WrongKeyIsRejected)
{
	for (const auto& c : kSuites)
	{
		SCOPED_TRACE(c.name);

		const Bytes key = MakeKey(c.keyLength, 0x33);
		Bytes otherKey  = key;
		Bytes otherSalt = key;
		otherKey[0] ^= 0x80;
		otherSalt.back() ^= 0x80;

		RTC::SrtpSession outbound(Type::OUTBOUND, c.suite, key.data(), key.size());
		RTC::SrtpSession wrongKey(Type::INBOUND, c.suite, otherKey.data(), otherKey.size());
		RTC::SrtpSession wrongSalt(Type::INBOUND, c.suite, otherSalt.data(), otherSalt.size());

		for (const bool rtcp : { false, true })
		{
			Bytes wire;
			Bytes back;

			ASSERT_TRUE(Encrypt(outbound, rtcp ? MakeRtcp(0x44u) : MakeRtp(0x44u, 9), rtcp, wire));
			EXPECT_FALSE(Decrypt(wrongKey, wire, rtcp, back));
			EXPECT_FALSE(Decrypt(wrongSalt, wire, rtcp, back));
		}
	}
}

// Covers both reasons for a replay refusal, an index already seen and one too far behind, and
// tells them apart by the logged text. Unprotect failures are read from stdout, whereas the
// protect tests read stderr.
TEST_F(SrtpSessionTest, ReplayIsRejected)
{
	EnableSrtpLog();

	for (const auto& c : kSuites)
	{
		SCOPED_TRACE(c.name);

		const Bytes key = MakeKey(c.keyLength, 0x44);
		RTC::SrtpSession outbound(Type::OUTBOUND, c.suite, key.data(), key.size());
		RTC::SrtpSession inbound(Type::INBOUND, c.suite, key.data(), key.size());
		std::vector<Bytes> rtp;
		Bytes rtcp;
		Bytes back;

		// Packets 0 to 1100; the first ones fall out of the 1024-packet window.
		for (uint16_t seq = 0; seq <= 1100; ++seq)
		{
			Bytes wire;

			ASSERT_TRUE(Encrypt(outbound, MakeRtp(0x55u, seq, 8u), false, wire));
			rtp.push_back(std::move(wire));
		}

		ASSERT_TRUE(Encrypt(outbound, MakeRtcp(0x55u), true, rtcp));

		// Out of order inside the window is fine once.
		ASSERT_TRUE(Decrypt(inbound, rtp[1000], false, back));
		// Moves the window's upper end to 1100. Packet 1050 is then 50 behind and still inside,
		// while packet 10 is 1090 behind and outside.
		ASSERT_TRUE(Decrypt(inbound, rtp[1100], false, back));
		EXPECT_TRUE(Decrypt(inbound, rtp[1050], false, back));

		testing::internal::CaptureStdout();
		EXPECT_FALSE(Decrypt(inbound, rtp[1050], false, back));
		EXPECT_FALSE(Decrypt(inbound, rtp[1100], false, back));
		// Older than the window.
		EXPECT_FALSE(Decrypt(inbound, rtp[10], false, back));
		const std::string out = testing::internal::GetCapturedStdout();

		EXPECT_NE(
		  out.find("srtp_unprotect() failed: replay check failed (bad index)"), std::string::npos)
		  << out;
		EXPECT_NE(
		  out.find("srtp_unprotect() failed: replay check failed (index too old)"), std::string::npos)
		  << out;

		// Still accepted after the RTP refusals, as SRTCP keeps a replay state of its own.
		ASSERT_TRUE(Decrypt(inbound, rtcp, true, back));

		testing::internal::CaptureStdout();
		EXPECT_FALSE(Decrypt(inbound, rtcp, true, back));
		const std::string rtcpOut = testing::internal::GetCapturedStdout();

		EXPECT_NE(
		  rtcpOut.find("srtp_unprotect_rtcp() failed: replay check failed (bad index)"),
		  std::string::npos)
		  << rtcpOut;
	}
}

// libsrtp refuses to protect an index twice unless the stream's policy allows it, so this pins
// that setting. The outputs are equal because key, index and plain text are the same.
TEST_F(SrtpSessionTest, RepeatedTransmissionIsProtected)
{
	const auto& c   = kSuites[2];
	const Bytes key = MakeKey(c.keyLength, 0x66);
	RTC::SrtpSession outbound(Type::OUTBOUND, c.suite, key.data(), key.size());
	const Bytes plain = MakeRtp(0x66u, 500);
	Bytes first;
	Bytes again;

	// A retransmission of the same packet index, as a NACK answered without RTX.
	ASSERT_TRUE(Encrypt(outbound, plain, false, first));
	ASSERT_TRUE(Encrypt(outbound, plain, false, again));
	EXPECT_EQ(first, again);
}

// Uses the replay check as a probe: a packet that was already accepted passes again only if its
// stream state has been dropped.
TEST_F(SrtpSessionTest, RemoveStreamForgetsTheStreamOfThatSsrcOnly)
{
	const auto& c   = kSuites[0];
	const Bytes key = MakeKey(c.keyLength, 0x77);
	RTC::SrtpSession outbound(Type::OUTBOUND, c.suite, key.data(), key.size());
	RTC::SrtpSession inbound(Type::INBOUND, c.suite, key.data(), key.size());
	Bytes a;
	Bytes b;
	Bytes back;

	ASSERT_TRUE(Encrypt(outbound, MakeRtp(0xAAAA0001u, 10), false, a));
	ASSERT_TRUE(Encrypt(outbound, MakeRtp(0xBBBB0002u, 10), false, b));
	ASSERT_TRUE(Decrypt(inbound, a, false, back));
	ASSERT_TRUE(Decrypt(inbound, b, false, back));
	// Establishes that the replay is refused before any removal; without it the later success
	// would prove nothing.
	ASSERT_FALSE(Decrypt(inbound, a, false, back));

	// An SSRC that the session has not seen, and the byte-swapped value of a known one.
	inbound.RemoveStream(0x12345678u);
	// If the SSRC were handed to libsrtp in the wrong byte order, this call would drop the stream
	// of 0xAAAA0001 and the next check would fail.
	inbound.RemoveStream(0x0100AAAAu);
	EXPECT_FALSE(Decrypt(inbound, a, false, back));

	// A fresh stream (and replay window) for that SSRC; the other keeps its own.
	inbound.RemoveStream(0xAAAA0001u);
	EXPECT_TRUE(Decrypt(inbound, a, false, back));
	EXPECT_FALSE(Decrypt(inbound, b, false, back));

	// Twice is harmless.
	inbound.RemoveStream(0xBBBB0002u);
	inbound.RemoveStream(0xBBBB0002u);
	EXPECT_TRUE(Decrypt(inbound, b, false, back));
}

// libsrtp 2 protects in place and may write its whole maximum trailer behind the packet: 144
// bytes for RTP, and 148 for RTCP (E flag and SRTCP index). The encrypt buffer is a heap block of
// exactly its size, so the sanitizer build catches any write behind it.
TEST_F(SrtpSessionTest, EncryptKeepsRoomForTheWholeTrailer)
{
	EnableSrtpLog();

	struct Case
	{
		bool rtcp;
		size_t length;
		bool accepted;
	};

	// The limits sit where packet plus largest trailer reaches 65536 bytes: 65392 + 144 for RTP
	// and 65388 + 148 for RTCP. One byte more must be refused.
	const Case cases[] = {
		{ false, 65392u, true },
		{ false, 65393u, false },
		{ true, 65388u, true },
		// Accepted with an SRTP-sized guard, which is 4 bytes short for RTCP.
		{ true, 65389u, false },
		{ true, 65392u, false },
	};

	for (const auto& s : kSuites)
	{
		const Bytes key = MakeKey(s.keyLength, 0x01);
		RTC::SrtpSession outbound(Type::OUTBOUND, s.suite, key.data(), key.size());
		uint16_t seq = 1;

		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << s.name << (c.rtcp ? " rtcp " : " rtp ") << c.length);

			const Bytes plain =
			  c.rtcp ? MakeRtcp(0x77u, (c.length - 8u + 3u) / 4u) : MakeRtp(0x77u, seq++, c.length - 12u);
			// MakeRtcp() only builds whole words, so the word count is rounded up and the surplus
			// cut here: for 65389 it is 65384 / 4 = 16346 words, a packet of 65392 bytes trimmed
			// by 3.
			Bytes sized(plain.begin(), plain.begin() + static_cast<long>(c.length));
			const uint8_t* data = sized.data();
			size_t len          = sized.size();

			testing::internal::CaptureStderr();
			// Called directly and not through Encrypt(), because the test needs to see what
			// happens to the caller's pointer and length.
			const bool ok = c.rtcp ? outbound.EncryptRtcp(&data, &len) : outbound.EncryptRtp(&data, &len);
			const std::string err = testing::internal::GetCapturedStderr();

			ASSERT_EQ(ok, c.accepted) << err;

			if (c.accepted)
			{
				EXPECT_NE(data, sized.data());
				EXPECT_GT(len, c.length);
				EXPECT_LE(len, RTC::SrtpSession::kEncryptBufferSize);
				EXPECT_EQ(err, "");
			}
			else
			{
				// A refused packet leaves pointer and length untouched, so the caller still refers
				// to its own plain data.
				EXPECT_EQ(data, sized.data());
				EXPECT_EQ(len, c.length);

				const std::string expected = std::string("RTC::SrtpSession::RTC::SrtpSession::") +
				                             (c.rtcp ? "Protect() | cannot encrypt RTCP packet"
				                                     : "Protect() | cannot encrypt RTP packet") +
				                             ", size too big (" + std::to_string(c.length) + " bytes)\n";

				EXPECT_EQ(err, expected);
			}
		}
	}
}

// Pins the sharing that callers have to live with: output from one session is valid only until
// another session protects something.
TEST_F(SrtpSessionTest, SessionsShareOneEncryptBuffer)
{
	const auto& c   = kSuites[1];
	const Bytes key = MakeKey(c.keyLength, 0x09);
	RTC::SrtpSession first(Type::OUTBOUND, c.suite, key.data(), key.size());
	RTC::SrtpSession second(Type::OUTBOUND, c.suite, key.data(), key.size());
	const Bytes a        = MakeRtp(0x1u, 1);
	const Bytes b        = MakeRtcp(0x2u);
	const uint8_t* dataA = a.data();
	const uint8_t* dataB = b.data();
	size_t lenA          = a.size();
	size_t lenB          = b.size();

	ASSERT_TRUE(first.EncryptRtp(&dataA, &lenA));

	// Taken before the second call, as it is the only remaining copy of the first result.
	const Bytes outputA(dataA, dataA + lenA);

	ASSERT_TRUE(second.EncryptRtcp(&dataB, &lenB));
	EXPECT_EQ(dataA, dataB);
	// Both reads stay within the buffer's written part: the RTP result is 52 + 16 = 68 bytes, of
	// which the 52-byte RTCP result has overwritten the start.
	EXPECT_NE(Bytes(dataA, dataA + lenA), outputA);

	// Protecting the shared buffer's own content in place works too.
	const uint8_t* again = dataB;
	size_t againLen      = lenA;

	// Puts the first protected packet back into the shared buffer, so that source and destination
	// are the same address in the next call. The cast is needed because the session hands its
	// buffer out as const.
	std::memcpy(const_cast<uint8_t*>(dataB), outputA.data(), outputA.size());
	ASSERT_TRUE(second.EncryptRtp(&again, &againLen));
	// The protected packet is treated as plain RTP and gains a second 16-byte tag: 68 + 16 = 84.
	EXPECT_EQ(againLen, lenA + 16u);
}

// Feeds packets whose size or header fields don't add up to one inbound session, which must return
// false for each without reading past its end.
TEST_F(SrtpSessionTest, MalformedPacketsAreDropped)
{
	EnableSrtpLog();

	const auto& c   = kSuites[2];
	const Bytes key = MakeKey(c.keyLength, 0x10);
	RTC::SrtpSession inbound(Type::INBOUND, c.suite, key.data(), key.size());
	Bytes rtpWithCsrcs = MakeRtp(0x1u, 1, 0u);

	// Fifteen CSRCs announced, none present.
	rtpWithCsrcs[0] = 0x8F;

	// The 4 payload bytes are just enough for the extension's own header at 12 to 15; its length
	// field is at 14.
	Bytes rtpWithExtension = MakeRtp(0x1u, 1, 4u);

	// A header extension of 0xFFFF words.
	rtpWithExtension[0] = 0x90;
	Utils::Byte::Set2Bytes(rtpWithExtension.data(), 14, 0xFFFF);

	const std::pair<const char*, Bytes> rtpCases[] = {
		{ "empty", {} },
		{ "one byte", { 0x80 } },
		{ "header only", MakeRtp(0x1u, 1, 0u) },
		{ "csrcs past the end", rtpWithCsrcs },
		{ "extension past the end", rtpWithExtension },
		{ "unprotected", MakeRtp(0x1u, 1) },
	};

	testing::internal::CaptureStdout();

	for (const auto& [name, bytes] : rtpCases)
	{
		Bytes back;

		EXPECT_FALSE(Decrypt(inbound, bytes, false, back)) << name;
	}

	// A 16-byte packet is too short here: the 8-byte header plus the 14-byte trailer of this suite
	// need 22. The 32-byte one is long enough, but its last bytes are no valid tag.
	const std::pair<const char*, Bytes> rtcpCases[] = {
		{ "empty", {} },
		{ "header only", MakeRtcp(0x1u, 0u) },
		{ "no room for index and tag", MakeRtcp(0x1u, 2u) },
		{ "unprotected", MakeRtcp(0x1u, 6u) },
	};

	for (const auto& [name, bytes] : rtcpCases)
	{
		Bytes back;

		EXPECT_FALSE(Decrypt(inbound, bytes, true, back)) << name;
	}

	const std::string out = testing::internal::GetCapturedStdout();

	EXPECT_NE(out.find("Unprotect() | srtp_unprotect() failed: "), std::string::npos) << out;
	EXPECT_NE(out.find("Unprotect() | srtp_unprotect_rtcp() failed: "), std::string::npos) << out;
}

// Sends input shorter than a header, down to a null pointer with length 0, and expects libsrtp's
// own error to come back as false plus a log line.
TEST_F(SrtpSessionTest, ProtectingTooLittleFails)
{
	EnableSrtpLog();

	const auto& c   = kSuites[0];
	const Bytes key = MakeKey(c.keyLength, 0x11);
	RTC::SrtpSession outbound(Type::OUTBOUND, c.suite, key.data(), key.size());
	// Parentheses matter: they make 8 bytes of value 0x80, where braces would make a vector of two
	// elements. 8 is below the 12-byte RTP header, and the 4 below is under the 8 bytes RTCP
	// needs.
	const Bytes shortRtp(8, 0x80);
	const Bytes shortRtcp(4, 0x81);

	struct Case
	{
		const char* name;
		bool rtcp;
		const uint8_t* data;
		size_t len;
		const char* logged;
	};

	const Case cases[] = {
		{ "no rtp", false, nullptr, 0u, "srtp_protect() failed: " },
		{ "no rtcp", true, nullptr, 0u, "srtp_protect_rtcp() failed: " },
		{ "rtp shorter than its header", false, shortRtp.data(), shortRtp.size(), "srtp_protect() failed: " },
		{ "rtcp shorter than its header", true, shortRtcp.data(), shortRtcp.size(), "srtp_protect_rtcp() failed: " },
	};

	for (const auto& t : cases)
	{
		const uint8_t* data = t.data;
		size_t len          = t.len;

		testing::internal::CaptureStderr();
		const bool ok = t.rtcp ? outbound.EncryptRtcp(&data, &len) : outbound.EncryptRtp(&data, &len);
		const std::string err = testing::internal::GetCapturedStderr();

		EXPECT_FALSE(ok) << t.name;
		// As with an oversized packet, failure must not redirect the caller's pointer to the
		// shared buffer.
		EXPECT_EQ(data, t.data) << t.name;
		EXPECT_NE(err.find(t.logged), std::string::npos) << t.name << ": " << err;
	}
}

TEST_F(SrtpSessionTest, ProtectingOnAnInboundStreamReportsTheCollision)
{
	EnableSrtpLog();

	const auto& c   = kSuites[2];
	const Bytes key = MakeKey(c.keyLength, 0x12);
	RTC::SrtpSession outbound(Type::OUTBOUND, c.suite, key.data(), key.size());
	RTC::SrtpSession inbound(Type::INBOUND, c.suite, key.data(), key.size());
	Bytes wire;
	Bytes back;

	ASSERT_TRUE(Encrypt(outbound, MakeRtp(0x99u, 1), false, wire));
	// Makes the inbound session create its receiving stream for SSRC 0x99, which the send below
	// then collides with.
	ASSERT_TRUE(Decrypt(inbound, wire, false, back));

	// libsrtp raises its SSRC collision event for a receiving stream that is used to send.
	testing::internal::CaptureStderr();
	// The return value is left unchecked, since the test is only about the event being reported.
	Encrypt(inbound, MakeRtp(0x99u, 2), false, wire);
	const std::string err = testing::internal::GetCapturedStderr();

	EXPECT_NE(
	  err.find("RTC::SrtpSession::RTC::SrtpSession::OnSrtpEvent() | SSRC collision occurred\n"),
	  std::string::npos)
	  << err;
}

// Two wrong arguments must abort the process, while a refusal by libsrtp must surface as an
// exception that the caller can catch.
TEST_F(SrtpSessionTest, ConstructionFailures)
{
	const Bytes key30 = MakeKey(30u, 0x01);

	// EXPECT_DEATH runs the statement in a child process, so the abort doesn't end the test run.
	// The 30 bytes fit the counter mode suites, but this one takes 28. The pattern is a regular
	// expression, hence the escaped plus signs.
	EXPECT_DEATH(
	  RTC::SrtpSession(Type::INBOUND, Suite::AEAD_AES_128_GCM, key30.data(), key30.size()),
	  "failed assertion `keyLen == masterKeyLen \\+ masterSaltLen`: given keyLen does not "
	  "match profile master key \\+ salt length");
	EXPECT_DEATH(
	  RTC::SrtpSession(Type::OUTBOUND, static_cast<Suite>(9), key30.data(), key30.size()),
	  "unknown SRTP crypto suite");

	// Without libsrtp initialised, libsrtp refuses the session.
	DepLibSRTP::ClassDestroy();

	std::string error;

	testing::internal::CaptureStderr();

	try
	{
		// Key length and suite match here, so the constructor gets past its own checks and the
		// failure comes from srtp_create().
		RTC::SrtpSession session(Type::INBOUND, Suite::AES128_CM_SHA1_80, key30.data(), key30.size());
	}
	catch (const QuorvenalError& e)
	{
		error = e.what();
	}

	// Ends the capture and discards the text; only the exception's message matters.
	testing::internal::GetCapturedStderr();
	// TearDown() destroys libsrtp again, so it has to be initialised at that point.
	DepLibSRTP::ClassInit();

	// rfind() with position 0 tests for a prefix. Had nothing been thrown, `error` would be empty
	// and the result npos, which fails the check.
	EXPECT_EQ(error.rfind("srtp_create() failed: ", 0), 0u) << error;
}
