/*
 * Gives the stream manager interface an implementation in which layer queries return fixed values
 * and producer stream events are ignored. What remains active is packet processing, key frame
 * requests and the sync flags. Connecting and resuming share one path that raises the flags, while
 * disconnecting and pausing lower them, so a later start must go through OnTransportConnected() or
 * OnResumed() to synchronise again.
 */
#ifndef QUORVENAL_RTC_PIPE_PRODUCER_STREAM_MANAGER_HPP
#define QUORVENAL_RTC_PIPE_PRODUCER_STREAM_MANAGER_HPP

#include "RTC/ProducerStreamManager.hpp"
#include "core/Utils/UnorderedDense.hpp"

namespace RTC
{
	// Router to router: every producer stream forwarded unchanged in layers, each synchronised
	// on its own; no layer choice, no part in the bitrate distribution.
	class PipeProducerStreamManager : public ProducerStreamManager
	{
	 public:
		// The arguments go on to the base class; the sync map is then filled from the encodings
		// the base holds.
		PipeProducerStreamManager(
		  const std::vector<RTC::RtpEncodingParameters>& encodings,
		  RTC::ConsumerTypes::VideoLayers preferredLayers,
		  std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext,
		  RTC::Media::Kind kind,
		  bool keyFrameSupported,
		  Listener* listener,
		  SharedInterface* shared);

	 public:
		RTC::ConsumerTypes::VideoLayers GetTargetLayers() const override
		{
			return {};
		}
		int16_t GetCurrentSpatialLayer() const override
		{
			// -1 stands for no current layer, as many layers may be passing at once.
			return -1;
		}
		int16_t GetCurrentTemporalLayer() const override
		{
			return -1;
		}
		RTC::RTP::RtpStreamRecv* GetProducerCurrentRtpStream() const override
		{
			// Null because no single stream is the current one; callers must be ready for it.
			return nullptr;
		}
		RTC::RTP::RtpStreamRecv* GetProducerTargetRtpStream() const override
		{
			return nullptr;
		}
		bool IsRtpPacketFromCurrentSpatialLayer(const RTC::RTP::Packet* /*packet*/) const override
		{
			// With no layer selected, each packet counts as belonging to the current one.
			return true;
		}
		void ProducerRtpStream(RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint32_t /*mappedSsrc*/) override
		{
		}
		void
		ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint32_t /*mappedSsrc*/) override
		{
		}
		void ProducerRtpStreamScore(
		  RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/) override
		{
		}
		void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* /*rtpStream*/, bool /*first*/) override
		{
		}
		uint32_t IncreaseLayer(
		  uint32_t /*bitrate*/,
		  bool /*considerLoss*/,
		  float /*lossPercentage*/,
		  uint64_t /*nowMs*/) override
		{
			// Takes none of the bitrate offered, whatever the amount.
			return 0u;
		}
		void ApplyLayers(uint64_t /*activeMs*/) override
		{
		}
		uint32_t GetDesiredBitrate(uint64_t /*nowMs*/) override
		{
			return 0u;
		}
		RtpPacketProcessResult ProcessRtpPacket(
		  RTC::RTP::Packet* packet,
		  bool lastSentPacketHasMarker,
		  uint32_t clockRate,
		  uint32_t maxSentTimestamp) override;
		void RequestKeyFrame() override;
		void RequestKeyFrameForTargetSpatialLayer() override
		{
			// Target and current layer are not told apart here, so both variants ask for all
			// encodings.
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
			// False with the output argument left untouched: there is no new target to apply.
			return false;
		}
		void OnTransportConnected() override;
		void OnTransportDisconnected() override
		{
			SetSyncRequired(false);
		}
		void OnPaused() override
		{
			// Packets that still arrive are no longer held back for a key frame; OnResumed()
			// raises the flags again.
			SetSyncRequired(false);
		}
		void OnResumed() override
		{
			// A gap in forwarding needs the same restart as a new connection: new sync and, if
			// active, new key frames.
			OnTransportConnected();
		}
		bool IsActive() const override
		{
			return this->listener->IsActive();
		}

	 private:
		void SetSyncRequired(bool syncRequired);

	 private:
		// Consumable SSRC to its stream's own sync flag.
		Utils::UnorderedMap<uint32_t, bool> mapMappedSsrcSyncRequired;
	};
} // namespace RTC

#endif
