// Holds the producers, consumers and data endpoints of one media connection and moves packets and
// control between them and a listener. HandleRequest() creates and closes these objects; the maps
// by id own them, while the maps by SSRC and stream id only borrow them and must be kept in step.
// Received RTP goes to a producer, received RTCP to producers, consumers or the congestion control
// client, and callbacks from the objects go on to the listener. Connected() starts the periodic
// RTCP timer and Disconnected() stops it. CloseProducersAndConsumers() reports what it closes,
// whereas the destructor deletes silently.
#define QV_CLASS "RTC::Transport"

#include "RTC/transports/Transport.hpp"
#include "FBS/response_generated.h"
#include "RTC/RTCP/ExtendedReportPacket.hpp"
#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackPsAfb.hpp"
#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/ReceiverReportPacket.hpp"
#include "RTC/RTCP/SenderReportPacket.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/Crypto.hpp"
#include "core/Utils/FlatBuffers.hpp"
#include <algorithm>
#include <memory>
#include <vector>

namespace RTC
{
	namespace
	{
		constexpr uint64_t RtcpIntervalMinMs{ 1000u };
		// Each step adds a tenth of the minimum interval: 3 steps give (10 + 3) / 10 * 1000 = 1300
		// ms.
		constexpr uint32_t RtcpIntervalSteps{ 5u };

		using FeedbackPsFirPacket = RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsFirItem>;

		// Lists SSRC and consumer id pairs, so a consumer with several SSRCs appears several
		// times. The entries are finished before CreateVector() starts, because FlatBuffers cannot
		// build one object inside another.
		flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<FBS::Common::Uint32ToString>>>
		FillSsrcTable(
		  flatbuffers::FlatBufferBuilder& builder,
		  const Utils::UnorderedMap<uint32_t, RTC::Consumer*>& table)
		{
			std::vector<flatbuffers::Offset<FBS::Common::Uint32ToString>> entries;

			entries.reserve(table.size());

			for (const auto& [ssrc, consumer] : table)
			{
				entries.push_back(
				  FBS::Common::CreateUint32ToStringDirect(builder, ssrc, consumer->GetId().c_str()));
			}

			return builder.CreateVector(entries);
		}

		// Erases the entry only if it still belongs to `consumer`, and ignores an unknown SSRC. If
		// A and then B were stored under SSRC 1111, the map holds B: removing A changes nothing,
		// removing B erases the entry.
		template <class Map>
		void EraseIfPointsTo(Map& map, uint32_t ssrc, const RTC::Consumer* consumer)
		{
			auto it = map.find(ssrc);

			if (it != map.end() && it->second == consumer)
			{
				map.unordered_erase(it);
			}
		}
	} // namespace

	// Throws a type error on options that do not fit together. The destructor does not run in that
	// case, so what exists by then must be released by its own member.
	Transport::Transport(
	  SharedInterface* shared_,
	  const std::string& id_,
	  Listener* listener_,
	  const FBS::Transport::Options* options,
	  bool requireAuthenticatedCookie)
	    : id(id_), shared(shared_), listener(listener_),
	      recvRtpTransmission(shared_, false, RTC::RtpPacketCounter::DefaultWindowSizeMs),
	      sendRtpTransmission(shared_, false, RTC::RtpPacketCounter::DefaultWindowSizeMs),
	      recvRtxTransmission(shared_, false, 1000u), sendRtxTransmission(shared_, false, 1000u),
	      sendProbationTransmission(shared_, false, 100u)
	{
		this->direct                = options->direct();
		this->maxSendMessageSize    = options->max_send_message_size();
		this->maxReceiveMessageSize = options->max_receive_message_size();

		// When the option is absent the member keeps its initial value. The limit is checked
		// before the value is stored.
		if (options->initial_available_outgoing_bitrate().has_value())
		{
			const uint32_t initial = options->initial_available_outgoing_bitrate().value();

			if (initial > MaxInitialAvailableOutgoingBitrate)
			{
				QV_THROW_TYPE_ERROR(
				  "initialAvailableOutgoingBitrate must be <= %u", MaxInitialAvailableOutgoingBitrate);
			}

			this->initialAvailableOutgoingBitrate = initial;
		}

		if (options->enable_sctp())
		{
			// This keeps direct transports free of an association, so the SCTP and direct kinds of
			// data producers and consumers cannot meet on one transport.
			if (this->direct)
			{
				QV_THROW_TYPE_ERROR("cannot enable SCTP in a direct Transport");
			}

			CreateAssociation(options, requireAuthenticatedCookie);
		}

		// Created last because it is held by a raw pointer: an exception thrown above would
		// otherwise leave it behind.
		this->rtcpTimer = this->shared->CreateTimer(this);
	}

	// Deletes whatever the maps still hold without calling the listener. After
	// CloseProducersAndConsumers() the maps are empty, and the timer and the association are what
	// remains to be released.
	Transport::~Transport()
	{
		for (auto& [producerId, producer] : this->producers)
		{
			delete producer;
		}
		this->producers.clear();

		for (auto& [consumerId, consumer] : this->consumers)
		{
			delete consumer;
		}
		this->consumers.clear();
		// These two maps do not own their consumers; their pointers lead to the objects deleted
		// just above.
		this->ssrcToConsumer.clear();
		this->rtxSsrcToConsumer.clear();

		for (auto& [dataProducerId, dataProducer] : this->dataProducers)
		{
			delete dataProducer;
		}
		this->dataProducers.clear();

		for (auto& [dataConsumerId, dataConsumer] : this->dataConsumers)
		{
			delete dataConsumer;
		}
		this->dataConsumers.clear();
		this->streamIdToDataConsumer.clear();

		delete this->rtcpTimer;
		this->rtcpTimer = nullptr;

		this->tccServer.reset();
		this->tccClient.reset();
		this->association.reset();
	}

	// Closes everything while telling the listener about each object, unlike the destructor. The
	// association and the RTCP timer stay, and the maps can be filled again afterwards.
	void Transport::CloseProducersAndConsumers()
	{
		// A producer's consumers, here or on other transports, are closed through the Router and
		// leave `consumers` within the callback.
		for (auto& [producerId, producer] : this->producers)
		{
			// The listener comes before the delete so that it still receives a live object. The
			// map is cleared only after the loop, since erasing inside it would disturb the
			// iteration.
			this->listener->OnTransportProducerClosed(this, producer);

			delete producer;
		}
		this->producers.clear();

		for (auto& [consumerId, consumer] : this->consumers)
		{
			this->listener->OnTransportConsumerClosed(this, consumer);

			delete consumer;
		}
		// The id map and the two SSRC maps are emptied together, so that no lookup by SSRC can
		// return a deleted consumer.
		this->consumers.clear();
		this->ssrcToConsumer.clear();
		this->rtxSsrcToConsumer.clear();

		// As for producers: their data consumers leave `dataConsumers` within the callback.
		for (auto& [dataProducerId, dataProducer] : this->dataProducers)
		{
			this->listener->OnTransportDataProducerClosed(this, dataProducer);

			delete dataProducer;
		}
		this->dataProducers.clear();

		for (auto& [dataConsumerId, dataConsumer] : this->dataConsumers)
		{
			this->listener->OnTransportDataConsumerClosed(this, dataConsumer);

			delete dataConsumer;
		}
		this->dataConsumers.clear();
		this->streamIdToDataConsumer.clear();

		// The server first. Sent packets whose callbacks are still pending hold the client only
		// weakly.
		this->tccServer.reset();
		this->tccClient.reset();
	}

	void Transport::ListenServerClosed()
	{
		this->listener->OnTransportListenServerClosed(this);
	}

	// Strings, vectors and nested tables are all built before CreateDump(), because FlatBuffers
	// does not allow starting one while the enclosing table is open.
	flatbuffers::Offset<FBS::Transport::Dump>
	Transport::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto idOffset          = builder.CreateString(this->id);
		const auto producerIds       = Utils::FlatBuffers::CreateKeysVector(builder, this->producers);
		const auto consumerIds       = Utils::FlatBuffers::CreateKeysVector(builder, this->consumers);
		const auto mapSsrcConsumerId = FillSsrcTable(builder, this->ssrcToConsumer);
		const auto mapRtxSsrcConsumerId = FillSsrcTable(builder, this->rtxSsrcToConsumer);
		const auto dataProducerIds = Utils::FlatBuffers::CreateKeysVector(builder, this->dataProducers);
		const auto dataConsumerIds = Utils::FlatBuffers::CreateKeysVector(builder, this->dataConsumers);

		const auto& ids = this->recvRtpHeaderExtensionIds;
		// An id of 0 stands for an extension that no producer has brought, and is written as
		// absent: 4 stays 4, 0 becomes null.
		auto optionalId = [](uint8_t value)
		{ return value != 0u ? flatbuffers::Optional<uint8_t>(value) : flatbuffers::nullopt; };
		const auto recvRtpHeaderExtensions = FBS::Transport::CreateRecvRtpHeaderExtensions(
		  builder,
		  optionalId(ids.mid),
		  optionalId(ids.rid),
		  optionalId(ids.rrid),
		  optionalId(ids.absSendTime),
		  optionalId(ids.transportWideCc01));
		const auto rtpListenerOffset = this->rtpListener.FillBuffer(builder);

		std::vector<FBS::Transport::TraceEventType> traceEventTypes;

		if (this->traceProbation)
		{
			traceEventTypes.push_back(FBS::Transport::TraceEventType::PROBATION);
		}
		if (this->traceBwe)
		{
			traceEventTypes.push_back(FBS::Transport::TraceEventType::BWE);
		}

		const auto traceEventTypesOffset = builder.CreateVector(traceEventTypes);

		// Without an association these offsets stay null and the state stays empty, so the dump
		// leaves out the SCTP fields altogether.
		flatbuffers::Offset<FBS::SctpParameters::SctpParameters> sctpParameters;
		flatbuffers::Optional<FBS::Transport::SctpState> sctpState = flatbuffers::nullopt;
		flatbuffers::Offset<FBS::Transport::SctpStreams> sctpStreams;
		flatbuffers::Offset<FBS::Transport::SctpListenerDump> sctpListenerOffset;

		if (this->association)
		{
			sctpParameters     = this->association->FillBuffer(builder);
			sctpState          = GetSctpState();
			sctpStreams        = FBS::Transport::CreateSctpStreams(
        builder,
        this->association->GetNegotiatedMaxOutboundStreams(),
        this->association->GetNegotiatedMaxInboundStreams());
			sctpListenerOffset = this->sctpListener.FillBuffer(builder);
		}

		return FBS::Transport::CreateDump(
		  builder,
		  idOffset,
		  this->direct,
		  producerIds,
		  consumerIds,
		  mapSsrcConsumerId,
		  mapRtxSsrcConsumerId,
		  dataProducerIds,
		  dataConsumerIds,
		  recvRtpHeaderExtensions,
		  rtpListenerOffset,
		  static_cast<uint32_t>(this->maxSendMessageSize),
		  static_cast<uint32_t>(this->maxReceiveMessageSize),
		  sctpParameters,
		  sctpState,
		  sctpStreams,
		  sctpListenerOffset,
		  traceEventTypesOffset);
	}

	// Takes the time once, so that the rates in one answer refer to the same moment.
	flatbuffers::Offset<FBS::Transport::Stats>
	Transport::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		const uint64_t nowMs = this->shared->GetTimeMs();
		// A limit of 0 means that none is set and is reported as absent.
		auto optionalBitrate = [](uint32_t value)
		{ return value != 0u ? flatbuffers::Optional<uint32_t>(value) : flatbuffers::nullopt; };

		// The available incoming bitrate has three outcomes: absent without a congestion control
		// server, 0 when the server does not use REMB, and the server's estimate when it does.
		return FBS::Transport::CreateStatsDirect(
		  builder,
		  this->id.c_str(),
		  nowMs,
		  this->association ? flatbuffers::Optional<FBS::Transport::SctpState>(GetSctpState())
		                    : flatbuffers::nullopt,
		  this->recvTransmission.GetBytes(),
		  this->recvTransmission.GetRate(nowMs),
		  this->sendTransmission.GetBytes(),
		  this->sendTransmission.GetRate(nowMs),
		  this->recvRtpTransmission.GetBytes(),
		  this->recvRtpTransmission.GetBitrate(nowMs),
		  this->sendRtpTransmission.GetBytes(),
		  this->sendRtpTransmission.GetBitrate(nowMs),
		  this->recvRtxTransmission.GetBytes(),
		  this->recvRtxTransmission.GetBitrate(nowMs),
		  this->sendRtxTransmission.GetBytes(),
		  this->sendRtxTransmission.GetBitrate(nowMs),
		  this->sendProbationTransmission.GetBytes(),
		  this->sendProbationTransmission.GetBitrate(nowMs),
		  this->tccClient ? flatbuffers::Optional<uint32_t>(this->tccClient->GetAvailableBitrate())
		                  : flatbuffers::nullopt,
		  this->tccServer
		    ? flatbuffers::Optional<uint32_t>(
		        this->tccServer->GetBweType() == RTC::BweType::REMB
		          ? this->tccServer->GetAvailableIncomingBitrate()
		          : 0u)
		    : flatbuffers::nullopt,
		  optionalBitrate(this->maxIncomingBitrate),
		  optionalBitrate(this->maxOutgoingBitrate),
		  optionalBitrate(this->minOutgoingBitrate),
		  this->tccServer ? flatbuffers::Optional<double>(this->tccServer->GetPacketLoss())
		                  : flatbuffers::nullopt,
		  this->tccClient ? flatbuffers::Optional<double>(this->tccClient->GetPacketLoss())
		                  : flatbuffers::nullopt);
	}

	// The flag is set before Close(), so that a callback made while the association closes already
	// finds it set.
	void Transport::Destroying()
	{
		this->destroying = true;

		if (this->association)
		{
			this->association->Close();
		}
	}

	// Passes the news on to the consumers, the association and congestion control, then starts
	// RTCP. A consumer created later misses this call, so HandleConsume() repeats its part for it.
	void Transport::Connected()
	{
		for (auto& [consumerId, consumer] : this->consumers)
		{
			consumer->TransportConnected();
		}

		if (this->association)
		{
			this->association->MayConnect();
		}

		if (this->tccClient)
		{
			this->tccClient->TransportConnected();
		}

		if (this->tccServer)
		{
			this->tccServer->TransportConnected();
		}

		// Only the first delay is fixed; OnTimer() picks the following ones at random.
		this->rtcpTimer->Start(FirstRtcpIntervalMs);
	}

	// The counterpart of Connected(), except that the association is not told. With the timer
	// stopped no periodic RTCP is sent until Connected() runs again.
	void Transport::Disconnected()
	{
		for (auto& [consumerId, consumer] : this->consumers)
		{
			consumer->TransportDisconnected();
		}

		if (this->tccClient)
		{
			this->tccClient->TransportDisconnected();
		}

		if (this->tccServer)
		{
			this->tccServer->TransportDisconnected();
		}

		this->rtcpTimer->Stop();
	}

	// Counts plain bytes for the overall receive statistics. Media and retransmission counters are
	// separate and are updated in ReceiveRtpPacket().
	void Transport::DataReceived(size_t len)
	{
		this->recvTransmission.Update(len, this->shared->GetTimeMs());
	}

	void Transport::DataSent(size_t len)
	{
		this->sendTransmission.Update(len, this->shared->GetTimeMs());
	}

	// Order matters here: extension ids first, then congestion control, then the producer lookup.
	// The packet belongs to this method, so the caller must not use it afterwards.
	void Transport::ReceiveRtpPacket(RTC::RTP::Packet* packet)
	{
		// The packet is deleted on every way out.
		const std::unique_ptr<RTC::RTP::Packet> owned(packet);

		// The ids were collected from this transport's producers in HandleProduce(). They are set
		// before the congestion control server and the producer lookup see the packet, so that
		// both can find its extensions.
		packet->AssignExtensionIds(this->recvRtpHeaderExtensionIds);

		// Placed before the producer lookup, so packets that no producer claims reach congestion
		// control too.
		if (this->tccServer)
		{
			this->tccServer->IncomingPacket(this->shared->GetTimeMs(), packet);
		}

		// Read before the producer gets the packet, because the discard branch needs the received
		// SSRC afterwards.
		const uint32_t ssrc = packet->GetSsrc();
		auto* producer      = this->rtpListener.GetProducer(packet);

		if (!producer)
		{
			QV_WARN_TAG(
			  rtp,
			  "no suitable Producer for received RTP packet [ssrc:%u, payloadType:%hhu]",
			  ssrc,
			  packet->GetPayloadType());

			// An unclaimed packet and a discarded one are treated alike: both report their SSRC
			// here and neither is counted as media or retransmission.
			RecvStreamClosed(ssrc);

			return;
		}

		// The producer's verdict selects the counter, so media and retransmission bitrates stay
		// apart in the statistics.
		switch (producer->ReceiveRtpPacket(packet))
		{
		case RTC::Producer::ReceiveRtpPacketResult::DISCARDED:
		{
			RecvStreamClosed(ssrc);

			break;
		}

		case RTC::Producer::ReceiveRtpPacketResult::MEDIA:
		{
			this->recvRtpTransmission.Update(packet);

			break;
		}

		case RTC::Producer::ReceiveRtpPacketResult::RETRANSMISSION:
		{
			this->recvRtxTransmission.Update(packet);

			break;
		}
		}
	}

	// Takes ownership of the whole linked chain of a compound packet and handles its parts in
	// order. A null pointer does nothing.
	void Transport::ReceiveRtcpPacket(RTC::RTCP::Packet* packet)
	{
		while (packet)
		{
			// The link must be read before the packet that holds it is deleted.
			auto* next = packet->GetNext();

			HandleRtcpPacket(packet);

			delete packet;

			packet = next;
		}
	}

	// Does not return null: an unknown id ends the request with a not-found error that names the
	// method. The request handlers rely on this and use the result without a test.
	RTC::Producer*
	Transport::AssertAndGetProducerById(const std::string& producerId, const char* method) const
	{
		auto it = this->producers.find(producerId);

		if (it == this->producers.end())
		{
			QV_THROW_NOT_FOUND_ERROR("Producer not found [method:%s]", method);
		}

		return it->second;
	}

	RTC::Consumer*
	Transport::AssertAndGetConsumerById(const std::string& consumerId, const char* method) const
	{
		auto it = this->consumers.find(consumerId);

		if (it == this->consumers.end())
		{
			QV_THROW_NOT_FOUND_ERROR("Consumer not found [method:%s]", method);
		}

		return it->second;
	}

	// Returns null for an unknown SSRC, which is normal for RTCP from the network, so callers must
	// test the result.
	RTC::Consumer* Transport::GetConsumerByMediaSsrc(uint32_t ssrc) const
	{
		auto it = this->ssrcToConsumer.find(ssrc);

		return it != this->ssrcToConsumer.end() ? it->second : nullptr;
	}

	RTC::Consumer* Transport::GetConsumerByRtxSsrc(uint32_t ssrc) const
	{
		auto it = this->rtxSsrcToConsumer.find(ssrc);

		return it != this->rtxSsrcToConsumer.end() ? it->second : nullptr;
	}

	// Called before the new object is built, so a duplicate id is refused while there is nothing
	// to undo. Without it the later map assignment would overwrite the pointer to the existing
	// producer.
	void Transport::CheckNoProducer(const std::string& producerId, const char* method) const
	{
		if (this->producers.find(producerId) != this->producers.end())
		{
			QV_THROW_ERROR("a Producer with same producerId already exists [method:%s]", method);
		}
	}

	void Transport::CheckNoConsumer(const std::string& consumerId, const char* method) const
	{
		if (this->consumers.find(consumerId) != this->consumers.end())
		{
			QV_THROW_ERROR("a Consumer with same consumerId already exists [method:%s]", method);
		}
	}

	RTC::DataProducer* Transport::AssertAndGetDataProducerById(
	  const std::string& dataProducerId, const char* method) const
	{
		auto it = this->dataProducers.find(dataProducerId);

		if (it == this->dataProducers.end())
		{
			QV_THROW_NOT_FOUND_ERROR("DataProducer not found [method:%s]", method);
		}

		return it->second;
	}

	RTC::DataConsumer* Transport::AssertAndGetDataConsumerById(
	  const std::string& dataConsumerId, const char* method) const
	{
		auto it = this->dataConsumers.find(dataConsumerId);

		if (it == this->dataConsumers.end())
		{
			QV_THROW_NOT_FOUND_ERROR("DataConsumer not found [method:%s]", method);
		}

		return it->second;
	}

	// Finds consumers of the SCTP type only, since direct ones are not entered in this map.
	// Returns null when the stream has none.
	RTC::DataConsumer* Transport::GetDataConsumerByStreamId(uint16_t streamId) const
	{
		auto it = this->streamIdToDataConsumer.find(streamId);

		return it != this->streamIdToDataConsumer.end() ? it->second : nullptr;
	}

	void Transport::CheckNoDataProducer(const std::string& dataProducerId, const char* method) const
	{
		if (this->dataProducers.find(dataProducerId) != this->dataProducers.end())
		{
			QV_THROW_ERROR("a DataProducer with same dataProducerId already exists [method:%s]", method);
		}
	}

	void Transport::CheckNoDataConsumer(const std::string& dataConsumerId, const char* method) const
	{
		if (this->dataConsumers.find(dataConsumerId) != this->dataConsumers.end())
		{
			QV_THROW_ERROR("a DataConsumer with same dataConsumerId already exists [method:%s]", method);
		}
	}

	// The stream map holds one consumer per stream id. Storing a second one would hide the first,
	// so the id must be free beforehand.
	void Transport::CheckNoSctpDataConsumer(uint16_t streamId, const char* method) const
	{
		if (this->streamIdToDataConsumer.find(streamId) != this->streamIdToDataConsumer.end())
		{
			QV_THROW_ERROR(
			  "an SCTP DataConsumer with same streamId %hu already exists [method:%s]", streamId, method);
		}
	}

	// Sorts one RTCP packet by type. Reports and feedback that name an unknown SSRC are logged and
	// skipped, not treated as errors.
	void Transport::HandleRtcpPacket(RTC::RTCP::Packet* packet)
	{
		switch (packet->GetType())
		{
		// Sender reports describe streams the remote side sends, so they go to producers. An
		// unknown SSRC skips that report and the rest of the packet is still handled.
		case RTC::RTCP::Type::SR:
		{
			const auto* sr = static_cast<RTC::RTCP::SenderReportPacket*>(packet);

			for (const auto* report : sr->GetReports())
			{
				auto* producer = this->rtpListener.GetProducerBySsrc(report->GetSsrc());

				if (!producer)
				{
					QV_DEBUG_TAG(
					  rtcp, "no Producer found for received Sender Report [ssrc:%u]", report->GetSsrc());

					continue;
				}

				producer->ReceiveRtcpSenderReport(report);
			}

			break;
		}

		// Receiver reports describe streams this transport sends, so they go to consumers, found
		// by media SSRC.
		case RTC::RTCP::Type::RR:
		{
			const auto* rr = static_cast<RTC::RTCP::ReceiverReportPacket*>(packet);

			for (const auto* report : rr->GetReports())
			{
				const uint32_t ssrc = report->GetSsrc();
				auto* consumer      = GetConsumerByMediaSsrc(ssrc);

				if (consumer)
				{
					consumer->ReceiveRtcpReceiverReport(report);
				}
				// Reports on RTX streams are expected and need nothing.
				else if (ssrc != ProbationSsrc && !GetConsumerByRtxSsrc(ssrc))
				{
					QV_DEBUG_TAG(rtcp, "no Consumer found for received Receiver Report [ssrc:%u]", ssrc);
				}
			}

			// Runs after the loop, so the consumers have taken in this packet's reports before an
			// RTT is asked of them. The client receives the whole packet, including reports that
			// matched no consumer.
			if (this->tccClient)
			{
				this->tccClient->ReceiveRtcpReceiverReport(
				  rr, GetFirstActiveConsumerRtt(), this->shared->GetTimeMsInt64());
			}

			break;
		}

		case RTC::RTCP::Type::SDES:
		{
			break;
		}

		case RTC::RTCP::Type::BYE:
		{
			QV_DEBUG_TAG(rtcp, "ignoring received RTCP BYE");

			break;
		}

		case RTC::RTCP::Type::RTPFB:
		{
			HandleRtcpFeedbackRtp(packet);

			break;
		}

		case RTC::RTCP::Type::PSFB:
		{
			HandleRtcpFeedbackPs(packet);

			break;
		}

		case RTC::RTCP::Type::XR:
		{
			HandleRtcpExtendedReport(packet);

			break;
		}

		default:
		{
			QV_DEBUG_TAG(
			  rtcp, "unhandled RTCP type received [type:%hhu]", static_cast<uint8_t>(packet->GetType()));
		}
		}
	}

	// Handles transport-layer feedback. The consumer is looked up by media SSRC once for all
	// message types, and may be null after the check below.
	void Transport::HandleRtcpFeedbackRtp(RTC::RTCP::Packet* packet)
	{
		auto* feedback           = static_cast<RTC::RTCP::FeedbackRtpPacket*>(packet);
		const auto messageType   = feedback->GetMessageType();
		const uint32_t mediaSsrc = feedback->GetMediaSsrc();
		auto* consumer           = GetConsumerByMediaSsrc(mediaSsrc);

		// Two cases may go on without a consumer: TCC feedback, which concerns the transport as a
		// whole, and feedback on the probation SSRC while a consumer is registered for it as RTX.
		if (
		  !consumer && messageType != RTC::RTCP::FeedbackRtp::MessageType::TCC &&
		  !(mediaSsrc == ProbationSsrc && GetConsumerByRtxSsrc(ProbationSsrc)))
		{
			QV_DEBUG_TAG(
			  rtcp,
			  "no Consumer found for received feedback packet [sender ssrc:%u, media ssrc:%u]",
			  feedback->GetSenderSsrc(),
			  mediaSsrc);

			return;
		}

		switch (messageType)
		{
		case RTC::RTCP::FeedbackRtp::MessageType::NACK:
		{
			// The consumer can be null here only when the probation exception above let the packet
			// through.
			if (!consumer)
			{
				QV_DEBUG_TAG(
				  rtcp,
				  "no Consumer found for received NACK feedback packet [sender ssrc:%u, media ssrc:%u]",
				  feedback->GetSenderSsrc(),
				  mediaSsrc);

				break;
			}

			consumer->ReceiveNack(static_cast<RTC::RTCP::FeedbackRtpNackPacket*>(feedback));

			break;
		}

		case RTC::RTCP::FeedbackRtp::MessageType::TCC:
		{
			if (this->tccClient)
			{
				this->tccClient->ReceiveRtcpTransportFeedback(
				  static_cast<RTC::RTCP::FeedbackRtpTransportPacket*>(feedback));
			}

			break;
		}

		default:
		{
			QV_DEBUG_TAG(
			  rtcp,
			  "ignoring unsupported %s feedback packet [sender ssrc:%u, media ssrc:%u]",
			  RTC::RTCP::FeedbackRtpPacket::MessageType2String(messageType),
			  feedback->GetSenderSsrc(),
			  mediaSsrc);
		}
		}
	}

	// Handles payload-specific feedback. Each case does its own lookup, because PLI names its
	// stream in the header, FIR in its items, and REMB concerns the whole transport.
	void Transport::HandleRtcpFeedbackPs(RTC::RTCP::Packet* packet)
	{
		auto* feedback           = static_cast<RTC::RTCP::FeedbackPsPacket*>(packet);
		const auto messageType   = feedback->GetMessageType();
		const uint32_t mediaSsrc = feedback->GetMediaSsrc();

		switch (messageType)
		{
		case RTC::RTCP::FeedbackPs::MessageType::PLI:
		{
			// Probation packets belong to no consumer's media, so there is no key frame to request
			// and nothing to log.
			if (mediaSsrc == ProbationSsrc)
			{
				break;
			}

			auto* consumer = GetConsumerByMediaSsrc(mediaSsrc);

			if (!consumer)
			{
				QV_DEBUG_TAG(
				  rtcp,
				  "no Consumer found for received PLI feedback packet [sender ssrc:%u, media ssrc:%u]",
				  feedback->GetSenderSsrc(),
				  mediaSsrc);

				break;
			}

			QV_DEBUG_TAG(
			  rtcp,
			  "PLI received, requesting key frame for Consumer [sender ssrc:%u, media ssrc:%u]",
			  feedback->GetSenderSsrc(),
			  mediaSsrc);

			consumer->ReceiveKeyFrameRequest(messageType, mediaSsrc);

			break;
		}

		case RTC::RTCP::FeedbackPs::MessageType::FIR:
		{
			// RFC 5104 section 4.3.1: the SSRCs that must send a key frame are in the items.
			const auto* fir = static_cast<FeedbackPsFirPacket*>(feedback);

			// One FIR can ask several streams for a key frame. An item with an unknown SSRC is
			// skipped and the following ones are still served.
			for (const auto* item : *fir)
			{
				const uint32_t itemSsrc = item->GetSsrc();

				if (itemSsrc == ProbationSsrc)
				{
					continue;
				}

				auto* consumer = GetConsumerByMediaSsrc(itemSsrc);

				if (!consumer)
				{
					QV_DEBUG_TAG(
					  rtcp,
					  "no Consumer found for received FIR feedback packet [sender ssrc:%u, media ssrc:%u, "
					  "item ssrc:%u]",
					  feedback->GetSenderSsrc(),
					  mediaSsrc,
					  itemSsrc);

					continue;
				}

				QV_DEBUG_TAG(
				  rtcp,
				  "FIR received, requesting key frame for Consumer [sender ssrc:%u, media ssrc:%u, item "
				  "ssrc:%u]",
				  feedback->GetSenderSsrc(),
				  mediaSsrc,
				  itemSsrc);

				consumer->ReceiveKeyFrameRequest(messageType, itemSsrc);
			}

			break;
		}

		case RTC::RTCP::FeedbackPs::MessageType::AFB:
		{
			const auto* afb = static_cast<RTC::RTCP::FeedbackPsAfbPacket*>(feedback);

			if (afb->GetApplication() == RTC::RTCP::FeedbackPsAfbPacket::Application::REMB)
			{
				// A REMB estimate counts only if the client works with REMB. Otherwise the packet
				// is dropped without a log line.
				if (this->tccClient && this->tccClient->GetBweType() == RTC::BweType::REMB)
				{
					const auto* remb = static_cast<const RTC::RTCP::FeedbackPsRembPacket*>(afb);
					const uint64_t bitrate = remb->GetBitrate();

					// The packet can carry a larger bitrate than 32 bits hold, so it is clamped:
					// 5000000000 becomes 4294967295, where a plain cast would give 705032704.
					this->tccClient->ReceiveEstimatedBitrate(
					  static_cast<uint32_t>(std::min<uint64_t>(bitrate, UINT32_MAX)));
				}

				break;
			}

			QV_DEBUG_TAG(
			  rtcp,
			  "ignoring unsupported %s feedback PS AFB packet [sender ssrc:%u, media ssrc:%u]",
			  RTC::RTCP::FeedbackPsPacket::MessageType2String(messageType),
			  feedback->GetSenderSsrc(),
			  mediaSsrc);

			break;
		}

		default:
		{
			QV_DEBUG_TAG(
			  rtcp,
			  "ignoring unsupported %s feedback packet [sender ssrc:%u, media ssrc:%u]",
			  RTC::RTCP::FeedbackPsPacket::MessageType2String(messageType),
			  feedback->GetSenderSsrc(),
			  mediaSsrc);
		}
		}
	}

	// Walks the blocks of an extended report: a receiver reference time goes to consumers and a
	// delay block to producers. Other block types are skipped.
	void Transport::HandleRtcpExtendedReport(RTC::RTCP::Packet* packet)
	{
		auto* xr = static_cast<RTC::RTCP::ExtendedReportPacket*>(packet);

		for (auto* block : xr->GetReports())
		{
			switch (block->GetType())
			{
			case RTC::RTCP::ExtendedReportBlock::Type::RRT:
			{
				const auto* rrt = static_cast<RTC::RTCP::ReceiverReferenceTime*>(block);

				// The block carries a time of the remote receiver and no stream SSRC, so each
				// consumer gets it.
				for (auto& [consumerId, consumer] : this->consumers)
				{
					consumer->ReceiveRtcpXrReceiverReferenceTime(rrt);
				}

				break;
			}

			case RTC::RTCP::ExtendedReportBlock::Type::DLRR:
			{
				auto* dlrr = static_cast<RTC::RTCP::DelaySinceLastRr*>(block);

				for (auto* ssrcInfo : dlrr->GetSsrcInfos())
				{
					// A sub-block without SSRC is about the report's sender. This writes into
					// the received bytes.
					if (ssrcInfo->GetSsrc() == 0u)
					{
						ssrcInfo->SetSsrc(xr->GetSsrc());
					}

					auto* producer = this->rtpListener.GetProducerBySsrc(ssrcInfo->GetSsrc());

					if (!producer)
					{
						QV_DEBUG_TAG(
						  rtcp,
						  "no Producer found for received Sender Extended Report [ssrc:%u]",
						  ssrcInfo->GetSsrc());

						continue;
					}

					producer->ReceiveRtcpXrDelaySinceLastRr(ssrcInfo);
				}

				break;
			}

			default:;
			}
		}
	}

	// Gathers the reports of consumers and producers into as few compound packets as they fit in.
	// They all get the same `nowMs`, so the reports of one round share one time.
	void Transport::SendRtcp(uint64_t nowMs)
	{
		// The lambda below captures this pointer by reference, so after it replaces a full packet
		// the next objects and the final check work on the new one.
		auto packet = std::make_unique<RTC::RTCP::CompoundPacket>();

		// A full compound packet is sent and the same object asked again with a fresh one.
		auto collect = [&](auto* object)
		{
			// A false result means that the object's reports did not fit. What the earlier objects
			// added is sent first, so nothing of theirs is lost.
			if (!object->GetRtcp(packet.get(), nowMs))
			{
				SendRtcpCompoundPacket(packet.get());

				packet = std::make_unique<RTC::RTCP::CompoundPacket>();

				object->GetRtcp(packet.get(), nowMs);
			}
		};

		for (auto& [consumerId, consumer] : this->consumers)
		{
			collect(consumer);
		}

		for (auto& [producerId, producer] : this->producers)
		{
			collect(producer);
		}

		// SDES chunks or XR blocks alone are not worth a packet.
		if (packet->GetReceiverReportCount() != 0u || packet->GetSenderReportCount() != 0u)
		{
			SendRtcpCompoundPacket(packet.get());
		}
	}

	// A request is accepted here or in the handler it is passed to. An exception leaves before
	// Accept(), and the bitrate cases check their value before storing it, so a refused request
	// changes no limit.
	void Transport::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
		case Channel::ChannelRequest::Method::TRANSPORT_SET_MAX_INCOMING_BITRATE:
		{
			const auto* body = request->GetBody<FBS::Transport::SetMaxIncomingBitrateRequest>();

			// Stored even without a congestion control server, so the statistics show the limit in
			// either case.
			this->maxIncomingBitrate = body->max_incoming_bitrate();

			QV_DEBUG_TAG(bwe, "maximum incoming bitrate set to %u", this->maxIncomingBitrate);

			if (this->tccServer)
			{
				this->tccServer->SetMaxIncomingBitrate(this->maxIncomingBitrate);
			}

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE:
		{
			const auto* body     = request->GetBody<FBS::Transport::SetMaxOutgoingBitrateRequest>();
			const uint32_t value = body->max_outgoing_bitrate();

			if (value != 0u && value < MinOutgoingBitrate)
			{
				QV_THROW_TYPE_ERROR("bitrate must be >= %u or 0 (unlimited)", MinOutgoingBitrate);
			}

			// Keeps the maximum from falling below the minimum: with a minimum of 300000, a
			// maximum of 200000 is refused, while 0 is accepted because it removes the limit.
			if (value != 0u && value < this->minOutgoingBitrate)
			{
				QV_THROW_TYPE_ERROR(
				  "bitrate must be >= current min outgoing bitrate (%u) or 0 (unlimited)",
				  this->minOutgoingBitrate);
			}

			this->maxOutgoingBitrate = value;

			if (this->tccClient)
			{
				// The new limit goes to the client before the desired bitrate is computed again,
				// so that computation already runs under it.
				this->tccClient->SetMaxOutgoingBitrate(this->maxOutgoingBitrate);
				ComputeOutgoingDesiredBitrate(false);
			}

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::TRANSPORT_SET_MIN_OUTGOING_BITRATE:
		{
			const auto* body     = request->GetBody<FBS::Transport::SetMinOutgoingBitrateRequest>();
			const uint32_t value = body->min_outgoing_bitrate();

			if (value != 0u && value < MinOutgoingBitrate)
			{
				QV_THROW_TYPE_ERROR("bitrate must be >= %u or 0 (unlimited)", MinOutgoingBitrate);
			}

			// The mirror of the check for the maximum. A maximum of 0 means no limit and therefore
			// cannot conflict with any minimum.
			if (value != 0u && this->maxOutgoingBitrate != 0u && value > this->maxOutgoingBitrate)
			{
				QV_THROW_TYPE_ERROR(
				  "bitrate must be <= current max outgoing bitrate (%u) or 0 (unlimited)",
				  this->maxOutgoingBitrate);
			}

			this->minOutgoingBitrate = value;

			if (this->tccClient)
			{
				this->tccClient->SetMinOutgoingBitrate(this->minOutgoingBitrate);
				ComputeOutgoingDesiredBitrate(false);
			}

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::TRANSPORT_PRODUCE:
		{
			HandleProduce(request);

			break;
		}

		case Channel::ChannelRequest::Method::TRANSPORT_CONSUME:
		{
			HandleConsume(request);

			break;
		}

		case Channel::ChannelRequest::Method::TRANSPORT_PRODUCE_DATA:
		{
			HandleProduceData(request);

			break;
		}

		case Channel::ChannelRequest::Method::TRANSPORT_CONSUME_DATA:
		{
			HandleConsumeData(request);

			break;
		}

		case Channel::ChannelRequest::Method::TRANSPORT_ENABLE_TRACE_EVENT:
		{
			const auto* body = request->GetBody<FBS::Transport::EnableTraceEventRequest>();

			// Both flags are cleared first, so the request replaces the earlier selection. An
			// empty list switches tracing off.
			this->traceProbation = false;
			this->traceBwe       = false;

			for (const auto event : *body->events())
			{
				switch (event)
				{
				case FBS::Transport::TraceEventType::PROBATION:
					this->traceProbation = true;
					break;
				case FBS::Transport::TraceEventType::BWE:
					this->traceBwe = true;
					break;
				default:;
				}
			}

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::TRANSPORT_CLOSE_PRODUCER:
		{
			HandleCloseProducer(request);

			break;
		}

		case Channel::ChannelRequest::Method::TRANSPORT_CLOSE_CONSUMER:
		{
			HandleCloseConsumer(request);

			break;
		}

		case Channel::ChannelRequest::Method::TRANSPORT_CLOSE_DATA_PRODUCER:
		{
			HandleCloseDataProducer(request);

			break;
		}

		case Channel::ChannelRequest::Method::TRANSPORT_CLOSE_DATA_CONSUMER:
		{
			HandleCloseDataConsumer(request);

			break;
		}

		default:
		{
			QV_THROW_ERROR("unknown method '%s'", request->methodName);
		}
		}
	}

	// Creates a producer, registers it with the RTP listener and the transport's listener, and
	// stores it only when both have agreed. Then it merges the header extension ids, answers the
	// request and may start incoming congestion control.
	void Transport::HandleProduce(Channel::ChannelRequest* request)
	{
		const auto* body             = request->GetBody<FBS::Transport::ProduceRequest>();
		const std::string producerId = body->producer_id()->str();

		CheckNoProducer(producerId, request->methodName);

		auto* producer = new RTC::Producer(this->shared, producerId, this, body);

		// Until it is stored, the producer is deleted on any failure.
		try
		{
			this->rtpListener.AddProducer(producer);
			this->listener->OnTransportNewProducer(this, producer);
		}
		catch (...)
		{
			// Also runs when AddProducer() itself threw, so the RTP listener keeps no pointer to
			// the producer deleted next.
			this->rtpListener.RemoveProducer(producer);

			delete producer;

			throw;
		}

		this->producers[producerId] = producer;

		const auto& producerIds = producer->GetRtpHeaderExtensionIds();

		// This also creates the estimator when the CNAME is new. Producers with the same CNAME
		// share one, and the flag tells it whether this producer has the absolute capture time
		// extension.
		GetCaptureTimeEstimator(producer)->UpdateSource(producerIds.absCaptureTime != 0u);

		// A producer without a kind keeps the id that an earlier one brought.
		auto& ids = this->recvRtpHeaderExtensionIds;

		for (const auto type : { RTC::RtpHeaderExtensionType::MID,
		                         RTC::RtpHeaderExtensionType::RID,
		                         RTC::RtpHeaderExtensionType::RRID,
		                         RTC::RtpHeaderExtensionType::ABS_SEND_TIME,
		                         RTC::RtpHeaderExtensionType::TRANSPORT_WIDE_CC_01,
		                         RTC::RtpHeaderExtensionType::DEPENDENCY_DESCRIPTOR,
		                         RTC::RtpHeaderExtensionType::ABS_CAPTURE_TIME })
		{
			// An id of 0 is skipped, and any other replaces the earlier one. With MID 1 stored, a
			// producer without MID leaves 1, and one with MID 2 changes it to 2.
			if (const uint8_t value = producerIds.Get(type); value != 0u)
			{
				ids.Set(type, value);
			}
		}

		auto& builder = Channel::ChannelRequest::GetBufferBuilder();

		request->Accept(
		  FBS::Response::ResponseBody::Transport_ProduceResponse,
		  FBS::Transport::CreateProduceResponse(
		    builder, static_cast<FBS::RtpParameters::Type>(producer->GetType())));

		MayCreateCongestionControlServer(producer);
	}

	// Creates a consumer, has the listener attach it to its producer, then enters it by id and by
	// SSRC. The answer carries its current state.
	void Transport::HandleConsume(Channel::ChannelRequest* request)
	{
		const auto* body             = request->GetBody<FBS::Transport::ConsumeRequest>();
		const std::string consumerId = body->consumer_id()->str();
		const std::string producerId = body->producer_id()->str();

		CheckNoConsumer(consumerId, request->methodName);

		auto* consumer = new RTC::Consumer(this->shared, consumerId, producerId, this, body);

		try
		{
			this->listener->OnTransportNewConsumer(this, consumer, producerId);
		}
		catch (...)
		{
			// Neither the id map nor the SSRC maps know the consumer yet, so deleting it is all
			// there is to undo here.
			delete consumer;

			throw;
		}

		this->consumers[consumerId] = consumer;

		for (const uint32_t ssrc : consumer->GetMediaSsrcs())
		{
			// Assignment replaces an entry of an earlier consumer with the same SSRC.
			// RemoveConsumerSsrcs() allows for that when the earlier one closes.
			this->ssrcToConsumer[ssrc] = consumer;
		}

		for (const uint32_t ssrc : consumer->GetRtxSsrcs())
		{
			this->rtxSsrcToConsumer[ssrc] = consumer;
		}

		auto& builder              = Channel::ChannelRequest::GetBufferBuilder();
		const auto scoreOffset     = consumer->FillBufferScore(builder);
		const auto preferredLayers = consumer->GetPreferredLayers();
		flatbuffers::Offset<FBS::Consumer::ConsumerLayers> preferredLayersOffset;

		// A negative layer means that no preference is set. Then the offset stays null and the
		// answer omits the field; spatial 2 with temporal 1 is sent as it is.
		if (preferredLayers.spatial >= 0 && preferredLayers.temporal >= 0)
		{
			preferredLayersOffset = FBS::Consumer::CreateConsumerLayers(
			  builder,
			  static_cast<uint8_t>(preferredLayers.spatial),
			  static_cast<uint8_t>(preferredLayers.temporal));
		}

		request->Accept(
		  FBS::Response::ResponseBody::Transport_ConsumeResponse,
		  FBS::Transport::CreateConsumeResponse(
		    builder,
		    consumer->IsPaused(),
		    consumer->IsProducerPaused(),
		    scoreOffset,
		    preferredLayersOffset));

		MayCreateCongestionControlClient(consumer);

		// Connected() told the consumers that existed when it ran, so one added to a connected
		// transport must be told here.
		if (IsConnected())
		{
			consumer->TransportConnected();
		}
	}

	// Removes the producer from the lookups first, then tells the listener, and deletes it last.
	// An unknown id throws before anything has changed.
	void Transport::HandleCloseProducer(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Transport::CloseProducerRequest>();
		auto* producer   = AssertAndGetProducerById(body->producer_id()->str(), request->methodName);

		this->rtpListener.RemoveProducer(producer);
		// Taken out before the CNAME search below, which would otherwise find this producer itself
		// and keep the estimator forever.
		this->producers.unordered_erase(producer->GetId());

		// A reference into the producer, so it must be used before the delete further down.
		const auto& cname = producer->GetRtpParameters().rtcp.cname;
		bool cnameInUse{ false };

		for (const auto& [producerId, other] : this->producers)
		{
			if (other->GetRtpParameters().rtcp.cname == cname)
			{
				cnameInUse = true;

				break;
			}
		}

		// The estimator is shared by CNAME. With an audio and a video producer under one CNAME,
		// closing the first keeps it and closing the second erases it.
		if (!cnameInUse)
		{
			this->captureTimeEstimators.unordered_erase(cname);
		}

		// Each receive stream reports the end of its media SSRC and, if it has one, of its RTX
		// SSRC. This needs the streams, so it happens while the producer is alive.
		for (const auto& [rtpStream, mappedSsrc] : producer->GetRtpStreams())
		{
			RecvStreamClosed(rtpStream->GetSsrc());

			if (rtpStream->HasRtx())
			{
				RecvStreamClosed(rtpStream->GetRtxSsrc());
			}
		}

		this->listener->OnTransportProducerClosed(this, producer);

		delete producer;

		request->Accept();
	}

	// Removes the consumer from the id and SSRC maps before telling the listener, so that during
	// the callback no lookup here returns it.
	void Transport::HandleCloseConsumer(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Transport::CloseConsumerRequest>();
		auto* consumer   = AssertAndGetConsumerById(body->consumer_id()->str(), request->methodName);

		this->consumers.unordered_erase(consumer->GetId());

		RemoveConsumerSsrcs(consumer);

		this->listener->OnTransportConsumerClosed(this, consumer);

		delete consumer;

		request->Accept();

		if (this->tccClient)
		{
			// Computed after the consumer has left the map, so its share no longer counts in the
			// desired bitrate.
			ComputeOutgoingDesiredBitrate(true);
		}
	}

	// Data producers and consumers need either an association or a direct transport. The text goes
	// through "%s", so a percent sign in it would not be read as a format.
	void Transport::CheckDataChannels(const char* error) const
	{
		if (!this->association && !this->direct)
		{
			QV_THROW_ERROR("%s", error);
		}
	}

	// A unique_ptr owns the new data producer until it is stored. Its type is checked against the
	// transport before the listener hears of it.
	void Transport::HandleProduceData(Channel::ChannelRequest* request)
	{
		CheckDataChannels("SCTP not enabled and not a direct Transport");

		const auto* body                 = request->GetBody<FBS::DataProducer::ProduceDataRequest>();
		const std::string dataProducerId = body->data_producer_id()->str();

		CheckNoDataProducer(dataProducerId, request->methodName);

		// Deleted on every error below, which unregisters its id again.
		auto dataProducer = std::make_unique<RTC::DataProducer>(
		  this->shared, dataProducerId, this->maxReceiveMessageSize, this, body);

		switch (dataProducer->GetType())
		{
		case RTC::DataProducer::Type::DIRECT:
		{
			if (!this->direct)
			{
				QV_THROW_TYPE_ERROR(
				  "cannot create a DataProducer of type 'direct', not a direct Transport");
			}

			break;
		}

		case RTC::DataProducer::Type::SCTP:
		{
			if (!this->association)
			{
				QV_THROW_TYPE_ERROR(
				  "cannot create a DataProducer of type 'sctp', SCTP not enabled in this Transport");
			}

			// From here the SCTP listener holds a borrowed pointer, which has to be withdrawn if a
			// later step fails.
			this->sctpListener.AddDataProducer(dataProducer.get());

			break;
		}
		}

		try
		{
			this->listener->OnTransportNewDataProducer(this, dataProducer.get());
		}
		catch (...)
		{
			if (dataProducer->GetType() == RTC::DataProducer::Type::SCTP)
			{
				// Must happen before the exception leaves this method, because unwinding deletes
				// the data producer. A direct one was never registered there.
				this->sctpListener.RemoveDataProducer(dataProducer.get());
			}

			throw;
		}

		// Ownership passes from the unique_ptr to the map; the destructor and the close methods
		// delete it from there.
		auto* added                         = dataProducer.release();
		this->dataProducers[dataProducerId] = added;

		const auto dump = added->FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

		request->Accept(FBS::Response::ResponseBody::DataProducer_DumpResponse, dump);

		if (added->GetType() == RTC::DataProducer::Type::SCTP)
		{
			// The association is asked again after each new SCTP data producer or consumer, as it
			// is in Connected(). The pointer is set, since the type check above refused SCTP
			// without it.
			this->association->MayConnect();
		}
	}

	// Works like HandleProduceData(), but enters the consumer in the stream map only after the
	// listener has agreed, so a failure needs no undoing beyond the unique_ptr.
	void Transport::HandleConsumeData(Channel::ChannelRequest* request)
	{
		CheckDataChannels("SCTP not enabled and not a direct Transport");

		const auto* body                 = request->GetBody<FBS::DataConsumer::ConsumeDataRequest>();
		const std::string dataConsumerId = body->data_consumer_id()->str();
		const std::string dataProducerId = body->data_producer_id()->str();

		CheckNoDataConsumer(dataConsumerId, request->methodName);

		auto dataConsumer = std::make_unique<RTC::DataConsumer>(
		  this->shared, dataConsumerId, dataProducerId, this, body, this->maxSendMessageSize, IsPipe());

		switch (dataConsumer->GetType())
		{
		case RTC::DataConsumer::Type::SCTP:
		{
			if (!this->association)
			{
				QV_THROW_TYPE_ERROR(
				  "cannot create a DataConsumer of type 'sctp', SCTP not enabled in this Transport");
			}

			// Checked before the listener is called, so a clash on the stream id leaves the data
			// producer's side untouched.
			CheckNoSctpDataConsumer(
			  dataConsumer->GetSctpStreamParameters().GetStreamId(), request->methodName);

			break;
		}

		case RTC::DataConsumer::Type::DIRECT:
		{
			if (!this->direct)
			{
				QV_THROW_TYPE_ERROR(
				  "cannot create a DataConsumer of type 'direct', not a direct Transport");
			}

			break;
		}
		}

		this->listener->OnTransportNewDataConsumer(this, dataConsumer.get(), dataProducerId);

		auto* added                         = dataConsumer.release();
		this->dataConsumers[dataConsumerId] = added;

		if (added->GetType() == RTC::DataConsumer::Type::SCTP)
		{
			// Later lookups by stream id go through this entry. The methods that close the
			// consumer must remove it together with the one in `dataConsumers`.
			this->streamIdToDataConsumer[added->GetSctpStreamParameters().GetStreamId()] = added;
		}

		const auto dump = added->FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

		request->Accept(FBS::Response::ResponseBody::DataConsumer_DumpResponse, dump);

		if (added->GetType() == RTC::DataConsumer::Type::SCTP)
		{
			this->association->MayConnect();
		}
	}

	// Withdraws the data producer from the SCTP listener and the id map, resets its stream if
	// needed, then tells the listener and deletes it.
	void Transport::HandleCloseDataProducer(Channel::ChannelRequest* request)
	{
		CheckDataChannels("cannot close DataProducer, SCTP not enabled and not a direct Transport");

		const auto* body = request->GetBody<FBS::Transport::CloseDataProducerRequest>();
		auto* dataProducer =
		  AssertAndGetDataProducerById(body->data_producer_id()->str(), request->methodName);

		if (dataProducer->GetType() == RTC::DataProducer::Type::SCTP)
		{
			this->sctpListener.RemoveDataProducer(dataProducer);
		}

		this->dataProducers.unordered_erase(dataProducer->GetId());

		// The stream is reset only when the association carries data channels, where resetting the
		// stream is how a channel is closed. A direct data producer has no stream to reset.
		if (
		  dataProducer->GetType() == RTC::DataProducer::Type::SCTP && this->association &&
		  this->association->IsDataChannel())
		{
			ResetSctpStream(dataProducer->GetSctpStreamParameters().GetStreamId());
		}

		// Its data consumers, here or on other transports, are closed through the Router.
		this->listener->OnTransportDataProducerClosed(this, dataProducer);

		delete dataProducer;

		request->Accept();
	}

	// Unlike a data producer, an SCTP data consumer has its stream reset without asking whether
	// the association carries data channels.
	void Transport::HandleCloseDataConsumer(Channel::ChannelRequest* request)
	{
		CheckDataChannels("cannot close DataConsumer, SCTP not enabled and not a direct Transport");

		const auto* body = request->GetBody<FBS::Transport::CloseDataConsumerRequest>();
		auto* dataConsumer =
		  AssertAndGetDataConsumerById(body->data_consumer_id()->str(), request->methodName);

		this->dataConsumers.unordered_erase(dataConsumer->GetId());

		if (dataConsumer->GetType() == RTC::DataConsumer::Type::SCTP)
		{
			// The entry goes before the reset, so the stream id no longer leads to this consumer
			// while the reset is under way.
			this->streamIdToDataConsumer.unordered_erase(
			  dataConsumer->GetSctpStreamParameters().GetStreamId());

			ResetSctpStream(dataConsumer->GetSctpStreamParameters().GetStreamId());
		}

		this->listener->OnTransportDataConsumerClosed(this, dataConsumer);

		delete dataConsumer;

		request->Accept();
	}

	// Must run while the consumer is alive, because it supplies its own SSRC lists.
	void Transport::RemoveConsumerSsrcs(const RTC::Consumer* consumer)
	{
		// An entry that a later consumer with the same SSRC took over stays its own.
		for (const uint32_t ssrc : consumer->GetMediaSsrcs())
		{
			EraseIfPointsTo(this->ssrcToConsumer, ssrc, consumer);
			SendStreamClosed(ssrc);
		}

		for (const uint32_t ssrc : consumer->GetRtxSsrcs())
		{
			EraseIfPointsTo(this->rtxSsrcToConsumer, ssrc, consumer);
			SendStreamClosed(ssrc);
		}
	}

	// Creates the estimator when the CNAME has none. The pointer leads into the map, so use it at
	// once and do not store it. The producer callbacks search with find() instead and so create
	// nothing.
	RTC::RemoteCaptureTimeEstimator* Transport::GetCaptureTimeEstimator(const RTC::Producer* producer)
	{
		return &this->captureTimeEstimators[producer->GetRtpParameters().rtcp.cname];
	}

	// No notification is handled at this level. One that arrives here is logged instead of thrown,
	// unlike an unknown request.
	void Transport::HandleNotification(Channel::ChannelNotification* notification)
	{
		QV_ERROR("unknown event '%s'", notification->eventName);
	}

	void Transport::OnProducerReceiveData(RTC::Producer* /*producer*/, size_t len)
	{
		this->recvTransmission.Update(len, this->shared->GetTimeMs());
	}

	// Hands the packet over to ReceiveRtpPacket(), which deletes it, so a packet injected by a
	// producer takes the same path as one from the network.
	void Transport::OnProducerReceiveRtpPacket(RTC::Producer* /*producer*/, RTC::RTP::Packet* packet)
	{
		ReceiveRtpPacket(packet);
	}

	void Transport::OnProducerPaused(RTC::Producer* producer)
	{
		this->listener->OnTransportProducerPaused(this, producer);
	}

	void Transport::OnProducerResumed(RTC::Producer* producer)
	{
		this->listener->OnTransportProducerResumed(this, producer);
	}

	void Transport::OnProducerNewRtpStream(
	  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		this->listener->OnTransportProducerNewRtpStream(this, producer, rtpStream, mappedSsrc);
	}

	void Transport::OnProducerRtpStreamScore(
	  RTC::Producer* producer,
	  RTC::RTP::RtpStreamRecv* rtpStream,
	  uint8_t score,
	  uint8_t previousScore)
	{
		this->listener->OnTransportProducerRtpStreamScore(
		  this, producer, rtpStream, score, previousScore);
	}

	// The estimator takes in the report before the listener is told, so capture times asked for
	// during that callback already reflect it.
	void Transport::OnProducerRtcpSenderReport(
	  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, bool first)
	{
		auto it = this->captureTimeEstimators.find(producer->GetRtpParameters().rtcp.cname);

		if (it != this->captureTimeEstimators.end())
		{
			it.value().ReceiveSenderReport(rtpStream);
		}

		this->listener->OnTransportProducerRtcpSenderReport(this, producer, rtpStream, first);
	}

	void Transport::OnProducerRtpPacketReceived(RTC::Producer* producer, RTC::RTP::Packet* packet)
	{
		this->listener->OnTransportProducerRtpPacketReceived(this, producer, packet);
	}

	void Transport::OnProducerSendRtcpPacket(RTC::Producer* /*producer*/, RTC::RTCP::Packet* packet)
	{
		SendRtcpPacket(packet);
	}

	uint8_t
	Transport::OnProducerNeedWorstRemoteFractionLost(RTC::Producer* producer, uint32_t mappedSsrc)
	{
		return this->listener->OnTransportNeedWorstRemoteFractionLost(this, producer, mappedSsrc);
	}

	// Returns nothing when the producer's CNAME has no estimator; otherwise the estimator decides
	// whether the RTP timestamp can be converted.
	std::optional<uint64_t> Transport::OnProducerNeedCaptureTime(
	  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t rtpTimestamp)
	{
		auto it = this->captureTimeEstimators.find(producer->GetRtpParameters().rtcp.cname);

		if (it == this->captureTimeEstimators.end())
		{
			return std::nullopt;
		}

		return it->second.GetLocalCaptureMs(rtpStream, rtpTimestamp);
	}

	std::optional<int64_t> Transport::OnProducerNeedCaptureClockOffset(RTC::Producer* producer)
	{
		auto it = this->captureTimeEstimators.find(producer->GetRtpParameters().rtcp.cname);

		if (it == this->captureTimeEstimators.end())
		{
			return std::nullopt;
		}

		const auto offsetMs = it->second.GetRemoteClockOffsetMs();

		if (!offsetMs)
		{
			return std::nullopt;
		}

		// Adds the NTP offset to the remote clock's offset. The cast keeps the sum signed, so a
		// negative remote offset works: -300 + 1000 = 700.
		return *offsetMs + static_cast<int64_t>(this->shared->GetNtpOffsetMs());
	}

	// First transmissions and retransmissions share the sending path and differ only in the
	// counter they update, which keeps their bitrates apart in the statistics.
	void Transport::OnConsumerSendRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet)
	{
		SendConsumerRtpPacket(consumer, packet);

		this->sendRtpTransmission.Update(packet);
	}

	void Transport::OnConsumerRetransmitRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet)
	{
		SendConsumerRtpPacket(consumer, packet);

		this->sendRtxTransmission.Update(packet);
	}

	void Transport::OnConsumerKeyFrameRequested(RTC::Consumer* consumer, uint32_t mappedSsrc)
	{
		// Without a connection the key frame could not be delivered, so the producer side is not
		// bothered with the request.
		if (!IsConnected())
		{
			QV_WARN_TAG(rtcp, "ignoring key rame request (transport not connected)");

			return;
		}

		this->listener->OnTransportConsumerKeyFrameRequested(this, consumer, mappedSsrc);
	}

	void Transport::OnConsumerNeedBitrateChange(RTC::Consumer* /*consumer*/)
	{
		// Only consumers whose bitrate a congestion-control client manages ask for this.
		QV_ASSERT(this->tccClient, "no TransportCongestionClient");

		// The available bitrate is shared out first, and the desired bitrate is computed from the
		// consumers' state after that.
		DistributeAvailableOutgoingBitrate();
		ComputeOutgoingDesiredBitrate(false);
	}

	void Transport::OnConsumerNeedZeroBitrate(RTC::Consumer* /*consumer*/)
	{
		QV_ASSERT(this->tccClient, "no TransportCongestionClient");

		DistributeAvailableOutgoingBitrate();
		ComputeOutgoingDesiredBitrate(true);
	}

	// The counterpart of HandleCloseConsumer() for a consumer whose producer has gone: no request
	// is answered and a different listener method is called. The consumer is deleted here, so the
	// caller must not touch it afterwards.
	void Transport::OnConsumerProducerClosed(RTC::Consumer* consumer)
	{
		this->consumers.unordered_erase(consumer->GetId());

		RemoveConsumerSsrcs(consumer);

		this->listener->OnTransportConsumerProducerClosed(this, consumer);

		delete consumer;

		if (this->tccClient)
		{
			ComputeOutgoingDesiredBitrate(true);
		}
	}

	void Transport::OnDataProducerReceiveData(RTC::DataProducer* /*dataProducer*/, size_t len)
	{
		DataReceived(len);
	}

	// The message is moved on to the listener, so this method must not read it after the call.
	void Transport::OnDataProducerMessageReceived(
	  RTC::DataProducer* dataProducer,
	  RTC::SCTP::Message message,
	  const std::vector<uint16_t>& subchannels,
	  std::optional<uint16_t> requiredSubchannel,
	  std::optional<uint16_t> ignoredSubchannel)
	{
		this->listener->OnTransportDataProducerMessageReceived(
		  this, dataProducer, std::move(message), subchannels, requiredSubchannel, ignoredSubchannel);
	}

	void Transport::OnDataProducerPaused(RTC::DataProducer* dataProducer)
	{
		this->listener->OnTransportDataProducerPaused(this, dataProducer);
	}

	void Transport::OnDataProducerResumed(RTC::DataProducer* dataProducer)
	{
		this->listener->OnTransportDataProducerResumed(this, dataProducer);
	}

	// Both the message and the completion callback change hands here; SendMessage() is responsible
	// for them from then on.
	void Transport::OnDataConsumerSendMessage(
	  RTC::DataConsumer* dataConsumer,
	  RTC::SCTP::Message message,
	  std::unique_ptr<RTC::DataConsumer::SendCallback> onDone)
	{
		SendMessage(dataConsumer, std::move(message), std::move(onDone));
	}


	// Called when the data producer has closed. It clears the same maps and resets the same stream
	// as HandleCloseDataConsumer(), but answers no request, and the object is gone when it
	// returns.
	void Transport::OnDataConsumerDataProducerClosed(RTC::DataConsumer* dataConsumer)
	{
		this->dataConsumers.unordered_erase(dataConsumer->GetId());

		if (dataConsumer->GetType() == RTC::DataConsumer::Type::SCTP)
		{
			this->streamIdToDataConsumer.unordered_erase(
			  dataConsumer->GetSctpStreamParameters().GetStreamId());

			ResetSctpStream(dataConsumer->GetSctpStreamParameters().GetStreamId());
		}

		this->listener->OnTransportDataConsumerDataProducerClosed(this, dataConsumer);

		delete dataConsumer;
	}

	// Other timers are ignored, so a subclass may pass its own timers' events through this method.
	void Transport::OnTimer(TimerHandleInterface* timer)
	{
		if (timer != this->rtcpTimer)
		{
			return;
		}

		SendRtcp(this->shared->GetTimeMs());

		// RFC 3550 section 6.2: randomised around the interval, here 1000 to 1500 ms.
		const uint32_t step = Utils::Crypto::GetRandomUInt(0u, RtcpIntervalSteps);
		const auto interval = static_cast<uint64_t>(
		  (static_cast<float>(10u + step) / 10.0f) * static_cast<float>(RtcpIntervalMinMs));

		// Started anew after each round, since every interval is drawn separately. Without this
		// call the periodic reports would stay at the fixed first delay or stop.
		this->rtcpTimer->Start(interval);
	}
} // namespace RTC
