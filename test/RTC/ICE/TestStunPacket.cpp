/*
 * Checks the STUN packet class against the published RFC 5769 vectors and against hand-made
 * messages. Packets come from parsing raw bytes, from the factory or from a parsed request that
 * makes its response, and are then read with getters, authenticated, cloned or dumped. A packet
 * works on a buffer owned by the test, so that buffer has to outlive it, and many checks compare
 * the whole buffer to show that a call left it unchanged. Building follows a fixed order:
 * attributes first, then Protect, which closes the packet. The fixture turns on warnings, since
 * the rejection tests match their text.
 */
#include "RTC/ICE/StunPacket.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "test/RTC/ICE/StunTestHelpers.hpp"
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>

using namespace StunTest;
using AttributeType        = StunPacket::AttributeType;
using AuthenticationResult = StunPacket::AuthenticationResult;
using Class                = StunPacket::Class;
using Method               = StunPacket::Method;

namespace
{
	// Message type words. In 0x0101 the bit 0x0100 is a class bit that marks a success response;
	// the remaining 0x0001 is the Binding method, the same as in the request.
	constexpr uint16_t BindingRequest{ 0x0001 };
	constexpr uint16_t BindingSuccess{ 0x0101 };

	// Settings::configuration is global, so the fixture saves it before each test and puts it back
	// afterwards; otherwise the log level and tags set here would leak into other tests of the
	// same binary.
	class StunPacketTest : public ::testing::Test
	{
	 protected:
		void SetUp() override
		{
			Utils::Crypto::ClassInit();
			// The copy has to be taken before the assignments below, or TearDown would restore the
			// test values instead of the earlier ones.
			this->saved                         = Settings::configuration;
			Settings::configuration.logLevel    = Settings::LogLevel::LOG_WARN;
			Settings::configuration.logTags     = {};
			Settings::configuration.logTags.ice = true;
			Settings::configuration.logTags.rtp = true;
		}

		void TearDown() override
		{
			Settings::configuration = this->saved;
			Utils::Crypto::ClassDestroy();
		}

		// Parses a copy of `bytes` and returns the warnings printed on the way.
		PacketPtr ParseCapturing(const Bytes& bytes, std::string& warnings)
		{
			// The capture encloses just the parse, so the text holds what Parse logged and nothing
			// else. It has to be ended by GetCapturedStderr before another one starts, because
			// googletest allows one stderr capture at a time.
			testing::internal::CaptureStderr();

			auto packet = ParseCopy(bytes, this->datagram);

			warnings = testing::internal::GetCapturedStderr();

			return packet;
		}

		// Holds the copy that ParseCapturing parses. As a member it outlives the call, which the
		// returned packet needs, and a test can compare it with its input afterwards. The next
		// call reuses it, so use one packet before parsing another.
		Bytes datagram;
		Settings::Configuration saved;
	};

	// Takes the port in host order and stores it in network order, as the socket API expects. The
	// empty braces zero the whole struct, padding included.
	struct sockaddr_in MakeIPv4(const char* ip, uint16_t port)
	{
		struct sockaddr_in addr
		{
		};

		addr.sin_family = AF_INET;
		addr.sin_port   = htons(port);
		inet_pton(AF_INET, ip, &addr.sin_addr);

		return addr;
	}

	// The IPv6 counterpart of MakeIPv4; the empty braces also leave flow info and scope id at
	// zero.
	struct sockaddr_in6 MakeIPv6(const char* ip, uint16_t port)
	{
		struct sockaddr_in6 addr
		{
		};

		addr.sin6_family = AF_INET6;
		addr.sin6_port   = htons(port);
		inet_pton(AF_INET6, ip, &addr.sin6_addr);

		return addr;
	}
} // namespace

// RFC 5769 section 2.1.
TEST_F(StunPacketTest, Rfc5769RequestParsesAndAuthenticates)
{
	// A writable copy is needed because CheckAuthentication temporarily changes the length field
	// in place. It is declared before the packet, so it is destroyed after it.
	Bytes buffer = Rfc5769Request;
	PacketPtr request(StunPacket::Parse(buffer.data(), buffer.size()));

	ASSERT_NE(request, nullptr);
	EXPECT_EQ(request->GetClass(), Class::REQUEST);
	EXPECT_EQ(request->GetMethod(), Method::BINDING);
	// 20 bytes of header plus 88 of attributes: SOFTWARE 20, PRIORITY 8, ICE-CONTROLLED 12,
	// USERNAME 16 (4 + 9 + 3 of padding), MESSAGE-INTEGRITY 24 and FINGERPRINT 8.
	EXPECT_EQ(request->GetLength(), 108u);
	// The transaction id takes bytes 8 to 19 of the header, after type, length and magic cookie.
	EXPECT_EQ(std::memcmp(request->GetTransactionId(), Rfc5769Request.data() + 8, 12), 0);
	EXPECT_EQ(request->GetSoftware(), "STUN test client");
	EXPECT_EQ(request->GetPriority(), 0x6e0001ffu);
	EXPECT_EQ(request->GetIceControlled(), 0x932ff9b151263b36u);
	// The vector carries ICE-CONTROLLED, so its counterpart is absent and reads as 0.
	EXPECT_EQ(request->GetIceControlling(), 0u);
	EXPECT_EQ(request->GetUsername(), Rfc5769Username);
	EXPECT_EQ(request->GetFingerprint(), 0xe57a3bcfu);
	EXPECT_FALSE(request->HasAttribute(AttributeType::USE_CANDIDATE));
	EXPECT_TRUE(request->IsProtected());

	EXPECT_EQ(request->CheckAuthentication("evtj", Rfc5769Password), AuthenticationResult::OK);
	// The length field is rewritten for the HMAC and must come back.
	EXPECT_EQ(buffer, Rfc5769Request);

	EXPECT_EQ(
	  request->CheckAuthentication("evtj", "VOkJxbRl1RmTxUk/WvJxBT"),
	  AuthenticationResult::UNAUTHORIZED);
	// The fragment is the part before the colon.
	EXPECT_EQ(
	  request->CheckAuthentication("h6vY", Rfc5769Password), AuthenticationResult::UNAUTHORIZED);
	// "evt" is a proper prefix of "evtj": the whole part before the colon has to match, not just
	// its beginning.
	EXPECT_EQ(
	  request->CheckAuthentication("evt", Rfc5769Password), AuthenticationResult::UNAUTHORIZED);
	// The failed checks have to restore the length field as well, not just the successful one.
	EXPECT_EQ(buffer, Rfc5769Request);
}

// RFC 5769 sections 2.2 and 2.3.
TEST_F(StunPacketTest, Rfc5769ResponsesParseAuthenticateAndMapTheAddress)
{
	struct Case
	{
		// The cases refer to the shared vectors without copying them, so each pass makes its own
		// writable buffer.
		const char* name;
		const Bytes& bytes;
		int family;
		const char* ip;
	};

	const Case cases[] = {
		{ "IPv4", Rfc5769ResponseIPv4, AF_INET, "192.0.2.1" },
		{ "IPv6", Rfc5769ResponseIPv6, AF_INET6, "2001:db8:1234:5678:11:2233:4455:6677" },
	};

	for (const auto& c : cases)
	{
		Bytes buffer = c.bytes;
		PacketPtr response(StunPacket::Parse(buffer.data(), buffer.size()));

		ASSERT_NE(response, nullptr) << c.name;
		EXPECT_EQ(response->GetClass(), Class::SUCCESS_RESPONSE) << c.name;
		EXPECT_EQ(response->GetMethod(), Method::BINDING) << c.name;
		EXPECT_EQ(response->GetSoftware(), "test vector") << c.name;
		// Responses are checked with the password alone, as there is no local fragment to compare;
		// the result then rests on the HMAC.
		EXPECT_EQ(response->CheckAuthentication(Rfc5769Password), AuthenticationResult::OK) << c.name;
		EXPECT_EQ(response->CheckAuthentication("x"), AuthenticationResult::UNAUTHORIZED) << c.name;
		EXPECT_EQ(buffer, c.bytes) << c.name;

		// sockaddr_storage is large enough for both families; ss_family tells which struct to read
		// it as.
		struct sockaddr_storage storage;
		char text[INET6_ADDRSTRLEN];

		ASSERT_TRUE(response->GetXorMappedAddress(&storage)) << c.name;
		ASSERT_EQ(storage.ss_family, c.family) << c.name;

		if (c.family == AF_INET)
		{
			const auto* addr = reinterpret_cast<const struct sockaddr_in*>(&storage);

			inet_ntop(AF_INET, &addr->sin_addr, text, sizeof(text));
			// The port is 0x8055 once decoded. On the wire it is XORed with 0x2112, the upper half
			// of the magic cookie, and appears as 0xA147.
			EXPECT_EQ(ntohs(addr->sin_port), 32853) << c.name;
		}
		else
		{
			const auto* addr = reinterpret_cast<const struct sockaddr_in6*>(&storage);

			inet_ntop(AF_INET6, &addr->sin6_addr, text, sizeof(text));
			EXPECT_EQ(ntohs(addr->sin6_port), 32853) << c.name;
		}

		EXPECT_STREQ(text, c.ip) << c.name;
	}
}

// Every byte of a vector is covered by FINGERPRINT, and every byte before MESSAGE-INTEGRITY by
// the HMAC: a forged message with a fresh FINGERPRINT must still fail authentication.
TEST_F(StunPacketTest, Rfc5769FlippedBytesFailFingerprintOrIntegrity)
{
	struct Case
	{
		const char* name;
		const Bytes& bytes;
		// Selects the overload of CheckAuthentication: a request is checked with fragment and
		// password, a response with the password alone.
		bool isRequest;
	};

	const Case cases[] = {
		{ "request", Rfc5769Request, true },
		{ "IPv4 response", Rfc5769ResponseIPv4, false },
		{ "IPv6 response", Rfc5769ResponseIPv6, false },
	};

	for (const auto& c : cases)
	{
		// Counts the forgeries that got as far as authentication, so that the test cannot pass
		// just because Parse refused them. For the 108-byte request, 100 bytes are forged with two
		// masks, which gives at most 200, and the check after the loop wants more than 108.
		size_t parsedForgeries{ 0u };

		for (size_t i = 0; i < c.bytes.size(); ++i)
		{
			// Flips the lowest and the highest bit of the byte, one at a time.
			for (const uint8_t mask : { uint8_t{ 0x01 }, uint8_t{ 0x80 } })
			{
				Bytes flipped = c.bytes;

				flipped[i] ^= mask;

				// Without a new FINGERPRINT nothing gets through.
				Bytes copy = flipped;
				PacketPtr corrupted(StunPacket::Parse(copy.data(), copy.size()));

				EXPECT_EQ(corrupted, nullptr) << c.name << " byte " << i << " mask " << int(mask);

				// With it, what parses must not authenticate.
				if (i >= c.bytes.size() - 8u)
				{
					continue;
				}

				// This brings the checksum back in line with the changed bytes, so that the HMAC
				// is what has to catch the change.
				RecomputeFingerprint(flipped);

				PacketPtr forged(StunPacket::Parse(flipped.data(), flipped.size()));

				// Some flips break the structure itself, for example the magic cookie or the
				// length field. Such a message is refused by Parse even with a matching
				// FINGERPRINT, which is a good outcome too.
				if (!forged)
				{
					continue;
				}

				++parsedForgeries;

				const auto result = c.isRequest ? forged->CheckAuthentication("evtj", Rfc5769Password)
				                                : forged->CheckAuthentication(Rfc5769Password);

				EXPECT_NE(result, AuthenticationResult::OK)
				  << c.name << " byte " << i << " mask " << int(mask);
			}
		}

		// The transaction id and every attribute value but MESSAGE-INTEGRITY's own header still
		// parse once flipped; make sure the sweep really reached the HMAC.
		EXPECT_GT(parsedForgeries, c.bytes.size()) << c.name;
	}
}

TEST_F(StunPacketTest, Rfc5769ForgedRemoteFragmentFailsIntegrity)
{
	// The part after the colon is not compared with anything: only the HMAC protects it.
	Bytes forged = Rfc5769Request;

	// USERNAME follows the header (20), SOFTWARE (20), PRIORITY (8) and ICE-CONTROLLED (12), so
	// the attribute starts at byte 60 and its value at 64. "evtj:" fills 64 to 68, and 69 is the
	// first character of the remote part.
	forged[69] = 'X'; // "evtj:X6vY"
	// Needed to get past Parse, which would otherwise return null for the stale FINGERPRINT.
	RecomputeFingerprint(forged);

	PacketPtr request(StunPacket::Parse(forged.data(), forged.size()));

	ASSERT_NE(request, nullptr);
	EXPECT_EQ(request->GetUsername(), "evtj:X6vY");
	EXPECT_EQ(
	  request->CheckAuthentication("evtj", Rfc5769Password), AuthenticationResult::UNAUTHORIZED);
}

TEST_F(StunPacketTest, Rfc5769MessagesAreRebuiltByteForByte)
{
	// RFC 5769 pads with spaces where this builder writes zeroes: the test puts the spaces in
	// before protecting, as the vectors' sender did.
	auto padWithSpaces = [](StunPacket& packet, size_t count)
	{ std::memset(packet.GetBuffer() + packet.GetLength() - count, 0x20, count); };

	// The request.
	{
		uint8_t buffer[256];
		// The vector's transaction id is passed in, since a freshly drawn one could not give the
		// same bytes.
		PacketPtr request(StunPacket::Factory(
		  buffer, sizeof(buffer), Class::REQUEST, Method::BINDING, Rfc5769Request.data() + 8));

		// The attributes are written in the order of the calls, so this sequence has to follow the
		// vector. "STUN test client" has 16 bytes and needs no padding.
		request->AddSoftware("STUN test client");
		request->AddPriority(0x6e0001ffu);
		request->AddIceControlled(0x932ff9b151263b36u);
		request->AddUsername(Rfc5769Username);
		// The 9 bytes of the username are padded to 12, hence 3. The helper writes backwards from
		// the end of the packet, so it has to run while USERNAME is the last attribute, and before
		// Protect, whose HMAC and checksum cover the padding.
		padWithSpaces(*request, 3u);
		request->Protect(Rfc5769Password);

		EXPECT_EQ(ToBytes(*request), Rfc5769Request);
	}

	// The responses, made from the parsed request as the ICE server makes them.
	Bytes requestBuffer = Rfc5769Request;
	PacketPtr request(StunPacket::Parse(requestBuffer.data(), requestBuffer.size()));

	ASSERT_NE(request, nullptr);

	const auto ipv4 = MakeIPv4("192.0.2.1", 32853);
	const auto ipv6 = MakeIPv6("2001:db8:1234:5678:11:2233:4455:6677", 32853);

	struct Case
	{
		const char* name;
		const struct sockaddr* addr;
		const Bytes& expected;
	};

	const Case cases[] = {
		{ "IPv4", reinterpret_cast<const struct sockaddr*>(&ipv4), Rfc5769ResponseIPv4 },
		{ "IPv6", reinterpret_cast<const struct sockaddr*>(&ipv6), Rfc5769ResponseIPv6 },
	};

	for (const auto& c : cases)
	{
		uint8_t buffer[256];
		// The response takes its transaction id from the request, which is why it can equal the
		// vector although no id is passed here.
		PacketPtr response(request->CreateSuccessResponse(buffer, sizeof(buffer)));

		response->AddSoftware("test vector");
		// "test vector" has 11 bytes, so one byte of padding follows. This has to be done before
		// the address is added, as the helper fills the end of the packet.
		padWithSpaces(*response, 1u);
		response->AddXorMappedAddress(c.addr);
		response->Protect(Rfc5769Password);

		EXPECT_EQ(ToBytes(*response), c.expected) << c.name;
	}
}

TEST_F(StunPacketTest, IsStunFollowsTheDemultiplexingRule)
{
	struct Case
	{
		const char* name;
		Bytes data;
		bool stun;
	};

	Bytes shortOne = RawMessage(BindingRequest, {});

	// One byte less than the 20-byte header, the shortest message that can be STUN.
	shortOne.pop_back();

	Bytes firstByte2 = RawMessage(BindingRequest, {});

	// Together with the next variant this pins the limit on the first byte: 2 is still taken as
	// STUN, 3 is not.
	firstByte2[0] = 2;

	Bytes firstByte3 = RawMessage(BindingRequest, {});

	firstByte3[0] = 3;

	Bytes badCookie = RawMessage(BindingRequest, {});

	// Byte 7 is the last of the magic cookie 0x2112A442, so a single wrong bit there is enough to
	// refuse the data.
	badCookie[7] = 0x43;

	const Case cases[] = {
		{ "20 bytes", RawMessage(BindingRequest, {}), true },
		{ "19 bytes", shortOne, false },
		{ "first byte 2", firstByte2, true },
		{ "first byte 3", firstByte3, false },
		{ "wrong magic cookie", badCookie, false },
		{ "RTP", Bytes(20, 0x80), false },
	};

	for (const auto& c : cases)
	{
		EXPECT_EQ(StunPacket::IsStun(c.data.data(), c.data.size()), c.stun) << c.name;
	}
}

// Each broken message is built to have a definite reason for its refusal, and that reason must
// show up in the log. The valid ones sit right beside the limits, such as 513 against 514 bytes of
// USERNAME, and must parse without a warning.
TEST_F(StunPacketTest, MalformedMessagesAreRejectedWithTheirReason)
{
	struct Case
	{
		const char* name;
		Bytes bytes;
		const char* warning; // nullptr: the message is valid
	};

	Bytes lengthFour = RawMessage(BindingRequest, {});

	// The header now announces 24 bytes in all while 20 are given.
	lengthFour[3] = 4;

	Bytes lengthNotMultipleOf4 = RawMessage(BindingRequest, { { 0x0024, { 0, 0, 0, 1 } } });

	// Cuts the 28-byte message to 26 and sets the length field to 6 to agree with it, so that the
	// size check passes and the multiple of 4 is what fails.
	lengthNotMultipleOf4.resize(lengthNotMultipleOf4.size() - 2u);
	lengthNotMultipleOf4[3] = 6;

	Bytes overrun = RawMessage(BindingRequest, { { 0x0024, { 0, 0, 0, 1 } } });

	// Byte 23 is the low byte of the attribute's length, after the header (20) and the type (2).
	// The length of the message itself stays right, so the header checks pass.
	overrun[23] = 8; // PRIORITY announces 8 bytes, 4 remain

	Bytes afterFingerprint = RawMessage(BindingRequest, { { 0x0024, { 0, 0, 0, 1 } } });

	AppendFingerprint(afterFingerprint);
	// Appends an attribute of type 0x7f00 with no value. The message grows from 36 to 40 bytes, so
	// the length field is set to 20; without that the size check would refuse it first.
	afterFingerprint.insert(afterFingerprint.end(), { 0x7f, 0x00, 0x00, 0x00 });
	afterFingerprint[3] = static_cast<uint8_t>(afterFingerprint.size() - 20u);

	Bytes badFingerprint = RawMessage(BindingRequest, { { 0x0024, { 0, 0, 0, 1 } } });

	AppendFingerprint(badFingerprint);
	// The last byte belongs to the checksum value, so the structure stays valid.
	badFingerprint.back() ^= 0x01;

	Bytes goodFingerprint = RawMessage(BindingRequest, { { 0x0024, { 0, 0, 0, 1 } } });

	AppendFingerprint(goodFingerprint);

	// Filler of the right size: Parse checks the length and position of MESSAGE-INTEGRITY but not
	// its HMAC, which is left to CheckAuthentication.
	const Bytes mi(20, 0xAB);

	Bytes fingerprintAfterIntegrity =
	  RawMessage(BindingRequest, { { 0x0008, mi }, { 0x8028, { 0, 0, 0, 0 } } });

	// Replaces the four zero bytes given above as the FINGERPRINT value by the real checksum.
	RecomputeFingerprint(fingerprintAfterIntegrity);

	// The warnings print attribute types in decimal: 36 is 0x0024 (PRIORITY) and 6 is 0x0006
	// (USERNAME). A repeated USERNAME is refused, while two attributes of the unknown type 0x7777
	// are accepted. Values such as 513 or 763 bytes are limits on the text itself, without its
	// padding.
	const Case cases[] = {
		{ "header only", RawMessage(BindingRequest, {}), nullptr },
		{ "length field 4 without attribute",
		  lengthFour,
		  "message length field (4) does not match given buffer length" },
		{ "length not a multiple of 4", lengthNotMultipleOf4, "it's not multiple of 4 bytes" },
		{ "value past the end",
		  overrun,
		  "not enough space for the announced value of the attribute with type 36" },
		{ "unknown attribute after FINGERPRINT",
		  afterFingerprint,
		  "attribute after FINGERPRINT is not allowed" },
		{ "wrong FINGERPRINT", badFingerprint, "computed fingerprint value does not match" },
		{ "right FINGERPRINT", goodFingerprint, nullptr },
		{ "FINGERPRINT right after MESSAGE-INTEGRITY", fingerprintAfterIntegrity, nullptr },
		{ "PRIORITY after MESSAGE-INTEGRITY",
		  RawMessage(BindingRequest, { { 0x0008, mi }, { 0x0024, { 0, 0, 0, 1 } } }),
		  "attribute after MESSAGE-INTEGRITY other than FINGERPRINT is not allowed" },
		{ "unknown attribute after MESSAGE-INTEGRITY",
		  RawMessage(BindingRequest, { { 0x0008, mi }, { 0x7777, {} } }),
		  "attribute after MESSAGE-INTEGRITY other than FINGERPRINT is not allowed" },
		{ "two USERNAME",
		  RawMessage(BindingRequest, { { 0x0006, Text("a:b") }, { 0x0006, Text("a:b") } }),
		  "cannot store parsed attribute with type 6, there is an attribute with same type already in "
		  "the map" },
		{ "two unknown attributes of one type",
		  RawMessage(BindingRequest, { { 0x7777, { 1 } }, { 0x7777, { 2, 3 } } }),
		  nullptr },
		{ "USERNAME of 513 bytes", RawMessage(BindingRequest, { { 0x0006, Filled(513) } }), nullptr },
		{ "USERNAME of 514 bytes",
		  RawMessage(BindingRequest, { { 0x0006, Filled(514) } }),
		  "attribute USERNAME must be at most 513 bytes" },
		{ "SOFTWARE of 763 bytes", RawMessage(BindingRequest, { { 0x8022, Filled(763) } }), nullptr },
		{ "SOFTWARE of 764 bytes",
		  RawMessage(BindingRequest, { { 0x8022, Filled(764) } }),
		  "attribute SOFTWARE must be at most 763 bytes length" },
		{ "MESSAGE-INTEGRITY of 19 bytes",
		  RawMessage(BindingRequest, { { 0x0008, Filled(19) } }),
		  "attribute MESSAGE-INTEGRITY must be 20 bytes length" },
		{ "ERROR-CODE of 3 bytes",
		  RawMessage(BindingSuccess, { { 0x0009, Filled(3) } }),
		  "attribute ERROR-CODE must be >= 4 bytes length" },
		{ "XOR-MAPPED-ADDRESS of 12 bytes",
		  RawMessage(BindingSuccess, { { 0x0020, Filled(12) } }),
		  "attribute XOR_MAPPED_ADDRESS-CODE must be 8 or 20 bytes length" },
		{ "PRIORITY of 3 bytes",
		  RawMessage(BindingRequest, { { 0x0024, Filled(3) } }),
		  "attribute PRIORITY must be 4 bytes length" },
		{ "USE-CANDIDATE of 4 bytes",
		  RawMessage(BindingRequest, { { 0x0025, Filled(4) } }),
		  "attribute USE-CANDIDATE must be 0 bytes length" },
		{ "NOMINATION of 8 bytes",
		  RawMessage(BindingRequest, { { 0x0030, Filled(8) } }),
		  "attribute NOMINATION must be 4 bytes length" },
		{ "old NOMINATION of 2 bytes",
		  RawMessage(BindingRequest, { { 0xC001, Filled(2) } }),
		  "attribute NOMINATION must be 4 bytes length" },
		{ "FINGERPRINT of 8 bytes",
		  RawMessage(BindingRequest, { { 0x8028, Filled(8) } }),
		  "attribute FINGERPRINT must be 4 bytes length" },
		{ "ICE-CONTROLLED of 4 bytes",
		  RawMessage(BindingRequest, { { 0x8029, Filled(4) } }),
		  "attribute ICE-CONTROLLED must be 8 bytes length" },
		{ "ICE-CONTROLLING of 16 bytes",
		  RawMessage(BindingRequest, { { 0x802A, Filled(16) } }),
		  "attribute ICE-CONTROLLING must be 8 bytes length" },
	};

	for (const auto& c : cases)
	{
		std::string warnings;
		const auto packet = ParseCapturing(c.bytes, warnings);

		if (!c.warning)
		{
			EXPECT_NE(packet, nullptr) << c.name << ": " << warnings;
			// An accepted message must also be silent, so a warning on a valid input fails the
			// test.
			EXPECT_EQ(warnings, "") << c.name;

			continue;
		}

		EXPECT_EQ(packet, nullptr) << c.name;
		// A substring is searched because the log line also has a prefix with class and method.
		EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.name << ": " << warnings;
		// Nothing of a rejected datagram is changed.
		EXPECT_EQ(this->datagram, c.bytes) << c.name;
	}
}

TEST_F(StunPacketTest, NotStunIsRejectedWithAWarning)
{
	std::string warnings;
	const auto packet = ParseCapturing(Bytes(20, 0x80), warnings);

	EXPECT_EQ(packet, nullptr);
	// Here the whole line is compared, prefix and newline included, so a change of the log format
	// shows up in this test.
	EXPECT_EQ(warnings, "RTC::ICE::StunPacket::RTC::ICE::StunPacket::Parse() | not a STUN packet\n");
}

// The two class bits sit in the middle of the type word, at 0x0010 and 0x0100, and split the
// method bits into three groups. Each word is decoded by Parse and then built again by Factory,
// which checks both directions.
TEST_F(StunPacketTest, ClassAndMethodAreDecodedFromTheTypeBits)
{
	struct Case
	{
		uint16_t type;
		Class klass;
		uint16_t method;
	};

	// For 0x01E0 the bit 0x0100 is set and 0x0010 is not, which means success response. The bits
	// 0x00E0 lie above one class bit and move down by one, giving method 0x070. In 0x0200 the bit
	// lies above both and moves down by two, giving 0x080.
	const Case cases[] = {
		{ 0x0001, Class::REQUEST, 0x001 },          { 0x0011, Class::INDICATION, 0x001 },
		{ 0x0101, Class::SUCCESS_RESPONSE, 0x001 }, { 0x0111, Class::ERROR_RESPONSE, 0x001 },
		{ 0x0003, Class::REQUEST, 0x003 },    // Allocate
		{ 0x00FF, Class::INDICATION, 0x07F }, // M6..M0 all set, C0 set
		{ 0x01E0, Class::SUCCESS_RESPONSE, 0x070 }, { 0x0200, Class::REQUEST, 0x080 }, // M7
	};

	for (const auto& c : cases)
	{
		Bytes storageBytes;
		auto packet = ParseCopy(RawMessage(c.type, {}), storageBytes);

		ASSERT_NE(packet, nullptr) << std::hex << c.type;
		EXPECT_EQ(packet->GetClass(), c.klass) << std::hex << c.type;
		EXPECT_EQ(static_cast<uint16_t>(packet->GetMethod()), c.method) << std::hex << c.type;

		// Factory writes the same type word back.
		uint8_t buffer[20];
		// Reusing the parsed id makes all 20 bytes comparable, not just the type word. The buffer
		// holds exactly one header.
		PacketPtr built(StunPacket::Factory(
		  buffer, sizeof(buffer), c.klass, static_cast<Method>(c.method), storageBytes.data() + 8));

		EXPECT_EQ(ToBytes(*built), storageBytes) << std::hex << c.type;
	}
}

TEST_F(StunPacketTest, AttributesRoundTripThroughTheBuilder)
{
	uint8_t buffer[1024];
	PacketPtr request(StunPacket::Factory(buffer, sizeof(buffer), Class::REQUEST, Method::BINDING));

	request->AddUsername("local:remote");
	request->AddPriority(0x7e7fffffu);
	request->AddIceControlling(0x0102030405060708u);
	request->AddUseCandidate();
	// One call writes two attributes, under the current and the old code point, as the checks on
	// the parsed packet show.
	request->AddNomination(7u);
	request->AddSoftware("tester");
	request->Protect("secret");

	// The total is 120: header 20, USERNAME 16, PRIORITY 8, ICE-CONTROLLING 12, USE-CANDIDATE 4,
	// two nominations 16, SOFTWARE 12 with 2 bytes of padding, MESSAGE-INTEGRITY 24 and
	// FINGERPRINT 8.
	EXPECT_EQ(request->GetLength() % 4u, 0u);

	Bytes storageBytes;
	// Reading goes through a fresh parse of the bytes, so the values come from the wire format and
	// not from what the builder remembers.
	auto parsed = ParseCopy(ToBytes(*request), storageBytes);

	ASSERT_NE(parsed, nullptr);
	EXPECT_EQ(parsed->GetUsername(), "local:remote");
	EXPECT_EQ(parsed->GetPriority(), 0x7e7fffffu);
	EXPECT_EQ(parsed->GetIceControlling(), 0x0102030405060708u);
	EXPECT_EQ(parsed->GetIceControlled(), 0u);
	EXPECT_TRUE(parsed->HasAttribute(AttributeType::USE_CANDIDATE));
	EXPECT_TRUE(parsed->HasAttribute(AttributeType::NOMINATION));
	EXPECT_TRUE(parsed->HasAttribute(AttributeType::NOMINATION_OLD));
	EXPECT_EQ(parsed->GetNomination(), 7u);
	EXPECT_EQ(parsed->GetSoftware(), "tester");
	EXPECT_EQ(parsed->CheckAuthentication("local", "secret"), AuthenticationResult::OK);
	EXPECT_EQ(parsed->CheckAuthentication("local", "secreT"), AuthenticationResult::UNAUTHORIZED);
	EXPECT_EQ(std::memcmp(parsed->GetTransactionId(), request->GetTransactionId(), 12), 0);
}

TEST_F(StunPacketTest, GettersOfAbsentAttributesGiveEmptyValues)
{
	Bytes storageBytes;
	auto packet = ParseCopy(RawMessage(BindingRequest, {}), storageBytes);
	// Starts with a text so that the check below proves GetErrorCode clears the phrase when there
	// is no ERROR-CODE.
	std::string_view phrase{ "untouched" };
	struct sockaddr_storage addr;

	ASSERT_NE(packet, nullptr);
	EXPECT_EQ(packet->GetUsername(), "");
	// A 0 from a numeric getter can mean an absent attribute as well as a zero value; HasAttribute
	// tells the two apart.
	EXPECT_EQ(packet->GetPriority(), 0u);
	EXPECT_EQ(packet->GetIceControlling(), 0u);
	EXPECT_EQ(packet->GetIceControlled(), 0u);
	EXPECT_EQ(packet->GetNomination(), 0u);
	EXPECT_EQ(packet->GetSoftware(), "");
	EXPECT_EQ(packet->GetErrorCode(phrase), 0u);
	EXPECT_EQ(phrase, "");
	EXPECT_FALSE(packet->GetXorMappedAddress(&addr));
	EXPECT_EQ(packet->GetFingerprint(), 0u);
	EXPECT_FALSE(packet->IsProtected());
}

TEST_F(StunPacketTest, NominationPrefersTheCurrentCodePoint)
{
	struct Case
	{
		const char* name;
		Bytes bytes;
		uint32_t nomination;
	};

	// In the first case the old code point comes first in the message and the current one still
	// wins, so the position does not decide. The value is big-endian: 0, 0, 1, 0 reads as 256.
	const Case cases[] = {
		{ "both",
		  RawMessage(BindingRequest, { { 0xC001, { 0, 0, 0, 9 } }, { 0x0030, { 0, 0, 0, 5 } } }),
		  5u },
		{ "old only", RawMessage(BindingRequest, { { 0xC001, { 0, 0, 1, 0 } } }), 256u },
		{ "current only", RawMessage(BindingRequest, { { 0x0030, { 0, 0, 0, 3 } } }), 3u },
	};

	for (const auto& c : cases)
	{
		Bytes storageBytes;
		auto packet = ParseCopy(c.bytes, storageBytes);

		ASSERT_NE(packet, nullptr) << c.name;
		EXPECT_EQ(packet->GetNomination(), c.nomination) << c.name;
	}
}

// Parse accepts a length of 8 or 20 without looking at the family, so a mismatch between the two
// is found when the address is decoded. That is why these packets parse and GetXorMappedAddress
// then fails.
TEST_F(StunPacketTest, XorMappedAddressDecodingChecksFamilyAndLength)
{
	struct Case
	{
		const char* name;
		Bytes value;
		const char* warning; // nullptr: decodes
	};

	// The valid value decodes by XOR with the magic cookie 0x2112A442: port 0xA147 becomes 0x8055,
	// or 32853, and e1 12 a6 43 becomes c0 00 02 01, or 192.0.2.1.
	const Case cases[] = {
		{ "IPv4", { 0, 1, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43 }, nullptr },
		{ "IPv4 family with 20 bytes",
		  { 0, 1, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
		  "length of the attribute is not 8" },
		{ "IPv6 family with 8 bytes",
		  { 0, 2, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43 },
		  "length of the attribute is not 20" },
		{ "family 3", { 0, 3, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43 }, "unknown family" },
	};

	for (const auto& c : cases)
	{
		Bytes storageBytes;
		auto packet = ParseCopy(RawMessage(BindingSuccess, { { 0x0020, c.value } }), storageBytes);
		struct sockaddr_storage addr;

		// Filled with ones so that the zeroing done by a failed decode can be seen.
		std::memset(&addr, 0xFF, sizeof(addr));
		ASSERT_NE(packet, nullptr) << c.name;

		// Started after the ASSERT above: a test that returned with the capture still open would
		// disturb the next one.
		testing::internal::CaptureStderr();
		const bool decoded         = packet->GetXorMappedAddress(&addr);
		const std::string warnings = testing::internal::GetCapturedStderr();

		EXPECT_EQ(decoded, c.warning == nullptr) << c.name;

		if (c.warning)
		{
			EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.name << ": " << warnings;
			// The storage is zeroed whatever happens.
			EXPECT_EQ(addr.ss_family, 0) << c.name;
		}
	}
}

TEST_F(StunPacketTest, ErrorResponsesCarryTheRequestsIdAndTheirCode)
{
	Bytes requestBuffer = Rfc5769Request;
	PacketPtr request(StunPacket::Parse(requestBuffer.data(), requestBuffer.size()));

	ASSERT_NE(request, nullptr);

	struct Case
	{
		uint16_t code;
		std::string_view phrase;
		size_t length; // of the whole message, unprotected
	};

	// The value has 4 bytes before the phrase, and the sum is padded to a multiple of 4. "role
	// conflict" gives 4 + 13 = 17, padded to 20; "bad" gives 7, padded to 8; without a phrase 4
	// remain.
	const Case cases[] = {
		{ 487, "role conflict", 20u + 4u + 20u },
		{ 401, "", 20u + 4u + 4u },
		{ 400, "bad", 20u + 4u + 8u },
	};

	for (const auto& c : cases)
	{
		uint8_t buffer[128];
		PacketPtr response(request->CreateErrorResponse(buffer, sizeof(buffer), c.code, c.phrase));

		EXPECT_EQ(response->GetClass(), Class::ERROR_RESPONSE);
		EXPECT_EQ(response->GetMethod(), Method::BINDING);
		EXPECT_EQ(response->GetLength(), c.length) << c.code;
		EXPECT_FALSE(response->IsProtected());
		EXPECT_EQ(std::memcmp(response->GetTransactionId(), request->GetTransactionId(), 12), 0);

		// Without a password this adds just FINGERPRINT, so the round trip below also passes the
		// checksum test of Parse.
		response->Protect();

		Bytes storageBytes;
		auto parsed = ParseCopy(ToBytes(*response), storageBytes);
		std::string_view phrase{ "untouched" };

		ASSERT_NE(parsed, nullptr) << c.code;
		EXPECT_EQ(parsed->GetClass(), Class::ERROR_RESPONSE) << c.code;
		EXPECT_EQ(parsed->GetErrorCode(phrase), c.code);
		EXPECT_EQ(phrase, c.phrase) << c.code;
		// Class and number bytes of RFC 5389 section 15.6.
		EXPECT_EQ(storageBytes[26], c.code / 100) << c.code;
		// The value starts at byte 24 with two reserved bytes. Code 487 is then stored as 4 in
		// byte 26 and 87 in byte 27.
		EXPECT_EQ(storageBytes[27], c.code % 100) << c.code;
	}

	uint8_t buffer[128];
	PacketPtr success(request->CreateSuccessResponse(buffer, sizeof(buffer)));

	EXPECT_EQ(success->GetClass(), Class::SUCCESS_RESPONSE);
	EXPECT_EQ(success->GetLength(), 20u);
	EXPECT_EQ(buffer[0], 0x01);
	EXPECT_EQ(buffer[1], 0x01);
	EXPECT_EQ(std::memcmp(buffer + 8, Rfc5769Request.data() + 8, 12), 0);

	// Only requests are answered.
	uint8_t other[128];

	// The packet used here is itself a response, which is what makes both calls throw.
	EXPECT_THROW(success->CreateSuccessResponse(other, sizeof(other)), QuorvenalError);
	EXPECT_THROW(success->CreateErrorResponse(other, sizeof(other), 400, "x"), QuorvenalError);
}

TEST_F(StunPacketTest, ProtectAddsIntegrityOnlyWithAPassword)
{
	uint8_t buffer[128];

	{
		PacketPtr packet(
		  StunPacket::Factory(buffer, sizeof(buffer), Class::SUCCESS_RESPONSE, Method::BINDING));

		packet->Protect();

		// The header (20) and FINGERPRINT (8).
		EXPECT_EQ(packet->GetLength(), 28u);
		EXPECT_TRUE(packet->HasAttribute(AttributeType::FINGERPRINT));
		EXPECT_FALSE(packet->HasAttribute(AttributeType::MESSAGE_INTEGRITY));
		// A missing MESSAGE-INTEGRITY is reported as BAD_MESSAGE, not as a wrong password.
		EXPECT_EQ(packet->CheckAuthentication("pwd"), AuthenticationResult::BAD_MESSAGE);
	}

	{
		PacketPtr packet(
		  StunPacket::Factory(buffer, sizeof(buffer), Class::SUCCESS_RESPONSE, Method::BINDING));

		packet->Protect("");

		EXPECT_EQ(packet->GetLength(), 28u);
	}

	{
		PacketPtr packet(
		  StunPacket::Factory(buffer, sizeof(buffer), Class::SUCCESS_RESPONSE, Method::BINDING));

		packet->Protect("pwd");

		// The header (20), MESSAGE-INTEGRITY (24) and FINGERPRINT (8).
		EXPECT_EQ(packet->GetLength(), 52u);
		EXPECT_TRUE(packet->HasAttribute(AttributeType::MESSAGE_INTEGRITY));
		EXPECT_TRUE(packet->HasAttribute(AttributeType::FINGERPRINT));
		EXPECT_EQ(packet->CheckAuthentication("pwd"), AuthenticationResult::OK);
		// The length field counts what follows the header, 52 - 20 = 32. It is read after
		// CheckAuthentication, so it also shows that the field was put back.
		EXPECT_EQ(Utils::Byte::Get2Bytes(buffer, 2), 32u);

		// Protected means closed.
		const Bytes before = ToBytes(*packet);

		EXPECT_THROW(packet->Protect("pwd"), QuorvenalError);
		EXPECT_THROW(packet->Protect(), QuorvenalError);
		EXPECT_THROW(packet->AddPriority(1u), QuorvenalError);
		EXPECT_THROW(packet->AddUseCandidate(), QuorvenalError);
		EXPECT_EQ(ToBytes(*packet), before);
	}
}

// An add that throws must leave no trace: neither bytes in the buffer nor a changed length nor an
// entry for the attribute. Callers can then go on with the same packet.
TEST_F(StunPacketTest, FailedAddsLeaveThePacketAsItWas)
{
	struct Case
	{
		const char* name;
		size_t bufferLength;
		// A plain function pointer, so the lambdas in the table cannot capture anything. The
		// socket address they use is static for that reason.
		void (*add)(StunPacket& packet);
	};

	static struct sockaddr_storage unixAddr
	{
	};

	unixAddr.ss_family = AF_UNIX;

	static const auto* unixSockaddr = reinterpret_cast<const struct sockaddr*>(&unixAddr);

	// The short buffers are chosen by the space needed. PRIORITY ends at 28 and gets 27. The two
	// nominations end at 36 and get 35, so the first would fit but must not be written alone. Full
	// protection ends at 52 and gets 51, enough for FINGERPRINT but not for both attributes.
	const Case cases[] = {
		{ "PRIORITY without room", 27u, [](StunPacket& p) { p.AddPriority(1u); } },
		{ "NOMINATION with room for one code point", 35u, [](StunPacket& p) { p.AddNomination(1u); } },
		{ "protection with room for FINGERPRINT only", 51u, [](StunPacket& p) { p.Protect("pwd"); } },
		{ "error code without room", 27u, [](StunPacket& p) { p.AddErrorCode(400, "x"); } },
		{ "USERNAME of 514 bytes", 1024u, [](StunPacket& p) { p.AddUsername(std::string(514, 'u')); } },
		{ "SOFTWARE of 764 bytes", 1024u, [](StunPacket& p) { p.AddSoftware(std::string(764, 's')); } },
		{ "reason phrase of 764 bytes",
		  1024u,
		  [](StunPacket& p) { p.AddErrorCode(400, std::string(764, 'r')); } },
		{ "unknown address family", 1024u, [](StunPacket& p) { p.AddXorMappedAddress(unixSockaddr); } },
	};

	for (const auto& c : cases)
	{
		// The filler makes a stray write behind the header visible in the comparison below.
		std::vector<uint8_t> buffer(c.bufferLength, 0xEE);
		PacketPtr packet(
		  StunPacket::Factory(buffer.data(), buffer.size(), Class::REQUEST, Method::BINDING));
		// Taken after Factory, so that it includes the header just written.
		const std::vector<uint8_t> before = buffer;

		EXPECT_THROW(c.add(*packet), QuorvenalTypeError) << c.name;
		EXPECT_EQ(packet->GetLength(), 20u) << c.name;
		EXPECT_EQ(buffer, before) << c.name;
		EXPECT_FALSE(packet->IsProtected()) << c.name;
		EXPECT_FALSE(packet->HasAttribute(AttributeType::NOMINATION)) << c.name;
	}

	// A duplicate is a building error; the packet keeps the first one.
	uint8_t buffer[64];
	PacketPtr packet(StunPacket::Factory(buffer, sizeof(buffer), Class::REQUEST, Method::BINDING));

	packet->AddPriority(1u);
	// The 64-byte buffer has plenty of room, so the exception comes from the repeated type and not
	// from lack of space.
	EXPECT_THROW(packet->AddPriority(2u), QuorvenalError);
	EXPECT_EQ(packet->GetPriority(), 1u);
	EXPECT_EQ(packet->GetLength(), 28u);

	// One byte too few for the header alone.
	uint8_t small[19];

	EXPECT_THROW(
	  StunPacket::Factory(small, sizeof(small), Class::REQUEST, Method::BINDING), QuorvenalTypeError);
}

TEST_F(StunPacketTest, AddersPadWithZeroesAndEmptyTextsAreAllowed)
{
	uint8_t buffer[128];

	// Filled with a non-zero value, so the zeroes checked below must have been written by the
	// adder.
	std::memset(buffer, 0xEE, sizeof(buffer));

	PacketPtr packet(StunPacket::Factory(buffer, sizeof(buffer), Class::REQUEST, Method::BINDING));

	packet->AddUsername("abcde");
	packet->AddSoftware("");

	// USERNAME takes 4 + 5 + 3 = 12 bytes and the empty SOFTWARE just its 4-byte header. The name
	// fills bytes 24 to 28, which leaves 29 to 31 as padding.
	EXPECT_EQ(packet->GetLength(), 20u + 12u + 4u);
	EXPECT_EQ(Utils::Byte::Get2Bytes(buffer, 2), 16u);
	EXPECT_EQ(buffer[29], 0u);
	EXPECT_EQ(buffer[30], 0u);
	EXPECT_EQ(buffer[31], 0u);
	EXPECT_EQ(packet->GetUsername(), "abcde");
	// The getter also gives an empty text for an absent attribute, so presence has to be asked for
	// separately.
	EXPECT_TRUE(packet->HasAttribute(AttributeType::SOFTWARE));
	EXPECT_EQ(packet->GetSoftware(), "");
}

TEST_F(StunPacketTest, FactoryWithoutTransactionIdDrawsOne)
{
	uint8_t a[20];
	uint8_t b[20];
	PacketPtr first(StunPacket::Factory(a, sizeof(a), Class::REQUEST, Method::BINDING));
	PacketPtr second(StunPacket::Factory(b, sizeof(b), Class::REQUEST, Method::BINDING));

	// Two drawn ids of 96 bits are equal with negligible probability, so a failure here means that
	// they are not random.
	EXPECT_NE(std::memcmp(a + 8, b + 8, 12), 0);
	EXPECT_EQ(Utils::Byte::Get4Bytes(a, 4), StunPacket::MagicCookie);
	EXPECT_EQ(Utils::Byte::Get2Bytes(a, 2), 0u);
}

// Separates the two kinds of failure: a missing attribute gives BAD_MESSAGE, while a fragment that
// does not match gives UNAUTHORIZED.
TEST_F(StunPacketTest, AuthenticationNeedsItsAttributes)
{
	struct Case
	{
		const char* name;
		Bytes bytes;
		std::string_view fragment;
		AuthenticationResult result;
	};

	auto signedRequest = [](std::string_view username)
	{
		uint8_t buffer[256];
		PacketPtr request(StunPacket::Factory(buffer, sizeof(buffer), Class::REQUEST, Method::BINDING));

		request->AddUsername(username);
		// Signed with the password that the loop below checks with, so for these requests the
		// outcome depends on the username and the fragment.
		request->Protect("pwd");

		// Returns a copy of the bytes, since the buffer ends with the lambda.
		return ToBytes(*request);
	};

	const Bytes mi(20, 0);

	const Case cases[] = {
		{ "matching", signedRequest("frag:remote"), "frag", AuthenticationResult::OK },
		{ "empty remote part", signedRequest("frag:"), "frag", AuthenticationResult::OK },
		{ "fragment without colon", signedRequest("frag"), "frag", AuthenticationResult::UNAUTHORIZED },
		{ "fragment is a prefix",
		  signedRequest("fragX:remote"),
		  "frag",
		  AuthenticationResult::UNAUTHORIZED },
		{ "other fragment", signedRequest("gard:remote"), "frag", AuthenticationResult::UNAUTHORIZED },
		{ "empty fragment given", signedRequest("frag:remote"), "", AuthenticationResult::BAD_MESSAGE },
		{ "missing USERNAME",
		  RawMessage(BindingRequest, { { 0x0008, mi } }),
		  "frag",
		  AuthenticationResult::BAD_MESSAGE },
		{ "missing MESSAGE-INTEGRITY",
		  RawMessage(BindingRequest, { { 0x0006, Text("frag:remote") } }),
		  "frag",
		  AuthenticationResult::BAD_MESSAGE },
		{ "response without MESSAGE-INTEGRITY",
		  RawMessage(BindingSuccess, {}),
		  "",
		  AuthenticationResult::BAD_MESSAGE },
		{ "indication",
		  RawMessage(0x0011, { { 0x0006, Text("frag:r") }, { 0x0008, mi } }),
		  "frag",
		  AuthenticationResult::UNAUTHORIZED },
	};

	for (const auto& c : cases)
	{
		Bytes storageBytes;
		auto packet = ParseCopy(c.bytes, storageBytes);

		ASSERT_NE(packet, nullptr) << c.name;
		EXPECT_EQ(packet->CheckAuthentication(c.fragment, "pwd"), c.result) << c.name;
	}
}

// A packet finds its attributes in its own buffer. After Clone or Serialize the positions have to
// refer to the new buffer, which the test proves by wiping the old one and reading again.
TEST_F(StunPacketTest, CloneAndSerializeKeepTheIndex)
{
	Bytes original = Rfc5769Request;
	PacketPtr request(StunPacket::Parse(original.data(), original.size()));

	ASSERT_NE(request, nullptr);

	uint8_t cloneBuffer[200];
	PacketPtr clone(request->Clone(cloneBuffer, sizeof(cloneBuffer)));

	EXPECT_EQ(clone->GetBuffer(), cloneBuffer);
	EXPECT_EQ(clone->GetLength(), original.size());
	EXPECT_EQ(clone->GetClass(), Class::REQUEST);
	EXPECT_EQ(clone->GetMethod(), Method::BINDING);
	EXPECT_EQ(clone->GetUsername(), Rfc5769Username);
	EXPECT_EQ(clone->GetPriority(), 0x6e0001ffu);
	EXPECT_EQ(clone->CheckAuthentication("evtj", Rfc5769Password), AuthenticationResult::OK);

	// Wipe the original: the clone reads only its own buffer.
	std::memset(original.data(), 0, original.size());
	EXPECT_EQ(clone->GetUsername(), Rfc5769Username);

	uint8_t moved[200];

	// Serialize moves the packet itself: from here on it reads from the new buffer, so the old one
	// can be cleared.
	clone->Serialize(moved, sizeof(moved));
	std::memset(cloneBuffer, 0, sizeof(cloneBuffer));
	EXPECT_EQ(clone->GetSoftware(), "STUN test client");
	EXPECT_EQ(clone->CheckAuthentication("evtj", Rfc5769Password), AuthenticationResult::OK);

	uint8_t tooShort[100];

	// The packet has 108 bytes, so 100 are too few; the second call offers less than a header.
	EXPECT_THROW(clone->Clone(tooShort, sizeof(tooShort)), QuorvenalTypeError);
	EXPECT_THROW(clone->Clone(tooShort, 10u), QuorvenalTypeError);
}

TEST_F(StunPacketTest, DumpShowsEveryPresentAttribute)
{
	uint8_t buffer[256];
	PacketPtr response(StunPacket::Factory(
	  buffer, sizeof(buffer), Class::ERROR_RESPONSE, Method::BINDING, Rfc5769Request.data() + 8));
	const auto addr = MakeIPv4("192.0.2.1", 32853);

	response->AddErrorCode(487, "role conflict");
	response->AddXorMappedAddress(reinterpret_cast<const struct sockaddr*>(&addr));
	response->AddNomination(3u);
	response->Protect("pwd");

	testing::internal::CaptureStdout();
	// The argument is the indentation level, which is why the expected lines start two spaces in.
	response->Dump(1);
	const std::string out = testing::internal::GetCapturedStdout();

	// The 84 bytes are ERROR-CODE 24 (4 + 4 + 13 + 3 of padding), the IPv4 address 12, two
	// nominations 16, MESSAGE-INTEGRITY 24 and FINGERPRINT 8. For the last two just the label is
	// checked. Lines are searched one by one, so their order is not tested.
	const char* expected[] = {
		"  <ICE::StunPacket>\n",
		"    method and class: Binding error response\n",
		"    transaction id: 0xB7E7A701BC34D686FA87DFAE\n",
		"    attributes length: 84\n",
		"    <Attributes>\n",
		"      nomination: 3\n",
		"      nomination (old): 3\n",
		"      xor mapped address: IPv4 192.0.2.1:32853\n",
		"      error code: 487 (reason phrase: \"role conflict\")\n",
		"      message integrity: ",
		"      fingerprint: ",
		"    </Attributes>\n",
		"  </ICE::StunPacket>\n",
	};

	for (const char* line : expected)
	{
		EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
	}

	Bytes requestBuffer = Rfc5769Request;
	PacketPtr request(StunPacket::Parse(requestBuffer.data(), requestBuffer.size()));

	testing::internal::CaptureStdout();
	request->Dump();
	const std::string requestOut = testing::internal::GetCapturedStdout();

	EXPECT_NE(requestOut.find("  username: \"evtj:h6vY\"\n"), std::string::npos) << requestOut;
	EXPECT_NE(requestOut.find("  software: \"STUN test client\"\n"), std::string::npos) << requestOut;
	// The number is 0x932ff9b151263b36 in decimal; its top bit is set, so it would print as
	// negative if treated as signed.
	EXPECT_NE(requestOut.find("  ice controlled: 10605970187446795062\n"), std::string::npos)
	  << requestOut;
	EXPECT_NE(
	  requestOut.find("  message integrity: 9aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a2\n"),
	  std::string::npos)
	  << requestOut;
}
