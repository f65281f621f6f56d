#ifndef QUORVENAL_RTC_SIMULCAST_PRODUCER_STREAM_MANAGER_HPP
#define QUORVENAL_RTC_SIMULCAST_PRODUCER_STREAM_MANAGER_HPP

#include "RTC/ProducerStreamManager.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include <vector>

namespace RTC
{
	// N simulcast streams, one per consumable encoding (its index is the stream's spatial
	// layer). One stream is forwarded at a time; switches happen on a key frame of the target
	// stream; every stream's timestamps are put on the timeline of one reference stream through
	// their capture mappings. Temporal layers are thinned by the codec's encoding context.
	class SimulcastProducerStreamManager : public ProducerStreamManager
	{
	 public:
		// A stream must have been active this long to be chosen over another one.
		static constexpr uint64_t StreamMinActiveMs{ 2000u };
		// Timestamp step across a switch when the new timeline would not move forward.
		static constexpr uint32_t SwitchTsStepMs{ 33u };
		// The largest extra timestamp offset taken without asking for a new key frame.
		static constexpr uint32_t MaxExtraOffsetMs{ 75u };
		// Packets after the switch packet during which older packets of the new stream drop.
		static constexpr uint16_t DropPacketsBeforeSwitchCount{ 100u };

	 public:
		using ProducerStreamManager::ProducerStreamManager;

	 public:
		RTC::ConsumerTypes::VideoLayers GetTargetLayers() const override
		{
			return this->targetLayers;
		}
		int16_t GetCurrentSpatialLayer() const override
		{
			return this->currentSpatialLayer;
		}
		int16_t GetCurrentTemporalLayer() const override
		{
			return this->encodingContext->GetCurrentTemporalLayer();
		}
		RTC::RTP::RtpStreamRecv* GetProducerCurrentRtpStream() const override
		{
			return StreamOf(this->currentSpatialLayer);
		}
		RTC::RTP::RtpStreamRecv* GetProducerTargetRtpStream() const override
		{
			return StreamOf(this->targetLayers.spatial);
		}
		bool IsRtpPacketFromCurrentSpatialLayer(const RTC::RTP::Packet* packet) const override;
		void ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void ProducerRtpStreamScore(
		  RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore) override;
		void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* rtpStream, bool first) override;
		uint32_t IncreaseLayer(
		  uint32_t bitrate, bool considerLoss, float lossPercentage, uint64_t nowMs) override;
		void ApplyLayers(uint64_t activeMs) override;
		uint32_t GetDesiredBitrate(uint64_t nowMs) override;
		RtpPacketProcessResult ProcessRtpPacket(
		  RTC::RTP::Packet* packet,
		  bool lastSentPacketHasMarker,
		  uint32_t clockRate,
		  uint32_t maxSentTimestamp) override;
		void RequestKeyFrame() override;
		void RequestKeyFrameForTargetSpatialLayer() override;
		void RequestKeyFrameForCurrentSpatialLayer() override;
		void UpdateTargetLayers(int16_t newTargetSpatialLayer, int16_t newTargetTemporalLayer) override;
		bool RecalculateTargetLayers(RTC::ConsumerTypes::VideoLayers& newTargetLayers) override;
		void OnTransportConnected() override;
		void OnTransportDisconnected() override;
		void OnPaused() override;
		void OnResumed() override;
		bool IsActive() const override;

	 private:
		static Utils::UnorderedMap<uint32_t, int16_t>
		MapSsrcsToSpatialLayers(const std::vector<RTC::RtpEncodingParameters>& encodings);
		RTC::RTP::RtpStreamRecv* StreamOf(int16_t spatialLayer) const
		{
			return spatialLayer >= 0 && static_cast<size_t>(spatialLayer) < this->producerRtpStreams.size()
			         ? this->producerRtpStreams[spatialLayer]
			         : nullptr;
		}
		// The spatial layer of a consumable SSRC, -1 for an unknown one.
		int16_t SpatialLayerOf(uint32_t mappedSsrc) const;
		void SetProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc);
		// Whether the layer's timestamps can be put on the reference timeline.
		bool CanSwitchToSpatialLayer(int16_t spatialLayer) const;
		void RequestKeyFrameForSpatialLayer(int16_t spatialLayer);
		void Reset();
		// The offset that puts the stream of `spatialLayer` on the reference timeline; false
		// when its capture instant is not known yet.
		bool TsOffsetFromReference(int16_t spatialLayer, uint32_t clockRate, uint32_t& tsOffset);

	 private:
		// Indexed by spatial layer; null until the consumer hands the stream over.
		std::vector<RTC::RTP::RtpStreamRecv*> producerRtpStreams{
			std::vector<RTC::RTP::RtpStreamRecv*>(this->encodings.size(), nullptr)
		};
		// Whether the layer's stream had a capture mapping at the last Sender Report.
		std::vector<bool> captureMappingKnown{ std::vector<bool>(this->encodings.size(), false) };
		Utils::UnorderedMap<uint32_t, int16_t> mapMappedSsrcSpatialLayer{ MapSsrcsToSpatialLayers(
		  this->encodings) };
		RTC::ConsumerTypes::VideoLayers targetLayers;
		int16_t currentSpatialLayer{ -1 };
		// The layer whose packet completes a pending sync (-1: any).
		int16_t spatialLayerToSync{ -1 };
		// The layer whose RTP timeline the consumer's timestamps follow.
		int16_t tsReferenceSpatialLayer{ -1 };
		uint32_t tsOffset{ 0u };
		bool keyFrameForTsOffsetRequested{ false };
		// Sequence number of the key frame that completed the last switch.
		uint16_t switchSeq{ 0u };
		bool dropPacketsBeforeSwitch{ false };
		uint64_t lastBweDowngradeAtMs{ 0u };
	};
} // namespace RTC

#endif
