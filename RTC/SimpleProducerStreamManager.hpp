#ifndef QUORVENAL_RTC_SIMPLE_PRODUCER_STREAM_MANAGER_HPP
#define QUORVENAL_RTC_SIMPLE_PRODUCER_STREAM_MANAGER_HPP

#include "RTC/ProducerStreamManager.hpp"

namespace RTC
{
	// One producer stream without scalability (audio, or video of one spatial and one temporal
	// layer): forwarded as it comes, re-synchronised after connect and resume on a key frame
	// where the codec has them, offered whole to the bitrate distribution.
	class SimpleProducerStreamManager : public ProducerStreamManager
	{
	 public:
		using ProducerStreamManager::ProducerStreamManager;

	 public:
		RTC::ConsumerTypes::VideoLayers GetTargetLayers() const override
		{
			return {};
		}
		int16_t GetCurrentSpatialLayer() const override
		{
			return 0;
		}
		int16_t GetCurrentTemporalLayer() const override
		{
			return 0;
		}
		RTC::RTP::RtpStreamRecv* GetProducerCurrentRtpStream() const override
		{
			return this->producerRtpStream;
		}
		RTC::RTP::RtpStreamRecv* GetProducerTargetRtpStream() const override
		{
			return this->producerRtpStream;
		}
		bool IsRtpPacketFromCurrentSpatialLayer(const RTC::RTP::Packet* /*packet*/) const override
		{
			return true;
		}
		void ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void ProducerRtpStreamScore(
		  RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/) override
		{
		}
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
		void UpdateTargetLayers(
		  int16_t /*newTargetSpatialLayer*/, int16_t /*newTargetTemporalLayer*/) override
		{
		}
		bool RecalculateTargetLayers(RTC::ConsumerTypes::VideoLayers& /*newTargetLayers*/) override
		{
			return false;
		}
		void OnTransportConnected() override;
		void OnTransportDisconnected() override
		{
		}
		void OnPaused() override
		{
		}
		void OnResumed() override
		{
			OnTransportConnected();
		}
		bool IsActive() const override
		{
			return this->listener->IsActive() && IsProducerRtpStreamUsable();
		}

	 private:
		bool IsProducerRtpStreamUsable() const
		{
			return IsStreamUsable(this->producerRtpStream);
		}

	 private:
		RTC::RTP::RtpStreamRecv* producerRtpStream{ nullptr };
		// An IncreaseLayer() step was granted in the current distribution round.
		bool managingBitrate{ false };
	};
} // namespace RTC

#endif
