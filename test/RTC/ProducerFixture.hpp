/*
 * Sets up what a Producer test needs and takes it down again. A test picks a spec builder, adjusts
 * the spec if it likes, and passes it to MakeProducer, which turns it into a request body and
 * constructs the Producer on the shared services and the listener. Packets come from Fixture,
 * which loads a recorded packet, patches it and marks it with the transport's extension ids. Specs
 * and packets take their ids from the same EndpointIds, so a packet matches what the Producer was
 * told. The log settings are global, so SetUp saves them and TearDown puts them back.
 */
#ifndef QUORVENAL_TEST_PRODUCER_FIXTURE_HPP
#define QUORVENAL_TEST_PRODUCER_FIXTURE_HPP

#include "RTC/Producer.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "test/RTC/ProducerTestHelpers.hpp"
#include "test/RTC/RtpParametersTestHelpers.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// The extension ids an endpoint negotiated, unlike the consumable ids (each kind's value).
namespace EndpointIds
{
	constexpr uint8_t AudioLevel{ 1u };
	constexpr uint8_t AbsSendTime{ 2u };
	constexpr uint8_t TransportWideCc{ 3u };
	constexpr uint8_t Kind9{ 4u };
	constexpr uint8_t PacketId{ 6u };
	constexpr uint8_t AbsCaptureTime{ 7u };
	constexpr uint8_t DependencyDescriptor{ 8u };
	constexpr uint8_t Mid{ 9u };
	constexpr uint8_t Rid{ 10u };
	constexpr uint8_t Rrid{ 11u };
	constexpr uint8_t PlayoutDelay{ 12u };
	constexpr uint8_t VideoOrientation{ 13u };
	// Sent by the endpoint but not negotiated.
	constexpr uint8_t Unknown{ 5u };
} // namespace EndpointIds

// A Producer's world: a capturing channel, shared services with a manual clock, a recording
// listener; warnings and debug lines of tags rtp, rtcp and rtx on.
class ProducerFixture : public LoopFixture
{
 protected:
	// The host's names for the kinds (RtpHeaderExtensionUri).
	static std::vector<TestBodies::HeaderExtensionSpec> EndpointExtensions()
	{
		// No kind number equals the id next to it (kind 0 has id 9, kind 3 has id 2), so code that
		// mixes up the two picks the wrong extension.
		return {
			{ 0u, EndpointIds::Mid },
			{ 1u, EndpointIds::Rid },
			{ 2u, EndpointIds::Rrid },
			{ 3u, EndpointIds::AbsSendTime },
			{ 4u, EndpointIds::TransportWideCc },
			{ 5u, EndpointIds::AudioLevel },
			{ 6u, EndpointIds::DependencyDescriptor },
			{ 7u, EndpointIds::VideoOrientation },
			{ 8u, EndpointIds::Kind9 },
			{ 9u, EndpointIds::AbsCaptureTime },
			{ 10u, EndpointIds::PlayoutDelay },
			{ 11u, EndpointIds::PacketId },
		};
	}

	// What the transport writes into every received packet.
	static RTC::RTP::HeaderExtensionIds TransportIds()
	{
		RTC::RTP::HeaderExtensionIds ids;

		// Just these six are set; the other negotiated extensions keep the struct's defaults here.
		ids.mid               = EndpointIds::Mid;
		ids.rid               = EndpointIds::Rid;
		ids.rrid              = EndpointIds::Rrid;
		ids.absSendTime       = EndpointIds::AbsSendTime;
		ids.transportWideCc01 = EndpointIds::TransportWideCc;
		ids.absCaptureTime    = EndpointIds::AbsCaptureTime;

		return ids;
	}

	static TestBodies::CodecSpec Vp8WithFeedback()
	{
		auto vp8 = TestBodies::Codec("video/VP8", 96);

		vp8.rtcpFeedback = { { "nack", std::nullopt }, { "nack", "pli" }, { "ccm", "fir" } };

		return vp8;
	}

	// VP8 96 (NACK, PLI, FIR) with RTX 97, one encoding with the fixtures' SSRC and an RTX SSRC.
	static TestBodies::ProduceSpec VideoSpec()
	{
		TestBodies::ProduceSpec spec;

		spec.kind                     = 1u;
		spec.rtpParameters->codecs    = { Vp8WithFeedback(), TestBodies::Rtx(97, 96) };
		spec.rtpParameters->encodings = { { VideoSsrc, std::nullopt, std::nullopt, VideoRtxSsrc } };
		spec.rtpParameters->headerExtensions = EndpointExtensions();
		// Payload types as received, then as mapped: media 96 becomes 101 and its RTX 97 becomes
		// 102.
		spec.codecMappings                   = { { 96, 101 }, { 97, 102 } };
		// No RID here, so this encoding is identified by its SSRC.
		spec.encodingMappings                = { { std::nullopt, VideoSsrc, VideoMappedSsrc } };

		return spec;
	}

	// Opus 111, one encoding with the fixtures' SSRC.
	static TestBodies::ProduceSpec AudioSpec()
	{
		TestBodies::ProduceSpec spec;

		spec.kind                  = 0u;
		spec.rtpParameters->codecs = { TestBodies::Codec("audio/opus", 111, 48000) };
		spec.rtpParameters->encodings =
		  std::vector<TestBodies::EncodingSpec>{ TestBodies::EncodingSpec{ AudioSsrc } };
		spec.rtpParameters->headerExtensions = EndpointExtensions();
		spec.codecMappings                   = { { 111, 100 } };
		spec.encodingMappings                = { { std::nullopt, AudioSsrc, AudioMappedSsrc } };

		return spec;
	}

	// VP8 simulcast in three encodings named by RID, each with RTX.
	static TestBodies::ProduceSpec SimulcastByRidSpec()
	{
		auto spec = VideoSpec();

		// Only the two encoding lists are replaced; codecs (RTX 97 included), codec mappings and
		// extensions stay as VideoSpec set them. With no SSRC given, a packet has to name its
		// encoding by RID, see RidExtension.
		spec.rtpParameters->encodings = { { std::nullopt, "r0" },
			                                { std::nullopt, "r1" },
			                                { std::nullopt, "r2" } };
		spec.encodingMappings         = { { "r0", std::nullopt, 0xAAAA0010u },
			                                { "r1", std::nullopt, 0xAAAA0011u },
			                                { "r2", std::nullopt, 0xAAAA0012u } };

		return spec;
	}

	void SetUp() override
	{
		LoopFixture::SetUp();

		// Must be saved before the lines below change it, as TearDown restores from this copy.
		this->savedConfiguration             = Settings::configuration;
		Settings::configuration.logLevel     = Settings::LogLevel::LOG_DEBUG;
		// Clears the tags first, so that a tag left on elsewhere adds no lines to a captured log.
		Settings::configuration.logTags      = {};
		Settings::configuration.logTags.rtp  = true;
		Settings::configuration.logTags.rtcp = true;
		Settings::configuration.logTags.rtx  = true;

		// The channel comes first because the notification sender inside shared is built on a
		// pointer to its socket.
		this->channel = std::make_unique<CapturingChannel>();
		this->shared  = std::make_unique<ChannelShared>(&this->channel->channel);
	}

	void TearDown() override
	{
		// Users go before what they use: producers were given raw pointers to shared and the
		// listener, and shared one to the channel's socket. The channel closes that socket in its
		// destructor, before the base fixture is torn down.
		this->producers.clear();
		this->shared.reset();
		this->channel.reset();

		Settings::configuration = this->savedConfiguration;

		LoopFixture::TearDown();
	}

	RTC::Producer*
	MakeProducer(const TestBodies::ProduceSpec& spec, const std::string& id = "producer")
	{
		const auto body = TestBodies::ProduceRequestBody(spec);

		// If the constructor throws, nothing is added to the list. The returned pointer stays
		// valid when the list grows, since only the unique_ptrs move, and ends with TearDown.
		this->producers.push_back(
		  std::make_unique<RTC::Producer>(this->shared.get(), id, &this->listener, body.Get()));

		return this->producers.back().get();
	}

	// The constructor's TypeError text, "" when it succeeded.
	std::string ConstructionError(const TestBodies::ProduceSpec& spec)
	{
		try
		{
			// On success the producer stays in the list under the default id until TearDown. Other
			// exception types pass through to the test.
			MakeProducer(spec);

			return "";
		}
		catch (const QuorvenalTypeError& error)
		{
			return error.what();
		}
	}

	// A fixture packet with the given changes and extensions (endpoint ids, One-Byte form),
	// carrying the transport's ids.
	struct Extension
	{
		RTC::RtpHeaderExtensionType type;
		uint8_t id;
		// Owned here; its length has to fit the One-Byte form, which carries 1 to 16 bytes.
		std::vector<uint8_t> value;
	};

	static ReceivedPacket Fixture(
	  const std::string& name,
	  const std::vector<Extension>& extensions = {},
	  std::optional<uint32_t> ssrc             = std::nullopt,
	  std::optional<uint16_t> seq              = std::nullopt,
	  size_t bufferLength                      = 1500u)
	{
		ReceivedPacket packet(ReceivedPacket::ReadFixture(name), bufferLength);

		EXPECT_NE(packet.get(), nullptr) << name;

		if (ssrc)
		{
			packet->SetSsrc(*ssrc);
		}

		if (seq)
		{
			packet->SetSequenceNumber(*seq);
		}

		SetExtensions(packet, extensions);

		// The parsed packet points into the ReceivedPacket's buffer. A moved vector keeps its
		// storage, so the pointers survive the return.
		return packet;
	}

	// Replaces the packet's extensions (One-Byte form) and writes the transport's ids in.
	static void SetExtensions(ReceivedPacket& packet, const std::vector<Extension>& extensions)
	{
		// An empty list means "leave the recorded extensions alone", not "remove them".
		if (!extensions.empty())
		{
			std::vector<RTC::RTP::Packet::GenericExtension> generic;

			for (const auto& extension : extensions)
			{
				// The entry borrows the value's bytes, so `extensions` must live until
				// SetExtensions has run.
				generic.push_back({ extension.type,
				                    extension.id,
				                    static_cast<uint8_t>(extension.value.size()),
				                    extension.value.data() });
			}

			EXPECT_TRUE(packet->SetExtensions(RTC::RTP::Packet::ExtensionsType::OneByte, generic));
		}

		// Done in both cases and after any replacement, so the ids go with the extensions the
		// packet finally has.
		packet->AssignExtensionIds(TransportIds());
	}

	static Extension RidExtension(const std::string& rid)
	{
		// The value is the bare text with no terminating zero: "r0" becomes the two bytes 0x72
		// 0x30.
		return { RTC::RtpHeaderExtensionType::RID, EndpointIds::Rid, { rid.begin(), rid.end() } };
	}

	static Extension RridExtension(const std::string& rid)
	{
		// On an RTX packet this names the RID of the stream being repaired.
		return { RTC::RtpHeaderExtensionType::RRID, EndpointIds::Rrid, { rid.begin(), rid.end() } };
	}

	// Runs `body` with stdout and stderr captured; returns the warnings, debug lines in `debug`.
	template <typename Body> std::string CaptureLog(Body&& body, std::string* debug = nullptr)
	{
		// GoogleTest allows one capture per stream at a time, so calls to CaptureLog must not be
		// nested.
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		body();

		// Both are fetched even when `debug` is null, because fetching is what ends the capture.
		std::string out = testing::internal::GetCapturedStdout();
		std::string err = testing::internal::GetCapturedStderr();

		if (debug)
		{
			*debug = std::move(out);
		}

		return err;
	}

	// Mapped SSRCs begin with 0xAAAA and received ones don't, so a failed comparison shows at once
	// which side of the mapping a value came from.
	static constexpr uint32_t VideoSsrc{ 0x11223344u };
	static constexpr uint32_t VideoRtxSsrc{ 0x11223355u };
	static constexpr uint32_t VideoMappedSsrc{ 0xAAAA0001u };
	static constexpr uint32_t AudioSsrc{ 0x55667788u };
	static constexpr uint32_t AudioMappedSsrc{ 0xAAAA0002u };

	Settings::Configuration savedConfiguration;
	// Members are destroyed in reverse order, so producers, declared last, go before the listener,
	// shared and channel they use.
	std::unique_ptr<CapturingChannel> channel;
	std::unique_ptr<ChannelShared> shared;
	RecordingProducerListener listener;
	std::vector<std::unique_ptr<RTC::Producer>> producers;
};

#endif
