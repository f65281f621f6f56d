/*
 * Declares the sending end of one RTP stream. Media packets enter through ReceivePacket and RTCP
 * from the remote end through the other Receive methods, while the GetRtcp methods hand back the
 * blocks to send in return. The overall bitrate, packet count and byte count are all read from
 * transmissionCounter, and the retransmission buffer is owned here and lent out read-only. The
 * bitrate getters and the timed reports take the current time from the caller, so related figures
 * can be taken at one instant.
 */
#ifndef QUORVENAL_RTC_RTP_RTP_STREAM_SEND_HPP
#define QUORVENAL_RTC_RTP_RTP_STREAM_SEND_HPP

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/SdesChunk.hpp"
#include "RTC/RTCP/SdesItem.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "RTC/RTP/RetransmissionBuffer.hpp"
#include "RTC/RTP/RtpPacketCounter.hpp"
#include "RTC/RTP/RtpStream.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include <memory>
#include <optional>
#include <string>

namespace RTC
{
	namespace RTP
	{
		// The stream of one SSRC that a Consumer sends.
		class RtpStreamSend : public RTC::RTP::RtpStream
		{
		 public:
			// Extends the base listener, so the one object given to the constructor covers the
			// base callbacks as well as retransmission.
			class Listener : public RTC::RTP::RtpStream::Listener
			{
			 public:
				~Listener() override = default;

			 public:
				virtual void
				OnRtpStreamRetransmitRtpPacket(RtpStreamSend* rtpStream, RTC::RTP::Packet* packet) = 0;
			};

			// Three outcomes rather than a bool, so the caller can tell an accepted packet that
			// was also stored from one that was only accepted.
			enum class ReceivePacketResult : uint8_t
			{
				DISCARDED           = 0,
				ACCEPTED            = 1,
				ACCEPTED_AND_STORED = 2
			};

		 public:
			static constexpr uint32_t MaxRetransmissionDelayForVideoMs{ 2000u };
			static constexpr uint32_t MaxRetransmissionDelayForAudioMs{ 1000u };
			static constexpr uint16_t RetransmissionBufferMaxItems{ 2500u };
			// No Sender Report once nothing was sent for this long.
			static constexpr uint64_t MaxSenderReportSilenceMs{ 2000u };

		 public:
			// Throws QuorvenalTypeError when NACK is negotiated on a clock rate of 0.
			RtpStreamSend(
			  Listener* listener,
			  SharedInterface* shared,
			  const RtpStream::Params& params,
			  const std::string& mid);
			~RtpStreamSend() override;

		 public:
			flatbuffers::Offset<FBS::RtpStream::RtpStreamStats>
			FillBufferStats(flatbuffers::FlatBufferBuilder& builder) override;
			void SetRtx(uint8_t payloadType, uint32_t ssrc) override;
			ReceivePacketResult
			ReceivePacket(RTC::RTP::Packet* packet, const RTC::RTP::SharedPacket& sharedPacket);
			void ReceiveNack(const RTC::RTCP::FeedbackRtpNackPacket* nackPacket);
			void ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType);
			void ReceiveRtcpReceiverReport(const RTC::RTCP::ReceiverReport* report);
			void ReceiveRtcpXrReceiverReferenceTime(const RTC::RTCP::ReceiverReferenceTime* report);
			RTC::RTCP::SenderReport* GetRtcpSenderReport(uint64_t nowMs);
			RTC::RTCP::SdesChunk* GetRtcpSdesChunk();
			RTC::RTCP::DelaySinceLastRr::SsrcInfo* GetRtcpXrDelaySinceLastRrSsrcInfo(uint64_t nowMs);
			void Pause() override;
			void Resume() override;
			uint32_t GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override;
			uint32_t GetBitrate(uint64_t nowMs) override
			{
				return this->transmissionCounter.GetBitrate(nowMs);
			}
			uint32_t GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer) override;
			uint32_t
			GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override;
			uint64_t GetPacketCount() const
			{
				return this->transmissionCounter.GetPacketCount();
			}
			uint64_t GetBytes() const
			{
				return this->transmissionCounter.GetBytes();
			}
			// Lends the buffer without giving up ownership: the caller must not delete it or keep
			// it beyond the stream. The result is null while no buffer is held, so check it before
			// use.
			const RetransmissionBuffer* GetRetransmissionBuffer() const
			{
				return this->retransmissionBuffer.get();
			}

		 private:
			// Takes the two fields of a generic NACK item (RFC 4585), which can name up to 17
			// packets: seq itself and, by bit, the 16 after it. For example, seq 100 with bitmask
			// 0b101 names 100, 101 and 103.
			void FillRetransmissionContainer(uint16_t seq, uint16_t bitmask);
			void UpdateScore(const RTC::RTCP::ReceiverReport* report);

			/* Pure virtual methods inherited from RtpStream. */
		 private:
			// Private here, yet still reached by the base class through its own virtual
			// declaration.
			void UserOnSequenceNumberReset() override;

		 private:
			// Pairs the remote timestamp with the local arrival time in milliseconds. Both must
			// come from the same report, or a delay worked out from them is meaningless.
			struct LastRrt
			{
				uint32_t lastRrTimestamp{ 0u };
				uint64_t lastRrReceivedMs{ 0u };
			};

			// Signed, unlike sentPriorScore, because the cumulative loss in a Receiver Report can
			// fall below zero when duplicates arrive.
			int32_t lostPriorScore{ 0 };
			uint32_t sentPriorScore{ 0u };
			std::string mid;
			// RTX packets are numbered in their own sequence space (RFC 4588), so this counter is
			// separate from the media numbering and wraps from 65535 to 0.
			uint16_t rtxSeq{ 0u };
			RTC::RtpPacketCounter transmissionCounter;
			std::unique_ptr<RetransmissionBuffer> retransmissionBuffer;
			// Empty until a report is stored, which keeps "none received" distinct from a
			// timestamp of 0.
			std::optional<LastRrt> lastRrt;
		};
	} // namespace RTP
} // namespace RTC

#endif
