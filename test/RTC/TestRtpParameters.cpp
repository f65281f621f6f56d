/*
 * Checks how RTP parameters are read from a FlatBuffers body, validated, classified and dumped.
 * Most tests edit a plain spec, which Build serializes and hands to the RtpParameters constructor;
 * a broken rule throws there, and ErrorOf turns that into text. The accepted ones are then asked
 * for their type, for the codec of an encoding and for its RTX codec. RoundTrip dumps a set, reads
 * the dump back and dumps it again, so that two dumps can be compared byte by byte.
 */
#include "RTC/RtpParameters.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/RtpParametersTestHelpers.hpp"
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace TestBodies;
using Type = RTC::RtpParameters::Type;

namespace
{
	// VP8 96 with its RTX 97, one encoding, no header extensions.
	RtpParametersSpec Vp8WithRtx()
	{
		RtpParametersSpec spec;

		// The cases address these by position, index 0 for VP8 and index 1 for RTX, so the order
		// must stay.
		spec.codecs = { Codec("video/VP8", 96), Rtx(97, 96) };

		return spec;
	}

	std::unique_ptr<RTC::RtpParameters> Build(const RtpParametersSpec& spec)
	{
		// The buffer ends with this function while the result lives on, so the parameters must
		// hold their own copies of what they read.
		const auto body = RtpParametersBody(spec);

		return std::make_unique<RTC::RtpParameters>(body.Get());
	}

	// The TypeError text, or "" when the parameters were accepted.
	std::string ErrorOf(const RtpParametersSpec& spec)
	{
		// Only this exception type is turned into text. Any other one passes through and fails the
		// test instead of looking like a refusal.
		try
		{
			Build(spec);

			return "";
		}
		catch (const QuorvenalTypeError& error)
		{
			return error.what();
		}
	}

	// A dump read back as a new set of parameters, and that set dumped again.
	struct RoundTrip
	{
		explicit RoundTrip(const RTC::RtpParameters& parameters)
		{
			// The order is fixed: the first buffer must be finished before its root can be read,
			// and the second set is built from that root. Separate builders keep both dumps
			// available for the comparison.
			this->first.Finish(parameters.FillBuffer(this->first));
			this->dump =
			  flatbuffers::GetRoot<FBS::RtpParameters::RtpParameters>(this->first.GetBufferPointer());
			this->reread = std::make_unique<RTC::RtpParameters>(this->dump);
			this->second.Finish(this->reread->FillBuffer(this->second));
		}

		bool SameBytes() const
		{
			// The sizes are compared first, which also keeps std::equal from reading past the end
			// of the second buffer.
			return this->first.GetSize() == this->second.GetSize() &&
			       std::equal(
			         this->first.GetBufferPointer(),
			         this->first.GetBufferPointer() + this->first.GetSize(),
			         this->second.GetBufferPointer());
		}

		flatbuffers::FlatBufferBuilder first;
		flatbuffers::FlatBufferBuilder second;
		// Points into the buffer of first and owns nothing, so it is valid only as long as this
		// object.
		const FBS::RtpParameters::RtpParameters* dump{ nullptr };
		std::unique_ptr<RTC::RtpParameters> reread;
	};
} // namespace

// Every rule of the codecs, header extensions, RTCP and encodings, each text once, in the
// order the checks run.
TEST(RtpParametersTest, RejectsEachBrokenRule)
{
	struct Case
	{
		const char* name;
		// Applied to a fresh valid spec, so the expected text can be put down to this one change.
		std::function<void(RtpParametersSpec&)> edit;
		const char* error;
	};

	// The apt cases include 96 + 256 = 352, which cut down to 8 bits would be 96 and match VP8.
	// The value must therefore be compared before it is narrowed.
	const Case cases[] = {
		{ "codec MIME subtype",
		  [](auto& s) { (*s.codecs)[0].mimeType = "video/mp4v"; },
		  "unknown codec MIME subtype 'mp4v'" },
		{ "codec without MIME type",
		  [](auto& s) { (*s.codecs)[0].mimeType.reset(); },
		  "missing mimeType" },
		{ "RTX without apt",
		  [](auto& s) { (*s.codecs)[1].parameters.clear(); },
		  "missing apt parameter in RTX codec" },
		{ "RTX with a text apt",
		  [](auto& s) { (*s.codecs)[1].parameters= { Text("apt", "96") }; },
		  "missing apt parameter in RTX codec" },
		{ "RTX with a negative apt",
		  [](auto& s) { (*s.codecs)[1].parameters= { Integer("apt", -1) }; },
		  "missing apt parameter in RTX codec" },
		{ "feedback without type",
		  [](auto& s) {
		    (*s.codecs)[0].rtcpFeedback= { { std::nullopt, "pli" } };
		  },
		  "missing rtcpFeedback.type" },
		{ "no codecs vector", [](auto& s) { s.codecs.reset(); }, "missing codecs" },
		{ "no codecs", [](auto& s) { s.codecs->clear(); }, "empty codecs" },
		{ "no encodings vector", [](auto& s) { s.encodings.reset(); }, "missing encodings" },
		{ "no encodings", [](auto& s) { s.encodings->clear(); }, "empty encodings" },
		{ "no header extensions vector",
		  [](auto& s) { s.headerExtensions.reset(); },
		  "missing headerExtensions" },
		{ "header extension without id",
		  [](auto& s) {
		    // An id that is left out is read as 0, which is why the text names 0.
		    s.headerExtensions= { { 11u, std::nullopt } };
		  },
		  "invalid id 0" },
		{ "header extension uri without kind",
		  [](auto& s) {
		    // One above 11, which the dump test below uses as a valid uri.
		    s.headerExtensions= { { 12u, 3u } };
		  },
		  "unknown uri 12" },
		{ "no rtcp", [](auto& s) { s.hasRtcp= false; }, "missing rtcp" },
		{ "no cname", [](auto& s) { s.cname.reset(); }, "missing cname" },
		{ "empty cname", [](auto& s) { s.cname= ""; }, "empty cname" },
		{ "payload type twice, the second RTX",
		  [](auto& s) { (*s.codecs)[1].payloadType= 96; },
		  "duplicated payloadType" },
		{ "RTX repairing itself",
		  [](auto& s) { (*s.codecs)[1].parameters= { Integer("apt", 97) }; },
		  "apt in RTX codec points to a RTX codec" },
		{ "RTX repairing a missing codec",
		  [](auto& s) { (*s.codecs)[1].parameters= { Integer("apt", 99) }; },
		  "apt in RTX codec points to a non existing codec" },
		{ "RTX apt above any payload type",
		  [](auto& s) { (*s.codecs)[1].parameters= { Integer("apt", 96 + 256) }; },
		  "apt in RTX codec points to a non existing codec" },
		{ "RTX repairing ULPFEC",
		  [](auto& s)
		  {
		    // The new codec lands at index 2 and does exist, so the refusal is about its kind and
		    // not about a missing codec.
		    s.codecs->push_back(Codec("video/ulpfec", 98));
		    (*s.codecs)[1].parameters= { Integer("apt", 98) };
		  },
		  "apt in RTX codec points to a ULPFEC codec" },
		{ "RTX repairing FlexFEC",
		  [](auto& s)
		  {
		    s.codecs->push_back(Codec("video/flexfec", 98));
		    (*s.codecs)[1].parameters= { Integer("apt", 98) };
		  },
		  "apt in RTX codec points to a FLEXFEC codec" },
		{ "no media codec",
		  [](auto& s) {
		    // The RTX codec rightly points to RED at 100, so the lack of a media codec is the one
		    // thing wrong here.
		    s.codecs     = { Codec("video/red", 100), Rtx(101, 100) };
      },
		  "no media codecs found" },
		{ "simulcast with spatial layers",
		  [](auto& s) {
		    // Each half is accepted by itself in the next test: two encodings with one spatial
		    // layer, or a single encoding with three. Together they clash.
		    s.encodings  = { { 1u }, { 2u, std::nullopt, std::nullopt, std::nullopt, false, "L3T3" } };
      },
		  "cannot use both simulcast and encodings with multiple SVC spatial layers" },
		{ "encoding codec missing",
		  [](auto& s) { (*s.encodings)[0].codecPayloadType= 120; },
		  "unknown codecPayloadType" },
		{ "encoding codec not a media codec",
		  [](auto& s)
		  {
		    // Payload type 110 is among the codecs but does not carry media, so the text is
		    // "invalid", where the absent 120 gives "unknown".
		    s.codecs->push_back(Codec("audio/telephone-event", 110, 8000));
		    (*s.encodings)[0].codecPayloadType= 110;
		  },
		  "invalid codecPayloadType" },
		{ "encoding naming the RTX codec",
		  [](auto& s) { (*s.encodings)[0].codecPayloadType= 97; },
		  "invalid codecPayloadType" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// Built anew for each case, so that edits do not add up.
		auto spec = Vp8WithRtx();

		c.edit(spec);

		// ErrorOf gives an empty text for accepted parameters, so a rule that no longer refuses
		// fails here under the name of its case.
		EXPECT_EQ(ErrorOf(spec), c.error);
	}
}

TEST(RtpParametersTest, AcceptedFormsAndTheirType)
{
	struct Case
	{
		const char* name;
		std::function<void(RtpParametersSpec&)> edit;
		// Empty when the parameters are accepted but fit none of the types.
		std::optional<Type> type;
		// Expected on every encoding after validation, whether the spec named a codec or not.
		uint8_t codecPayloadType;
	};

	const Case cases[] = {
		{ "one plain encoding", [](auto&) {}, Type::SIMPLE, 96 },
		{ "RTX repairing RED",
		  [](auto& s) {
		    // RED may be repaired by RTX, unlike ULPFEC and FlexFEC in the test above.
		    s.codecs = { Codec("video/VP8", 96), Codec("video/red", 100), Rtx(97, 100) };
		  },
		  Type::SIMPLE,
		  96 },
		{ "RTX repairing telephone events",
		  [](auto& s)
		  {
		    s.codecs = { Codec("audio/opus", 111, 48000),
			               Codec("audio/telephone-event", 110, 8000),
			               Rtx(97, 110) };
		  },
		  Type::SIMPLE,
		  111 },
		{ "RTX with apt 0",
		  [](auto& s) {
		    // Payload type 0 is valid, so an apt of 0 must not be taken for a missing one.
		    s.codecs = { Codec("audio/PCMU", 0, 8000), Rtx(97, 0) };
		  },
		  Type::SIMPLE,
		  0 },
		{ "the first media codec is the default",
		  [](auto& s)
		  {
		    // Comfort noise comes first but is not a media codec, so it is passed over. Opus at
		    // 111 then wins over PCMA at 8 because the order in the list counts, not the number.
		    s.codecs = { Codec("audio/CN", 13, 8000),
			               Codec("audio/opus", 111, 48000),
			               Codec("audio/PCMA", 8, 8000) };
		  },
		  Type::SIMPLE,
		  111 },
		{ "an explicit codec",
		  [](auto& s)
		  {
		    // VP8 would be the default here, so the result 102 shows that an explicit choice is
		    // kept.
		    s.codecs->push_back(Codec("video/H264", 102));
		    (*s.encodings)[0].codecPayloadType = 102;
		  },
		  Type::SIMPLE,
		  102 },
		{ "two encodings with temporal layers",
		  [](auto& s)
		  {
		    // One spatial layer per encoding is no clash with simulcast: L1T3 passes where L3T3
		    // was refused above.
		    s.encodings = { { 1u, std::nullopt, std::nullopt, std::nullopt, false, "L1T3" },
			                  { 2u, std::nullopt, std::nullopt, std::nullopt, false, "L1T3" } };
		  },
		  Type::SIMULCAST,
		  96 },
		{ "one encoding with temporal layers on VP8",
		  [](auto& s) { (*s.encodings)[0].scalabilityMode = "L1T3"; },
		  Type::SVC,
		  96 },
		{ "one encoding with spatial layers on AV1",
		  [](auto& s)
		  {
		    // Replacing the list also drops the RTX codec, whose apt of 96 would otherwise point
		    // to a missing codec. The mode's suffix must not hide its three spatial layers.
		    s.codecs                          = { Codec("video/AV1", 45) };
		    (*s.encodings)[0].scalabilityMode = "L3T3_KEY";
		  },
		  Type::SVC,
		  45 },
		{ "one encoding with temporal layers on Opus",
		  [](auto& s)
		  {
		    // Three temporal layers on a single encoding call for SVC, which Opus does not allow.
		    // The parameters are still accepted, but without a type.
		    s.codecs                          = { Codec("audio/opus", 111, 48000) };
		    (*s.encodings)[0].scalabilityMode = "L1T3";
		  },
		  std::nullopt,
		  111 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		auto spec = Vp8WithRtx();

		c.edit(spec);

		const auto parameters = Build(spec);

		EXPECT_EQ(parameters->GetType(), c.type);

		for (const auto& encoding : parameters->encodings)
		{
			EXPECT_TRUE(encoding.hasCodecPayloadType);
			EXPECT_EQ(encoding.codecPayloadType, c.codecPayloadType);
			// The lookup goes by the payload type filled in during validation, so it finds a codec
			// even where the spec named none.
			EXPECT_EQ(parameters->GetCodecForEncoding(encoding)->payloadType, c.codecPayloadType);
		}
	}
}

TEST(RtpParametersTest, RtxCodecForEncoding)
{
	struct Case
	{
		const char* name;
		std::vector<CodecSpec> codecs;
		// Empty means that the lookup must return null.
		std::optional<uint8_t> rtxPayloadType;
	};

	CodecSpec ulpfecWithoutApt = Codec("video/ulpfec", 98);
	CodecSpec redForVp8        = Codec("video/red", 100);

	// With an apt of 96 this codec counts as repairing VP8. It stands before RTX in its case, so
	// the lookup returns 100 and not 97.
	redForVp8.parameters = { Integer("apt", 96) };

	// VP8 at 96 is the first media codec in each case and so becomes the encoding's codec. In the
	// second case RTX 99 repairs 98, so nothing is found for 96.
	const Case cases[] = {
		{ "RTX of the codec", { Codec("video/VP8", 96), Rtx(97, 96) }, 97 },
		{ "RTX of another codec",
		  { Codec("video/VP8", 96), Codec("video/VP9", 98), Rtx(99, 98) },
		  std::nullopt },
		{ "a feature codec without apt is skipped",
		  { Codec("video/VP8", 96), ulpfecWithoutApt, Rtx(97, 96) },
		  97 },
		{ "the first repairing feature codec",
		  { Codec("video/VP8", 96), redForVp8, Rtx(97, 96) },
		  100 },
		{ "no feature codec", { Codec("video/VP8", 96) }, std::nullopt },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		auto spec   = Vp8WithRtx();
		spec.codecs = c.codecs;

		const auto parameters = Build(spec);
		const auto* rtx       = parameters->GetRtxCodecForEncoding(parameters->encodings[0]);

		// Both sides must agree on null, and the test stops if they do not, so the optional is
		// read below only when it holds a value.
		ASSERT_EQ(rtx != nullptr, c.rtxPayloadType.has_value());

		if (rtx)
		{
			EXPECT_EQ(rtx->payloadType, *c.rtxPayloadType);
		}
	}
}

TEST(RtpParametersTest, CodecsAllowedPerType)
{
	struct Case
	{
		const char* mimeType;
		bool simulcast;
		bool svc;
	};

	// The expected values depend on the kind and the subtype together. VP9 and AV1 take SVC but
	// not simulcast.
	const Case cases[] = {
		{ "video/VP8", true, true },
		{ "video/H264", true, true },
		{ "video/VP9", false, true },
		{ "video/AV1", false, true },
		{ "audio/opus", false, false },
		// The subtype alone does not do: audio/VP8 is not video.
		{ "audio/VP8", false, false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.mimeType);

		RtpParametersSpec spec;

		// The codec stands alone, so it is the media codec the validation asks for and sits at
		// index 0.
		spec.codecs = { Codec(c.mimeType, 96) };

		const auto parameters = Build(spec);
		const auto& codec     = parameters->codecs[0];

		// These two types hold for every codec in the table; the other two depend on the codec.
		EXPECT_TRUE(RTC::RtpParameters::IsCodecAllowedForType(Type::SIMPLE, codec));
		EXPECT_TRUE(RTC::RtpParameters::IsCodecAllowedForType(Type::PIPE, codec));
		EXPECT_EQ(RTC::RtpParameters::IsCodecAllowedForType(Type::SIMULCAST, codec), c.simulcast);
		EXPECT_EQ(RTC::RtpParameters::IsCodecAllowedForType(Type::SVC, codec), c.svc);
	}

	EXPECT_STREQ(RTC::RtpParameters::GetTypeString(Type::SIMPLE), "simple");
	EXPECT_STREQ(RTC::RtpParameters::GetTypeString(Type::SIMULCAST), "simulcast");
	EXPECT_STREQ(RTC::RtpParameters::GetTypeString(Type::SVC), "svc");
	EXPECT_STREQ(RTC::RtpParameters::GetTypeString(Type::PIPE), "pipe");
}

// The dump shows what was validated (the filled-in codecPayloadType), writes every vector and
// both strings, omits defaults, and reads back into the same parameters.
TEST(RtpParametersTest, DumpRoundTrip)
{
	auto spec = Vp8WithRtx();

	(*spec.codecs)[0].rtcpFeedback = { { "nack", std::nullopt },
		                                 { "nack", "pli" },
		                                 { "ccm", "fir" } };
	(*spec.codecs)[0].channels     = 1;
	spec.codecs->push_back(Codec("audio/opus", 111, 48000));
	spec.codecs->back().channels = 2;
	// The second entry has no uri and reads as the default 0, which stands for MID.
	spec.headerExtensions        = { { 11u, 14u, true }, { std::nullopt, 1u } };
	(*spec.encodings)[0]         = { 1111u, "r0", std::nullopt, 2222u, true, "L1T3", 500000u };
	spec.reducedSize             = true;

	const auto parameters = Build(spec);
	RoundTrip roundTrip(*parameters);
	const auto* dump = roundTrip.dump;

	// Neither string was set in the spec, yet the dump writes them as empty text instead of
	// leaving them out.
	ASSERT_NE(dump->mid(), nullptr);
	EXPECT_EQ(dump->mid()->str(), "");
	ASSERT_NE(dump->msid(), nullptr);
	EXPECT_EQ(dump->msid()->str(), "");

	// Codecs: canonical MIME text, channels only from 2, vectors always.
	ASSERT_EQ(dump->codecs()->size(), 3u);

	const auto* vp8 = dump->codecs()->Get(0);

	EXPECT_EQ(vp8->mime_type()->str(), "video/VP8");
	// One channel was set in the spec but is not written, while the two channels of Opus are.
	EXPECT_FALSE(vp8->channels().has_value());
	ASSERT_NE(vp8->parameters(), nullptr);
	EXPECT_EQ(vp8->parameters()->size(), 0u);
	ASSERT_EQ(vp8->rtcp_feedback()->size(), 3u);
	EXPECT_EQ(vp8->rtcp_feedback()->Get(0)->type()->str(), "nack");
	// Feedback without a parameter comes back as null, not as an empty string.
	EXPECT_EQ(vp8->rtcp_feedback()->Get(0)->parameter(), nullptr);
	EXPECT_EQ(vp8->rtcp_feedback()->Get(1)->parameter()->str(), "pli");
	EXPECT_EQ(vp8->rtcp_feedback()->Get(2)->type()->str(), "ccm");

	const auto* rtx = dump->codecs()->Get(1);

	EXPECT_EQ(rtx->mime_type()->str(), "video/rtx");
	ASSERT_EQ(rtx->parameters()->size(), 1u);
	EXPECT_EQ(rtx->parameters()->Get(0)->name()->str(), "apt");
	EXPECT_EQ(rtx->parameters()->Get(0)->value_as_Integer32()->value(), 96);
	EXPECT_EQ(dump->codecs()->Get(2)->channels(), 2u);

	// Header extensions: the uri back as kind - 1 (0 is the default and not written).
	ASSERT_EQ(dump->header_extensions()->size(), 2u);
	// Uri 11 is held as kind 12 and written as 12 - 1 = 11 again.
	EXPECT_EQ(parameters->headerExtensions[0].type, RTC::RtpHeaderExtensionType::PACKET_ID);
	EXPECT_EQ(parameters->headerExtensions[1].type, RTC::RtpHeaderExtensionType::MID);
	EXPECT_EQ(static_cast<uint8_t>(dump->header_extensions()->Get(0)->uri()), 11u);
	EXPECT_EQ(dump->header_extensions()->Get(0)->id(), 14u);
	EXPECT_TRUE(dump->header_extensions()->Get(0)->encrypt());
	EXPECT_EQ(
	  dump->header_extensions()->Get(1)->uri(), FBS::RtpParameters::RtpHeaderExtensionUri::Mid);
	EXPECT_NE(dump->header_extensions()->Get(1)->parameters(), nullptr);

	// Encodings: as validated, without maxBitrate.
	const auto* encoding = dump->encodings()->Get(0);

	EXPECT_EQ(encoding->ssrc(), 1111u);
	EXPECT_EQ(encoding->rid()->str(), "r0");
	// The spec left this out. Validation filled in 96, the first media codec, and the dump shows
	// the filled-in value.
	EXPECT_EQ(encoding->codec_payload_type(), 96u);
	ASSERT_NE(encoding->rtx(), nullptr);
	EXPECT_EQ(encoding->rtx()->ssrc(), 2222u);
	EXPECT_TRUE(encoding->dtx());
	EXPECT_EQ(encoding->scalability_mode()->str(), "L1T3");
	EXPECT_FALSE(encoding->max_bitrate().has_value());
	// The object keeps the bitrate although the dump leaves it out. The set read back has none,
	// and the two dumps still agree because neither writes it.
	EXPECT_EQ(parameters->encodings[0].maxBitrate, 500000u);

	// RTCP: reduced size true is the default and not written.
	EXPECT_EQ(dump->rtcp()->cname()->str(), "qvcname");
	EXPECT_TRUE(dump->rtcp()->reduced_size());
	// The getter returns true for a stored true and for an absent field alike, so only a look at
	// the field itself shows that nothing was written.
	EXPECT_FALSE(HasField(dump->rtcp(), FBS::RtpParameters::RtcpParameters::VT_REDUCED_SIZE));

	// Equal bytes mean that the set read back holds the same dumped values and writes them in the
	// same order.
	EXPECT_TRUE(roundTrip.SameBytes());
}

TEST(RtpParametersTest, DumpOmitsAbsentOptionals)
{
	auto spec = Vp8WithRtx();

	(*spec.encodings)[0] = { 0u, "" };
	// Differs from the default of true, so this value has to be in the dump to survive the round
	// trip.
	spec.reducedSize     = false;
	spec.mid             = "m0";
	spec.msid            = "stream track";

	const auto parameters = Build(spec);
	RoundTrip roundTrip(*parameters);
	const auto* encoding = roundTrip.dump->encodings()->Get(0);

	// An explicit ssrc 0 is "none"; an empty rid is not written.
	EXPECT_FALSE(encoding->ssrc().has_value());
	EXPECT_EQ(encoding->rid(), nullptr);
	EXPECT_EQ(encoding->rtx(), nullptr);
	// DTX is off by default, so the field itself must be absent and not merely read as false.
	EXPECT_FALSE(HasField(encoding, FBS::RtpParameters::RtpEncodingParameters::VT_DTX));
	// The spec gave no mode; the dump shows one spatial and one temporal layer as the default.
	EXPECT_EQ(encoding->scalability_mode()->str(), "S1T1");
	EXPECT_FALSE(roundTrip.dump->rtcp()->reduced_size());
	EXPECT_EQ(roundTrip.dump->mid()->str(), "m0");
	EXPECT_EQ(roundTrip.dump->msid()->str(), "stream track");
	EXPECT_TRUE(roundTrip.SameBytes());
}
