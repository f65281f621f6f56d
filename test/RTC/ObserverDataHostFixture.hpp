/*
 * Wraps worker requests and notifications in typed helpers, so that a test works with ids and
 * plain values instead of FlatBuffers code. The creating and closing helpers, and the one that
 * adds or removes an observer's producer, hand Request() a method, a target id, a body type and a
 * function that builds the body, and return its optional reply. Data and Opus packets go out
 * without a returned reply, so their effects are read from collected messages with the static
 * DataMessages() and Emitters(). Talk() paces SendOpus(), and both rely on opusCounters to
 * continue each producer's stream.
 */
#ifndef QUORVENAL_TEST_OBSERVER_DATA_HOST_FIXTURE_HPP
#define QUORVENAL_TEST_OBSERVER_DATA_HOST_FIXTURE_HPP

#include "core/Utils/Byte.hpp"
#include "test/RTC/DataChannelTestBodies.hpp"
#include "test/RTC/MediaHostFixture.hpp"
#include "test/RTC/RTP/Codecs/CodecTestPackets.hpp"
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A worker driven by its host with RTP observers and direct data producers and consumers made by
// request, Opus packets with audio levels injected with "producer.send" and data messages with
// "dataProducer.send".
class ObserverDataHostFixture : public MediaHostFixture
{
 protected:
	using Body    = FBS::Request::RequestBody;
	using Packets = std::vector<std::vector<uint8_t>>;

	// "dataProducer.send".
	struct DataSend
	{
		std::vector<uint8_t> data;
		uint32_t ppid{ 51u };
		// Left unset, the list is omitted from the notification; set but empty, it is sent as an
		// empty list.
		std::optional<std::vector<uint16_t>> subchannels;
		std::optional<uint16_t> requiredSubchannel;
		std::optional<uint16_t> ignoredSubchannel;
	};

	// A message that a direct data consumer handed to the host.
	struct DataMessage
	{
		uint32_t ppid;
		std::vector<uint8_t> data;

		// Compares ppid and bytes, so whole vectors of messages can be checked with one
		// comparison.
		bool operator==(const DataMessage& other) const = default;
	};

	static constexpr uint8_t Direct{ 1u };
	static constexpr uint8_t Sctp{ 0u };

	// Opus on its own SSRC and MID, the audio level under the captured packets' id.
	static TestBodies::ProduceSpec AudioProduce(uint32_t ssrc, const std::string& mid)
	{
		auto spec = Road::AudioProduce();

		spec.rtpParameters->mid       = mid;
		spec.rtpParameters->encodings = Road::OneEncoding(ssrc);
		// The last value is the SSRC plus 0x1000, so producers with different SSRCs differ there
		// too: 0x2222 gives 0x3222.
		spec.encodingMappings         = { { std::nullopt, ssrc, ssrc + 0x1000u } };

		return spec;
	}

	std::optional<Message> CreateActiveSpeakerObserver(
	  const std::string& routerId, const std::string& observerId, std::optional<uint16_t> interval)
	{
		return Request(
		  Method::ROUTER_CREATE_ACTIVE_SPEAKER_OBSERVER,
		  routerId,
		  Body::Router_CreateActiveSpeakerObserverRequest,
		  [observerId, interval](flatbuffers::FlatBufferBuilder& builder)
		  {
			  // A default offset is null, so without an interval the request carries no options
			  // table at all.
			  flatbuffers::Offset<FBS::ActiveSpeakerObserver::ActiveSpeakerObserverOptions> options;

			  if (interval)
			  {
				  // The options have to be finished before the request table is begun, because
				  // FlatBuffers cannot build one table inside another.
				  options =
				    FBS::ActiveSpeakerObserver::CreateActiveSpeakerObserverOptions(builder, *interval);
			  }

			  // Union() drops the table type from the offset, so nothing checks it against the
			  // body type given to Request(); the two have to be kept in step by hand.
			  return FBS::Router::CreateCreateActiveSpeakerObserverRequestDirect(
			           builder, observerId.c_str(), options)
			    .Union();
		  });
	}

	std::optional<Message> CreateAudioLevelObserver(
	  const std::string& routerId,
	  const std::string& observerId,
	  uint16_t maxEntries,
	  int8_t threshold,
	  uint16_t interval)
	{
		return Request(
		  Method::ROUTER_CREATE_AUDIO_LEVEL_OBSERVER,
		  routerId,
		  Body::Router_CreateAudioLevelObserverRequest,
		  [=](flatbuffers::FlatBufferBuilder& builder)
		  {
			  const auto options = FBS::AudioLevelObserver::CreateAudioLevelObserverOptions(
			    builder, maxEntries, threshold, interval);

			  return FBS::Router::CreateCreateAudioLevelObserverRequestDirect(
			           builder, observerId.c_str(), options)
			    .Union();
		  });
	}

	std::optional<Message>
	CloseRtpObserver(const std::string& routerId, const std::string& observerId)
	{
		return Request(
		  Method::ROUTER_CLOSE_RTP_OBSERVER,
		  routerId,
		  Body::Router_CloseRtpObserverRequest,
		  [observerId](flatbuffers::FlatBufferBuilder& builder) {
			  return FBS::Router::CreateCloseRtpObserverRequestDirect(builder, observerId.c_str())
			    .Union();
		  });
	}

	// "rtpObserver.addProducer" or "rtpObserver.removeProducer".
	std::optional<Message>
	ObserverProducer(const std::string& observerId, Method method, const std::string& producerId)
	{
		// One flag selects both the body type and the table, which keeps them matched. Any method
		// other than the adding one gets a RemoveProducer body, so pass only these two.
		const bool add = method == Method::RTPOBSERVER_ADD_PRODUCER;

		return Request(
		  method,
		  observerId,
		  add ? Body::RtpObserver_AddProducerRequest : Body::RtpObserver_RemoveProducerRequest,
		  [add, producerId](flatbuffers::FlatBufferBuilder& builder)
		  {
			  // The two tables have different offset types; Union() on each branch gives the
			  // conditional one common type.
			  return add
			           ? FBS::RtpObserver::CreateAddProducerRequestDirect(builder, producerId.c_str())
			               .Union()
			           : FBS::RtpObserver::CreateRemoveProducerRequestDirect(builder, producerId.c_str())
			               .Union();
		  });
	}

	std::optional<Message> ProduceData(
	  const std::string& transportId,
	  const std::string& dataProducerId,
	  const TestBodies::DataChannelSpec& spec)
	{
		return Request(
		  Method::TRANSPORT_PRODUCE_DATA,
		  transportId,
		  Body::Transport_ProduceDataRequest,
		  [dataProducerId, spec](flatbuffers::FlatBufferBuilder& builder)
		  { return TestBodies::BuildProduceDataRequest(builder, dataProducerId, spec).Union(); });
	}

	std::optional<Message> ConsumeData(
	  const std::string& transportId,
	  const std::string& dataConsumerId,
	  const std::string& dataProducerId,
	  const TestBodies::DataChannelSpec& spec)
	{
		return Request(
		  Method::TRANSPORT_CONSUME_DATA,
		  transportId,
		  Body::Transport_ConsumeDataRequest,
		  [dataConsumerId, dataProducerId, spec](flatbuffers::FlatBufferBuilder& builder)
		  {
			  return TestBodies::BuildConsumeDataRequest(builder, dataConsumerId, dataProducerId, spec)
			    .Union();
		  });
	}

	std::optional<Message>
	CloseDataProducer(const std::string& transportId, const std::string& dataProducerId)
	{
		// The same body type goes to Request() and to IdBody(), so that the tag and the contents
		// agree.
		return Request(
		  Method::TRANSPORT_CLOSE_DATA_PRODUCER,
		  transportId,
		  Body::Transport_CloseDataProducerRequest,
		  IdBody(Body::Transport_CloseDataProducerRequest, dataProducerId));
	}

	std::optional<Message>
	CloseDataConsumer(const std::string& transportId, const std::string& dataConsumerId)
	{
		return Request(
		  Method::TRANSPORT_CLOSE_DATA_CONSUMER,
		  transportId,
		  Body::Transport_CloseDataConsumerRequest,
		  IdBody(Body::Transport_CloseDataConsumerRequest, dataConsumerId));
	}

	void SendData(const std::string& dataProducerId, const DataSend& send)
	{
		// A notification yields no reply to return. The builder function refers to `send` instead
		// of copying it, so it must have run by the time this call returns, as the argument may be
		// a temporary.
		this->host->SendNotification(
		  Event::DATAPRODUCER_SEND,
		  dataProducerId,
		  FBS::Notification::NotificationBody::DataProducer_SendNotification,
		  [&send](flatbuffers::FlatBufferBuilder& builder)
		  {
			  return FBS::DataProducer::CreateSendNotificationDirect(
			           builder,
			           send.ppid,
			           &send.data,
			           send.subchannels ? &*send.subchannels : nullptr,
			           send.requiredSubchannel,
			           send.ignoredSubchannel)
			    .Union();
		  });
	}

	// The messages handed to the host for each data consumer, in order.
	static std::map<std::string, std::vector<DataMessage>>
	DataMessages(const std::vector<Message>& messages)
	{
		// An entry appears with a consumer's first message. A consumer that received nothing is
		// absent from the map, not present with an empty vector.
		std::map<std::string, std::vector<DataMessage>> received;

		for (const auto* notification : Notifications(messages, Event::DATACONSUMER_MESSAGE))
		{
			const auto* body = notification->body_as_DirectTransport_MessageNotification();

			// The bytes are copied out of the FlatBuffer, so the result stays valid after the
			// messages are gone.
			received[notification->handler_id()->str()].push_back(
			  { body->ppid(), { body->data()->begin(), body->data()->end() } });
		}

		return received;
	}

	// The handler ids of one event's notifications, in order.
	static std::vector<std::string> Emitters(const std::vector<Message>& messages, Event event)
	{
		// Repeats are kept: notifications from A, B and A again give three entries, which lets a
		// test check changes over time.
		std::vector<std::string> ids;

		for (const auto* notification : Notifications(messages, event))
		{
			ids.push_back(notification->handler_id()->str());
		}

		return ids;
	}

	// The next packet of a captured file (cycling) as a producer's endpoint sends it: its SSRC,
	// and sequence numbers and timestamps of 20 ms steps of its own.
	void SendOpus(const std::string& producerId, uint32_t ssrc, const Packets& packets)
	{
		// A producer seen for the first time starts at 0. The reference lets the increment below
		// update the stored counter.
		auto& next = this->opusCounters[producerId];
		// Works on a copy, as the header is overwritten and the captured packets are reused.
		// `packets` must not be empty, or the remainder would divide by zero.
		auto bytes = packets[next % packets.size()];

		// The sequence number wraps to 0 after 65535 while the counter goes on. The three writes
		// cover bytes 2 to 11 of the RTP header, so a captured packet needs at least 12 bytes.
		Utils::Byte::Set2Bytes(bytes.data(), 2, static_cast<uint16_t>(next));
		// 960 ticks are 20 ms of the 48 kHz Opus clock: the packet with counter 3 gets timestamp
		// 2880.
		Utils::Byte::Set4Bytes(bytes.data(), 4, next * 960u);
		Utils::Byte::Set4Bytes(bytes.data(), 8, ssrc);
		++next;

		SendRtp(producerId, bytes);
	}

	struct Talker
	{
		std::string producerId;
		uint32_t ssrc;
		// Not owned: the packets must outlive the Talk() call. Talkers may share one capture,
		// since the position in it is counted per producer.
		const Packets* packets;
	};

	// Every 20 ms (real time: the worker's clock runs) one packet of each talker.
	void Talk(const std::vector<Talker>& talkers, std::chrono::milliseconds duration)
	{
		const auto start = std::chrono::steady_clock::now();
		auto due         = start;

		// The planned time is tested, not the clock, so the number of packets depends on the
		// duration alone: 100 ms gives rounds at 0, 20, 40, 60 and 80 ms, five packets per talker,
		// even on a slow machine.
		while (due - start < duration)
		{
			for (const auto& talker : talkers)
			{
				SendOpus(talker.producerId, talker.ssrc, *talker.packets);
			}

			// The next round is counted from the plan and not from the wake-up, so delays do not
			// add up; after a late round sleep_until() returns at once until the plan is caught
			// up.
			due += std::chrono::milliseconds(20);
			std::this_thread::sleep_until(due);
		}
	}

 protected:
	// Packets sent so far by producer id. Keeping it across Talk() calls makes a later call
	// continue the sequence numbers and timestamps instead of starting the stream again.
	std::map<std::string, uint32_t> opusCounters;
};

#endif
