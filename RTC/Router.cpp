// Creates and closes the transports and RTP observers of one router on request, and carries what a
// producer does on one transport to its consumers on whichever transport they live. Requests enter
// through HandleRequest(), while transports and observers call back through the OnTransport and
// OnRtpObserver methods, which look up the relation maps and call the related objects. Those maps
// are kept in both directions for consumers and data consumers, so each pair has to be added and
// removed on both sides. Transports and observers are owned and deleted here; producers and
// consumers are merely pointed to, so they have to be unregistered before they die.
#define QV_CLASS "RTC::Router"

#include "RTC/Router.hpp"
#include "FBS/response_generated.h"
#include "RTC/ActiveSpeakerObserver.hpp"
#include "RTC/AudioLevelObserver.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/transports/DirectTransport.hpp"
#include "RTC/transports/PipeTransport.hpp"
#include "RTC/transports/PlainTransport.hpp"
#include "RTC/webrtc-transport/WebRtcServer.hpp"
#include "RTC/webrtc-transport/WebRtcTransport.hpp"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/FlatBuffers.hpp"
#include <algorithm>
#include <vector>

namespace RTC
{
	namespace
	{
		// One entry per key object: its id and the ids of the objects related to it.
		template <class Map>
		flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<FBS::Common::StringToStrings>>>
		FillRelations(flatbuffers::FlatBufferBuilder& builder, const Map& map)
		{
			// FlatBuffers wants strings and vectors finished before the table that refers to them
			// is started, so the offsets are gathered here and the outer vector is written last.
			std::vector<flatbuffers::Offset<FBS::Common::StringToStrings>> entries;

			entries.reserve(map.size());

			for (const auto& [object, related] : map)
			{
				// An object with no relations still gets an entry, with an empty list, so a
				// producer without consumers stays visible in the dump.
				std::vector<flatbuffers::Offset<flatbuffers::String>> ids;

				ids.reserve(related.size());

				for (const auto* other : related)
				{
					ids.push_back(builder.CreateString(other->GetId()));
				}

				entries.push_back(FBS::Common::CreateStringToStrings(
				  builder, builder.CreateString(object->GetId()), builder.CreateVector(ids)));
			}

			return builder.CreateVector(entries);
		}

		// One entry per key object: its id and the id of the one object related to it.
		template <class Map>
		flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<FBS::Common::StringToString>>>
		FillRelation(flatbuffers::FlatBufferBuilder& builder, const Map& map)
		{
			std::vector<flatbuffers::Offset<FBS::Common::StringToString>> entries;

			entries.reserve(map.size());

			for (const auto& [object, other] : map)
			{
				// The Direct variant takes C strings and writes both into the builder itself, so
				// no string offsets need to be prepared here.
				entries.push_back(FBS::Common::CreateStringToStringDirect(
				  builder, object->GetId().c_str(), other->GetId().c_str()));
			}

			return builder.CreateVector(entries);
		}
	} // namespace

	Router::Router(SharedInterface* shared_, const std::string& id_, Listener* listener_)
	    : id(id_), shared(shared_), listener(listener_)
	{
		// The handler is registered under the router's id with a null notification handler: this
		// router answers requests but takes no notifications.
		this->shared->GetChannelMessageRegistrator()->RegisterHandler(
		  this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ nullptr);
	}

	Router::~Router()
	{
		// Unregistering comes first, so that no request can be routed to this object while its
		// maps are being emptied.
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		// The relation maps are still filled while transports and observers are deleted, so a
		// lookup made during their destruction would find its entries. They are cleared
		// afterwards.
		for (auto& [transportId, transport] : this->mapTransports)
		{
			delete transport;
		}
		this->mapTransports.clear();

		for (auto& [rtpObserverId, rtpObserver] : this->mapRtpObservers)
		{
			delete rtpObserver;
		}
		this->mapRtpObservers.clear();

		// These maps hold plain pointers to objects the router does not own. By now they may point
		// to objects deleted with their transports, so the maps are dropped without following any
		// pointer.
		this->mapProducerConsumers.clear();
		this->mapConsumerProducer.clear();
		this->mapProducerRtpObservers.clear();
		this->mapProducers.clear();
		this->mapDataProducerDataConsumers.clear();
		this->mapDataConsumerDataProducer.clear();
		this->mapDataProducers.clear();
	}

	flatbuffers::Offset<FBS::Router::DumpResponse>
	Router::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// Each part of the dump is serialized before CreateDumpResponse() starts the table,
		// because FlatBuffers does not allow a string or vector to be built inside an open table.
		const auto transportIds = Utils::FlatBuffers::CreateKeysVector(builder, this->mapTransports);
		const auto rtpObserverIds =
		  Utils::FlatBuffers::CreateKeysVector(builder, this->mapRtpObservers);
		const auto producerIdConsumerIds    = FillRelations(builder, this->mapProducerConsumers);
		const auto consumerIdProducerId     = FillRelation(builder, this->mapConsumerProducer);
		const auto producerIdRtpObserverIds = FillRelations(builder, this->mapProducerRtpObservers);
		const auto dataProducerIdDataConsumerIds =
		  FillRelations(builder, this->mapDataProducerDataConsumers);
		const auto dataConsumerIdDataProducerId =
		  FillRelation(builder, this->mapDataConsumerDataProducer);
		const auto idOffset = builder.CreateString(this->id);

		return FBS::Router::CreateDumpResponse(
		  builder,
		  idOffset,
		  transportIds,
		  rtpObserverIds,
		  producerIdConsumerIds,
		  consumerIdProducerId,
		  producerIdRtpObserverIds,
		  dataProducerIdDataConsumerIds,
		  dataConsumerIdDataProducerId);
	}

	// Throws when the id is taken. It has to run before a transport is constructed, since storing
	// a second one under the same id would overwrite the pointer to the first, which could then no
	// longer be found or deleted.
	void Router::CheckNoTransport(const std::string& transportId, const char* method) const
	{
		if (this->mapTransports.find(transportId) != this->mapTransports.end())
		{
			QV_THROW_ERROR("a Transport with same id already exists [method:%s]", method);
		}
	}

	// The same guard for observer ids. Transports and observers live in separate maps, so an id
	// used by one kind does not block the other.
	void Router::CheckNoRtpObserver(const std::string& rtpObserverId, const char* method) const
	{
		if (this->mapRtpObservers.find(rtpObserverId) != this->mapRtpObservers.end())
		{
			QV_THROW_ERROR("an RtpObserver with same id already exists [method:%s]", method);
		}
	}

	RTC::Transport*
	Router::AssertAndGetTransportById(const std::string& transportId, const char* method) const
	{
		// Throws instead of returning null, so callers may use the result without checking it.
		auto it = this->mapTransports.find(transportId);

		if (it == this->mapTransports.end())
		{
			QV_THROW_NOT_FOUND_ERROR("Transport not found [method:%s]", method);
		}

		return it->second;
	}

	void Router::HandleRequest(Channel::ChannelRequest* request)
	{
		// A case that succeeds ends in one Accept(), with or without a body. A case that fails
		// leaves by throwing, which skips the Accept(), and the checks on ids and options throw
		// before the router's maps are changed.
		switch (request->method)
		{
		case Channel::ChannelRequest::Method::ROUTER_DUMP:
		{
			// An offset is meaningful just within the builder that produced it, so the dump is
			// written into the same static builder that the channel uses for responses.
			const auto dump = FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::Router_DumpResponse, dump);

			break;
		}

		case Channel::ChannelRequest::Method::ROUTER_CREATE_WEBRTC_TRANSPORT:
		{
			const auto* body              = request->GetBody<FBS::Router::CreateWebRtcTransportRequest>();
			// The id is copied into a string of its own, which then serves the duplicate check,
			// the constructor and the map key.
			const std::string transportId = body->transport_id()->str();

			CheckNoTransport(transportId, request->methodName);

			// Both the options table and the base table inside it may be absent from the message,
			// in which case the accessor returns null. The outer one is tested first, so the inner
			// access is not reached on null.
			if (!body->options() || !body->options()->base())
			{
				QV_THROW_TYPE_ERROR("missing options [method:%s]", request->methodName);
			}

			// Construction precedes the map write, so a constructor that throws leaves no entry
			// behind and the same id can be used again.
			auto* transport = new RTC::WebRtcTransport(this->shared, transportId, this, body->options());

			this->mapTransports[transportId] = transport;

			const auto dump = transport->FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::WebRtcTransport_DumpResponse, dump);

			break;
		}

		case Channel::ChannelRequest::Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER:
		{
			const auto* body              = request->GetBody<FBS::Router::CreateWebRtcTransportRequest>();
			const std::string transportId = body->transport_id()->str();

			CheckNoTransport(transportId, request->methodName);

			const auto* options      = body->options();
			// The union accessor gives null when the listen field holds another type, so a single
			// null test below covers both missing options and a listen that is not on a server.
			const auto* listenServer = options ? options->listen_as_ListenServer() : nullptr;

			if (!options || !options->base() || !listenServer || !listenServer->web_rtc_server_id())
			{
				QV_THROW_TYPE_ERROR("wrong listen (not a listen on a WebRtcServer) [method:%s]", request->methodName);
			}

			// The router keeps no servers of its own and asks its listener to turn the id into
			// one. Null means that the id is unknown there, and the request fails before anything
			// is created.
			auto* webRtcServer =
			  this->listener->OnRouterNeedWebRtcServer(this, listenServer->web_rtc_server_id()->str());

			if (!webRtcServer)
			{
				QV_THROW_ERROR("wrong webRtcServerId (no associated WebRtcServer found)");
			}

			// The candidates come from the server's sockets, not from the transport's, so they are
			// fetched first and handed to the constructor. The four flags select and rank UDP and
			// TCP.
			const auto iceCandidates = webRtcServer->GetIceCandidates(
			  options->enable_udp(), options->enable_tcp(), options->prefer_udp(), options->prefer_tcp());

			auto* transport = new RTC::WebRtcTransport(
			  this->shared, transportId, this, webRtcServer, iceCandidates, options);

			this->mapTransports[transportId] = transport;

			const auto dump = transport->FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::WebRtcTransport_DumpResponse, dump);

			break;
		}

		case Channel::ChannelRequest::Method::ROUTER_CREATE_PLAIN_TRANSPORT:
		{
			const auto* body              = request->GetBody<FBS::Router::CreatePlainTransportRequest>();
			const std::string transportId = body->transport_id()->str();

			CheckNoTransport(transportId, request->methodName);

			if (!body->options())
			{
				QV_THROW_TYPE_ERROR("missing options [method:%s]", request->methodName);
			}

			auto* transport = new RTC::PlainTransport(this->shared, transportId, this, body->options());

			this->mapTransports[transportId] = transport;

			const auto dump = transport->FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::PlainTransport_DumpResponse, dump);

			break;
		}

		case Channel::ChannelRequest::Method::ROUTER_CREATE_PIPE_TRANSPORT:
		{
			const auto* body              = request->GetBody<FBS::Router::CreatePipeTransportRequest>();
			const std::string transportId = body->transport_id()->str();

			CheckNoTransport(transportId, request->methodName);

			if (!body->options())
			{
				QV_THROW_TYPE_ERROR("missing options [method:%s]", request->methodName);
			}

			auto* transport = new RTC::PipeTransport(this->shared, transportId, this, body->options());

			this->mapTransports[transportId] = transport;

			const auto dump = transport->FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::PipeTransport_DumpResponse, dump);

			break;
		}

		case Channel::ChannelRequest::Method::ROUTER_CREATE_DIRECT_TRANSPORT:
		{
			const auto* body              = request->GetBody<FBS::Router::CreateDirectTransportRequest>();
			const std::string transportId = body->transport_id()->str();

			CheckNoTransport(transportId, request->methodName);

			auto* transport = new RTC::DirectTransport(this->shared, transportId, this, body->options());

			this->mapTransports[transportId] = transport;

			const auto dump = transport->FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::DirectTransport_DumpResponse, dump);

			break;
		}

		case Channel::ChannelRequest::Method::ROUTER_CLOSE_TRANSPORT:
		{
			const auto* body = request->GetBody<FBS::Router::CloseTransportRequest>();
			auto* transport = AssertAndGetTransportById(body->transport_id()->str(), request->methodName);

			// Every relation through the transport's producers and consumers goes first, so
			// that consumers of its producers on other transports are closed.
			transport->CloseProducersAndConsumers();

			// The erase reads the id from the transport itself, so it has to come before the
			// delete. Doing it in this order also means the map never holds a pointer to a deleted
			// transport.
			this->mapTransports.unordered_erase(transport->GetId());

			delete transport;

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::ROUTER_CREATE_ACTIVE_SPEAKER_OBSERVER:
		{
			const auto* body = request->GetBody<FBS::Router::CreateActiveSpeakerObserverRequest>();
			const std::string rtpObserverId = body->rtp_observer_id()->str();

			CheckNoRtpObserver(rtpObserverId, request->methodName);

			// A constructor that throws leaves the map as it was.
			auto* rtpObserver =
			  new RTC::ActiveSpeakerObserver(this->shared, rtpObserverId, this, body->options());

			this->mapRtpObservers[rtpObserverId] = rtpObserver;

			// Unlike a new transport, a new observer is acknowledged without a dump.
			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::ROUTER_CREATE_AUDIO_LEVEL_OBSERVER:
		{
			const auto* body = request->GetBody<FBS::Router::CreateAudioLevelObserverRequest>();
			const std::string rtpObserverId = body->rtp_observer_id()->str();

			CheckNoRtpObserver(rtpObserverId, request->methodName);

			// A constructor that throws leaves the map as it was.
			auto* rtpObserver =
			  new RTC::AudioLevelObserver(this->shared, rtpObserverId, this, body->options());

			this->mapRtpObservers[rtpObserverId] = rtpObserver;

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::ROUTER_CLOSE_RTP_OBSERVER:
		{
			const auto* body = request->GetBody<FBS::Router::CloseRtpObserverRequest>();
			auto it          = this->mapRtpObservers.find(body->rtp_observer_id()->str());

			if (it == this->mapRtpObservers.end())
			{
				QV_THROW_NOT_FOUND_ERROR("RtpObserver not found [method:%s]", request->methodName);
			}

			// The pointer is taken out before the erase, because the iterator is no longer usable
			// after it.
			auto* rtpObserver = it->second;

			this->mapRtpObservers.unordered_erase(it);

			// There is no map from an observer to its producers, so the sets of all producers are
			// visited and those without this observer are left as they are. This has to happen
			// before the delete below: a set that kept the pointer would make the next packet or
			// pause of that producer call a dead object.
			for (auto observersIt = this->mapProducerRtpObservers.begin();
			     observersIt != this->mapProducerRtpObservers.end();
			     ++observersIt)
			{
				observersIt.value().erase(rtpObserver);
			}

			delete rtpObserver;

			request->Accept();

			break;
		}

		default:
		{
			QV_THROW_ERROR("unknown method '%s'", request->methodName);
		}
		}
	}

	// Makes a producer known to the router. Both checks come before the first write, so a rejected
	// producer leaves the maps untouched. The same object registered twice is treated as a broken
	// invariant and asserts, whereas another object with an id already in use is an ordinary error
	// that is thrown.
	void Router::OnTransportNewProducer(RTC::Transport* /*transport*/, RTC::Producer* producer)
	{
		QV_ASSERT(
		  this->mapProducerConsumers.find(producer) == this->mapProducerConsumers.end(),
		  "Producer already present in mapProducerConsumers");

		if (this->mapProducers.find(producer->GetId()) != this->mapProducers.end())
		{
			QV_THROW_ERROR(
			  "Producer already present in mapProducers [producerId:%s]", producer->GetId().c_str());
		}

		this->mapProducers[producer->GetId()] = producer;
		// Indexing is used for its side effect: it creates an empty set. The event handlers look
		// producers up with at(), so the entry must exist even while nobody consumes the producer.
		this->mapProducerConsumers[producer];
		this->mapProducerRtpObservers[producer];
	}

	// Takes a producer out of the router after telling everyone related to it. The producer must
	// still be alive here, since its id is read and its pointer is passed on. With consumers C1
	// and C2, each ProducerClosed() call leads back to OnTransportConsumerProducerClosed(), which
	// removes that consumer's reverse entry, and the set holding C1 and C2 is dropped at the end.
	void Router::OnTransportProducerClosed(RTC::Transport* /*transport*/, RTC::Producer* producer)
	{
		auto it = this->mapProducerConsumers.find(producer);

		QV_ASSERT(
		  it != this->mapProducerConsumers.end(), "Producer not present in mapProducerConsumers");
		QV_ASSERT(
		  this->mapProducers.find(producer->GetId()) != this->mapProducers.end(),
		  "Producer not present in mapProducers");

		auto observersIt = this->mapProducerRtpObservers.find(producer);

		QV_ASSERT(
		  observersIt != this->mapProducerRtpObservers.end(),
		  "Producer not present in mapProducerRtpObservers");

		// Each consumer's transport deletes it within the call and only touches
		// mapConsumerProducer, so the set is walked unchanged.
		for (auto* consumer : it->second)
		{
			consumer->ProducerClosed();
		}

		// Observers outlive the producer, so they are told to forget it while the pointer is still
		// valid.
		for (auto* rtpObserver : observersIt->second)
		{
			rtpObserver->RemoveProducer(producer);
		}

		this->mapProducers.unordered_erase(producer->GetId());
		// After the loop above, this set holds pointers to deleted consumers. Erasing the whole
		// entry discards them without calling into them.
		this->mapProducerConsumers.unordered_erase(producer);
		this->mapProducerRtpObservers.unordered_erase(producer);
	}

	// Passes the pause on to consumers first and observers second. A producer that was never
	// registered, or is already closed, has no entry, and at() throws instead of quietly creating
	// one.
	void Router::OnTransportProducerPaused(RTC::Transport* /*transport*/, RTC::Producer* producer)
	{
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerPaused();
		}

		for (auto* rtpObserver : this->mapProducerRtpObservers.at(producer))
		{
			rtpObserver->ProducerPaused(producer);
		}
	}

	void Router::OnTransportProducerResumed(RTC::Transport* /*transport*/, RTC::Producer* producer)
	{
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerResumed();
		}

		for (auto* rtpObserver : this->mapProducerRtpObservers.at(producer))
		{
			rtpObserver->ProducerResumed(producer);
		}
	}

	void Router::OnTransportProducerNewRtpStream(
	  RTC::Transport* /*transport*/,
	  RTC::Producer* producer,
	  RTC::RTP::RtpStreamRecv* rtpStream,
	  uint32_t mappedSsrc)
	{
		// This reaches the consumers that exist when the stream appears. One that is created later
		// is given the existing streams by OnTransportNewConsumer() instead.
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerNewRtpStream(rtpStream, mappedSsrc);
		}
	}

	void Router::OnTransportProducerRtpStreamScore(
	  RTC::Transport* /*transport*/,
	  RTC::Producer* producer,
	  RTC::RTP::RtpStreamRecv* rtpStream,
	  uint8_t score,
	  uint8_t previousScore)
	{
		// The score is passed on with its previous value, so a consumer can judge the change
		// without having stored the old one.
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerRtpStreamScore(rtpStream, score, previousScore);
		}
	}

	void Router::OnTransportProducerRtcpSenderReport(
	  RTC::Transport* /*transport*/,
	  RTC::Producer* producer,
	  RTC::RTP::RtpStreamRecv* rtpStream,
	  bool first)
	{
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerRtcpSenderReport(rtpStream, first);
		}
	}

	// The path of each media packet: first to the consumers, then to the observers. All of them
	// work on the same packet object, which is changed in place between sends, so the order of the
	// steps inside the loop matters.
	void Router::OnTransportProducerRtpPacketReceived(
	  RTC::Transport* /*transport*/, RTC::Producer* producer, RTC::RTP::Packet* packet)
	{
		const auto& consumers = this->mapProducerConsumers.at(producer);

		// With no consumers the shared holder is not even made, and the packet goes straight to
		// the observers.
		if (!consumers.empty())
		{
			// The one copy for retransmission that every consumer of this packet shares, made by
			// the first that stores the packet.
			RTC::RTP::SharedPacket sharedPacket;

			for (auto* consumer : consumers)
			{
				// A consumer without MID sends the MID written for the consumer before it.
				const auto& mid = consumer->GetRtpParameters().mid;

				if (!mid.empty())
				{
					// The MID is written into the one shared packet, so it has to be set directly
					// before this consumer's send. Setting the MIDs in an earlier loop would leave
					// the last one in place for everybody.
					packet->UpdateMid(mid);
				}

				// The same holder is passed to each consumer. Storing is done through a slot that
				// copies of the holder share, so a clone kept by one consumer stays alive after
				// the local holder goes out of scope.
				consumer->SendRtpPacket(packet, sharedPacket);

				// Until some consumer has stored the packet there is nothing to compare. From then
				// on, the check after each send aborts if the packet no longer matches the stored
				// clone in SSRC, sequence number, timestamp or length, for example because a
				// consumer changed the sequence number for its own stream and did not restore it.
				if (sharedPacket.HasPacket())
				{
					sharedPacket.AssertSamePacket(packet);
				}
			}
		}

		// A missing entry is accepted here and means that there are no observers. They receive the
		// packet after the sends, with whatever MID was last written to it.
		auto observersIt = this->mapProducerRtpObservers.find(producer);

		if (observersIt != this->mapProducerRtpObservers.end())
		{
			for (auto* rtpObserver : observersIt->second)
			{
				rtpObserver->ReceiveRtpPacket(producer, packet);
			}
		}
	}

	// Reports the largest loss seen by any consumer of the producer. Values of 12, 40 and 7 give
	// 40, and a producer without consumers gives 0. The SSRC is ignored, so the result is not
	// limited to one stream.
	uint8_t Router::OnTransportNeedWorstRemoteFractionLost(
	  RTC::Transport* /*transport*/, RTC::Producer* producer, uint32_t /*mappedSsrc*/)
	{
		uint8_t worstRemoteFractionLost{ 0u };

		for (const auto* consumer : this->mapProducerConsumers.at(producer))
		{
			worstRemoteFractionLost =
			  std::max(worstRemoteFractionLost, consumer->GetWorstRemoteFractionLost());
		}

		return worstRemoteFractionLost;
	}

	// Relates a new consumer to its producer and brings it up to date. The id is looked up first,
	// so an unknown producer throws before the consumer or the maps are touched. After that the
	// order is paused state, relation, streams, and finally the scores of those streams.
	void Router::OnTransportNewConsumer(
	  RTC::Transport* /*transport*/, RTC::Consumer* consumer, const std::string& producerId)
	{
		auto it = this->mapProducers.find(producerId);

		if (it == this->mapProducers.end())
		{
			QV_THROW_NOT_FOUND_ERROR("Producer not found [producerId:%s]", producerId.c_str());
		}

		auto* producer   = it->second;
		auto consumersIt = this->mapProducerConsumers.find(producer);

		// Producers enter and leave both maps together, so one found by id must also have a
		// consumer set.
		QV_ASSERT(
		  consumersIt != this->mapProducerConsumers.end(),
		  "Producer not present in mapProducerConsumers");
		QV_ASSERT(
		  this->mapConsumerProducer.find(consumer) == this->mapConsumerProducer.end(),
		  "Consumer already present in mapConsumerProducer");

		// A consumer of a paused producer starts paused, before it is related.
		if (producer->IsPaused())
		{
			consumer->ProducerPaused();
		}

		// Both directions are written together: the set drives delivery, and the reverse entry
		// lets closing and key frame requests find the producer.
		consumersIt.value().insert(consumer);
		this->mapConsumerProducer[consumer] = producer;

		// Streams that appeared before this consumer existed were announced to others, so they are
		// replayed here. A producer without streams yet skips the loop and announces them later
		// through OnTransportProducerNewRtpStream().
		for (const auto& [rtpStream, mappedSsrc] : producer->GetRtpStreams())
		{
			consumer->ProducerRtpStream(rtpStream, mappedSsrc);
		}

		consumer->SetProducerRtpStreamScores(producer->GetRtpStreamScores());
	}

	// Handles a consumer that closes while its producer lives on, so it has to leave the
	// producer's set as well as the reverse map. It must not be used while that set is being
	// walked; for that case there is OnTransportConsumerProducerClosed().
	void Router::OnTransportConsumerClosed(RTC::Transport* /*transport*/, RTC::Consumer* consumer)
	{
		auto it = this->mapConsumerProducer.find(consumer);

		QV_ASSERT(it != this->mapConsumerProducer.end(), "Consumer not present in mapConsumerProducer");

		auto consumersIt = this->mapProducerConsumers.find(it->second);

		QV_ASSERT(
		  consumersIt != this->mapProducerConsumers.end(),
		  "Producer not present in mapProducerConsumers");

		consumersIt.value().unordered_erase(consumer);
		// The reverse entry goes last, because it is what leads to the producer's set.
		this->mapConsumerProducer.unordered_erase(it);
	}

	void
	Router::OnTransportConsumerProducerClosed(RTC::Transport* /*transport*/, RTC::Consumer* consumer)
	{
		auto it = this->mapConsumerProducer.find(consumer);

		QV_ASSERT(it != this->mapConsumerProducer.end(), "Consumer not present in mapConsumerProducer");

		// The producer's set is being walked by OnTransportProducerClosed(), which drops it whole.
		this->mapConsumerProducer.unordered_erase(it);
	}

	void Router::OnTransportConsumerKeyFrameRequested(
	  RTC::Transport* /*transport*/, RTC::Consumer* consumer, uint32_t mappedSsrc)
	{
		// Requests travel against the media: a consumer has one producer, so no loop is needed. A
		// consumer that is not related makes at() throw.
		this->mapConsumerProducer.at(consumer)->RequestKeyFrame(mappedSsrc);
	}

	void Router::OnTransportDataProducerPaused(
	  RTC::Transport* /*transport*/, RTC::DataProducer* dataProducer)
	{
		// Data producers have no observers, so the data consumers are the sole receivers of this
		// event.
		for (auto* dataConsumer : this->mapDataProducerDataConsumers.at(dataProducer))
		{
			dataConsumer->DataProducerPaused();
		}
	}

	void Router::OnTransportDataProducerResumed(
	  RTC::Transport* /*transport*/, RTC::DataProducer* dataProducer)
	{
		for (auto* dataConsumer : this->mapDataProducerDataConsumers.at(dataProducer))
		{
			dataConsumer->DataProducerResumed();
		}
	}

	void
	Router::OnTransportNewDataProducer(RTC::Transport* /*transport*/, RTC::DataProducer* dataProducer)
	{
		QV_ASSERT(
		  this->mapDataProducerDataConsumers.find(dataProducer) ==
		    this->mapDataProducerDataConsumers.end(),
		  "DataProducer already present in mapDataProducerDataConsumers");

		// As with media producers, a repeated id is thrown back as an error before either map is
		// written, while the same object registered twice asserts.
		if (this->mapDataProducers.find(dataProducer->GetId()) != this->mapDataProducers.end())
		{
			QV_THROW_ERROR(
			  "DataProducer already present in mapDataProducers [dataProducerId:%s]",
			  dataProducer->GetId().c_str());
		}

		this->mapDataProducers[dataProducer->GetId()] = dataProducer;
		// Creates the empty set that the pause, resume and message handlers expect to find.
		this->mapDataProducerDataConsumers[dataProducer];
	}

	void Router::OnTransportDataProducerClosed(
	  RTC::Transport* /*transport*/, RTC::DataProducer* dataProducer)
	{
		auto it = this->mapDataProducerDataConsumers.find(dataProducer);

		QV_ASSERT(
		  it != this->mapDataProducerDataConsumers.end(),
		  "DataProducer not present in mapDataProducerDataConsumers");
		QV_ASSERT(
		  this->mapDataProducers.find(dataProducer->GetId()) != this->mapDataProducers.end(),
		  "DataProducer not present in mapDataProducers");

		// Each data consumer's transport deletes it within the call and only touches
		// mapDataConsumerDataProducer, so the set is walked unchanged.
		for (auto* dataConsumer : it->second)
		{
			dataConsumer->DataProducerClosed();
		}

		// The id is read from the data producer, which therefore still has to exist. The set
		// erased next holds pointers to data consumers already deleted in the loop, and they are
		// not followed.
		this->mapDataProducers.unordered_erase(dataProducer->GetId());
		this->mapDataProducerDataConsumers.unordered_erase(dataProducer);
	}

	// Delivers one message to each data consumer that is active and accepts its subchannels.
	// Sending runs one step behind the search: with A, B and C qualifying, A gets a copy when B is
	// found, B gets one when C is found, and C gets the original after the loop. If none
	// qualifies, nothing is sent.
	void Router::OnTransportDataProducerMessageReceived(
	  RTC::Transport* /*transport*/,
	  RTC::DataProducer* dataProducer,
	  RTC::SCTP::Message message,
	  const std::vector<uint16_t>& subchannels,
	  std::optional<uint16_t> requiredSubchannel,
	  std::optional<uint16_t> ignoredSubchannel)
	{
		// Every qualifying data consumer but the last gets a copy; the last takes the message
		// itself, so a single receiver costs no copy.
		RTC::DataConsumer* pending{ nullptr };

		for (auto* dataConsumer : this->mapDataProducerDataConsumers.at(dataProducer))
		{
			if (
			  !dataConsumer->IsActive() ||
			  !dataConsumer->CanSendMessage(subchannels, requiredSubchannel, ignoredSubchannel))
			{
				continue;
			}

			// Finding another receiver proves that the pending one is not the last, so it has to
			// be served with a copy.
			if (pending)
			{
				// The copy keeps the protocol id and payload but carries the receiver's own stream
				// id. The original must stay intact until the loop ends, since later copies are
				// made from it too.
				RTC::SCTP::Message copy(
				  pending->GetStreamId(), message.GetPayloadProtocolId(), message.GetPayload());

				pending->SendMessage(std::move(copy), subchannels, requiredSubchannel, ignoredSubchannel);
			}

			pending = dataConsumer;
		}

		if (pending)
		{
			// The original still carries the stream id it arrived with, so it is given the
			// receiver's before being moved away.
			message.SetStreamId(pending->GetStreamId());

			pending->SendMessage(std::move(message), subchannels, requiredSubchannel, ignoredSubchannel);
		}
	}

	// Relates a new data consumer to its data producer. There are no streams or scores to replay,
	// so the paused state is all it has to catch up on.
	void Router::OnTransportNewDataConsumer(
	  RTC::Transport* /*transport*/,
	  RTC::DataConsumer* dataConsumer,
	  const std::string& dataProducerId)
	{
		auto it = this->mapDataProducers.find(dataProducerId);

		if (it == this->mapDataProducers.end())
		{
			QV_THROW_NOT_FOUND_ERROR(
			  "DataProducer not found [dataProducerId:%s]", dataProducerId.c_str());
		}

		auto* dataProducer   = it->second;
		auto dataConsumersIt = this->mapDataProducerDataConsumers.find(dataProducer);

		QV_ASSERT(
		  dataConsumersIt != this->mapDataProducerDataConsumers.end(),
		  "DataProducer not present in mapDataProducerDataConsumers");
		QV_ASSERT(
		  this->mapDataConsumerDataProducer.find(dataConsumer) ==
		    this->mapDataConsumerDataProducer.end(),
		  "DataConsumer already present in mapDataConsumerDataProducer");

		// The pause is passed on before the relation is stored, so the data consumer already knows
		// of it when messages can first reach it.
		if (dataProducer->IsPaused())
		{
			dataConsumer->DataProducerPaused();
		}

		// The forward set and the reverse entry have to be added together, since closing asserts
		// that both exist.
		dataConsumersIt.value().insert(dataConsumer);
		this->mapDataConsumerDataProducer[dataConsumer] = dataProducer;
	}

	void Router::OnTransportDataConsumerClosed(
	  RTC::Transport* /*transport*/, RTC::DataConsumer* dataConsumer)
	{
		auto it = this->mapDataConsumerDataProducer.find(dataConsumer);

		QV_ASSERT(
		  it != this->mapDataConsumerDataProducer.end(),
		  "DataConsumer not present in mapDataConsumerDataProducer");

		// The reverse entry supplies the data producer whose set has to be changed, so it is read
		// here and erased at the end.
		auto dataConsumersIt = this->mapDataProducerDataConsumers.find(it->second);

		QV_ASSERT(
		  dataConsumersIt != this->mapDataProducerDataConsumers.end(),
		  "DataProducer not present in mapDataProducerDataConsumers");

		dataConsumersIt.value().unordered_erase(dataConsumer);
		this->mapDataConsumerDataProducer.unordered_erase(it);
	}

	void Router::OnTransportDataConsumerDataProducerClosed(
	  RTC::Transport* /*transport*/, RTC::DataConsumer* dataConsumer)
	{
		auto it = this->mapDataConsumerDataProducer.find(dataConsumer);

		QV_ASSERT(
		  it != this->mapDataConsumerDataProducer.end(),
		  "DataConsumer not present in mapDataConsumerDataProducer");

		// The data producer's set is being walked by OnTransportDataProducerClosed(), which
		// drops it whole.
		this->mapDataConsumerDataProducer.unordered_erase(it);
	}

	// Does what a close request does, but starts from the listening server going away, so there is
	// no request to answer. The transport is deleted in here, and the caller must not use the
	// pointer afterwards.
	void Router::OnTransportListenServerClosed(RTC::Transport* transport)
	{
		QV_ASSERT(
		  this->mapTransports.find(transport->GetId()) != this->mapTransports.end(),
		  "Transport not present in mapTransports");

		// This needs the router's relation maps intact, because closing each producer and consumer
		// calls back into them. It also closes consumers on other transports that were fed by this
		// one.
		transport->CloseProducersAndConsumers();

		this->mapTransports.unordered_erase(transport->GetId());

		delete transport;
	}

	RTC::Producer*
	Router::RtpObserverGetProducer(RTC::RtpObserver* /*rtpObserver*/, const std::string& producerId)
	{
		// Lets an observer turn an id from a request into a producer. An unknown id throws, so the
		// result is not null.
		auto it = this->mapProducers.find(producerId);

		if (it == this->mapProducers.end())
		{
			QV_THROW_NOT_FOUND_ERROR("Producer not found");
		}

		return it->second;
	}

	void Router::OnRtpObserverAddProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer)
	{
		// The observers are kept in a set, so adding the same one twice does not make it receive
		// packets twice.
		this->mapProducerRtpObservers[producer].insert(rtpObserver);
	}

	void Router::OnRtpObserverRemoveProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer)
	{
		auto it = this->mapProducerRtpObservers.find(producer);

		if (it == this->mapProducerRtpObservers.end())
		{
			// The inserted entry's iterator is returned in first, which gives the erase below a
			// valid, empty set to work on, where it removes nothing.
			it = this->mapProducerRtpObservers.insert({ producer, {} }).first;
		}

		it.value().unordered_erase(rtpObserver);
	}
} // namespace RTC
