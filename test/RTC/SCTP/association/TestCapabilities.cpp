/*
 * Checks how the optional features of an association are read from an INIT chunk, negotiated and
 * written into one. The first test builds raw INIT bytes, parses them and compares the resulting
 * Capabilities; the second combines local SctpOptions with a peer's Capabilities; the third writes
 * parameters from options and reads them back, so writer and reader must agree. A last test pins
 * the text of the dump.
 */
#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedExtensionsParameter.hpp"
#include "RTC/SCTP/public/SctpOptions.hpp"
#include "test/RTC/SCTP/SctpTestHelpers.hpp"
#include <gtest/gtest.h>
#include <memory>

using namespace SctpTest;
using namespace RTC::SCTP;

namespace
{
	using Method = ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod;

	// An INIT with 1000 outbound and 2048 inbound streams and these parameters.
	Bytes InitWith(const Bytes& parameters)
	{
		// The fixed fields in wire order are tag 1, window 2, the two stream counts and initial
		// TSN 3. With the 4-byte chunk header they take 20 bytes, and the parameters start right
		// after.
		return ChunkBytes(1, 0, Concat({ U32(1), U32(2), U16(1000), U16(2048), U32(3), parameters }));
	}

	// A chunk that is not an INIT records a failure and yields default Capabilities, so the
	// caller's comparisons still run instead of dereferencing null.
	Capabilities Read(const Bytes& bytes)
	{
		const auto chunk = ParseChunk(bytes);
		const auto* init = dynamic_cast<const AnyInitChunk*>(chunk.get());

		EXPECT_NE(init, nullptr);

		return init ? Capabilities::Factory(*init) : Capabilities{};
	}
} // namespace

TEST(SctpCapabilitiesTest, FromTheParametersOfAnInit)
{
	struct Case
	{
		const char* name;
		Bytes parameters;
		bool partialReliability;
		bool messageInterleaving;
		bool reConfig;
		Method method;
	};

	// Item 0x8008 lists supported chunk types: 130 is RE-CONFIG, 192 FORWARD-TSN, 64 I-DATA and
	// 194 I-FORWARD-TSN. In the last row 130 is in the first list and 192 in the second, so
	// re-config is on while partial reliability stays off.
	const std::vector<Case> cases = {
		{ "no parameters", {}, false, false, false, Method::NONE },
		{ "everything",
		  Concat({ Item(0x8008, { 130, 192, 64, 194 }), Item(0x8001, U32(1)) }),
		  true,
		  true,
		  true,
		  Method::SCTP_OVER_DTLS },
		{ "I-DATA without I-FORWARD-TSN", Item(0x8008, { 64 }), false, false, false, Method::NONE },
		{ "Forward-TSN-Supported alone", Item(0xC000, {}), true, false, false, Method::NONE },
		{ "unknown zero checksum method", Item(0x8001, U32(7)), false, false, false, Method::NONE },
		{ "only the first Supported Extensions counts",
		  Concat({ Item(0x8008, { 130 }), Item(0x8008, { 192 }) }),
		  false,
		  false,
		  true,
		  Method::NONE },
	};

	for (const auto& c : cases)
	{
		const Capabilities capabilities = Read(InitWith(c.parameters));

		EXPECT_EQ(capabilities.maxOutboundStreams, 1000u) << c.name;
		EXPECT_EQ(capabilities.maxInboundStreams, 2048u) << c.name;
		EXPECT_EQ(capabilities.partialReliability, c.partialReliability) << c.name;
		EXPECT_EQ(capabilities.messageInterleaving, c.messageInterleaving) << c.name;
		EXPECT_EQ(capabilities.reConfig, c.reConfig) << c.name;
		EXPECT_EQ(capabilities.zeroChecksumAlternateErrorDetectionMethod, c.method) << c.name;
	}
}

TEST(SctpCapabilitiesTest, Negotiation)
{
	SctpOptions options;
	Capabilities remote;

	remote.maxOutboundStreams  = 1000;
	remote.maxInboundStreams   = 2048;
	remote.partialReliability  = true;
	remote.messageInterleaving = true;
	remote.reConfig            = true;

	auto negotiated = NegotiatedCapabilities::Factory(options, remote);

	// The directions cross over: the peer's 2048 inbound streams bound our outbound ones, and its
	// 1000 outbound streams bound our inbound ones.
	EXPECT_EQ(negotiated.maxOutboundStreams, 2048u);
	EXPECT_EQ(negotiated.maxInboundStreams, 1000u);
	EXPECT_TRUE(negotiated.partialReliability);
	EXPECT_TRUE(negotiated.messageInterleaving);
	EXPECT_TRUE(negotiated.reConfig);
	EXPECT_FALSE(negotiated.zeroChecksum);

	// Partial reliability and interleaving are now refused locally while the peer still offers
	// them, and re-config is missing only at the peer. Either side alone can turn a feature off.
	options.enablePartialReliability  = false;
	options.enableMessageInterleaving = false;
	remote.reConfig                   = false;
	negotiated                        = NegotiatedCapabilities::Factory(options, remote);

	EXPECT_FALSE(negotiated.partialReliability);
	EXPECT_FALSE(negotiated.messageInterleaving);
	EXPECT_FALSE(negotiated.reConfig);

	// Zero checksum only when both name the same method.
	for (const auto& [local, peer, expected] : std::vector<std::tuple<Method, Method, bool>>{
	       { Method::NONE, Method::NONE, false },
	       { Method::SCTP_OVER_DTLS, Method::NONE, false },
	       { Method::NONE, Method::SCTP_OVER_DTLS, false },
	       { Method::SCTP_OVER_DTLS, Method::SCTP_OVER_DTLS, true } })
	{
		// Equality is not enough: NONE on both sides matches and still gives false.
		options.zeroChecksumAlternateErrorDetectionMethod = local;
		remote.zeroChecksumAlternateErrorDetectionMethod  = peer;

		EXPECT_EQ(NegotiatedCapabilities::Factory(options, remote).zeroChecksum, expected);
	}
}

TEST(SctpCapabilitiesTest, ParametersOfOurInit)
{
	struct Case
	{
		const char* name;
		bool partialReliability;
		bool messageInterleaving;
		Method method;
		Bytes parameters;
	};

	// Type 130 is in each row because re-config has no switch here. Partial reliability adds 192
	// and the separate 0xC000 parameter, interleaving adds 64 and 194, and the order inside the
	// list matters, as bytes are compared.
	const std::vector<Case> cases = {
		{ "transport options",
		  true,
		  true,
		  Method::NONE,
		  Concat({ Item(0x8008, { 130, 192, 64, 194 }), Item(0xC000, {}) }) },
		{ "nothing optional", false, false, Method::NONE, Item(0x8008, { 130 }) },
		{ "zero checksum",
		  false,
		  true,
		  Method::SCTP_OVER_DTLS,
		  Concat({ Item(0x8008, { 130, 64, 194 }), Item(0x8001, U32(1)) }) },
	};

	for (const auto& c : cases)
	{
		SctpOptions options;

		options.enablePartialReliability                  = c.partialReliability;
		options.enableMessageInterleaving                 = c.messageInterleaving;
		options.zeroChecksumAlternateErrorDetectionMethod = c.method;

		// The non-zero fill makes a byte the builder forgets to write, such as padding, show up in
		// the comparison.
		Bytes buffer(128, 0xA5);
		std::unique_ptr<InitChunk> init(InitChunk::Factory(buffer.data(), buffer.size()));

		Capabilities::AddCapabilityParameters(*init, options);

		// 20 is the 4-byte chunk header plus 16 bytes of fixed fields, which stay zero. In the
		// first row the parameters take 8 + 4 bytes, so the total is 32.
		const Bytes expected = Concat({ { 1, 0 },
		                                U16(static_cast<uint16_t>(20u + c.parameters.size())),
		                                Bytes(16, 0),
		                                c.parameters });

		// Without the padding of the last parameter in the Length field.
		Bytes built = BytesOf(*init);

		// Type, flags and Length are skipped, since the expected Length may count padding that the
		// built one leaves out.
		EXPECT_EQ(Bytes(built.begin() + 4, built.end()), Bytes(expected.begin() + 4, expected.end()))
		  << c.name;
		EXPECT_EQ(init->GetLength(), expected.size()) << c.name;

		// And it reads back as offered.
		const Capabilities offered = Capabilities::Factory(*init);

		EXPECT_EQ(offered.partialReliability, c.partialReliability) << c.name;
		EXPECT_EQ(offered.messageInterleaving, c.messageInterleaving) << c.name;
		EXPECT_TRUE(offered.reConfig) << c.name;
		EXPECT_EQ(offered.zeroChecksumAlternateErrorDetectionMethod, c.method) << c.name;
	}
}

TEST(SctpCapabilitiesTest, Dumps)
{
	// The values are positional, in the order the dump prints them. Interleaving is the only false
	// flag, so mixing it up with another one changes the text.
	NegotiatedCapabilities negotiated{ 10, 20, true, false, true, true };

	EXPECT_EQ(
	  CaptureStdout([&]() { negotiated.Dump(); }),
	  "<SCTP::NegotiatedCapabilities>\n"
	  "  max outbound streams: 10\n"
	  "  max inbound streams: 20\n"
	  "  partial reliability: yes\n"
	  "  message interleaving: no\n"
	  "  re-config: yes\n"
	  "  zero checksum: yes\n"
	  "</SCTP::NegotiatedCapabilities>\n");
}
