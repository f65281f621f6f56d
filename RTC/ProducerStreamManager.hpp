#ifndef QUORVENAL_RTC_PRODUCER_STREAM_MANAGER_HPP
#define QUORVENAL_RTC_PRODUCER_STREAM_MANAGER_HPP

#include "RTC/ConsumerTypes.hpp"
#include "RTC/MediaKind.hpp"
#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/RtpEncodingParameters.hpp"
#include "core/SharedInterface.hpp"
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace RTC
{
	// The policy of one consumer over its producer's streams: which stream and layers it
	// forwards, how each producer packet is judged, when key frames are needed. Owned by the
	// consumer, which it talks back to only through its Listener.
	class ProducerStreamManager
	{
	 public:
		// Implemented by the consumer.
		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			virtual bool IsActive() const                                              = 0;
			virtual void OnProducerStreamManagerKeyFrameRequested(uint32_t mappedSsrc) = 0;
			virtual void OnProducerStreamManagerNeedBitrateChange()                    = 0;
			virtual void OnProducerStreamManagerLayersChanged()                        = 0;
			virtual void OnProducerStreamManagerTargetSpatialLayerChanged()            = 0;
			virtual void OnProducerStreamManagerScoreChanged()                         = 0;
		};

		// The verdict on one producer packet.
		struct RtpPacketProcessResult
		{
			enum class Type : uint8_t
			{
				FORWARD = 0,
				DROP    = 1,
				// Dropped without marking its sequence number as dropped.
				SILENT_DROP = 2,
				// Held back until a sync packet releases it.
				BUFFER = 3
			};

			Type type{ Type::FORWARD };
			// Subtracted from the packet's RTP timestamp.
			uint32_t tsOffset{ 0u };
			bool isSyncPacket{ false };
			// The input sequence number the consumer's numbering is re-based to.
			uint16_t syncSeqValue{ 0u };
			bool shouldSyncEncodingContext{ false };
			bool spatialLayerSwitched{ false };
			bool temporalLayerChanged{ false };
			// The marker bit to send.
			bool marker{ false };
			bool sendBufferedPackets{ false };
		};

	 public:
		// Takes ownership of the encoding context (may be null).
		ProducerStreamManager(
		  const std::vector<RTC::RtpEncodingParameters>& encodings,
		  RTC::ConsumerTypes::VideoLayers preferredLayers,
		  std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext,
		  RTC::Media::Kind kind,
		  bool keyFrameSupported,
		  Listener* listener,
		  SharedInterface* shared);
		virtual ~ProducerStreamManager();

		ProducerStreamManager(const ProducerStreamManager&)            = delete;
		ProducerStreamManager& operator=(const ProducerStreamManager&) = delete;

	 public:
		virtual RTC::ConsumerTypes::VideoLayers GetTargetLayers() const = 0;
		virtual int16_t GetCurrentSpatialLayer() const                  = 0;
		virtual int16_t GetCurrentTemporalLayer() const                 = 0;
		// The producer stream being forwarded.
		virtual RTC::RTP::RtpStreamRecv* GetProducerCurrentRtpStream() const = 0;
		// The producer stream being switched to.
		virtual RTC::RTP::RtpStreamRecv* GetProducerTargetRtpStream() const                   = 0;
		virtual bool IsRtpPacketFromCurrentSpatialLayer(const RTC::RTP::Packet* packet) const = 0;
		// A producer stream that existed when the consumer was created.
		virtual void ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) = 0;
		// A producer stream that appeared later.
		virtual void ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) = 0;
		virtual void ProducerRtpStreamScore(
		  RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore)           = 0;
		virtual void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* rtpStream, bool first) = 0;
		// One step of a bitrate distribution round: the bitrate (bps) the next layer costs, at
		// most `bitrate`; 0 when there is no further step.
		virtual uint32_t
		IncreaseLayer(uint32_t bitrate, bool considerLoss, float lossPercentage, uint64_t nowMs) = 0;
		// Commits the round's provisional layers; `activeMs`: how long the consumer's send
		// stream has been active.
		virtual void ApplyLayers(uint64_t activeMs)        = 0;
		virtual uint32_t GetDesiredBitrate(uint64_t nowMs) = 0;
		virtual RtpPacketProcessResult ProcessRtpPacket(
		  RTC::RTP::Packet* packet,
		  bool lastSentPacketHasMarker,
		  uint32_t clockRate,
		  uint32_t maxSentTimestamp)                         = 0;
		virtual void RequestKeyFrame()                       = 0;
		virtual void RequestKeyFrameForTargetSpatialLayer()  = 0;
		virtual void RequestKeyFrameForCurrentSpatialLayer() = 0;
		virtual void
		UpdateTargetLayers(int16_t newTargetSpatialLayer, int16_t newTargetTemporalLayer) = 0;
		// The layers the manager would choose without bitrate limits; false when there is
		// nothing to choose.
		virtual bool RecalculateTargetLayers(RTC::ConsumerTypes::VideoLayers& newTargetLayers) = 0;
		virtual void OnTransportConnected()                                                    = 0;
		virtual void OnTransportDisconnected()                                                 = 0;
		virtual void OnPaused()                                                                = 0;
		virtual void OnResumed()                                                               = 0;
		virtual bool IsActive() const                                                          = 0;

	 public:
		// Recomputes the target layers; with externally managed bitrate asks for a new
		// distribution (always when `force`, else only for a new spatial layer), otherwise
		// applies them at once.
		void MayChangeLayers(bool force = false);
		void SetExternallyManagedBitrate()
		{
			this->externallyManagedBitrate = true;
		}
		RTC::ConsumerTypes::VideoLayers GetPreferredLayers() const
		{
			return this->preferredLayers;
		}
		void SetPreferredLayers(RTC::ConsumerTypes::VideoLayers layers)
		{
			this->preferredLayers = layers;
		}

	 public:
		// After a downgrade by the bitrate distribution no higher layer is taken for this long.
		static constexpr uint64_t BweDowngradeConservativeMs{ 10000u };
		// The send stream must have been active this long for a downgrade to be recorded.
		static constexpr uint64_t BweDowngradeMinActiveMs{ 8000u };

	 protected:
		// A stream without the inactivity check never counts as dead for a score of 0.
		static bool IsStreamUsable(const RTC::RTP::RtpStreamRecv* rtpStream)
		{
			return rtpStream && (rtpStream->GetScore() > 0u || !rtpStream->UsesRtpInactivityCheck());
		}
		// The bitrate a layer step may take: more on a clean path, less on a lossy one.
		static uint64_t VirtualBitrate(uint32_t bitrate, bool considerLoss, float lossPercentage);
		// One qualifying spatial layer of a recalculation, lowest first: the highest one up to the
		// preferred layer is taken, a higher one only when none at or below it qualifies. True
		// when the search ends.
		bool TakeSpatialLayerCandidate(
		  RTC::ConsumerTypes::VideoLayers& newTargetLayers, int16_t spatialLayer) const
		{
			if (spatialLayer > this->preferredLayers.spatial && newTargetLayers.spatial != -1)
			{
				return true;
			}

			newTargetLayers.spatial = spatialLayer;

			return spatialLayer >= this->preferredLayers.spatial;
		}
		// With a spatial layer chosen, the preferred temporal layer within what the codec has.
		void ChooseTargetTemporalLayer(RTC::ConsumerTypes::VideoLayers& newTargetLayers) const
		{
			if (newTargetLayers.spatial != -1)
			{
				newTargetLayers.temporal = std::min<int16_t>(
				  this->preferredLayers.temporal,
				  static_cast<int16_t>(this->encodingContext->GetTemporalLayers() - 1));
			}
		}
		// Whether the packet carries no payload (header, CSRCs, extensions and padding only).
		static bool HasEmptyPayload(const RTC::RTP::Packet* packet)
		{
			return packet->GetPayloadLength() == 0u;
		}
		// The packet re-bases the consumer's numbering: the packet after the one before it
		// continues from the highest output.
		static void MarkSyncPacket(RtpPacketProcessResult& result, const RTC::RTP::Packet* packet)
		{
			result.isSyncPacket = true;
			result.syncSeqValue = static_cast<uint16_t>(packet->GetSequenceNumber() - 1u);
		}

	 protected:
		Listener* listener{ nullptr };
		SharedInterface* shared{ nullptr };
		bool keyFrameSupported{ false };
		RTC::Media::Kind kind;
		// Index = spatial layer for simulcast.
		std::vector<RTC::RtpEncodingParameters> encodings;
		std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext;
		bool externallyManagedBitrate{ false };
		RTC::ConsumerTypes::VideoLayers preferredLayers;
		// The layers chosen so far in the current bitrate distribution round.
		RTC::ConsumerTypes::VideoLayers provisionalTargetLayers;
		// The next forwarded packet re-bases the consumer's numbering (and, where the codec has
		// key frames, must be one).
		bool syncRequired{ false };
	};
} // namespace RTC

#endif
