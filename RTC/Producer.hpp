#ifndef QUORVENAL_RTC_PRODUCER_HPP
#define QUORVENAL_RTC_PRODUCER_HPP

#include "FBS/producer_generated.h"
#include "FBS/transport_generated.h"
#include "RTC/MediaKind.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTP/HeaderExtensionIds.hpp"
#include "RTC/RTP/KeyFrameRequestManager.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/RtpParameters.hpp"
#include "core/Channel/ChannelNotification.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/SharedInterface.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	// One media track that an endpoint sends into a transport. It maps what the endpoint sends
	// (payload types, SSRCs) to the consumable payload types and SSRCs that every consumer sees,
	// creates one receive stream per encoding as its first packets arrive, rewrites each accepted
	// packet into the consumable form and asks the sender for key frames.
	class Producer : public RTC::RTP::RtpStreamRecv::Listener,
	                 public RTC::KeyFrameRequestManager::Listener,
	                 public Channel::ChannelSocket::RequestHandler,
	                 public Channel::ChannelSocket::NotificationHandler
	{
	 public:
		// Implemented by the owning transport.
		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			virtual void OnProducerReceiveData(RTC::Producer* producer, size_t len) = 0;
			// A valid "producer.send" packet: the listener takes it and deletes it.
			virtual void
			OnProducerReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) = 0;
			virtual void OnProducerPaused(RTC::Producer* producer)                        = 0;
			virtual void OnProducerResumed(RTC::Producer* producer)                       = 0;
			virtual void OnProducerNewRtpStream(
			  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) = 0;
			virtual void OnProducerRtpStreamScore(
			  RTC::Producer* producer,
			  RTC::RTP::RtpStreamRecv* rtpStream,
			  uint8_t score,
			  uint8_t previousScore) = 0;
			virtual void OnProducerRtcpSenderReport(
			  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, bool first) = 0;
			// An accepted packet, rewritten into the consumable form; it stays the caller's.
			virtual void
			OnProducerRtpPacketReceived(RTC::Producer* producer, RTC::RTP::Packet* packet)            = 0;
			virtual void OnProducerSendRtcpPacket(RTC::Producer* producer, RTC::RTCP::Packet* packet) = 0;
			virtual uint8_t
			OnProducerNeedWorstRemoteFractionLost(RTC::Producer* producer, uint32_t mappedSsrc) = 0;
			// The capture instant (ms, local time base) of a packet of the stream, when known.
			virtual std::optional<uint64_t> OnProducerNeedCaptureTime(
			  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t rtpTimestamp) = 0;
			// The sender's clock offset (ms) to the local time base, when known.
			virtual std::optional<int64_t> OnProducerNeedCaptureClockOffset(RTC::Producer* producer) = 0;
		};

		enum class ReceiveRtpPacketResult : uint8_t
		{
			DISCARDED      = 0,
			MEDIA          = 1,
			RETRANSMISSION = 2
		};

		struct RtpMapping
		{
			struct EncodingMapping
			{
				// Never filled: the request's rid is not kept.
				std::string rid;
				// 0 when none.
				uint32_t ssrc{ 0u };
				uint32_t mappedSsrc{ 0u };
			};

			// Payload type to consumable payload type, in insertion order.
			Utils::UnorderedMap<uint8_t, uint8_t> codecs;
			std::vector<EncodingMapping> encodings;
		};

		struct VideoOrientation
		{
			bool camera{ false };
			bool flip{ false };
			uint16_t rotation{ 0u };
		};

		struct TraceEventTypes
		{
			bool rtp{ false };
			bool keyframe{ false };
			bool nack{ false };
			bool pli{ false };
			bool fir{ false };
			bool sr{ false };
		};

	 public:
		// Longest packet, once rewritten, that can still be forwarded: what the transports take
		// less the growth of a packet before it is sent.
		static constexpr size_t MaxRtpPacketLength{ 2048u };
		static constexpr size_t SendGrowthMargin{ 18u };

	 public:
		// Throws QuorvenalTypeError on invalid parameters; registers `id` as request and
		// notification handler.
		Producer(
		  SharedInterface* shared,
		  const std::string& id,
		  Listener* listener,
		  const FBS::Transport::ProduceRequest* data);
		~Producer() override;

		Producer(const Producer&)            = delete;
		Producer& operator=(const Producer&) = delete;

	 public:
		flatbuffers::Offset<FBS::Producer::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::Producer::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);
		// The packet stays the caller's.
		ReceiveRtpPacketResult ReceiveRtpPacket(RTC::RTP::Packet* packet);
		void ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report);
		void ReceiveRtcpXrDelaySinceLastRr(const RTC::RTCP::DelaySinceLastRr::SsrcInfo* ssrcInfo);
		// False when this producer's reports did not fit: the caller sends the compound packet
		// and asks again with a new one.
		bool GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs);
		// A consumer needs a key frame of the stream with that consumable SSRC.
		void RequestKeyFrame(uint32_t mappedSsrc);

		const std::string& GetId() const
		{
			return this->id;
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
		bool IsPaused() const
		{
			return this->paused;
		}
		// Every receive stream with its consumable SSRC, in creation order.
		const Utils::UnorderedMap<RTC::RTP::RtpStreamRecv*, uint32_t>& GetRtpStreams() const
		{
			return this->mapRtpStreamMappedSsrc;
		}
		// The last score of each encoding's stream (0 until it exists), in encoding order.
		const std::vector<uint8_t>* GetRtpStreamScores() const
		{
			return &this->rtpStreamScores;
		}

	 private:
		RTC::RTP::RtpStreamRecv* GetRtpStream(RTC::RTP::Packet* packet, bool& preMediaRtx);
		RTC::RTP::RtpStreamRecv* CreateRtpStream(
		  RTC::RTP::Packet* packet, const RTC::RtpCodecParameters& mediaCodec, size_t encodingIdx);
		void AssociateRtx(RTC::RTP::RtpStreamRecv* rtpStream, uint8_t payloadType, uint32_t ssrc);
		RTC::RTP::RtpStreamRecv* FindRtpStreamByRid(const std::string& rid) const;
		bool MangleRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv* rtpStream);
		void PostProcessRtpPacket(
		  RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t maxPacketTsBefore);
		void EmitScore() const;
		void EmitTraceEventRtpAndKeyFrameTypes(RTC::RTP::Packet* packet, bool isRtx) const;
		// PLI or FIR sent for the SSRC.
		void EmitTraceEventKeyFrameRequestType(FBS::Producer::TraceEventType type, uint32_t ssrc) const;
		void EmitTraceEventNackType() const;
		void EmitTraceEventSrType(const RTC::RTCP::SenderReport* report) const;
		void EmitTraceEvent(
		  FBS::Producer::TraceEventType type,
		  FBS::Producer::TraceDirection direction,
		  FBS::Producer::TraceInfo infoType,
		  flatbuffers::Offset<void> info) const;
		void HandleProducerSend(const Channel::ChannelNotification* notification);

		/* Pure virtual methods inherited from Channel::ChannelSocket::RequestHandler. */
	 public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Pure virtual methods inherited from Channel::ChannelSocket::NotificationHandler. */
	 public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

		/* Pure virtual methods inherited from RTC::RTP::RtpStreamRecv::Listener. */
	 public:
		void
		OnRtpStreamScore(RTC::RTP::RtpStream* rtpStream, uint8_t score, uint8_t previousScore) override;
		void OnRtpStreamSendRtcpPacket(
		  RTC::RTP::RtpStreamRecv* rtpStream, RTC::RTCP::Packet* packet) override;
		uint8_t OnRtpStreamNeedWorstRemoteFractionLost(RTC::RTP::RtpStreamRecv* rtpStream) override;

		/* Pure virtual methods inherited from RTC::KeyFrameRequestManager::Listener. */
	 public:
		void
		OnKeyFrameNeeded(RTC::KeyFrameRequestManager* keyFrameRequestManager, uint32_t ssrc) override;

	 private:
		std::string id;
		SharedInterface* shared{ nullptr };
		Listener* listener{ nullptr };
		// Owns the streams.
		Utils::UnorderedMap<uint32_t, RTC::RTP::RtpStreamRecv*> mapSsrcRtpStream;
		// Video producers only.
		std::unique_ptr<RTC::KeyFrameRequestManager> keyFrameRequestManager;
		RTC::Media::Kind kind;
		RTC::RtpParameters rtpParameters;
		RTC::RtpParameters::Type type{ RTC::RtpParameters::Type::SIMPLE };
		RtpMapping rtpMapping;
		// One slot per encoding, null until its stream exists.
		std::vector<RTC::RTP::RtpStreamRecv*> rtpStreamByEncodingIdx;
		std::vector<uint8_t> rtpStreamScores;
		Utils::UnorderedMap<uint32_t, RTC::RTP::RtpStreamRecv*> mapRtxSsrcRtpStream;
		Utils::UnorderedMap<RTC::RTP::RtpStreamRecv*, uint32_t> mapRtpStreamMappedSsrc;
		Utils::UnorderedMap<uint32_t, uint32_t> mapMappedSsrcSsrc;
		// The ids this producer's endpoint uses.
		RTC::RTP::HeaderExtensionIds rtpHeaderExtensionIds;
		bool paused{ false };
		bool enablePacketId{ false };
		// Set only while a new stream is announced.
		RTC::RTP::Packet* currentRtpPacket{ nullptr };
		uint64_t lastRtcpSentTime{ 0u };
		uint16_t maxRtcpInterval{ 1000u };
		bool videoOrientationDetected{ false };
		VideoOrientation videoOrientation;
		TraceEventTypes traceEventTypes;
	};
} // namespace RTC

#endif
