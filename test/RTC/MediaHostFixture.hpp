/*
 * Drives a worker through one WorkerHost: each request helper builds a FlatBuffers body, sends it
 * under a method and handler id, and waits for the matching reply. A test calls StartWorker or
 * StartRouter first, since the helpers dereference `host` unchecked, and TearDown then closes the
 * worker and checks how it ended. Injected RTP and RTCP go out as notifications, which get no
 * reply, so their effects show up in later notifications or in GetStats. Sync collects those
 * notifications behind a barrier, and Notifications, ConsumerRtp and TransportRtcp pick the wanted
 * ones out of its result.
 */
#ifndef QUORVENAL_TEST_MEDIA_HOST_FIXTURE_HPP
#define QUORVENAL_TEST_MEDIA_HOST_FIXTURE_HPP

#include "FBS/request_generated.h"
#include "FBS/response_generated.h"
#include "RTC/RTP/HeaderExtensionIds.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Utils/Byte.hpp"
#include "test/RTC/MediaRoadBodies.hpp"
#include "test/RTC/RTP/RtpFixtureFiles.hpp"
#include "test/RTC/RtpParametersTestHelpers.hpp"
#include "test/host/WorkerHost.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Road
{
	// The payload of a captured fixture (it has neither CSRCs nor extensions).
	inline std::vector<uint8_t> FixturePayload(const std::string& name)
	{
		const auto bytes = ReadRtpFixture(name);

		// 12 bytes is the fixed RTP header, so a 172-byte fixture gives 160 bytes of payload. The
		// size test keeps begin() + 12 inside the buffer; a fixture of 12 bytes or fewer gives an
		// empty payload.
		return bytes.size() > 12u ? std::vector<uint8_t>(bytes.begin() + 12, bytes.end())
		                          : std::vector<uint8_t>{};
	}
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

		// The worker's first message must be a notification. It is taken off the channel here, so
		// later reads do not meet it; which event it carries is not checked.
		const auto running = this->host->ReadMessage();

		ASSERT_TRUE(running.has_value());
		ASSERT_NE(running->Notification(), nullptr);
	}

	// A worker (with the given arguments, else the defaults) running router "r" with the given
	// direct transports.
	void StartRouter(const std::vector<std::string>& transportIds, std::vector<std::string> args = {})
	{
		// An empty list stands for "use the defaults", which live in StartWorker's own default
		// argument. A worker with no arguments at all therefore has to be started through
		// StartWorker({}).
		if (args.empty())
		{
			StartWorker();
		}
		else
		{
			StartWorker(std::move(args));
		}

		// The router has to exist before the loop, because each transport request is addressed to
		// handler "r".
		ExpectAccepted(CreateRouter("r"));

		for (const auto& transportId : transportIds)
		{
			ExpectAccepted(CreateDirectTransport("r", transportId));
		}
	}

	void TearDown() override
	{
		// `host` is null when a test never started a worker, and then there is nothing to close.
		if (this->host)
		{
			// The close notification has no reply, so its effect is seen in two steps: the channel
			// ends, then the process exits with 0. Both checks are EXPECT, so the exit status is
			// still examined when the first one fails, and a wrong status prints the worker's
			// stderr.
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
		// SendRequest runs first and returns the id that ReadResponse waits for. An empty result
		// means that no reply was obtained; a refused request still gives a message, whose
		// accepted() is false.
		return this->host->ReadResponse(this->host->SendRequest(method, handlerId, bodyType, makeBody));
	}

	// Google Test's ASSERT macros need a void function and return from this helper only, so the
	// calling test goes on after a failure here.
	static void ExpectAccepted(const std::optional<Message>& reply)
	{
		ASSERT_TRUE(reply.has_value());
		ASSERT_NE(reply->Response(), nullptr);
		// An accepted reply, or a refusal without text, may have no reason string, so the pointer
		// is tested before it is printed.
		EXPECT_TRUE(reply->Response()->accepted())
		  << (reply->Response()->reason() ? reply->Response()->reason()->str() : "");
	}

	static void ExpectError(
	  const std::optional<Message>& reply, const std::string& error, const std::string& reason)
	{
		ASSERT_TRUE(reply.has_value());
		ASSERT_NE(reply->Response(), nullptr);
		EXPECT_FALSE(reply->Response()->accepted());
		// The error and the reason are optional strings in the reply, so each is asserted non-null
		// before it is read. Both must then match exactly, not just contain the expected text.
		ASSERT_NE(reply->Response()->error(), nullptr);
		EXPECT_EQ(reply->Response()->error()->str(), error);
		ASSERT_NE(reply->Response()->reason(), nullptr);
		EXPECT_EQ(reply->Response()->reason()->str(), reason);
	}

	std::optional<Message> CreateRouter(const std::string& routerId)
	{
		// The body type is given twice: once as the union tag in the request and once to make
		// IdBody build the matching table. The two must agree, or the worker would read the table
		// as another type. The empty handler id addresses the worker itself.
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
			  // FlatBuffers cannot start a table or string while another table is open. Finish()
			  // must therefore come before the direct options and the request, which also writes
			  // the id string.
			  FBS::Transport::OptionsBuilder b(builder);

			  b.add_direct(spec.direct);
			  // An unset bitrate is left out of the table instead of being written as a number.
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
		// The spec is captured by reference, so the body has to be built before Request returns;
		// the caller's spec lives at least that long.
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

		// Type and id are captured by value because the maker can outlive this call, for example
		// when it is stored in an ErrorCase and run later.
		return [type, id](flatbuffers::FlatBufferBuilder& builder) -> flatbuffers::Offset<void>
		{
			const char* text = id.c_str();

			switch (type)
			{
			case Body::Worker_CreateRouterRequest:
				return FBS::Worker::CreateCreateRouterRequestDirect(builder, text).Union();
			case Body::Worker_CloseRouterRequest:
				return FBS::Worker::CreateCloseRouterRequestDirect(builder, text).Union();
			// For this and the next two transport types only the id is passed; the other fields
			// keep the defaults of the generated functions.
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
			// An unsupported type is reported when the maker runs, not when IdBody is called.
			// ADD_FAILURE is non-fatal and works in a function that returns a value; the null
			// offset then stands for "no body".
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
		// An owned string, so a case can compose it from ids at run time; `name` and `error` are
		// bare pointers and suit literals.
		std::string reason;
	};

	void ExpectErrors(const std::vector<ErrorCase>& cases)
	{
		for (const auto& c : cases)
		{
			// Names the case in failure messages. A failed assertion inside ExpectError ends that
			// call only, so the remaining cases still run, in order and against the same worker.
			SCOPED_TRACE(c.name);

			ExpectError(Request(c.method, c.handlerId, c.bodyType, c.body), c.error, c.reason);
		}
	}

	// "consumer.setPreferredLayers".
	std::optional<Message> SetPreferredLayers(
	  const std::string& consumerId, uint8_t spatial, std::optional<uint8_t> temporal)
	{
		return Request(
		  Method::CONSUMER_SET_PREFERRED_LAYERS,
		  consumerId,
		  FBS::Request::RequestBody::Consumer_SetPreferredLayersRequest,
		  [=](flatbuffers::FlatBufferBuilder& builder)
		  {
			  // The layers table is built as an argument, so it is finished before the request
			  // table is opened. A missing temporal layer is passed on as missing.
			  return FBS::Consumer::CreateSetPreferredLayersRequest(
			           builder, TestBodies::BuildLayers(builder, { spatial, temporal }))
			    .Union();
		  });
	}

	void SendRtp(const std::string& producerId, const std::vector<uint8_t>& bytes)
	{
		// `bytes` is captured by reference, which relies on the host building the body within this
		// call. Nothing here tells whether the producer took the packet.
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
		// Signed because RTCP's cumulative loss can go below zero when duplicates outnumber the
		// lost packets.
		int32_t packetsLost{ 0 };
		uint8_t fractionLost{ 0u };
		uint8_t score{ 0u };
		float roundTripTime{ 0.0f };
		// Tells the two kinds apart in a consumer's list, which mixes its send streams with the
		// producer's receive stream.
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
			// The test continues with an empty list, so it should check the size before indexing.
			ADD_FAILURE() << "no stats for " << id;

			return streams;
		}

		// The flag that chose the method also chooses the accessor; a generated accessor returns
		// null when the union holds another type.
		const auto* stats = consumer ? reply->Response()->body_as_Consumer_GetStatsResponse()->stats()
		                             : reply->Response()->body_as_Producer_GetStatsResponse()->stats();

		for (const auto* entry : *stats)
		{
			StreamStats stream;
			const FBS::RtpStream::BaseStats* base{ nullptr };

			// The data is a union, so at most one of these casts is non-null. Packet and byte
			// counts sit in the outer table, while the shared counters are one union further down,
			// in base()->data.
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

			// An entry of neither kind is still added, with its defaults, so that indexes keep
			// matching the reply.
			streams.push_back(stream);
		}

		return streams;
	}

	// Every notification that the worker sent before it answered a request made now: the
	// worker handles messages in order, so everything caused by earlier messages is in.
	std::vector<Message> Sync()
	{
		// The dump serves only as the barrier and its content is ignored. Waiting for its reply is
		// what moves the earlier notifications into `pending`.
		const uint32_t id = this->host->SendRequest(Method::WORKER_DUMP);

		EXPECT_TRUE(this->host->ReadResponse(id).has_value());

		// Taking the list empties it, so each notification is returned by one Sync only. With
		// SendRtp, GetStats, then Sync, those that arrived while GetStats waited are included too.
		std::vector<Message> notifications = std::move(this->host->pending);

		// A moved-from vector has an unspecified content, so it is cleared before the host adds to
		// it again.
		this->host->pending.clear();

		return notifications;
	}

	// The notifications of one event (and handler id, when given), in order.
	static std::vector<const FBS::Notification::Notification*> Notifications(
	  const std::vector<Message>& messages, Event event, const std::string& handlerId = "")
	{
		// These pointers are borrowed from `messages`, which must outlive the result; keep the
		// return value of Sync in a variable before filtering it here.
		std::vector<const FBS::Notification::Notification*> found;

		for (const auto& message : messages)
		{
			const auto* notification = message.Notification();

			// Responses have a null notification and are skipped first. An empty handler id
			// accepts every handler.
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

			// The bytes are copied, so unlike the result of Notifications these packets remain
			// valid after `messages` is gone.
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

			// One entry for each notification, with its bytes left unparsed.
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

		// The search resumes one character after each match, so overlapping matches count: "aa" is
		// found 3 times in "aaaa", at 0, 1 and 2.
		for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1u))
		{
			++count;
		}

		return count;
	}

	// Null until StartWorker. It also holds the `pending` notifications, so replacing the host
	// drops those not yet taken by Sync.
	std::unique_ptr<WorkerHost> host;
};

#endif
