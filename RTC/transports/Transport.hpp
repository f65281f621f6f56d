#ifndef QUORVENAL_RTC_TRANSPORTS_TRANSPORT_HPP
#define QUORVENAL_RTC_TRANSPORTS_TRANSPORT_HPP

#include "FBS/transport_generated.h"
#include "RTC/Consumer.hpp"
#include "RTC/DataConsumer.hpp"
#include "RTC/DataProducer.hpp"
#include "RTC/Producer.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/HeaderExtensionIds.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RateCalculator.hpp"
#include "RTC/RTP/RemoteCaptureTimeEstimator.hpp"
#include "RTC/RTP/RtpPacketCounter.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/RtpListener.hpp"
#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/public/AssociationInterface.hpp"
#include "RTC/SCTP/public/AssociationListenerInterface.hpp"
#include "RTC/SctpListener.hpp"
#include "RTC/congestion/TransportCongestionControlClient.hpp"
#include "RTC/congestion/TransportCongestionControlServer.hpp"
#include "core/Channel/ChannelNotification.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/SharedInterface.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include "core/handles/SendCallback.hpp"
#include "core/handles/TimerHandleInterface.hpp"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace RTC
{
	// The base of every transport kind: it owns the producers, consumers, data producers and data
	// consumers created on it, routes received RTP and RTCP to them, sends their RTCP on a timer,
	// answers the requests common to all kinds and builds the common part of the dump and statistics.
	// A subclass supplies the network path: it registers the id after the base is built, calls
	// Connected() and Disconnected() as its path comes and goes, hands what it receives to
	// ReceiveRtpPacket() and ReceiveRtcpPacket(), and implements the Send*() operations.
	class Transport : public RTC::Producer::Listener,
	                  public RTC::Consumer::Listener,
	                  public RTC::DataProducer::Listener,
	                  public RTC::DataConsumer::Listener,
	                  public Channel::ChannelSocket::RequestHandler,
	                  public Channel::ChannelSocket::NotificationHandler,
	                  public TimerHandleInterface::Listener,
	                  public RTC::TransportCongestionControlClient::Listener,
	                  public RTC::TransportCongestionControlServer::Listener,
	                  public RTC::SCTP::AssociationListenerInterface
	{
	 public:
		// Implemented by the Router. The transport is always the first argument.
		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			// Before the reply to "transport.produce"; may throw, and the produce fails.
			virtual void OnTransportNewProducer(RTC::Transport* transport, RTC::Producer* producer) = 0;
			// Before the producer is deleted.
			virtual void
			OnTransportProducerClosed(RTC::Transport* transport, RTC::Producer* producer) = 0;
			virtual void
			OnTransportProducerPaused(RTC::Transport* transport, RTC::Producer* producer) = 0;
			virtual void
			OnTransportProducerResumed(RTC::Transport* transport, RTC::Producer* producer) = 0;
			virtual void OnTransportProducerNewRtpStream(
			  RTC::Transport* transport,
			  RTC::Producer* producer,
			  RTC::RTP::RtpStreamRecv* rtpStream,
			  uint32_t mappedSsrc) = 0;
			virtual void OnTransportProducerRtpStreamScore(
			  RTC::Transport* transport,
			  RTC::Producer* producer,
			  RTC::RTP::RtpStreamRecv* rtpStream,
			  uint8_t score,
			  uint8_t previousScore) = 0;
			virtual void OnTransportProducerRtcpSenderReport(
			  RTC::Transport* transport,
			  RTC::Producer* producer,
			  RTC::RTP::RtpStreamRecv* rtpStream,
			  bool first) = 0;
			// The packet stays the transport's.
			virtual void OnTransportProducerRtpPacketReceived(
			  RTC::Transport* transport, RTC::Producer* producer, RTC::RTP::Packet* packet) = 0;
			virtual uint8_t OnTransportNeedWorstRemoteFractionLost(
			  RTC::Transport* transport, RTC::Producer* producer, uint32_t mappedSsrc) = 0;
			// Before the reply to "transport.consume"; may throw, and the consume fails.
			virtual void OnTransportNewConsumer(
			  RTC::Transport* transport, RTC::Consumer* consumer, const std::string& producerId) = 0;
			// Before the consumer is deleted.
			virtual void
			OnTransportConsumerClosed(RTC::Transport* transport, RTC::Consumer* consumer) = 0;
			// A consumer whose producer closed, before it is deleted.
			virtual void
			OnTransportConsumerProducerClosed(RTC::Transport* transport, RTC::Consumer* consumer) = 0;
			virtual void
			OnTransportDataProducerPaused(RTC::Transport* transport, RTC::DataProducer* dataProducer) = 0;
			virtual void OnTransportDataProducerResumed(
			  RTC::Transport* transport, RTC::DataProducer* dataProducer) = 0;
			virtual void OnTransportConsumerKeyFrameRequested(
			  RTC::Transport* transport, RTC::Consumer* consumer, uint32_t mappedSsrc) = 0;
			// Before the reply to "transport.produceData"; may throw, and it fails.
			virtual void
			OnTransportNewDataProducer(RTC::Transport* transport, RTC::DataProducer* dataProducer) = 0;
			// Before the data producer is deleted.
			virtual void
			OnTransportDataProducerClosed(RTC::Transport* transport, RTC::DataProducer* dataProducer) = 0;
			virtual void OnTransportDataProducerMessageReceived(
			  RTC::Transport* transport,
			  RTC::DataProducer* dataProducer,
			  RTC::SCTP::Message message,
			  const std::vector<uint16_t>& subchannels,
			  std::optional<uint16_t> requiredSubchannel,
			  std::optional<uint16_t> ignoredSubchannel) = 0;
			// Before the reply to "transport.consumeData"; may throw, and it fails.
			virtual void OnTransportNewDataConsumer(
			  RTC::Transport* transport,
			  RTC::DataConsumer* dataConsumer,
			  const std::string& dataProducerId) = 0;
			// Before the data consumer is deleted.
			virtual void
			OnTransportDataConsumerClosed(RTC::Transport* transport, RTC::DataConsumer* dataConsumer) = 0;
			// A data consumer whose data producer closed, before it is deleted.
			virtual void OnTransportDataConsumerDataProducerClosed(
			  RTC::Transport* transport, RTC::DataConsumer* dataConsumer) = 0;
			// The server that the transport listened on went away: the listener closes and deletes
			// the transport within this call.
			virtual void OnTransportListenServerClosed(RTC::Transport* transport) = 0;
		};

		// Told once whether a packet left the transport. The subclass that is handed one owns it.
		using onSendCallback = const ::SendCallback;

	 public:
		// SSRC of the bandwidth probation packets: feedback for it concerns no consumer.
		static constexpr uint32_t ProbationSsrc{ 1234u };
		static constexpr uint32_t DefaultInitialAvailableOutgoingBitrate{ 600000u };
		// The estimation code takes the start rate in signed 32 bits.
		static constexpr uint32_t MaxInitialAvailableOutgoingBitrate{ 2147483647u };
		static constexpr uint32_t MinOutgoingBitrate{ 30000u };
		// The first round of periodic RTCP comes this soon after the path is up.
		static constexpr uint64_t FirstRtcpIntervalMs{ 500u };

	 public:
		// `requireAuthenticatedCookie` is handed to the SCTP association of transports that have
		// one. Throws on bad options; the id is not registered here.
		Transport(
		  SharedInterface* shared,
		  const std::string& id,
		  Listener* listener,
		  const FBS::Transport::Options* options,
		  bool requireAuthenticatedCookie);
		// Deletes the producers, consumers, data producers and data consumers without telling the
		// listener.
		~Transport() override;

		Transport(const Transport&)            = delete;
		Transport& operator=(const Transport&) = delete;

	 public:
		const std::string& GetId() const
		{
			return this->id;
		}
		// Reports every producer, consumer, data producer and data consumer closed to the listener
		// and deletes them. The Router calls it before it deletes the transport.
		void CloseProducersAndConsumers();
		// The server that the transport listened on closes.
		void ListenServerClosed();
		flatbuffers::Offset<FBS::Transport::Dump>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::Transport::Stats>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);

		/* Called by the subclass. */
	 protected:
		// Every subclass destructor calls it first.
		virtual void Destroying();
		virtual void Connected();
		virtual void Disconnected();
		// Bytes received or sent on the transport's path, whatever they carried.
		virtual void DataReceived(size_t len);
		virtual void DataSent(size_t len);
		// Takes the packet and deletes it before returning.
		virtual void ReceiveRtpPacket(RTC::RTP::Packet* packet);
		// Takes the chain of parsed packets and deletes each before returning.
		virtual void ReceiveRtcpPacket(RTC::RTCP::Packet* packet);
		// A received SCTP packet; it stays the caller's.
		virtual void ReceiveSctpData(const uint8_t* data, size_t len);
		// A data consumer's message through the association. Calls `onDone`, when given, once.
		virtual void SendSctpMessage(
		  RTC::DataConsumer* dataConsumer,
		  RTC::SCTP::Message message,
		  std::unique_ptr<RTC::DataConsumer::SendCallback> onDone);
		bool HasAssociation() const
		{
			return this->association != nullptr;
		}

		/* Lookups and checks used by the requests. */
	 protected:
		virtual RTC::Producer*
		AssertAndGetProducerById(const std::string& producerId, const char* method) const;
		virtual RTC::Consumer*
		AssertAndGetConsumerById(const std::string& consumerId, const char* method) const;
		virtual RTC::Consumer* GetConsumerByMediaSsrc(uint32_t ssrc) const;
		virtual RTC::Consumer* GetConsumerByRtxSsrc(uint32_t ssrc) const;
		virtual void CheckNoProducer(const std::string& producerId, const char* method) const;
		virtual void CheckNoConsumer(const std::string& consumerId, const char* method) const;
		virtual RTC::DataProducer*
		AssertAndGetDataProducerById(const std::string& dataProducerId, const char* method) const;
		virtual RTC::DataConsumer*
		AssertAndGetDataConsumerById(const std::string& dataConsumerId, const char* method) const;
		virtual RTC::DataConsumer* GetDataConsumerByStreamId(uint16_t streamId) const;
		virtual void CheckNoDataProducer(const std::string& dataProducerId, const char* method) const;
		virtual void CheckNoDataConsumer(const std::string& dataConsumerId, const char* method) const;
		virtual void CheckNoSctpDataConsumer(uint16_t streamId, const char* method) const;

		/* Implemented or overridden by the subclass. */
	 protected:
		virtual bool IsConnected() const = 0;
		virtual bool IsPipe() const
		{
			return false;
		}
		// The packet stays the caller's. `consumer` is null for a packet of the bandwidth
		// prober. The subclass owns `cb`, when given, and calls it once.
		virtual void SendRtpPacket(
		  RTC::Consumer* consumer, RTC::RTP::Packet* packet, onSendCallback* cb = nullptr) = 0;
		virtual void HandleRtcpPacket(RTC::RTCP::Packet* packet);
		// One round of periodic reports of every consumer and producer.
		virtual void SendRtcp(uint64_t nowMs);
		// The packet has been serialised into RTC::RTCP::Buffer; it stays the caller's.
		virtual void SendRtcpPacket(RTC::RTCP::Packet* packet) = 0;
		// The subclass serialises the compound packet itself.
		virtual void SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet) = 0;
		// A data consumer's message. The subclass calls `onDone`, when given, before returning.
		virtual void SendMessage(
		  RTC::DataConsumer* dataConsumer,
		  RTC::SCTP::Message message,
		  std::unique_ptr<RTC::DataConsumer::SendCallback> onDone) = 0;
		// An SCTP packet of the association to send on the path; true when it was sent.
		virtual bool SendData(const uint8_t* /*data*/, size_t /*len*/)
		{
			return false;
		}
		// A receive or send SSRC went away (transports with SRTP drop its stream state).
		virtual void RecvStreamClosed(uint32_t /*ssrc*/)
		{
		}
		virtual void SendStreamClosed(uint32_t /*ssrc*/)
		{
		}

	 private:
		void HandleProduce(Channel::ChannelRequest* request);
		void HandleConsume(Channel::ChannelRequest* request);
		void HandleCloseProducer(Channel::ChannelRequest* request);
		void HandleCloseConsumer(Channel::ChannelRequest* request);
		void HandleProduceData(Channel::ChannelRequest* request);
		void HandleConsumeData(Channel::ChannelRequest* request);
		void HandleCloseDataProducer(Channel::ChannelRequest* request);
		void HandleCloseDataConsumer(Channel::ChannelRequest* request);
		// Where neither an SCTP association nor the channel can carry data.
		void CheckDataChannels(const char* error) const;
		// Forgets the consumer's SSRCs and tells the subclass that each send stream went away.
		void RemoveConsumerSsrcs(const RTC::Consumer* consumer);
		void HandleRtcpFeedbackRtp(RTC::RTCP::Packet* packet);
		void HandleRtcpFeedbackPs(RTC::RTCP::Packet* packet);
		void HandleRtcpExtendedReport(RTC::RTCP::Packet* packet);
		/* Congestion control (TransportCongestionControl.cpp). */
		// After "transport.produce": the server, for the first producer that can feed it.
		void MayCreateCongestionControlServer(const RTC::Producer* producer);
		// After "transport.consume": marks the consumer when a client exists, else creates the
		// client for the first video consumer that can feed it.
		void MayCreateCongestionControlClient(RTC::Consumer* consumer);
		// Writes the next transport-wide sequence number into the packet and makes its send
		// record, when the client uses transport-cc and the packet has the extension.
		std::optional<webrtc::PacketSendRecord>
		MayNumberForTransportWideCc(RTC::RTP::Packet* packet, const webrtc::PacedPacketInfo& pacing);
		// The done callback of a numbered packet: tells the client, while it lives, that the
		// packet left.
		onSendCallback* MakeSentCallback(const webrtc::PacketSendRecord& record);
		void SendConsumerRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet);
		// The round trip of the first active consumer, 0 when none is.
		float GetFirstActiveConsumerRtt() const;
		RTC::RemoteCaptureTimeEstimator* GetCaptureTimeEstimator(const RTC::Producer* producer);
		/* SCTP (TransportSctp.cpp). */
		void CreateAssociation(const FBS::Transport::Options* options, bool requireAuthenticatedCookie);
		// The association's state as the dump and the statistics show it.
		FBS::Transport::SctpState GetSctpState() const;
		void EmitSctpStateChange(FBS::Transport::SctpState state) const;
		// Failed or closed: logged, every SCTP data consumer told, the state emitted.
		void SctpAssociationEnded(
		  FBS::Transport::SctpState state, RTC::SCTP::Types::ErrorKind kind, std::string_view message);
		// Closes the outgoing stream of a data channel that went away.
		void ResetSctpStream(uint16_t streamId);

	 protected:
		// Both need the congestion-control client.
		virtual void DistributeAvailableOutgoingBitrate();
		virtual void ComputeOutgoingDesiredBitrate(bool forceBitrate = false);
		virtual void EmitTraceEventProbationType(const RTC::RTP::Packet* packet) const;
		virtual void
		EmitTraceEventBweType(const RTC::TransportCongestionControlClient::Bitrates& bitrates) const;

		/* Pure virtual methods inherited from RTC::TransportCongestionControlClient::Listener. */
	 public:
		void OnTransportCongestionControlClientBitrates(
		  RTC::TransportCongestionControlClient* tccClient,
		  const RTC::TransportCongestionControlClient::Bitrates& bitrates) override;
		void OnTransportCongestionControlClientSendRtpPacket(
		  RTC::TransportCongestionControlClient* tccClient,
		  RTC::RTP::Packet* packet,
		  const webrtc::PacedPacketInfo& pacingInfo) override;

		/* Pure virtual methods inherited from RTC::TransportCongestionControlServer::Listener. */
	 public:
		void OnTransportCongestionControlServerSendRtcpPacket(
		  RTC::TransportCongestionControlServer* tccServer, RTC::RTCP::Packet* packet) override;

		/* Pure virtual methods inherited from Channel::ChannelSocket::RequestHandler. */
	 public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Pure virtual methods inherited from Channel::ChannelSocket::NotificationHandler. */
	 public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

		/* Pure virtual methods inherited from RTC::Producer::Listener. */
	 public:
		void OnProducerReceiveData(RTC::Producer* producer, size_t len) override;
		void OnProducerReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		void OnProducerPaused(RTC::Producer* producer) override;
		void OnProducerResumed(RTC::Producer* producer) override;
		void OnProducerNewRtpStream(
		  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void OnProducerRtpStreamScore(
		  RTC::Producer* producer,
		  RTC::RTP::RtpStreamRecv* rtpStream,
		  uint8_t score,
		  uint8_t previousScore) override;
		void OnProducerRtcpSenderReport(
		  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, bool first) override;
		void OnProducerRtpPacketReceived(RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		void OnProducerSendRtcpPacket(RTC::Producer* producer, RTC::RTCP::Packet* packet) override;
		uint8_t
		OnProducerNeedWorstRemoteFractionLost(RTC::Producer* producer, uint32_t mappedSsrc) override;
		std::optional<uint64_t> OnProducerNeedCaptureTime(
		  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t rtpTimestamp) override;
		std::optional<int64_t> OnProducerNeedCaptureClockOffset(RTC::Producer* producer) override;

		/* Pure virtual methods inherited from RTC::Consumer::Listener. */
	 public:
		void OnConsumerSendRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) override;
		void OnConsumerRetransmitRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) override;
		void OnConsumerKeyFrameRequested(RTC::Consumer* consumer, uint32_t mappedSsrc) override;
		void OnConsumerNeedBitrateChange(RTC::Consumer* consumer) override;
		void OnConsumerNeedZeroBitrate(RTC::Consumer* consumer) override;
		void OnConsumerProducerClosed(RTC::Consumer* consumer) override;

		/* Pure virtual methods inherited from RTC::DataProducer::Listener. */
	 public:
		void OnDataProducerReceiveData(RTC::DataProducer* dataProducer, size_t len) override;
		void OnDataProducerMessageReceived(
		  RTC::DataProducer* dataProducer,
		  RTC::SCTP::Message message,
		  const std::vector<uint16_t>& subchannels,
		  std::optional<uint16_t> requiredSubchannel,
		  std::optional<uint16_t> ignoredSubchannel) override;
		void OnDataProducerPaused(RTC::DataProducer* dataProducer) override;
		void OnDataProducerResumed(RTC::DataProducer* dataProducer) override;

		/* Pure virtual methods inherited from RTC::DataConsumer::Listener. */
	 public:
		void OnDataConsumerSendMessage(
		  RTC::DataConsumer* dataConsumer,
		  RTC::SCTP::Message message,
		  std::unique_ptr<RTC::DataConsumer::SendCallback> onDone) override;
		uint32_t OnDataConsumerNeedBufferedAmount(RTC::DataConsumer* dataConsumer) override;
		uint32_t OnDataConsumerNeedBufferedAmountLowThreshold(RTC::DataConsumer* dataConsumer) override;
		void OnDataConsumerSetBufferedAmountLowThreshold(
		  RTC::DataConsumer* dataConsumer, uint32_t threshold) override;
		void OnDataConsumerDataProducerClosed(RTC::DataConsumer* dataConsumer) override;

		/* Pure virtual methods inherited from RTC::SCTP::AssociationListenerInterface. */
	 public:
		bool OnAssociationSendData(const uint8_t* data, size_t len) override;
		void OnAssociationConnecting() override;
		void OnAssociationConnected() override;
		void OnAssociationFailed(RTC::SCTP::Types::ErrorKind kind, std::string_view message) override;
		void OnAssociationClosed(RTC::SCTP::Types::ErrorKind kind, std::string_view message) override;
		void OnAssociationRestarted() override;
		void OnAssociationError(RTC::SCTP::Types::ErrorKind kind, std::string_view message) override;
		void OnAssociationMessageReceived(RTC::SCTP::Message message) override;
		void OnAssociationStreamsResetPerformed(std::span<const uint16_t> outboundStreamIds) override;
		void OnAssociationStreamsResetFailed(
		  std::span<const uint16_t> outboundStreamIds, std::string_view reason) override;
		void OnAssociationInboundStreamsReset(std::span<const uint16_t> inboundStreamIds) override;
		void OnAssociationStreamBufferedAmountLow(uint16_t streamId) override;
		void OnAssociationTotalBufferedAmountLow() override;
		bool ShouldConnectAssociation() override;
		void OnAssociationLifecycleMessageFullySent(uint64_t lifecycleId) override;
		void OnAssociationLifecycleMessageExpired(uint64_t lifecycleId, bool maybeDelivered) override;
		void OnAssociationLifecycleMessageDelivered(uint64_t lifecycleId) override;
		void OnAssociationLifecycleMessageEnd(uint64_t lifecycleId) override;

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	 public:
		void OnTimer(TimerHandleInterface* timer) override;

	 protected:
		std::string id;
		SharedInterface* shared{ nullptr };
		Listener* listener{ nullptr };
		// Owned.
		Utils::UnorderedMap<std::string, RTC::Producer*> producers;
		// Owned.
		Utils::UnorderedMap<std::string, RTC::Consumer*> consumers;
		// Owned.
		Utils::UnorderedMap<std::string, RTC::DataProducer*> dataProducers;
		// Owned.
		Utils::UnorderedMap<std::string, RTC::DataConsumer*> dataConsumers;
		// The SCTP data consumers by stream id.
		Utils::UnorderedMap<uint16_t, RTC::DataConsumer*> streamIdToDataConsumer;
		// Every media and every RTX SSRC of every consumer.
		Utils::UnorderedMap<uint32_t, RTC::Consumer*> ssrcToConsumer;
		Utils::UnorderedMap<uint32_t, RTC::Consumer*> rtxSsrcToConsumer;
		// One per RTCP CNAME of the transport's producers.
		Utils::UnorderedMap<std::string, RTC::RemoteCaptureTimeEstimator> captureTimeEstimators;
		// Owned.
		TimerHandleInterface* rtcpTimer{ nullptr };
		bool direct{ false };
		bool destroying{ false };
		// Written into every received RTP packet before its producer is looked up.
		RTC::RTP::HeaderExtensionIds recvRtpHeaderExtensionIds;
		RTC::RtpListener rtpListener;
		RTC::SctpListener sctpListener;
		RTC::RateCalculator recvTransmission;
		RTC::RateCalculator sendTransmission;
		RTC::RtpPacketCounter recvRtpTransmission;
		RTC::RtpPacketCounter sendRtpTransmission;
		RTC::RtpPacketCounter recvRtxTransmission;
		RTC::RtpPacketCounter sendRtxTransmission;
		RTC::RtpPacketCounter sendProbationTransmission;
		uint32_t initialAvailableOutgoingBitrate{ DefaultInitialAvailableOutgoingBitrate };
		uint32_t maxIncomingBitrate{ 0u };
		uint32_t maxOutgoingBitrate{ 0u };
		uint32_t minOutgoingBitrate{ 0u };
		size_t maxSendMessageSize{ 0u };
		size_t maxReceiveMessageSize{ 0u };
		bool traceProbation{ false };
		bool traceBwe{ false };
		// Shared: the send records of sent packets hold the client weakly.
		std::shared_ptr<RTC::TransportCongestionControlClient> tccClient;
		std::shared_ptr<RTC::TransportCongestionControlServer> tccServer;
		// The last transport-wide sequence number written; the first packet gets 1.
		uint16_t transportWideCcSeq{ 0u };
		// Only when SCTP is enabled.
		std::unique_ptr<RTC::SCTP::AssociationInterface> association;
	};
} // namespace RTC

#endif
