#ifndef QUORVENAL_TEST_MEDIA_HOST_FIXTURE_HPP
#define QUORVENAL_TEST_MEDIA_HOST_FIXTURE_HPP

#include "FBS/request_generated.h"
#include "FBS/response_generated.h"
#include "RTC/RTP/HeaderExtensionIds.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Utils/Byte.hpp"
#include "test/RTC/RTP/RtpFixtureFiles.hpp"
#include "test/RTC/RtpParametersTestHelpers.hpp"
#include "test/host/WorkerHost.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Ids and SSRCs of the media road tests. The endpoint ids are what the producing endpoint
// negotiated; what the worker forwards carries each kind under its consumable id.
namespace Road
{
	namespace EndpointId
	{
		constexpr uint8_t Mid{ 9u };
		constexpr uint8_t AbsSendTime{ 2u };
		constexpr uint8_t TransportWideCc{ 3u };
		constexpr uint8_t AudioLevel{ 1u };
		constexpr uint8_t Rid{ 10u };
	} // namespace EndpointId

	namespace ConsumableId
	{
		constexpr uint8_t Mid{ 1u };
		constexpr uint8_t AbsSendTime{ 4u };
		constexpr uint8_t TransportWideCc{ 5u };
		constexpr uint8_t AudioLevel{ 6u };
	} // namespace ConsumableId

	// The host's names for the extension kinds (RtpHeaderExtensionUri).
	namespace Uri
	{
		constexpr uint8_t Mid{ 0u };
		constexpr uint8_t Rid{ 1u };
		constexpr uint8_t AbsSendTime{ 3u };
		constexpr uint8_t TransportWideCc{ 4u };
		constexpr uint8_t AudioLevel{ 5u };
	} // namespace Uri

	// The captured fixtures' SSRCs and payload types.
	constexpr uint32_t VideoSsrc{ 0x11223344u };
	constexpr uint32_t VideoRtxSsrc{ 0x11223345u };
	constexpr uint32_t AudioSsrc{ 0x55667788u };
	constexpr uint8_t Vp8PayloadType{ 96u };
	constexpr uint8_t VideoRtxPayloadType{ 97u };
	constexpr uint8_t OpusPayloadType{ 111u };
	// What the producers map them to.
	constexpr uint32_t VideoMappedSsrc{ 0xAAAA0001u };
	constexpr uint32_t AudioMappedSsrc{ 0xAAAA0002u };
	constexpr uint8_t Vp8MappedPayloadType{ 101u };
	constexpr uint8_t VideoRtxMappedPayloadType{ 102u };
	constexpr uint8_t OpusMappedPayloadType{ 100u };
	// The consumers' own SSRCs.
	constexpr uint32_t VideoConsumerSsrc{ 0xC0000001u };
	constexpr uint32_t VideoConsumerRtxSsrc{ 0xC0000002u };
	constexpr uint32_t AudioConsumerSsrc{ 0xC0000003u };

	// Consumable ids, as a receiver of the forwarded packets reads them.
	inline RTC::RTP::HeaderExtensionIds ConsumableIds()
	{
		RTC::RTP::HeaderExtensionIds ids;

		ids.mid               = ConsumableId::Mid;
		ids.absSendTime       = ConsumableId::AbsSendTime;
		ids.transportWideCc01 = ConsumableId::TransportWideCc;
		ids.ssrcAudioLevel    = ConsumableId::AudioLevel;

		return ids;
	}

	// One encoding of that SSRC (and RTX SSRC).
	inline std::vector<TestBodies::EncodingSpec>
	OneEncoding(uint32_t ssrc, std::optional<uint32_t> rtxSsrc = std::nullopt)
	{
		TestBodies::EncodingSpec encoding;

		encoding.ssrc    = ssrc;
		encoding.rtxSsrc = rtxSsrc;

		return { encoding };
	}

	inline TestBodies::CodecSpec Vp8(uint8_t payloadType)
	{
		auto vp8 = TestBodies::Codec("video/VP8", payloadType);

		vp8.rtcpFeedback = { { "nack", std::nullopt }, { "nack", "pli" }, { "ccm", "fir" } };

		return vp8;
	}

	// VP8 96 (NACK, PLI, FIR) with RTX 97 on the fixtures' SSRC, MID "v" read from `EndpointId::Mid`.
	inline TestBodies::ProduceSpec VideoProduce()
	{
		TestBodies::ProduceSpec spec;

		spec.kind                            = 1u;
		spec.rtpParameters->mid              = "v";
		spec.rtpParameters->codecs           = { Vp8(Vp8PayloadType),
			                                       TestBodies::Rtx(VideoRtxPayloadType, Vp8PayloadType) };
		spec.rtpParameters->encodings        = OneEncoding(VideoSsrc, VideoRtxSsrc);
		spec.rtpParameters->headerExtensions = { { Uri::Mid, EndpointId::Mid },
			                                       { Uri::AbsSendTime, EndpointId::AbsSendTime } };
		spec.codecMappings                   = { { Vp8PayloadType, Vp8MappedPayloadType },
			                                       { VideoRtxPayloadType, VideoRtxMappedPayloadType } };
		spec.encodingMappings                = { { std::nullopt, VideoSsrc, VideoMappedSsrc } };

		return spec;
	}

	// Opus 111 on the fixtures' SSRC, MID "a".
	inline TestBodies::ProduceSpec AudioProduce()
	{
		TestBodies::ProduceSpec spec;

		spec.kind                     = 0u;
		spec.rtpParameters->mid       = "a";
		spec.rtpParameters->codecs    = { TestBodies::Codec("audio/opus", OpusPayloadType, 48000) };
		spec.rtpParameters->encodings = OneEncoding(AudioSsrc);
		spec.rtpParameters->headerExtensions = { { Uri::Mid, EndpointId::Mid },
			                                       { Uri::AudioLevel, EndpointId::AudioLevel } };
		spec.codecMappings                   = { { OpusPayloadType, OpusMappedPayloadType } };
		spec.encodingMappings                = { { std::nullopt, AudioSsrc, AudioMappedSsrc } };

		return spec;
	}

	// The transport options of a create request.
	struct TransportOptionsSpec
	{
		bool direct{ true };
		std::optional<uint32_t> initialAvailableOutgoingBitrate;
		bool enableSctp{ false };
		uint32_t maxSendMessageSize{ 0u };
		uint32_t maxReceiveMessageSize{ 0u };
	};

	struct ConsumeSpec
	{
		std::string producerId;
		uint8_t kind{ 1u };
		TestBodies::RtpParametersSpec rtpParameters;
		std::optional<uint8_t> type;
		std::vector<TestBodies::EncodingSpec> consumableEncodings;
		bool paused{ false };
		bool ignoreDtx{ false };
	};

	// Consumes the video producer with VP8 101 and RTX 102 as SSRC VideoConsumerSsrc, MID "c".
	inline ConsumeSpec VideoConsume(const std::string& producerId)
	{
		ConsumeSpec spec;

		spec.producerId           = producerId;
		spec.kind                 = 1u;
		spec.rtpParameters.mid    = "c";
		spec.rtpParameters.codecs = {
			Vp8(Vp8MappedPayloadType), TestBodies::Rtx(VideoRtxMappedPayloadType, Vp8MappedPayloadType)
		};
		spec.rtpParameters.encodings        = OneEncoding(VideoConsumerSsrc, VideoConsumerRtxSsrc);
		spec.rtpParameters.headerExtensions = { { Uri::Mid, ConsumableId::Mid },
			                                      { Uri::AbsSendTime, ConsumableId::AbsSendTime } };
		spec.consumableEncodings            = OneEncoding(VideoMappedSsrc);

		return spec;
	}

	inline ConsumeSpec AudioConsume(const std::string& producerId)
	{
		ConsumeSpec spec;

		spec.producerId           = producerId;
		spec.kind                 = 0u;
		spec.rtpParameters.mid    = "ca";
		spec.rtpParameters.codecs = { TestBodies::Codec("audio/opus", OpusMappedPayloadType, 48000) };
		spec.rtpParameters.encodings        = OneEncoding(AudioConsumerSsrc);
		spec.rtpParameters.headerExtensions = { { Uri::Mid, ConsumableId::Mid },
			                                      { Uri::AudioLevel, ConsumableId::AudioLevel } };
		spec.consumableEncodings            = OneEncoding(AudioMappedSsrc);

		return spec;
	}

	inline flatbuffers::Offset<FBS::Transport::ConsumeRequest> BuildConsumeRequest(
	  flatbuffers::FlatBufferBuilder& builder, const ConsumeSpec& spec, const std::string& consumerId)
	{
		const auto rtpParameters    = TestBodies::BuildRtpParameters(builder, spec.rtpParameters);
		const auto encodings        = TestBodies::BuildEncodings(builder, spec.consumableEncodings);
		const auto consumerIdOffset = builder.CreateString(consumerId);
		const auto producerIdOffset = builder.CreateString(spec.producerId);
		FBS::Transport::ConsumeRequestBuilder b(builder);

		b.add_consumer_id(consumerIdOffset);
		b.add_producer_id(producerIdOffset);
		b.add_kind(static_cast<FBS::RtpParameters::MediaKind>(spec.kind));
		b.add_rtp_parameters(rtpParameters);
		if (spec.type)
		{
			b.add_type(static_cast<FBS::RtpParameters::Type>(*spec.type));
		}
		b.add_consumable_rtp_encodings(encodings);
		b.add_paused(spec.paused);
		b.add_ignore_dtx(spec.ignoreDtx);

		return b.Finish();
	}

	// One RTP packet built by hand: fixed header, One-Byte header extensions (RFC 8285) when
	// given, the payload.
	struct RtpSpec
	{
		uint32_t ssrc{ 0u };
		uint8_t payloadType{ 0u };
		uint16_t seq{ 0u };
		uint32_t timestamp{ 0u };
		bool marker{ false };
		std::vector<std::pair<uint8_t, std::vector<uint8_t>>> extensions;
		std::vector<uint8_t> payload;
		// Padding bytes at the end (the last one holds the count).
		uint8_t padding{ 0u };
	};

	inline std::vector<uint8_t> BuildRtp(const RtpSpec& spec)
	{
		std::vector<uint8_t> bytes(12u, 0u);

		bytes[0] = 0x80u | (spec.extensions.empty() ? 0x00u : 0x10u) | (spec.padding ? 0x20u : 0x00u);
		bytes[1] = static_cast<uint8_t>((spec.marker ? 0x80u : 0x00u) | (spec.payloadType & 0x7Fu));
		Utils::Byte::Set2Bytes(bytes.data(), 2, spec.seq);
		Utils::Byte::Set4Bytes(bytes.data(), 4, spec.timestamp);
		Utils::Byte::Set4Bytes(bytes.data(), 8, spec.ssrc);

		if (!spec.extensions.empty())
		{
			std::vector<uint8_t> elements;

			for (const auto& [id, value] : spec.extensions)
			{
				elements.push_back(static_cast<uint8_t>((id << 4) | ((value.size() - 1u) & 0x0Fu)));
				elements.insert(elements.end(), value.begin(), value.end());
			}

			while (elements.size() % 4u != 0u)
			{
				elements.push_back(0u);
			}

			bytes.push_back(0xBEu);
			bytes.push_back(0xDEu);
			bytes.push_back(static_cast<uint8_t>((elements.size() / 4u) >> 8));
			bytes.push_back(static_cast<uint8_t>(elements.size() / 4u));
			bytes.insert(bytes.end(), elements.begin(), elements.end());
		}

		bytes.insert(bytes.end(), spec.payload.begin(), spec.payload.end());

		if (spec.padding)
		{
			bytes.insert(bytes.end(), spec.padding - 1u, 0u);
			bytes.push_back(spec.padding);
		}

		return bytes;
	}

	// RTCP packets as a remote endpoint writes them (RFC 3550, 4585, 5104, 3611), word by word.
	namespace Rtcp
	{
		inline void Word(std::vector<uint8_t>& bytes, uint32_t value)
		{
			bytes.push_back(static_cast<uint8_t>(value >> 24));
			bytes.push_back(static_cast<uint8_t>(value >> 16));
			bytes.push_back(static_cast<uint8_t>(value >> 8));
			bytes.push_back(static_cast<uint8_t>(value));
		}

		// The common header, its length field filled from the words that follow.
		inline std::vector<uint8_t> Header(uint8_t count, uint8_t type, size_t bodyWords)
		{
			std::vector<uint8_t> bytes;

			bytes.push_back(static_cast<uint8_t>(0x80u | (count & 0x1Fu)));
			bytes.push_back(type);
			bytes.push_back(static_cast<uint8_t>(bodyWords >> 8));
			bytes.push_back(static_cast<uint8_t>(bodyWords));

			return bytes;
		}

		struct ReportBlock
		{
			uint32_t ssrc{ 0u };
			uint8_t fractionLost{ 0u };
			uint32_t totalLost{ 0u };
			uint32_t highestSeq{ 0u };
			uint32_t jitter{ 0u };
			uint32_t lastSr{ 0u };
			uint32_t delaySinceLastSr{ 0u };
		};

		inline void Block(std::vector<uint8_t>& bytes, const ReportBlock& block)
		{
			Word(bytes, block.ssrc);
			Word(
			  bytes, (static_cast<uint32_t>(block.fractionLost) << 24) | (block.totalLost & 0xFFFFFFu));
			Word(bytes, block.highestSeq);
			Word(bytes, block.jitter);
			Word(bytes, block.lastSr);
			Word(bytes, block.delaySinceLastSr);
		}

		inline std::vector<uint8_t> Rr(uint32_t senderSsrc, const std::vector<ReportBlock>& blocks)
		{
			auto bytes = Header(static_cast<uint8_t>(blocks.size()), 201u, 1u + 6u * blocks.size());

			Word(bytes, senderSsrc);

			for (const auto& block : blocks)
			{
				Block(bytes, block);
			}

			return bytes;
		}

		inline std::vector<uint8_t> Sr(
		  uint32_t ssrc,
		  uint32_t ntpSec,
		  uint32_t ntpFrac,
		  uint32_t rtpTs,
		  uint32_t packets,
		  uint32_t octets)
		{
			auto bytes = Header(0u, 200u, 6u);

			for (const uint32_t word : { ssrc, ntpSec, ntpFrac, rtpTs, packets, octets })
			{
				Word(bytes, word);
			}

			return bytes;
		}

		// Payload-specific (206) or transport-layer (205) feedback with its FCI words.
		inline std::vector<uint8_t> Feedback(
		  uint8_t type,
		  uint8_t format,
		  uint32_t senderSsrc,
		  uint32_t mediaSsrc,
		  const std::vector<uint32_t>& fci)
		{
			auto bytes = Header(format, type, 2u + fci.size());

			Word(bytes, senderSsrc);
			Word(bytes, mediaSsrc);

			for (const uint32_t word : fci)
			{
				Word(bytes, word);
			}

			return bytes;
		}

		inline std::vector<uint8_t> Pli(uint32_t senderSsrc, uint32_t mediaSsrc)
		{
			return Feedback(206u, 1u, senderSsrc, mediaSsrc, {});
		}

		// RFC 5104 section 4.3.1: the media SSRC is 0, the items name the SSRCs.
		inline std::vector<uint8_t> Fir(uint32_t senderSsrc, uint32_t itemSsrc, uint8_t seq)
		{
			return Feedback(206u, 4u, senderSsrc, 0u, { itemSsrc, static_cast<uint32_t>(seq) << 24 });
		}

		// RFC 4585 section 6.2.1: a packet id and the bitmask of the 16 that follow it.
		inline std::vector<uint8_t>
		Nack(uint32_t senderSsrc, uint32_t mediaSsrc, uint16_t pid, uint16_t blp)
		{
			return Feedback(
			  205u, 1u, senderSsrc, mediaSsrc, { (static_cast<uint32_t>(pid) << 16) | blp });
		}

		// RFC 3611 section 4.5: one DLRR block with one sub-block.
		inline std::vector<uint8_t>
		XrDlrr(uint32_t ssrc, uint32_t subBlockSsrc, uint32_t lastRr, uint32_t dlrr)
		{
			auto bytes = Header(0u, 207u, 5u);

			Word(bytes, ssrc);
			Word(bytes, (5u << 24) | 3u);
			Word(bytes, subBlockSsrc);
			Word(bytes, lastRr);
			Word(bytes, dlrr);

			return bytes;
		}

		// RFC 3611 section 4.4: one receiver reference time block.
		inline std::vector<uint8_t> XrRrt(uint32_t ssrc, uint32_t ntpSec, uint32_t ntpFrac)
		{
			auto bytes = Header(0u, 207u, 4u);

			Word(bytes, ssrc);
			Word(bytes, (4u << 24) | 2u);
			Word(bytes, ntpSec);
			Word(bytes, ntpFrac);

			return bytes;
		}

		inline std::vector<uint8_t> Bye(uint32_t ssrc)
		{
			auto bytes = Header(1u, 203u, 1u);

			Word(bytes, ssrc);

			return bytes;
		}

		inline std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& packets)
		{
			std::vector<uint8_t> bytes;

			for (const auto& packet : packets)
			{
				bytes.insert(bytes.end(), packet.begin(), packet.end());
			}

			return bytes;
		}
	} // namespace Rtcp

	// The payload of a captured fixture (it has neither CSRCs nor extensions).
	inline std::vector<uint8_t> FixturePayload(const std::string& name)
	{
		const auto bytes = ReadRtpFixture(name);

		return bytes.size() > 12u ? std::vector<uint8_t>(bytes.begin() + 12, bytes.end())
		                          : std::vector<uint8_t>{};
	}

	inline std::vector<uint8_t> Text(const std::string& text)
	{
		return { text.begin(), text.end() };
	}

	// A received packet as the host would read it, on a buffer of its own.
	class ParsedRtp
	{
	 public:
		explicit ParsedRtp(const std::vector<uint8_t>& bytes) : buffer(bytes)
		{
			this->buffer.resize(bytes.size() + 64u);
			this->packet.reset(
			  RTC::RTP::Packet::Parse(this->buffer.data(), bytes.size(), this->buffer.size()));

			if (this->packet)
			{
				this->packet->AssignExtensionIds(ConsumableIds());
			}
		}

		RTC::RTP::Packet* operator->() const
		{
			return this->packet.get();
		}
		bool Valid() const
		{
			return this->packet != nullptr;
		}
		std::string Mid() const
		{
			std::string mid;

			this->packet->ReadMid(mid);

			return mid;
		}
		std::vector<uint8_t> Payload() const
		{
			return { this->packet->GetPayload(),
				       this->packet->GetPayload() + this->packet->GetPayloadLength() };
		}

	 private:
		std::vector<uint8_t> buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};
} // namespace Road

// A worker run by its host, with routers, direct transports, producers and consumers made by
// request, media injected with "producer.send" and "transport.sendRtcp", and what comes back
// collected up to a barrier.
class MediaHostFixture : public ::testing::Test
{
 protected:
	using Method  = WorkerHost::Method;
	using Event   = WorkerHost::Event;
	using Message = WorkerHost::Message;

	// Warnings of the media tags on unless other arguments are given.
	void StartWorker(
	  std::vector<std::string> args = {
	    "--logLevel=warn", "--logTags=rtp", "--logTags=rtcp", "--logTags=rtx", "--logTags=bwe" })
	{
		WorkerHost::Options options;

		options.args = std::move(args);

		this->host = std::make_unique<WorkerHost>(QUORVENAL_WORKER_PATH, options);

		ASSERT_TRUE(this->host->Start());

		const auto running = this->host->ReadMessage();

		ASSERT_TRUE(running.has_value());
		ASSERT_NE(running->Notification(), nullptr);
	}

	void TearDown() override
	{
		if (this->host)
		{
			this->host->SendNotification(Event::WORKER_CLOSE);

			EXPECT_TRUE(this->host->WaitChannelEnd());
			EXPECT_EQ(this->host->WaitExit(), 0) << this->host->Stderr();
		}
	}

	std::optional<Message> Request(
	  Method method,
	  const std::string& handlerId          = "",
	  FBS::Request::RequestBody bodyType    = FBS::Request::RequestBody::NONE,
	  const WorkerHost::BodyMaker& makeBody = nullptr)
	{
		return this->host->ReadResponse(this->host->SendRequest(method, handlerId, bodyType, makeBody));
	}

	static void ExpectAccepted(const std::optional<Message>& reply)
	{
		ASSERT_TRUE(reply.has_value());
		ASSERT_NE(reply->Response(), nullptr);
		EXPECT_TRUE(reply->Response()->accepted())
		  << (reply->Response()->reason() ? reply->Response()->reason()->str() : "");
	}

	static void ExpectError(
	  const std::optional<Message>& reply, const std::string& error, const std::string& reason)
	{
		ASSERT_TRUE(reply.has_value());
		ASSERT_NE(reply->Response(), nullptr);
		EXPECT_FALSE(reply->Response()->accepted());
		ASSERT_NE(reply->Response()->error(), nullptr);
		EXPECT_EQ(reply->Response()->error()->str(), error);
		ASSERT_NE(reply->Response()->reason(), nullptr);
		EXPECT_EQ(reply->Response()->reason()->str(), reason);
	}

	std::optional<Message> CreateRouter(const std::string& routerId)
	{
		return Request(
		  Method::WORKER_CREATE_ROUTER,
		  "",
		  FBS::Request::RequestBody::Worker_CreateRouterRequest,
		  IdBody(FBS::Request::RequestBody::Worker_CreateRouterRequest, routerId));
	}

	std::optional<Message> CloseRouter(const std::string& routerId)
	{
		return Request(
		  Method::WORKER_CLOSE_ROUTER,
		  "",
		  FBS::Request::RequestBody::Worker_CloseRouterRequest,
		  IdBody(FBS::Request::RequestBody::Worker_CloseRouterRequest, routerId));
	}

	std::optional<Message> CreateDirectTransport(
	  const std::string& routerId,
	  const std::string& transportId,
	  const Road::TransportOptionsSpec& spec = {})
	{
		return Request(
		  Method::ROUTER_CREATE_DIRECT_TRANSPORT,
		  routerId,
		  FBS::Request::RequestBody::Router_CreateDirectTransportRequest,
		  [transportId, spec](flatbuffers::FlatBufferBuilder& builder)
		  {
			  FBS::Transport::OptionsBuilder b(builder);

			  b.add_direct(spec.direct);
			  if (spec.initialAvailableOutgoingBitrate)
			  {
				  b.add_initial_available_outgoing_bitrate(*spec.initialAvailableOutgoingBitrate);
			  }
			  b.add_enable_sctp(spec.enableSctp);
			  b.add_max_send_message_size(spec.maxSendMessageSize);
			  b.add_max_receive_message_size(spec.maxReceiveMessageSize);

			  const auto base    = b.Finish();
			  const auto options = FBS::DirectTransport::CreateDirectTransportOptions(builder, base);

			  return FBS::Router::CreateCreateDirectTransportRequestDirect(
			           builder, transportId.c_str(), options)
			    .Union();
		  });
	}

	std::optional<Message> Produce(
	  const std::string& transportId,
	  const TestBodies::ProduceSpec& spec,
	  const std::string& producerId)
	{
		return Request(
		  Method::TRANSPORT_PRODUCE,
		  transportId,
		  FBS::Request::RequestBody::Transport_ProduceRequest,
		  [&spec, producerId](flatbuffers::FlatBufferBuilder& builder)
		  { return TestBodies::BuildProduceRequest(builder, spec, producerId).Union(); });
	}

	std::optional<Message> Consume(
	  const std::string& transportId, const Road::ConsumeSpec& spec, const std::string& consumerId)
	{
		return Request(
		  Method::TRANSPORT_CONSUME,
		  transportId,
		  FBS::Request::RequestBody::Transport_ConsumeRequest,
		  [&spec, consumerId](flatbuffers::FlatBufferBuilder& builder)
		  { return Road::BuildConsumeRequest(builder, spec, consumerId).Union(); });
	}

	// The body of a request that carries one id string.
	static WorkerHost::BodyMaker IdBody(FBS::Request::RequestBody type, const std::string& id)
	{
		using Body = FBS::Request::RequestBody;

		return [type, id](flatbuffers::FlatBufferBuilder& builder) -> flatbuffers::Offset<void>
		{
			const char* text = id.c_str();

			switch (type)
			{
			case Body::Worker_CreateRouterRequest:
				return FBS::Worker::CreateCreateRouterRequestDirect(builder, text).Union();
			case Body::Worker_CloseRouterRequest:
				return FBS::Worker::CreateCloseRouterRequestDirect(builder, text).Union();
			case Body::Router_CreateWebRtcTransportRequest:
				return FBS::Router::CreateCreateWebRtcTransportRequestDirect(builder, text).Union();
			case Body::Router_CreatePlainTransportRequest:
				return FBS::Router::CreateCreatePlainTransportRequestDirect(builder, text).Union();
			case Body::Router_CreatePipeTransportRequest:
				return FBS::Router::CreateCreatePipeTransportRequestDirect(builder, text).Union();
			case Body::Router_CloseTransportRequest:
				return FBS::Router::CreateCloseTransportRequestDirect(builder, text).Union();
			case Body::Transport_CloseProducerRequest:
				return FBS::Transport::CreateCloseProducerRequestDirect(builder, text).Union();
			case Body::Transport_CloseConsumerRequest:
				return FBS::Transport::CreateCloseConsumerRequestDirect(builder, text).Union();
			case Body::Transport_CloseDataProducerRequest:
				return FBS::Transport::CreateCloseDataProducerRequestDirect(builder, text).Union();
			case Body::Transport_CloseDataConsumerRequest:
				return FBS::Transport::CreateCloseDataConsumerRequestDirect(builder, text).Union();
			default:
				ADD_FAILURE() << "no id body of type " << static_cast<int>(type);

				return {};
			}
		};
	}

	std::optional<Message> CloseTransport(const std::string& routerId, const std::string& transportId)
	{
		return Request(
		  Method::ROUTER_CLOSE_TRANSPORT,
		  routerId,
		  FBS::Request::RequestBody::Router_CloseTransportRequest,
		  IdBody(FBS::Request::RequestBody::Router_CloseTransportRequest, transportId));
	}

	std::optional<Message>
	CloseProducer(const std::string& transportId, const std::string& producerId)
	{
		return Request(
		  Method::TRANSPORT_CLOSE_PRODUCER,
		  transportId,
		  FBS::Request::RequestBody::Transport_CloseProducerRequest,
		  IdBody(FBS::Request::RequestBody::Transport_CloseProducerRequest, producerId));
	}

	std::optional<Message>
	CloseConsumer(const std::string& transportId, const std::string& consumerId)
	{
		return Request(
		  Method::TRANSPORT_CLOSE_CONSUMER,
		  transportId,
		  FBS::Request::RequestBody::Transport_CloseConsumerRequest,
		  IdBody(FBS::Request::RequestBody::Transport_CloseConsumerRequest, consumerId));
	}

	// One request that must fail, with its error kind and reason.
	struct ErrorCase
	{
		const char* name;
		Method method;
		std::string handlerId;
		FBS::Request::RequestBody bodyType;
		WorkerHost::BodyMaker body;
		const char* error;
		std::string reason;
	};

	void ExpectErrors(const std::vector<ErrorCase>& cases)
	{
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);

			ExpectError(Request(c.method, c.handlerId, c.bodyType, c.body), c.error, c.reason);
		}
	}

	void SendRtp(const std::string& producerId, const std::vector<uint8_t>& bytes)
	{
		this->host->SendNotification(
		  Event::PRODUCER_SEND,
		  producerId,
		  FBS::Notification::NotificationBody::Producer_SendNotification,
		  [&bytes](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Producer::CreateSendNotificationDirect(builder, &bytes).Union(); });
	}

	void SendRtcp(const std::string& transportId, const std::vector<uint8_t>& bytes)
	{
		this->host->SendNotification(
		  Event::TRANSPORT_SEND_RTCP,
		  transportId,
		  FBS::Notification::NotificationBody::Transport_SendRtcpNotification,
		  [&bytes](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Transport::CreateSendRtcpNotificationDirect(builder, &bytes).Union(); });
	}

	// A stream table of a "producer.getStats" or "consumer.getStats" reply.
	struct StreamStats
	{
		uint32_t ssrc{ 0u };
		uint64_t packetCount{ 0u };
		uint64_t byteCount{ 0u };
		uint64_t packetsRetransmitted{ 0u };
		uint64_t nackCount{ 0u };
		uint64_t pliCount{ 0u };
		uint64_t firCount{ 0u };
		int32_t packetsLost{ 0 };
		uint8_t fractionLost{ 0u };
		uint8_t score{ 0u };
		float roundTripTime{ 0.0f };
		bool send{ false };
	};

	// The streams of a producer (receive streams) or consumer (its send streams, then the
	// producer stream it forwards), in the reply's order.
	std::vector<StreamStats> GetStats(const std::string& id, bool consumer)
	{
		const auto reply =
		  Request(consumer ? Method::CONSUMER_GET_STATS : Method::PRODUCER_GET_STATS, id);
		std::vector<StreamStats> streams;

		if (!reply || !reply->Response() || !reply->Response()->accepted())
		{
			ADD_FAILURE() << "no stats for " << id;

			return streams;
		}

		const auto* stats = consumer ? reply->Response()->body_as_Consumer_GetStatsResponse()->stats()
		                             : reply->Response()->body_as_Producer_GetStatsResponse()->stats();

		for (const auto* entry : *stats)
		{
			StreamStats stream;
			const FBS::RtpStream::BaseStats* base{ nullptr };

			if (const auto* recv = entry->data_as_RecvStats())
			{
				base               = recv->base()->data_as_BaseStats();
				stream.packetCount = recv->packet_count();
				stream.byteCount   = recv->byte_count();
			}
			else if (const auto* sent = entry->data_as_SendStats())
			{
				base               = sent->base()->data_as_BaseStats();
				stream.packetCount = sent->packet_count();
				stream.byteCount   = sent->byte_count();
				stream.send        = true;
			}

			if (base)
			{
				stream.ssrc                 = base->ssrc();
				stream.packetsRetransmitted = base->packets_retransmitted();
				stream.nackCount            = base->nack_count();
				stream.pliCount             = base->pli_count();
				stream.firCount             = base->fir_count();
				stream.packetsLost          = base->packets_lost();
				stream.fractionLost         = base->fraction_lost();
				stream.score                = base->score();
				stream.roundTripTime        = base->round_trip_time();
			}

			streams.push_back(stream);
		}

		return streams;
	}

	// Every notification that the worker sent before it answered a request made now: the
	// worker handles messages in order, so everything caused by earlier messages is in.
	std::vector<Message> Sync()
	{
		const uint32_t id = this->host->SendRequest(Method::WORKER_DUMP);

		EXPECT_TRUE(this->host->ReadResponse(id).has_value());

		std::vector<Message> notifications = std::move(this->host->pending);

		this->host->pending.clear();

		return notifications;
	}

	// The notifications of one event (and handler id, when given), in order.
	static std::vector<const FBS::Notification::Notification*> Notifications(
	  const std::vector<Message>& messages, Event event, const std::string& handlerId = "")
	{
		std::vector<const FBS::Notification::Notification*> found;

		for (const auto& message : messages)
		{
			const auto* notification = message.Notification();

			if (
			  notification && notification->event() == event &&
			  (handlerId.empty() || notification->handler_id()->str() == handlerId))
			{
				found.push_back(notification);
			}
		}

		return found;
	}

	// The RTP packets sent to the host for a consumer, in order.
	static std::vector<std::vector<uint8_t>>
	ConsumerRtp(const std::vector<Message>& messages, const std::string& consumerId)
	{
		std::vector<std::vector<uint8_t>> packets;

		for (const auto* notification : Notifications(messages, Event::CONSUMER_RTP, consumerId))
		{
			const auto* data = notification->body_as_DirectTransport_RtpNotification()->data();

			packets.emplace_back(data->begin(), data->end());
		}

		return packets;
	}

	// The RTCP that a transport handed to the host, in order.
	static std::vector<std::vector<uint8_t>>
	TransportRtcp(const std::vector<Message>& messages, const std::string& transportId)
	{
		std::vector<std::vector<uint8_t>> packets;

		for (const auto* notification :
		     Notifications(messages, Event::DIRECTTRANSPORT_RTCP, transportId))
		{
			const auto* data = notification->body_as_DirectTransport_RtcpNotification()->data();

			packets.emplace_back(data->begin(), data->end());
		}

		return packets;
	}

	static bool Contains(const std::string& text, const std::string& part)
	{
		return text.find(part) != std::string::npos;
	}

	static size_t Count(const std::string& text, const std::string& part)
	{
		size_t count{ 0u };

		for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1u))
		{
			++count;
		}

		return count;
	}

	std::unique_ptr<WorkerHost> host;
};

#endif
