/*
 * Adds requests that create, connect and inspect plain and pipe transports to the media host
 * fixture, plus a builder of Opus RTP packets. Each create or connect helper gives Request() a
 * lambda that writes the body into the builder it receives, and returns the optional reply.
 * Ports() reads the local ports from a plain create reply, and WaitPacketCount() polls producer
 * statistics until enough packets have been counted.
 */
#ifndef QUORVENAL_TEST_PLAIN_HOST_FIXTURE_HPP
#define QUORVENAL_TEST_PLAIN_HOST_FIXTURE_HPP

#include "test/RTC/MediaHostFixture.hpp"
#include "test/RTC/transports/PlainBodies.hpp"
#include "test/host/PeerProgram.hpp"
#include <optional>
#include <string>
#include <vector>

namespace PlainHost
{
	// Opus from the producing endpoint, with the captured fixture's payload (grown with filler to
	// `totalLength` when given).
	inline std::vector<uint8_t> AudioRtp(uint16_t seq, size_t totalLength = 0u)
	{
		Road::RtpSpec spec;

		spec.ssrc        = Road::AudioSsrc;
		spec.payloadType = Road::OpusPayloadType;
		spec.seq         = seq;
		// 960 ticks are 20 ms on Opus's 48 kHz RTP clock, so seq 2 gets 1920. The timestamp
		// follows seq alone and starts again at 0 when seq wraps.
		spec.timestamp   = 960u * seq;
		spec.payload     = Road::FixturePayload("opus_00.rtp");

		// 12 bytes is the fixed RTP header: a total of 100 leaves 88 for the payload. A total
		// below the fixture's own size cuts the payload, and 12 or less leaves it unchanged.
		if (totalLength > 12u)
		{
			spec.payload.resize(totalLength - 12u, 0xAAu);
		}

		return Road::BuildRtp(spec);
	}
} // namespace PlainHost

// A worker with a router "r" and plain transports made by request.
class PlainHostFixture : public MediaHostFixture
{
protected:
	std::optional<Message> CreatePlain(const std::string& transportId, const PlainHost::PlainSpec& spec)
	{
		return CreatePlainOn("r", transportId, spec);
	}

	std::optional<Message> CreatePlainOn(
	  const std::string& routerId, const std::string& transportId, const PlainHost::PlainSpec& spec = {})
	{
		// The lambda holds copies of the id and spec, so it does not depend on the caller's
		// arguments staying alive.
		return Request(
		  Method::ROUTER_CREATE_PLAIN_TRANSPORT,
		  routerId,
		  FBS::Request::RequestBody::Router_CreatePlainTransportRequest,
		  [transportId, spec](flatbuffers::FlatBufferBuilder& builder)
		  { return PlainHost::BuildCreatePlain(builder, transportId, spec).Union(); });
	}

	std::optional<Message> ConnectPlain(const std::string& transportId, const PlainHost::ConnectSpec& spec)
	{
		return Request(
		  Method::PLAINTRANSPORT_CONNECT,
		  transportId,
		  FBS::Request::RequestBody::PlainTransport_ConnectRequest,
		  [spec](flatbuffers::FlatBufferBuilder& builder)
		  { return PlainHost::BuildConnectPlain(builder, spec).Union(); });
	}

	std::optional<Message> CreatePipe(
	  const std::string& routerId,
	  const std::string& transportId,
	  bool enableSrtp,
	  bool enableRtx = false,
	  const PlainHost::ListenSpec& listen = {},
	  const std::optional<TestBodies::SctpTransportSpec>& sctp = std::nullopt)
	{
		return Request(
		  Method::ROUTER_CREATE_PIPE_TRANSPORT,
		  routerId,
		  FBS::Request::RequestBody::Router_CreatePipeTransportRequest,
		  [=](flatbuffers::FlatBufferBuilder& builder)
		  {
			  const auto base       = PlainHost::BuildBaseOptions(builder, sctp);
			  const auto listenInfo = PlainHost::BuildListenInfo(builder, listen);
			  // RTX comes before SRTP here, the reverse of this method's parameters. Both are
			  // bools, so the compiler would not notice a swap.
			  const auto options =
			    FBS::PipeTransport::CreatePipeTransportOptions(builder, base, listenInfo, enableRtx, enableSrtp);

			  return FBS::Router::CreateCreatePipeTransportRequestDirect(builder, transportId.c_str(), options)
			    .Union();
		  });
	}

	std::optional<Message> ConnectPipe(const std::string& transportId, const PlainHost::ConnectSpec& spec)
	{
		return Request(
		  Method::PIPETRANSPORT_CONNECT,
		  transportId,
		  FBS::Request::RequestBody::PipeTransport_ConnectRequest,
		  [spec](flatbuffers::FlatBufferBuilder& builder)
		  {
			  const auto srtp = PlainHost::BuildSrtp(builder, spec.srtp);

			  // A pipe connect has no RTCP port, so spec.rtcpPort is ignored.
			  return FBS::PipeTransport::CreateConnectRequestDirect(
			           builder,
			           spec.ip ? spec.ip->c_str() : nullptr,
			           spec.port ? flatbuffers::Optional<uint16_t>(*spec.port) : flatbuffers::nullopt,
			           srtp)
			    .Union();
		  });
	}

	// The reply must hold a response, which the caller checks first. The result is null if the
	// body is of another type, and it points into the reply's buffer, so it must not outlive it.
	static const FBS::PipeTransport::DumpResponse* PipeDump(const std::optional<Message>& reply)
	{
		return reply->Response()->body_as_PipeTransport_DumpResponse();
	}

	// Waits until the producer has counted `count` packets.
	bool WaitPacketCount(const std::string& producerId, uint64_t count, int timeoutMs = 3000)
	{
		// uv_hrtime() counts nanoseconds on a monotonic clock; dividing by 1000000 gives
		// milliseconds.
		const uint64_t deadline = uv_hrtime() / 1000000u + static_cast<uint64_t>(timeoutMs);

		while (uv_hrtime() / 1000000u < deadline)
		{
			// At least, not exactly: several packets may be counted between two polls. Each poll
			// is a statistics request of its own, so the wait can run somewhat past the timeout.
			if (PacketCount(producerId) >= count)
			{
				return true;
			}

			::usleep(5000);
		}

		return false;
	}

	// The transport's local RTP (and RTCP) port from its dump.
	struct PlainPorts
	{
		uint16_t rtp{ 0u };
		uint16_t rtcp{ 0u };
	};

	static PlainPorts Ports(const std::optional<Message>& createReply)
	{
		PlainPorts ports;

		if (!createReply || !createReply->Response() || !createReply->Response()->accepted())
		{
			// Does not stop the test: the caller goes on with both ports at 0.
			ADD_FAILURE() << "transport not created";

			return ports;
		}

		const auto* dump = createReply->Response()->body_as_PlainTransport_DumpResponse();

		ports.rtp = dump->tuple()->local_port();

		// Without an RTCP tuple the RTCP port stays 0.
		if (dump->rtcp_tuple())
		{
			ports.rtcp = dump->rtcp_tuple()->local_port();
		}

		return ports;
	}

	// "transport.getStats" of a plain transport.
	std::optional<Message> PlainStats(const std::string& transportId)
	{
		return Request(Method::TRANSPORT_GET_STATS, transportId);
	}

	uint64_t PacketCount(const std::string& producerId)
	{
		const auto streams = GetStats(producerId, /*consumer*/ false);

		// Only the first stream counts. A producer with no streams yet reads as 0, so
		// WaitPacketCount() keeps polling.
		return streams.empty() ? 0u : streams[0].packetCount;
	}
};

#endif
