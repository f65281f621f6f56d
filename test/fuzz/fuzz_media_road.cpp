// Drives a Router with three direct transports (a VP8 and an Opus producer on the first; simple,
// pipe and RTX-less consumers of both on the others) with arbitrary "producer.send" packets,
// VP8 packets of any sequence number, timestamp and key-frame bit, arbitrary "transport.sendRtcp"
// data and crafted RTCP for the known SSRCs, and pause, resume, key-frame and close requests in
// any order, then deletes the Router: nothing may abort, leak or read out of bounds.
#include "core/DepLibUV.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Byte.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/InProcessRoad.hpp"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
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

	// What is missing of the road; the rest refuses to be made twice.
	void BuildRoad()
	{
		auto& road = GetRoad();

		road.CreateDirectTransport("t1");
		road.CreateDirectTransport("t2");
		road.CreateDirectTransport("t3");
		road.Produce("t1", "pv", Road::VideoProduce());
		road.Produce("t1", "pa", Road::AudioProduce());
		road.Consume("t2", "cv", Road::VideoConsume("pv"));
		road.Consume("t2", "ca", Road::AudioConsume("pa"));
		road.Consume("t3", "cp", PipeConsume());
		road.Consume("t3", "cx", WithoutRtx());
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
			                                    0u };
		const uint32_t ssrc               = Ssrcs[value % 8u];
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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	auto& road = GetRoad();

	road.CreateRouter();
	BuildRoad();

	Input input(data, size);
	uint16_t seq{ 1000u };
	uint32_t timestamp{ 0u };

	for (int steps = 0; !input.Empty() && steps < 512; ++steps)
	{
		const uint8_t op = input.Byte();

		switch (op % 10u)
		{
		// Arbitrary bytes as a producer's packet or as a transport's RTCP.
		case 0:
		{
			const auto bytes = input.Bytes(input.Byte() * 9u);

			SendRtp(op & 0x10u ? "pa" : "pv", bytes);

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
			static const char* const Ids[] = { "cv", "ca", "cp", "cx" };
			const uint8_t which            = input.Byte();
			const char* consumerId         = Ids[which % 4u];

			switch ((which >> 2) % 3u)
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

			Request(
			  which & 0x01u ? FBS::Request::RequestMethod::PRODUCER_PAUSE
			                : FBS::Request::RequestMethod::PRODUCER_RESUME,
			  which & 0x02u ? "pa" : "pv");

			break;
		}

		// Closing, then building again what is missing.
		case 8:
		{
			const uint8_t which = input.Byte();

			switch (which % 4u)
			{
			case 0:
				CloseById(
				  FBS::Request::RequestMethod::TRANSPORT_CLOSE_CONSUMER,
				  "t2",
				  FBS::Request::RequestBody::Transport_CloseConsumerRequest,
				  "cv");
				break;
			case 1:
				CloseById(
				  FBS::Request::RequestMethod::TRANSPORT_CLOSE_PRODUCER,
				  "t1",
				  FBS::Request::RequestBody::Transport_CloseProducerRequest,
				  which & 0x10u ? "pa" : "pv");
				break;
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

			for (const char* id : { "cv", "ca", "cp", "cx" })
			{
				Request(FBS::Request::RequestMethod::CONSUMER_GET_STATS, id);
			}
		}
		}
	}

	road.DeleteRouter();

	// Timers of the deleted objects close on the loop.
	uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);

	return 0;
}
