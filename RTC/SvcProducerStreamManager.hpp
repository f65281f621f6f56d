#ifndef QUORVENAL_RTC_SVC_PRODUCER_STREAM_MANAGER_HPP
#define QUORVENAL_RTC_SVC_PRODUCER_STREAM_MANAGER_HPP

#include "RTC/ProducerStreamManager.hpp"

namespace RTC
{
	// One producer stream with several spatial and/or temporal layers (SVC, K-SVC, or temporal
	// scalability alone). The manager picks the target layers; the codec's encoding context drops
	// what lies above them and moves its current layers where the bitstream allows. Going down in
	// full SVC needs no key frame; every spatial change in K-SVC does.
	class SvcProducerStreamManager : public ProducerStreamManager
	{
	 public:
		using ProducerStreamManager::ProducerStreamManager;

	 public:
		RTC::ConsumerTypes::VideoLayers GetTargetLayers() const override
		{
			return { this->encodingContext->GetTargetSpatialLayer(),
				       this->encodingContext->GetTargetTemporalLayer() };
		}
		int16_t GetCurrentSpatialLayer() const override
		{
			return this->encodingContext->GetCurrentSpatialLayer();
		}
		int16_t GetCurrentTemporalLayer() const override
		{
			return this->encodingContext->GetCurrentTemporalLayer();
		}
		RTC::RTP::RtpStreamRecv* GetProducerCurrentRtpStream() const override
		{
			return this->encodingContext->GetCurrentSpatialLayer() == -1 ? nullptr
			                                                             : this->producerRtpStream;
		}
		RTC::RTP::RtpStreamRecv* GetProducerTargetRtpStream() const override
		{
			return this->encodingContext->GetTargetSpatialLayer() == -1 ? nullptr
			                                                            : this->producerRtpStream;
		}
		bool IsRtpPacketFromCurrentSpatialLayer(const RTC::RTP::Packet* /*packet*/) const override
		{
			return true;
		}
		void ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void ProducerRtpStreamScore(
		  RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore) override;
		void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* /*rtpStream*/, bool /*first*/) override
		{
		}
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
		void RequestKeyFrameForTargetSpatialLayer() override
		{
			RequestKeyFrame();
		}
		void RequestKeyFrameForCurrentSpatialLayer() override
		{
			RequestKeyFrame();
		}
		void UpdateTargetLayers(int16_t newTargetSpatialLayer, int16_t newTargetTemporalLayer) override;
		bool RecalculateTargetLayers(RTC::ConsumerTypes::VideoLayers& newTargetLayers) override;
		void OnTransportConnected() override;
		void OnTransportDisconnected() override;
		void OnPaused() override;
		void OnResumed() override;
		bool IsActive() const override;

	 private:
		void Reset();

	 private:
		RTC::RTP::RtpStreamRecv* producerRtpStream{ nullptr };
		uint64_t lastBweDowngradeAtMs{ 0u };
	};
} // namespace RTC

#endif
