#ifndef QUORVENAL_RTC_ROUTER_HPP
#define QUORVENAL_RTC_ROUTER_HPP

#include "FBS/router_generated.h"
#include "RTC/Consumer.hpp"
#include "RTC/DataConsumer.hpp"
#include "RTC/DataProducer.hpp"
#include "RTC/Producer.hpp"
#include "RTC/RtpObserver.hpp"
#include "RTC/SCTP/Message.hpp"
#include "RTC/transports/Transport.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/SharedInterface.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	class WebRtcServer;

	// A routing domain: it owns the transports and RTP observers created on it, moves every
	// packet that a producer accepts to that producer's consumers (on whatever transport of the
	// router they are) and then to its observers, and every message of a data producer to its
	// data consumers. Producers, consumers and their data kin belong to their transports; the
	// router only relates them.
	class Router : public RTC::Transport::Listener,
	               public RTC::RtpObserver::Listener,
	               public Channel::ChannelSocket::RequestHandler
	{
	 public:
		// Implemented by the Worker.
		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			// The worker's WebRTC server of that id, or null.
			virtual RTC::WebRtcServer*
			OnRouterNeedWebRtcServer(RTC::Router* router, const std::string& webRtcServerId) = 0;
		};

	 public:
		// Registers `id` as request handler; throws when it is taken.
		Router(SharedInterface* shared, const std::string& id, Listener* listener);
		// Deletes the transports (and so everything on them) without reporting anything.
		~Router() override;

		Router(const Router&)            = delete;
		Router& operator=(const Router&) = delete;

	 public:
		const std::string& GetId() const
		{
			return this->id;
		}
		flatbuffers::Offset<FBS::Router::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	 private:
		void CheckNoTransport(const std::string& transportId, const char* method) const;
		void CheckNoRtpObserver(const std::string& rtpObserverId, const char* method) const;
		RTC::Transport*
		AssertAndGetTransportById(const std::string& transportId, const char* method) const;

		/* Pure virtual methods inherited from Channel::ChannelSocket::RequestHandler. */
	 public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Pure virtual methods inherited from RTC::Transport::Listener. */
	 public:
		void OnTransportNewProducer(RTC::Transport* transport, RTC::Producer* producer) override;
		void OnTransportProducerClosed(RTC::Transport* transport, RTC::Producer* producer) override;
		void OnTransportProducerPaused(RTC::Transport* transport, RTC::Producer* producer) override;
		void OnTransportProducerResumed(RTC::Transport* transport, RTC::Producer* producer) override;
		void OnTransportProducerNewRtpStream(
		  RTC::Transport* transport,
		  RTC::Producer* producer,
		  RTC::RTP::RtpStreamRecv* rtpStream,
		  uint32_t mappedSsrc) override;
		void OnTransportProducerRtpStreamScore(
		  RTC::Transport* transport,
		  RTC::Producer* producer,
		  RTC::RTP::RtpStreamRecv* rtpStream,
		  uint8_t score,
		  uint8_t previousScore) override;
		void OnTransportProducerRtcpSenderReport(
		  RTC::Transport* transport,
		  RTC::Producer* producer,
		  RTC::RTP::RtpStreamRecv* rtpStream,
		  bool first) override;
		void OnTransportProducerRtpPacketReceived(
		  RTC::Transport* transport, RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		uint8_t OnTransportNeedWorstRemoteFractionLost(
		  RTC::Transport* transport, RTC::Producer* producer, uint32_t mappedSsrc) override;
		void OnTransportNewConsumer(
		  RTC::Transport* transport, RTC::Consumer* consumer, const std::string& producerId) override;
		void OnTransportConsumerClosed(RTC::Transport* transport, RTC::Consumer* consumer) override;
		void
		OnTransportConsumerProducerClosed(RTC::Transport* transport, RTC::Consumer* consumer) override;
		void OnTransportConsumerKeyFrameRequested(
		  RTC::Transport* transport, RTC::Consumer* consumer, uint32_t mappedSsrc) override;
		void OnTransportDataProducerPaused(
		  RTC::Transport* transport, RTC::DataProducer* dataProducer) override;
		void OnTransportDataProducerResumed(
		  RTC::Transport* transport, RTC::DataProducer* dataProducer) override;
		void
		OnTransportNewDataProducer(RTC::Transport* transport, RTC::DataProducer* dataProducer) override;
		void OnTransportDataProducerClosed(
		  RTC::Transport* transport, RTC::DataProducer* dataProducer) override;
		void OnTransportDataProducerMessageReceived(
		  RTC::Transport* transport,
		  RTC::DataProducer* dataProducer,
		  RTC::SCTP::Message message,
		  const std::vector<uint16_t>& subchannels,
		  std::optional<uint16_t> requiredSubchannel,
		  std::optional<uint16_t> ignoredSubchannel) override;
		void OnTransportNewDataConsumer(
		  RTC::Transport* transport,
		  RTC::DataConsumer* dataConsumer,
		  const std::string& dataProducerId) override;
		void OnTransportDataConsumerClosed(
		  RTC::Transport* transport, RTC::DataConsumer* dataConsumer) override;
		void OnTransportDataConsumerDataProducerClosed(
		  RTC::Transport* transport, RTC::DataConsumer* dataConsumer) override;
		void OnTransportListenServerClosed(RTC::Transport* transport) override;

		/* Pure virtual methods inherited from RTC::RtpObserver::Listener. */
	 public:
		RTC::Producer*
		RtpObserverGetProducer(RTC::RtpObserver* rtpObserver, const std::string& producerId) override;
		void OnRtpObserverAddProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer) override;
		void
		OnRtpObserverRemoveProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer) override;

	 private:
		std::string id;
		SharedInterface* shared{ nullptr };
		// Asked for the WebRTC server of "router.createWebRtcTransportWithServer".
		Listener* listener{ nullptr };
		// Owned.
		Utils::UnorderedMap<std::string, RTC::Transport*> mapTransports;
		// Owned.
		Utils::UnorderedMap<std::string, RTC::RtpObserver*> mapRtpObservers;
		Utils::UnorderedMap<RTC::Producer*, Utils::UnorderedSet<RTC::Consumer*>> mapProducerConsumers;
		Utils::UnorderedMap<RTC::Consumer*, RTC::Producer*> mapConsumerProducer;
		Utils::UnorderedMap<RTC::Producer*, Utils::UnorderedSet<RTC::RtpObserver*>>
		  mapProducerRtpObservers;
		Utils::UnorderedMap<std::string, RTC::Producer*> mapProducers;
		Utils::UnorderedMap<RTC::DataProducer*, Utils::UnorderedSet<RTC::DataConsumer*>>
		  mapDataProducerDataConsumers;
		Utils::UnorderedMap<RTC::DataConsumer*, RTC::DataProducer*> mapDataConsumerDataProducer;
		Utils::UnorderedMap<std::string, RTC::DataProducer*> mapDataProducers;
	};
} // namespace RTC

#endif
