#ifndef QUORVENAL_RTC_CONSUMER_HPP
#define QUORVENAL_RTC_CONSUMER_HPP

#include "FBS/consumer_generated.h"
#include "FBS/transport_generated.h"
#include "RTC/ConsumerTypes.hpp"
#include "RTC/MediaKind.hpp"
#include "RTC/ProducerStreamManager.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "RTC/RTP/HeaderExtensionIds.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/RTP/RtpStreamSend.hpp"
#include "RTC/RTP/SeqManager.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/RtpEncodingParameters.hpp"
#include "RTC/RtpParameters.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/SharedInterface.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include "core/Utils/UnwrappedSequenceNumber.hpp"
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace RTC
{
	// One subscription of a transport to a producer. Every kind (simple, simulcast, SVC, pipe)
	// is this class; what differs lies in the stream manager chosen at construction. Owns its
	// send streams, one per outgoing SSRC, and the stream manager.
	class Consumer : public Channel::ChannelSocket::RequestHandler,
	                 public RTC::RTP::RtpStreamSend::Listener,
	                 public RTC::ProducerStreamManager::Listener
	{
	 public:
		// Implemented by the owning transport.
		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			// Send this rewritten packet now; it stays the consumer's.
			virtual void OnConsumerSendRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) = 0;
			virtual void
			OnConsumerRetransmitRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) = 0;
			// Ask the producer for a key frame of the stream with that consumable SSRC.
			virtual void OnConsumerKeyFrameRequested(RTC::Consumer* consumer, uint32_t mappedSsrc) = 0;
			virtual void OnConsumerNeedBitrateChange(RTC::Consumer* consumer)                      = 0;
			virtual void OnConsumerNeedZeroBitrate(RTC::Consumer* consumer)                        = 0;
			// The producer closed: the listener deletes the consumer within this call.
			virtual void OnConsumerProducerClosed(RTC::Consumer* consumer) = 0;
		};

		struct TraceEventTypes
		{
			bool rtp{ false };
			bool keyframe{ false };
			bool nack{ false };
			bool pli{ false };
			bool fir{ false };
		};

	 public:
		// Held-back packets per send stream, at most this many.
		static constexpr size_t MaxPendingPackets{ 30u };
		static constexpr uint16_t MaxRtcpIntervalMs{ 1000u };

	 public:
		// Throws QuorvenalTypeError on invalid parameters; registers `id` as request handler.
		Consumer(
		  SharedInterface* shared,
		  const std::string& id,
		  const std::string& producerId,
		  Listener* listener,
		  const FBS::Transport::ConsumeRequest* data);
		~Consumer() override;

		Consumer(const Consumer&)            = delete;
		Consumer& operator=(const Consumer&) = delete;

	 public:
		flatbuffers::Offset<FBS::Consumer::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::Consumer::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);
		flatbuffers::Offset<FBS::Consumer::ConsumerScore>
		FillBufferScore(flatbuffers::FlatBufferBuilder& builder) const;

		/* Called by the Router about the producer. */
	 public:
		// The producer's per-encoding scores; kept, not owned.
		void SetProducerRtpStreamScores(const std::vector<uint8_t>* scores)
		{
			this->producerRtpStreamScores = scores;
		}
		void ProducerPaused();
		void ProducerResumed();
		// Emits the producer-close event, then hands itself to the listener, which deletes it.
		void ProducerClosed();
		void ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc);
		void ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc);
		void ProducerRtpStreamScore(
		  RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore);
		void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* rtpStream, bool first);
		// The highest fraction lost (0..255) that the remote reported on a send stream; 0 when
		// not active.
		uint8_t GetWorstRemoteFractionLost() const;
		// A producer packet in its consumable form. It may be rewritten while being sent and is
		// restored before returning. `sharedPacket` is the one copy that every consumer of this
		// packet shares, empty until one of them stores it.
		void SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket);

		/* Called by the transport. */
	 public:
		void TransportConnected();
		void TransportDisconnected();
		// PLI or FIR for one of the consumer's SSRCs.
		void ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc);
		void ReceiveNack(const RTC::RTCP::FeedbackRtpNackPacket* nackPacket);
		// One report block about one of the consumer's SSRCs.
		void ReceiveRtcpReceiverReport(const RTC::RTCP::ReceiverReport* report);
		void ReceiveRtcpXrReceiverReferenceTime(const RTC::RTCP::ReceiverReferenceTime* report);
		// False when the compound packet had no room: the caller sends it and asks again with a
		// new one.
		bool GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs);
		// The largest round-trip time (ms) of the send streams, 0 when none is known.
		float GetRtt() const;
		// The bitrate interface, for a transport whose bitrate distribution picks the layers.
		void SetExternallyManagedBitrate();
		// 0 keeps the consumer out of the distribution.
		uint8_t GetBitratePriority() const;
		// The bitrate (bps) that the next layer step takes, never more than `bitrate`.
		uint32_t IncreaseLayer(uint32_t bitrate, bool considerLoss);
		void ApplyLayers();
		uint32_t GetDesiredBitrate() const;

		const std::string& GetId() const
		{
			return this->id;
		}
		const std::string& GetProducerId() const
		{
			return this->producerId;
		}
		RTC::Media::Kind GetKind() const
		{
			return this->kind;
		}
		const RTC::RtpParameters& GetRtpParameters() const
		{
			return this->rtpParameters;
		}
		RTC::RtpParameters::Type GetType() const
		{
			return this->type;
		}
		const RTC::RTP::HeaderExtensionIds& GetRtpHeaderExtensionIds() const
		{
			return this->rtpHeaderExtensionIds;
		}
		const std::vector<uint32_t>& GetMediaSsrcs() const
		{
			return this->mediaSsrcs;
		}
		const std::vector<uint32_t>& GetRtxSsrcs() const
		{
			return this->rtxSsrcs;
		}
		const std::vector<RTC::RTP::RtpStreamSend*>& GetRtpStreams() const
		{
			return this->rtpStreams;
		}
		bool IsPaused() const
		{
			return this->paused;
		}
		bool IsProducerPaused() const
		{
			return this->producerPaused;
		}
		RTC::ConsumerTypes::VideoLayers GetPreferredLayers() const
		{
			return this->producerStreamManager->GetPreferredLayers();
		}
		uint8_t GetPriority() const
		{
			return this->priority;
		}

	 private:
		// Held-back packets of one send stream, keyed by unwrapped sequence number so that the
		// map has a strict order across the 16-bit wrap.
		struct PendingPackets
		{
			void Clear()
			{
				this->packets.clear();
				this->unwrapper.Reset();
				this->clears++;
			}

			std::map<int64_t, RTC::RTP::SharedPacket> packets;
			Utils::UnwrappedSequenceNumber<uint16_t> unwrapper;
			// Counts Clear() calls, so that a replay notices a nested one.
			uint64_t clears{ 0u };
		};

	 private:
		void CreateRtpStreams();
		void DeleteRtpStreams();
		void BufferRtpPacket(
		  PendingPackets& pendingPackets,
		  RTC::RTP::Packet* packet,
		  RTC::RTP::SharedPacket& sharedPacket);
		void SendBufferedRtpPackets(PendingPackets& pendingPackets, uint16_t syncInputSeq);
		void ClearPendingPackets();
		// Consumer paused or its producer paused while active.
		void PausedWork();
		void EmitScore() const;
		void EmitLayersChange() const;
		void EmitTraceEventRtpAndKeyFrameTypes(const RTC::RTP::Packet* packet, bool isRtx) const;
		void EmitTraceEventKeyFrameRequestType(
		  RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc) const;
		void EmitTraceEventNackType() const;
		void EmitTraceEvent(
		  FBS::Consumer::TraceEventType type,
		  FBS::Producer::TraceDirection direction,
		  FBS::Consumer::TraceInfo infoType,
		  flatbuffers::Offset<void> info) const;

		/* Pure virtual methods inherited from Channel::ChannelSocket::RequestHandler. */
	 public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Pure virtual methods inherited from RTC::RTP::RtpStreamSend::Listener. */
	 public:
		void
		OnRtpStreamScore(RTC::RTP::RtpStream* rtpStream, uint8_t score, uint8_t previousScore) override;
		void OnRtpStreamRetransmitRtpPacket(
		  RTC::RTP::RtpStreamSend* rtpStream, RTC::RTP::Packet* packet) override;

		/* Pure virtual methods inherited from RTC::ProducerStreamManager::Listener. */
	 public:
		bool IsActive() const override
		{
			return this->transportConnected && !this->paused && !this->producerPaused &&
			       !this->producerClosed;
		}
		void OnProducerStreamManagerKeyFrameRequested(uint32_t mappedSsrc) override;
		void OnProducerStreamManagerNeedBitrateChange() override;
		void OnProducerStreamManagerLayersChanged() override;
		void OnProducerStreamManagerTargetSpatialLayerChanged() override;
		void OnProducerStreamManagerScoreChanged() override;

	 private:
		std::string id;
		std::string producerId;
		SharedInterface* shared{ nullptr };
		Listener* listener{ nullptr };
		RTC::Media::Kind kind;
		RTC::RtpParameters rtpParameters;
		RTC::RtpParameters::Type type{ RTC::RtpParameters::Type::SIMPLE };
		std::vector<RTC::RtpEncodingParameters> consumableRtpEncodings;
		RTC::RTP::HeaderExtensionIds rtpHeaderExtensionIds;
		// Not owned.
		const std::vector<uint8_t>* producerRtpStreamScores{ nullptr };
		// Indexed by payload type.
		std::bitset<128> supportedCodecPayloadTypes;
		uint64_t lastRtcpSentTime{ 0u };
		uint16_t maxRtcpInterval{ MaxRtcpIntervalMs };
		bool externallyManagedBitrate{ false };
		uint8_t priority{ 1u };
		TraceEventTypes traceEventTypes;
		// Owned, in encoding order.
		std::vector<RTC::RTP::RtpStreamSend*> rtpStreams;
		// Consumable SSRC to the SSRC of the consumer encoding at the same index.
		Utils::UnorderedMap<uint32_t, uint32_t> mapMappedSsrcSsrc;
		Utils::UnorderedMap<uint32_t, RTC::RTP::RtpStreamSend*> mapSsrcRtpStream;
		Utils::UnorderedMap<RTC::RTP::RtpStreamSend*, RTC::SeqManager<uint16_t>> mapRtpStreamSeqManager;
		Utils::UnorderedMap<RTC::RTP::RtpStreamSend*, PendingPackets> mapRtpStreamPendingPackets;
		std::vector<uint32_t> mediaSsrcs;
		std::vector<uint32_t> rtxSsrcs;
		bool transportConnected{ false };
		bool paused{ false };
		bool producerPaused{ false };
		bool producerClosed{ false };
		bool lastSentPacketHasMarker{ false };
		std::unique_ptr<RTC::ProducerStreamManager> producerStreamManager;
	};
} // namespace RTC

#endif
