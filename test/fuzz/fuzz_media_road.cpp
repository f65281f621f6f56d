// Drives a Router with three direct transports (a VP8, an Opus, a three-stream VP8 simulcast and
// a VP9 SVC producer on the first; simple, pipe, RTX-less, simulcast and SVC consumers on the
// others) with arbitrary "producer.send" packets, VP8 and VP9 packets of any numbering, timing,
// layers and flags, arbitrary "transport.sendRtcp" data and crafted RTCP for the known SSRCs, and
// pause, resume, key-frame, preferred-layers, priority and close requests in any order, then
// deletes the Router: nothing may abort, leak or read out of bounds.
#include "core/DepLibUV.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Byte.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/InProcessRoad.hpp"
#include "test/RTC/LayeredRoadBodies.hpp"
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
	constexpr uint32_t SimulcastSsrcs[]{ 0x51000000u, 0x51000001u, 0x51000002u };
	constexpr uint32_t SimulcastMappedSsrcs[]{ 0xAAAA0070u, 0xAAAA0071u, 0xAAAA0072u };
	constexpr uint32_t SimulcastConsumerSsrc{ 0xC0000070u };
	constexpr uint32_t SvcSsrc{ 0x52000000u };
	constexpr uint32_t SvcMappedSsrc{ 0xAAAA0080u };
	constexpr uint32_t SvcConsumerSsrc{ 0xC0000080u };

	// The consumers and, in order, their transports.
	constexpr const char* ConsumerIds[]{ "cv", "ca", "cp", "cx", "cs", "c9" };
	constexpr const char* ConsumerTransports[]{ "t2", "t2", "t3", "t3", "t2", "t3" };

	InProcessRoad& GetRoad()
	{
		static InProcessRoad* road = []
		{
			DepLibUV::ClassInit();
			Utils::Crypto::ClassInit();

			// Refused requests are the rule here; their error lines would only slow the run.
			Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

			return new InProcessRoad();
		}();

		return *road;
	}

	void Request(FBS::Request::RequestMethod method, const std::string& handlerId)
	{
		GetRoad().Request(method, handlerId);
	}

	void SendRtp(const std::string& producerId, const std::vector<uint8_t>& bytes)
	{
		GetRoad().Notify(
		  FBS::Notification::NotificationEvent::PRODUCER_SEND,
		  producerId,
		  FBS::Notification::NotificationBody::Producer_SendNotification,
		  [&bytes](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Producer::CreateSendNotificationDirect(builder, &bytes).Union(); });
	}

	void SendRtcp(const std::string& transportId, const std::vector<uint8_t>& bytes)
	{
		GetRoad().Notify(
		  FBS::Notification::NotificationEvent::TRANSPORT_SEND_RTCP,
		  transportId,
		  FBS::Notification::NotificationBody::Transport_SendRtcpNotification,
		  [&bytes](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Transport::CreateSendRtcpNotificationDirect(builder, &bytes).Union(); });
	}

	void CloseById(
	  FBS::Request::RequestMethod method,
	  const std::string& handlerId,
	  FBS::Request::RequestBody bodyType,
	  const std::string& id)
	{
		GetRoad().Request(
		  method,
		  handlerId,
		  bodyType,
		  [&](flatbuffers::FlatBufferBuilder& builder) -> flatbuffers::Offset<void>
		  {
			  switch (bodyType)
			  {
			  case FBS::Request::RequestBody::Transport_CloseProducerRequest:
				  return FBS::Transport::CreateCloseProducerRequestDirect(builder, id.c_str()).Union();
			  case FBS::Request::RequestBody::Transport_CloseConsumerRequest:
				  return FBS::Transport::CreateCloseConsumerRequestDirect(builder, id.c_str()).Union();
			  default:
				  return FBS::Router::CreateCloseTransportRequestDirect(builder, id.c_str()).Union();
			  }
		  });
	}

	Road::ConsumeSpec PipeConsume()
	{
		auto spec = Road::VideoConsume("pv");

		spec.type = 3u;
		spec.rtpParameters->mid.reset();
		spec.rtpParameters->encodings = Road::OneEncoding(Road::VideoMappedSsrc, 0xBBBB0001u);

		return spec;
	}

	Road::ConsumeSpec WithoutRtx()
	{
		auto spec = Road::VideoConsume("pv");

		spec.rtpParameters->codecs->pop_back();
		spec.rtpParameters->encodings = Road::OneEncoding(0xD0000001u);
		spec.rtpParameters->mid       = "x";

		return spec;
	}

	// VP8 in three streams of three temporal layers each, and VP9 of three spatial and three
	// temporal layers in one stream, each with a MID of its own.
	TestBodies::ProduceSpec LayeredProduce(bool simulcast)
	{
		auto spec = simulcast
		              ? LayeredVideo::SimulcastProduce(
		                  { SimulcastSsrcs[0], SimulcastSsrcs[1], SimulcastSsrcs[2] },
		                  { SimulcastMappedSsrcs[0], SimulcastMappedSsrcs[1], SimulcastMappedSsrcs[2] },
		                  "L1T3")
		              : LayeredVideo::Vp9SvcProduce(SvcSsrc, SvcMappedSsrc, "L3T3");

		spec.rtpParameters->mid = simulcast ? "s" : "n";

		return spec;
	}

	Road::ConsumeSpec LayeredConsume(bool simulcast)
	{
		auto spec = simulcast
		              ? LayeredVideo::SimulcastConsume(
		                  "ps",
		                  { SimulcastMappedSsrcs[0], SimulcastMappedSsrcs[1], SimulcastMappedSsrcs[2] },
		                  "L3T3",
		                  "L1T3")
		              : LayeredVideo::Vp9SvcConsume("p9", SvcConsumerSsrc, SvcMappedSsrc, "L3T3");

		spec.rtpParameters->mid = simulcast ? "cs" : "c9";

		if (simulcast)
		{
			spec.rtpParameters->encodings =
			  Road::OneEncoding(SimulcastConsumerSsrc, SimulcastConsumerSsrc + 1u);
			(*spec.rtpParameters->encodings)[0].scalabilityMode = "L3T3";
		}

		return spec;
	}

	// What is missing of the road; the rest refuses to be made twice.
	void BuildRoad()
	{
		auto& road = GetRoad();

		road.CreateDirectTransport("t1");
		road.CreateDirectTransport("t2");
		road.CreateDirectTransport("t3");
		road.Produce("t1", "pv", Road::VideoProduce());
		road.Produce("t1", "pa", Road::AudioProduce());
		road.Produce("t1", "ps", LayeredProduce(true));
		road.Produce("t1", "p9", LayeredProduce(false));
		road.Consume("t2", "cv", Road::VideoConsume("pv"));
		road.Consume("t2", "ca", Road::AudioConsume("pa"));
		road.Consume("t3", "cp", PipeConsume());
		road.Consume("t3", "cx", WithoutRtx());
		road.Consume("t2", "cs", LayeredConsume(true));
		road.Consume("t3", "c9", LayeredConsume(false));
	}

	// 800 bytes of VP8 payload: a one-byte descriptor (S bit) then the payload header.
	std::vector<uint8_t>
	Vp8Packet(uint16_t seq, uint32_t timestamp, bool marker, bool keyFrame, uint8_t mid)
	{
		Road::RtpSpec spec;

		spec.ssrc        = (mid & 0x10u) ? Road::VideoRtxSsrc : Road::VideoSsrc;
		spec.payloadType = (mid & 0x10u) ? Road::VideoRtxPayloadType : Road::Vp8PayloadType;
		spec.seq         = seq;
		spec.timestamp   = timestamp;
		spec.marker      = marker;
		spec.payload.assign(800u, 0x5Au);
		spec.payload[0] = (mid & 0x20u) ? 0x00u : 0x10u;
		spec.payload[1] = keyFrame ? 0x00u : 0x01u;

		if (mid & 0x01u)
		{
			spec.extensions.push_back({ Road::EndpointId::Mid, Road::Text("v") });
		}

		if (mid & 0x02u)
		{
			spec.padding = 4u;
			spec.payload.clear();
		}

		return Road::BuildRtp(spec);
	}

	// RTCP built for the road's own SSRCs, so that the routing reaches producers and consumers.
	std::vector<uint8_t> KnownRtcp(uint8_t kind, uint32_t value)
	{
		using namespace Road::Rtcp;

		static constexpr uint32_t Ssrcs[] = { Road::VideoConsumerSsrc,
			                                    Road::VideoConsumerRtxSsrc,
			                                    Road::AudioConsumerSsrc,
			                                    Road::VideoMappedSsrc,
			                                    0xD0000001u,
			                                    1234u,
			                                    Road::VideoSsrc,
			                                    0u,
			                                    SimulcastSsrcs[0],
			                                    SimulcastSsrcs[1],
			                                    SimulcastSsrcs[2],
			                                    SimulcastConsumerSsrc,
			                                    SvcSsrc,
			                                    SvcConsumerSsrc };
		const uint32_t ssrc               = Ssrcs[value % std::size(Ssrcs)];
		ReportBlock block;

		block.ssrc         = ssrc;
		block.fractionLost = static_cast<uint8_t>(value >> 8);
		block.totalLost    = value >> 16;
		block.highestSeq   = value;
		block.lastSr       = value * 7u;

		switch (kind % 8u)
		{
		case 0:
			return Rr(1u, { block });
		case 1:
			return Pli(1u, ssrc);
		case 2:
			return Fir(1u, ssrc, static_cast<uint8_t>(value));
		case 3:
			return Nack(1u, ssrc, static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value));
		case 4:
			return Sr(ssrc, value, value >> 3, value * 3u, value >> 5, value >> 1);
		case 5:
			return XrDlrr(ssrc, value & 0x1u ? 0u : ssrc, value, value >> 4);
		case 6:
			return XrRrt(ssrc, value, value >> 2);
		default:
			return Join({ Rr(1u, { block }), Pli(1u, ssrc), Bye(ssrc) });
		}
	}

	class Input
	{
	 public:
		Input(const uint8_t* data, size_t size) : data(data), size(size)
		{
		}

		bool Empty() const
		{
			return this->pos >= this->size;
		}

		uint8_t Byte()
		{
			return this->pos < this->size ? this->data[this->pos++] : 0u;
		}

		uint32_t Word()
		{
			uint32_t word{ 0u };

			for (int i = 0; i < 4; ++i)
			{
				word = (word << 8) | Byte();
			}

			return word;
		}

		std::vector<uint8_t> Bytes(size_t len)
		{
			const size_t taken = std::min(len, this->size - std::min(this->pos, this->size));
			std::vector<uint8_t> bytes(this->data + this->pos, this->data + this->pos + taken);

			this->pos += taken;

			return bytes;
		}

	 private:
		const uint8_t* data;
		size_t size;
		size_t pos{ 0u };
	};

	// The packet's fixed header, then up to 31 bytes of the input as its payload.
	std::vector<uint8_t> WithArbitraryPayload(std::vector<uint8_t> bytes, Input& input)
	{
		const auto payload = input.Bytes(input.Byte() % 32u);

		bytes.resize(12u);
		bytes.insert(bytes.end(), payload.begin(), payload.end());

		return bytes;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	auto& road = GetRoad();

	road.CreateRouter();
	BuildRoad();

	Input input(data, size);
	uint16_t seq{ 1000u };
	uint32_t timestamp{ 0u };
	uint16_t layerSeqs[]{ 2000u, 30000u, 65000u };
	uint32_t layerTimestamps[]{ 0u, 1000000u, 4294000000u };
	uint16_t svcSeq{ 5000u };
	uint32_t svcTimestamp{ 7000u };

	for (int steps = 0; !input.Empty() && steps < 512; ++steps)
	{
		const uint8_t op = input.Byte();

		switch (op % 13u)
		{
		// Arbitrary bytes as a producer's packet or as a transport's RTCP.
		case 0:
		{
			static const char* const Ids[] = { "pv", "pa", "ps", "p9" };
			const auto bytes               = input.Bytes(input.Byte() * 9u);

			SendRtp(Ids[(op >> 4) % 4u], bytes);

			break;
		}

		case 1:
		{
			const auto bytes = input.Bytes(input.Byte() * 8u);

			SendRtcp(op & 0x10u ? "t1" : (op & 0x20u ? "t3" : "t2"), bytes);

			break;
		}

		// A well-formed VP8 packet: the next one, or a jump in numbering and time.
		case 2:
		case 3:
		case 4:
		{
			const uint8_t flags = input.Byte();

			if (op & 0x80u)
			{
				seq += static_cast<uint16_t>(input.Byte() << 8 | input.Byte());
				timestamp += input.Word();
			}

			SendRtp(
			  "pv", Vp8Packet(seq++, timestamp, (flags & 0x40u) != 0u, (flags & 0x80u) != 0u, flags));
			timestamp += 3000u;

			break;
		}

		case 5:
		{
			const uint8_t kind = input.Byte();

			SendRtcp(kind & 0x80u ? "t1" : (kind & 0x40u ? "t3" : "t2"), KnownRtcp(kind, input.Word()));

			break;
		}

		// Pause and resume of producers and consumers, key-frame requests.
		case 6:
		{
			const uint8_t which    = input.Byte();
			const char* consumerId = ConsumerIds[which % std::size(ConsumerIds)];

			switch ((which >> 3) % 3u)
			{
			case 0:
				Request(FBS::Request::RequestMethod::CONSUMER_PAUSE, consumerId);
				break;
			case 1:
				Request(FBS::Request::RequestMethod::CONSUMER_RESUME, consumerId);
				break;
			default:
				Request(FBS::Request::RequestMethod::CONSUMER_REQUEST_KEY_FRAME, consumerId);
			}

			break;
		}

		case 7:
		{
			const uint8_t which = input.Byte();

			static const char* const Ids[] = { "pv", "pa", "ps", "p9" };

			Request(
			  which & 0x01u ? FBS::Request::RequestMethod::PRODUCER_PAUSE
			                : FBS::Request::RequestMethod::PRODUCER_RESUME,
			  Ids[(which >> 1) % 4u]);

			break;
		}

		// Closing, then building again what is missing.
		case 8:
		{
			const uint8_t which = input.Byte();

			switch (which % 4u)
			{
			case 0:
			{
				const size_t consumer = (which >> 4) % std::size(ConsumerIds);

				CloseById(
				  FBS::Request::RequestMethod::TRANSPORT_CLOSE_CONSUMER,
				  ConsumerTransports[consumer],
				  FBS::Request::RequestBody::Transport_CloseConsumerRequest,
				  ConsumerIds[consumer]);
				break;
			}
			case 1:
			{
				static const char* const Ids[] = { "pv", "pa", "ps", "p9" };

				CloseById(
				  FBS::Request::RequestMethod::TRANSPORT_CLOSE_PRODUCER,
				  "t1",
				  FBS::Request::RequestBody::Transport_CloseProducerRequest,
				  Ids[(which >> 4) % 4u]);
				break;
			}
			case 2:
				CloseById(
				  FBS::Request::RequestMethod::ROUTER_CLOSE_TRANSPORT,
				  "r",
				  FBS::Request::RequestBody::Router_CloseTransportRequest,
				  which & 0x10u ? "t3" : "t2");
				break;
			default:
				BuildRoad();
			}

			break;
		}

		// A VP8 packet of one simulcast stream: any picture id, TL0PICIDX, layer and flags, the
		// next one of its stream or a jump; or a payload of arbitrary bytes.
		case 10:
		{
			const uint8_t flags = input.Byte();
			const uint8_t layer = flags % 3u;
			LayeredVideo::Vp8Frame frame;

			if (flags & 0x80u)
			{
				layerSeqs[layer] += input.Byte();
				layerTimestamps[layer] += input.Word();
			}

			frame.ssrc = SimulcastSsrcs[layer];
			// The top bit of the picture id asks for a payload of arbitrary bytes.
			const auto pictureId = static_cast<uint16_t>(input.Byte() << 8 | input.Byte());

			frame.seq             = layerSeqs[layer]++;
			frame.timestamp       = layerTimestamps[layer];
			frame.pictureId       = pictureId & 0x7FFFu;
			frame.tl0PictureIndex = input.Byte();
			frame.tid             = (flags >> 2) & 0x03u;
			frame.layerSync       = (flags & 0x10u) != 0u;
			frame.keyFrame        = (flags & 0x20u) != 0u;
			frame.marker          = (flags & 0x40u) != 0u;

			const auto bytes = LayeredVideo::Vp8Bytes(frame);

			SendRtp("ps", pictureId & 0x8000u ? WithArbitraryPayload(bytes, input) : bytes);
			layerTimestamps[layer] += frame.marker ? 3000u : 0u;

			break;
		}

		// A VP9 packet of any picture id, TL0PICIDX, layers and flags; or a payload of arbitrary
		// bytes.
		case 11:
		{
			const uint8_t flags  = input.Byte();
			const uint8_t flags2 = input.Byte();
			LayeredVideo::Vp9Frame frame;

			if (flags2 & 0x80u)
			{
				svcSeq += input.Byte();
				svcTimestamp += input.Word();
			}

			frame.ssrc             = SvcSsrc;
			frame.seq              = svcSeq++;
			frame.timestamp        = svcTimestamp;
			frame.pictureId        = static_cast<uint16_t>(input.Byte() << 8 | input.Byte());
			frame.tl0PictureIndex  = input.Byte();
			frame.tid              = flags & 0x07u;
			frame.sid              = (flags >> 3) & 0x07u;
			frame.switchingUpPoint = (flags & 0x40u) != 0u;
			frame.interPicture     = (flags & 0x80u) != 0u;
			frame.interLayer       = (flags2 & 0x01u) != 0u;
			frame.marker           = (flags2 & 0x02u) != 0u;

			const auto bytes = LayeredVideo::Vp9Bytes(frame);

			SendRtp("p9", flags2 & 0x04u ? WithArbitraryPayload(bytes, input) : bytes);
			svcTimestamp += frame.marker ? 3000u : 0u;

			break;
		}

		// Preferred layers (any, or none of the temporal) and priority of any consumer.
		case 12:
		{
			const uint8_t which    = input.Byte();
			const uint8_t value    = input.Byte();
			const char* consumerId = ConsumerIds[which % std::size(ConsumerIds)];

			if (which & 0x80u)
			{
				GetRoad().Request(
				  FBS::Request::RequestMethod::CONSUMER_SET_PRIORITY,
				  consumerId,
				  FBS::Request::RequestBody::Consumer_SetPriorityRequest,
				  [value](flatbuffers::FlatBufferBuilder& builder)
				  { return FBS::Consumer::CreateSetPriorityRequest(builder, value).Union(); });

				break;
			}

			const std::optional<uint8_t> temporal =
			  which & 0x40u ? std::nullopt : std::optional<uint8_t>(value >> 4);

			GetRoad().Request(
			  FBS::Request::RequestMethod::CONSUMER_SET_PREFERRED_LAYERS,
			  consumerId,
			  FBS::Request::RequestBody::Consumer_SetPreferredLayersRequest,
			  [value, temporal](flatbuffers::FlatBufferBuilder& builder)
			  {
				  return FBS::Consumer::CreateSetPreferredLayersRequest(
				           builder,
				           TestBodies::BuildLayers(
				             builder, { static_cast<uint8_t>(value & 0x0Fu), temporal }))
				    .Union();
			  });

			break;
		}

		// Dumps and statistics of everything.
		default:
		{
			for (const char* id : { "r", "t1", "t2", "t3" })
			{
				Request(
				  id[0] == 'r' ? FBS::Request::RequestMethod::ROUTER_DUMP
				               : FBS::Request::RequestMethod::TRANSPORT_DUMP,
				  id);
				Request(FBS::Request::RequestMethod::TRANSPORT_GET_STATS, id);
			}

			for (const char* id : ConsumerIds)
			{
				Request(FBS::Request::RequestMethod::CONSUMER_GET_STATS, id);
				Request(FBS::Request::RequestMethod::CONSUMER_DUMP, id);
			}
		}
		}
	}

	road.DeleteRouter();

	// Timers of the deleted objects close on the loop.
	uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);

	return 0;
}
