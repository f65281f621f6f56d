/*
 * Declares the receiving side of an RTP stream: an RtpStream that also listens to its own NACK
 * generator and inactivity timer, and reaches its owner through an extended Listener. Packets
 * enter through the two receive methods, and the public bitrate and total getters read the
 * per-layer TransmissionCounter. The private received count uses a second counter without RTX
 * repairs. Reports and scores measure separate intervals, so each has its own pair of prior
 * counts.
 */
#ifndef QUORVENAL_RTC_RTP_RTP_STREAM_RECV_HPP
#define QUORVENAL_RTC_RTP_RTP_STREAM_RECV_HPP

#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "RTC/RTP/NackGenerator.hpp"
#include "RTC/RTP/ReportMath.hpp"
#include "RTC/RTP/RtpPacketCounter.hpp"
#include "RTC/RTP/RtpStream.hpp"
#include "core/handles/TimerHandleInterface.hpp"
#include <memory>
#include <optional>
#include <vector>

namespace RTC
{
	namespace RTP
	{
		// The stream of one SSRC that a Producer receives.
		class RtpStreamRecv : public RTC::RTP::RtpStream,
		                      public RTC::NackGenerator::Listener,
		                      public TimerHandleInterface::Listener
		{
		 public:
			// The constructor takes this type, which makes the downcasts of the base class's
			// listener pointer valid.
			class Listener : public RTC::RTP::RtpStream::Listener
			{
			 public:
				~Listener() override = default;

			 public:
				// Called with a packet already serialized; it is valid only during the call.
				virtual void
				OnRtpStreamSendRtcpPacket(RtpStreamRecv* rtpStream, RTC::RTCP::Packet* packet)   = 0;
				// Asked while a receiver report is being built, if in-band FEC is in use. The
				// result is in units of 1/256, and 0 leaves the local loss in effect.
				virtual uint8_t OnRtpStreamNeedWorstRemoteFractionLost(RtpStreamRecv* rtpStream) = 0;
			};

		 public:
			// Packet counters per spatial and temporal layer.
			class TransmissionCounter
			{
			 public:
				TransmissionCounter(
				  SharedInterface* shared,
				  uint8_t spatialLayers,
				  uint8_t temporalLayers,
				  uint64_t windowSizeMs);

			 public:
				void Update(RTC::RTP::Packet* packet);
				uint32_t GetBitrate(uint64_t nowMs);
				// Cumulative up to the given layer, unlike GetLayerBitrate.
				uint32_t GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer);
				uint32_t GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer);
				uint32_t GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer);
				uint64_t GetPacketCount() const;
				uint64_t GetBytes() const;

			 private:
				void CheckLayers(uint8_t spatialLayer, uint8_t temporalLayer) const;

			 private:
				// Indexed by spatial, then temporal layer. Sized in the constructor with at least
				// one counter and not resized afterwards.
				std::vector<std::vector<RTC::RtpPacketCounter>> spatialLayerCounters;
			};

			// Capture instant (ms) of a packet and its RTP timestamp.
			struct CaptureMapping
			{
				uint64_t captureMs{ 0u };
				uint32_t rtpTimestamp{ 0u };
			};

			using LastSr = ReportMath::LastSr;

		 public:
			static constexpr uint64_t InactivityCheckIntervalMs{ 1500u };
			// Shorter than the 6000 ms bitrate window used with DTX.
			static constexpr uint64_t InactivityCheckIntervalWithDtxMs{ 5000u };
			// Interpolation further than this from the last known instant yields no value, in
			// either direction.
			static constexpr int64_t MaxAbsCaptureTimeDistanceMs{ 5000 };
			static constexpr int64_t MaxSenderReportDistanceMs{ 10000 };

		 public:
			RtpStreamRecv(
			  Listener* listener,
			  SharedInterface* shared,
			  const RtpStream::Params& params,
			  uint32_t sendNackDelayMs,
			  bool useRtpInactivityCheck);
			// Deletes the inactivity timer, which is held as a raw pointer.
			~RtpStreamRecv() override;

		 public:
			flatbuffers::Offset<FBS::RtpStream::RtpStreamStats>
			FillBufferStats(flatbuffers::FlatBufferBuilder& builder) override;
			// False means the packet was discarded.
			bool ReceivePacket(RTC::RTP::Packet* packet);
			// On success the packet has been turned into the original media packet. It may have
			// been changed on some failures too, so a rejected one should not be reused as RTX.
			bool ReceiveRtxPacket(RTC::RTP::Packet* packet);
			RTC::RTCP::ReceiverReport* GetRtcpReceiverReport();
			RTC::RTCP::ReceiverReport* GetRtxRtcpReceiverReport();
			// Also closes a score interval, in addition to storing the clock mapping.
			void ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report);
			void ReceiveRtxRtcpSenderReport(const RTC::RTCP::SenderReport* report);
			void ReceiveRtcpXrDelaySinceLastRr(const RTC::RTCP::DelaySinceLastRr::SsrcInfo* ssrcInfo);
			void RequestKeyFrame();
			void Pause() override;
			void Resume() override;
			uint32_t GetBitrate(uint64_t nowMs) override
			{
				return this->transmissionCounter.GetBitrate(nowMs);
			}
			uint32_t GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override
			{
				return this->transmissionCounter.GetBitrate(nowMs, spatialLayer, temporalLayer);
			}
			uint32_t GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer) override
			{
				return this->transmissionCounter.GetSpatialLayerBitrate(nowMs, spatialLayer);
			}
			uint32_t GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override
			{
				return this->transmissionCounter.GetLayerBitrate(nowMs, spatialLayer, temporalLayer);
			}
			uint64_t GetPacketCount() const
			{
				return this->transmissionCounter.GetPacketCount();
			}
			uint64_t GetBytes() const
			{
				return this->transmissionCounter.GetBytes();
			}
			// True from an inactivity timeout until the next packet with payload.
			bool IsInactive() const
			{
				return this->inactive;
			}
			uint32_t GetSendNackDelayMs() const
			{
				return this->sendNackDelayMs;
			}
			bool UsesRtpInactivityCheck() const
			{
				return this->useRtpInactivityCheck;
			}
			const std::optional<LastSr>& GetLastSr() const
			{
				return this->lastSr;
			}
			// Empty without a mapping, with a clock rate of 0, or when the timestamp is too far
			// from the last one.
			std::optional<uint64_t> GetRemoteCaptureMsFromAbsCaptureTime(uint32_t rtpTimestamp) const;
			std::optional<uint64_t> GetRemoteCaptureMsFromSenderReport(uint32_t rtpTimestamp) const;
			const std::optional<CaptureMapping>& GetCaptureMapping() const
			{
				return this->captureMapping;
			}
			// The stream only stores this mapping; its own interpolation does not use it.
			void SetCaptureMapping(const CaptureMapping& mapping)
			{
				this->captureMapping = mapping;
			}

		 private:
			void CalculateJitter(uint32_t rtpTimestamp);
			void ReadAbsCaptureTime(const RTC::RTP::Packet* packet);
			void ProcessPayloadDescriptor(RTC::RTP::Packet* packet);
			void UpdateScore();
			// Media packets received since the sequence state (re)started.
			uint32_t GetReceivedPackets() const;
			void PacketHasPayload();
			std::optional<uint64_t> InterpolateRemoteCaptureMs(
			  int64_t baseMs, uint32_t baseTs, uint32_t rtpTimestamp, int64_t maxDistanceMs) const;
			void SendRtcpPacket(RTC::RTCP::Packet* packet);

			/* Pure virtual methods inherited from RtpStream. */
		 private:
			// Must leave loss and score intervals starting from zero, or differences against the
			// old numbering would wrap.
			void UserOnSequenceNumberReset() override;

			/* Pure virtual methods inherited from RTC::NackGenerator::Listener. */
		 public:
			void OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers) override;
			void OnNackGeneratorKeyFrameRequired() override;

			/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
		 public:
			void OnTimer(TimerHandleInterface* timer) override;

		 private:
			// Kept signed, so that distances can be added or subtracted before the result is
			// checked for being negative.
			struct AbsCaptureTime
			{
				uint32_t rtpTimestamp{ 0u };
				int64_t captureMs{ 0 };
			};

			uint32_t sendNackDelayMs{ 0u };
			bool useRtpInactivityCheck{ false };
			// Expected and received counts at the last receiver report; the Score variants hold
			// those of the last score update.
			uint32_t expectedPrior{ 0u };
			uint32_t expectedPriorScore{ 0u };
			uint32_t receivedPrior{ 0u };
			uint32_t receivedPriorScore{ 0u };
			// Empty until a sender report with a nonzero NTP time arrives.
			std::optional<LastSr> lastSr;
			std::optional<AbsCaptureTime> lastAbsCaptureTime;
			// Arrival time minus RTP timestamp of the previous packet, in clock units; 0 means
			// none.
			int32_t transit{ 0 };
			// Raised before use, so the first FIR carries 1.
			uint8_t firSeqNumber{ 0u };
			// The cumulative loss told to the sender, which can differ from packetsLost.
			int32_t reportedPacketsLost{ 0 };
			// Null without NACK.
			std::unique_ptr<RTC::NackGenerator> nackGenerator;
			// Owned; null when the inactivity check is off.
			TimerHandleInterface* inactivityCheckPeriodicTimer{ nullptr };
			bool inactive{ false };
			// Stays set after the first logged timeout, so later ones are logged as warnings.
			bool inactivityLogged{ false };
			// Its bitrate window is longer than the inactivity interval, with DTX (6000 against
			// 5000 ms) and without (2500 against 1500 ms).
			TransmissionCounter transmissionCounter;
			RTC::RtpPacketCounter mediaTransmissionCounter;
			// mediaTransmissionCounter's packets at the last sequence re-sync.
			uint64_t receivedBeforeSync{ 0u };
			std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure>
			  templateDependencyStructure;
			std::optional<CaptureMapping> captureMapping;
		};
	} // namespace RTP
} // namespace RTC

#endif
