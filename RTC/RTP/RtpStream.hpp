/*
 * Defines the state shared by the per-SSRC streams and the interface their subclasses complete
 * with pausing, bitrates and a sequence reset hook. Counters and report values are protected for
 * subclasses to update, while the score is private and changes only through UpdateScore or
 * ResetScore, which keep history and active time in step with it. The listener and the shared
 * interface are borrowed and must stay valid while the stream is in use; the RTX stream is owned.
 */
#ifndef QUORVENAL_RTC_RTP_RTP_STREAM_HPP
#define QUORVENAL_RTC_RTP_RTP_STREAM_HPP

#include "FBS/rtpStream_generated.h"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtxStream.hpp"
#include "RTC/RTP/SequenceState.hpp"
#include "RTC/RtpCodecMimeType.hpp"
#include "core/SharedInterface.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	namespace RTP
	{
		// Base of the per-SSRC media streams: parameters, RFC 3550 sequence state, counters, the
		// health score (0..10) and the optional RTX stream.
		class RtpStream
		{
		 public:
			class Listener
			{
			 public:
				virtual ~Listener() = default;

			 public:
				// Called synchronously and only on a change, with the new score already stored, so
				// GetScore returns the same value inside the callback.
				virtual void
				OnRtpStreamScore(RtpStream* rtpStream, uint8_t score, uint8_t previousScore) = 0;
			};

		 public:
			// Copied into the stream on construction; later only SetRtx, among the methods of this
			// base, alters that copy.
			struct Params
			{
				flatbuffers::Offset<FBS::RtpStream::RtpStreamParams>
				FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

				size_t encodingIdx{ 0u };
				uint32_t ssrc{ 0u };
				uint8_t payloadType{ 0u };
				RTC::RtpCodecMimeType mimeType;
				uint32_t clockRate{ 0u };
				std::string rid;
				std::string cname;
				// 0 means no RTX; rtxPayloadType is then left out of the dump.
				uint32_t rtxSsrc{ 0u };
				uint8_t rtxPayloadType{ 0u };
				bool useNack{ false };
				bool usePli{ false };
				bool useFir{ false };
				bool useInBandFec{ false };
				bool useDtx{ false };
				uint8_t spatialLayers{ 1u };
				uint8_t temporalLayers{ 1u };
			};

			// Time (ms) and RTP timestamp of a Sender Report.
			struct SenderReportTime
			{
				uint64_t ms{ 0u };
				uint32_t rtpTimestamp{ 0u };
			};

		 public:
			// With a full history the weights run from 1 to 24 and add up to 300, so the latest
			// score counts for 8%: a 0 after a run of 10s gives 9.2, rounded to 9.
			static constexpr size_t ScoreHistogramLength{ 24u };

		 public:
			RtpStream(
			  Listener* listener, SharedInterface* shared, const Params& params, uint8_t initialScore);
			virtual ~RtpStream();

			// A copy would share the owned rtxStream pointer and delete it twice.
			RtpStream(const RtpStream&)            = delete;
			RtpStream& operator=(const RtpStream&) = delete;

		 public:
			flatbuffers::Offset<FBS::RtpStream::RtpStreamDump>
			FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
			// The result is a union wrapper, so an override can put another stats type around the
			// base stats.
			virtual flatbuffers::Offset<FBS::RtpStream::RtpStreamStats>
			FillBufferStats(flatbuffers::FlatBufferBuilder& builder);
			virtual void SetRtx(uint8_t payloadType, uint32_t ssrc);
			// Returns false if the sequence check refuses the packet, which then leaves the
			// newest-packet fields untouched.
			virtual bool ReceiveStreamPacket(RTC::RTP::Packet* packet);
			virtual void Pause()                                                                     = 0;
			virtual void Resume()                                                                    = 0;
			virtual uint32_t GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) = 0;
			virtual uint32_t GetBitrate(uint64_t nowMs)                                              = 0;
			virtual uint32_t GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer)            = 0;
			virtual uint32_t
			GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) = 0;

			const Params& GetParams() const
			{
				return this->params;
			}
			uint32_t GetEncodingIdx() const
			{
				return static_cast<uint32_t>(this->params.encodingIdx);
			}
			uint32_t GetSsrc() const
			{
				return this->params.ssrc;
			}
			uint8_t GetPayloadType() const
			{
				return this->params.payloadType;
			}
			const RTC::RtpCodecMimeType& GetMimeType() const
			{
				return this->params.mimeType;
			}
			uint32_t GetClockRate() const
			{
				return this->params.clockRate;
			}
			const std::string& GetRid() const
			{
				return this->params.rid;
			}
			const std::string& GetCname() const
			{
				return this->params.cname;
			}
			// Tells whether SetRtx has created the RTX stream. An RTX SSRC in the constructor
			// parameters does not create one, so GetRtxSsrc can be non-zero while this is false.
			bool HasRtx() const
			{
				return this->rtxStream != nullptr;
			}
			uint32_t GetRtxSsrc() const
			{
				return this->params.rtxSsrc;
			}
			uint8_t GetRtxPayloadType() const
			{
				return this->params.rtxPayloadType;
			}
			// Null without RTX. The pointer is invalid after the next SetRtx, which replaces the
			// object.
			const RtxStream* GetRtxStream() const
			{
				return this->rtxStream;
			}
			uint8_t GetSpatialLayers() const
			{
				return this->params.spatialLayers;
			}
			uint8_t GetTemporalLayers() const
			{
				return this->params.temporalLayers;
			}
			bool HasDtx() const
			{
				return this->params.useDtx;
			}
			bool UsesNack() const
			{
				return this->params.useNack;
			}
			bool UsesPli() const
			{
				return this->params.usePli;
			}
			bool UsesFir() const
			{
				return this->params.useFir;
			}
			uint8_t GetScore() const
			{
				return this->score;
			}
			// Not strictly the highest timestamp seen: it moves back when the source does or when
			// the sequence is re-synced. It is 0 before the first packet.
			uint32_t GetMaxPacketTs() const
			{
				return this->maxPacketTs;
			}
			uint64_t GetMaxPacketMs() const
			{
				return this->maxPacketMs;
			}
			std::optional<uint64_t> GetMaxPacketCaptureMs() const
			{
				return this->maxPacketCaptureMs;
			}
			// Milliseconds since construction or since the score last left 0; a drop to 0 does not
			// stop the count.
			uint64_t GetActiveMs() const;
			uint32_t GetExpectedPackets() const
			{
				return this->sequence.GetExpectedPackets();
			}
			uint32_t GetExtendedMaxSeq() const
			{
				return this->sequence.GetExtendedMaxSeq();
			}
			uint16_t GetMaxSeq() const
			{
				return this->sequence.maxSeq;
			}
			uint8_t GetFractionLost() const
			{
				return this->fractionLost;
			}
			int32_t GetPacketsLost() const
			{
				return this->packetsLost;
			}
			float GetRtt() const
			{
				return this->rtt;
			}
			float GetJitter() const
			{
				return this->jitter;
			}
			uint64_t GetPacketsDiscarded() const
			{
				return this->packetsDiscarded;
			}
			uint64_t GetPacketsRetransmitted() const
			{
				return this->packetsRetransmitted;
			}
			uint64_t GetPacketsRepaired() const
			{
				return this->packetsRepaired;
			}
			uint64_t GetNackCount() const
			{
				return this->nackCount;
			}
			uint64_t GetNackPacketCount() const
			{
				return this->nackPacketCount;
			}
			uint64_t GetPliCount() const
			{
				return this->pliCount;
			}
			uint64_t GetFirCount() const
			{
				return this->firCount;
			}
			const std::optional<SenderReportTime>& GetLastSenderReport() const
			{
				return this->lastSenderReport;
			}
			// Sets the score and forgets the score history (a consumer does so when it switches
			// to another source stream).
			void ResetScore(uint8_t score, bool notify);

		 protected:
			// Must see a packet before its values are relied on, as it starts the sequence state
			// on the first one. Returns false for a packet to be ignored.
			bool UpdateSeq(RTC::RTP::Packet* packet);
			// Adds one sample; the resulting score is the weighted average, not the value passed
			// in.
			void UpdateScore(uint8_t score);
			void PacketRetransmitted(RTC::RTP::Packet* packet);
			void PacketRepaired(RTC::RTP::Packet* packet);
			void TakeMaxPacket(const RTC::RTP::Packet* packet);
			flatbuffers::Offset<FBS::RtpStream::BaseStats>
			FillBufferBaseStats(flatbuffers::FlatBufferBuilder& builder);

		 private:
			// Called by UpdateSeq on a re-sync. State that a subclass ties to the old numbering
			// has to be dropped here.
			virtual void UserOnSequenceNumberReset() = 0;

		 protected:
			Listener* listener;
			SharedInterface* shared;
			Params params;
			// maxSeq, cycles, baseSeq and badSeq of RFC 3550.
			SequenceState sequence;
			// Written together by TakeMaxPacket; maxPacketMs is the local time at which that
			// packet was handled, not an RTP value.
			uint32_t maxPacketTs{ 0u };
			uint64_t maxPacketMs{ 0u };
			std::optional<uint64_t> maxPacketCaptureMs;
			// Signed because the RFC 3550 loss count goes below zero when duplicates outnumber
			// losses.
			int32_t packetsLost{ 0 };
			uint8_t fractionLost{ 0u };
			float jitter{ 0.0f };
			// Counts the packets that UpdateSeq refuses for a bad sequence number.
			uint64_t packetsDiscarded{ 0u };
			uint64_t packetsRetransmitted{ 0u };
			uint64_t packetsRepaired{ 0u };
			uint64_t nackCount{ 0u };
			uint64_t nackPacketCount{ 0u };
			uint64_t pliCount{ 0u };
			uint64_t firCount{ 0u };
			uint64_t repairedPriorScore{ 0u };
			uint64_t retransmittedPriorScore{ 0u };
			std::optional<SenderReportTime> lastSenderReport;
			float rtt{ 0.0f };
			// Owned; created by SetRtx and deleted there on replacement or in the destructor.
			RtxStream* rtxStream{ nullptr };

		 private:
			uint8_t score{ 0u };
			// Oldest first, at most ScoreHistogramLength entries; the position determines the
			// weight.
			std::vector<uint8_t> scores;
			uint64_t activeSinceMs{ 0u };
		};
	} // namespace RTP
} // namespace RTC

#endif
