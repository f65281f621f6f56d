/*
 * Holds the receive-side record of one RTX stream: its fixed parameters, its sequence state and
 * the counters built on them. ReceivePacket and ReceiveRtcpSenderReport feed that record, and
 * GetRtcpReceiverReport reads it and refreshes the loss figures. The getters change nothing, so
 * the loss they show dates from the last report, or is zero after a re-sync. The class takes no
 * lock, so calls from several threads must be serialised by the caller.
 */
#ifndef QUORVENAL_RTC_RTP_RTX_STREAM_HPP
#define QUORVENAL_RTC_RTP_RTX_STREAM_HPP

#include "FBS/rtxStream_generated.h"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/ReportMath.hpp"
#include "RTC/RTP/SequenceState.hpp"
#include "RTC/RtpCodecMimeType.hpp"
#include "core/SharedInterface.hpp"
#include <cstdint>
#include <optional>
#include <string>

namespace RTC
{
	namespace RTP
	{
		// Sequence state, loss statistics and Sender Report timing of the RTX SSRC (RFC 4588) of
		// an RTP stream.
		class RtxStream
		{
		 public:
			struct Params
			{
				flatbuffers::Offset<FBS::RtxStream::RtxStreamParams>
				FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

				uint32_t ssrc{ 0u };
				uint8_t payloadType{ 0u };
				RTC::RtpCodecMimeType mimeType;
				uint32_t clockRate{ 0u };
				std::string rid;
				std::string cname;
			};

		 public:
			RtxStream(SharedInterface* shared, const Params& params);
			virtual ~RtxStream();

		 public:
			flatbuffers::Offset<FBS::RtxStream::RtxStreamDump>
			FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
			// Returns false for a packet whose sequence number was refused; such a packet should
			// not be processed further as part of the stream.
			bool ReceivePacket(const RTC::RTP::Packet* packet);
			void ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report);
			// Not a plain getter: it updates the loss fields, and the returned object belongs to
			// the caller.
			RTC::RTCP::ReceiverReport* GetRtcpReceiverReport();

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
			uint64_t GetPacketsDiscarded() const
			{
				return this->packetsDiscarded;
			}
			uint64_t GetPacketsCount() const
			{
				return this->packetsCount;
			}
			int32_t GetPacketsLost() const
			{
				return this->packetsLost;
			}
			uint8_t GetFractionLost() const
			{
				return this->fractionLost;
			}
			uint32_t GetExtendedMaxSeq() const
			{
				return this->sequence.GetExtendedMaxSeq();
			}

		 private:
			bool UpdateSeq(const RTC::RTP::Packet* packet);

		 private:
			// Not owned: the destructor leaves it alone, and it is used as the clock for packets
			// and reports, so it must outlive this object.
			SharedInterface* shared;
			Params params;
			// maxSeq, cycles, baseSeq and badSeq.
			SequenceState sequence;
			uint32_t maxPacketTs{ 0u };
			uint64_t maxPacketMs{ 0u };
			// Loss under the current numbering only. The total sent in reports is
			// reportedPacketsLost, which a re-sync does not reset.
			int32_t packetsLost{ 0 };
			uint8_t fractionLost{ 0u };
			uint64_t packetsDiscarded{ 0u };
			// Accepted packets over the whole life of the stream. It is never reset; the count
			// under the current numbering is this minus receivedBeforeSync, for example 1000 - 940
			// = 60.
			uint64_t packetsCount{ 0u };
			// packetsCount at the last sequence re-sync.
			uint64_t receivedBeforeSync{ 0u };
			bool started{ false };
			// Baselines handed to ComputeIntervalLoss with the current totals. They are zeroed on
			// re-sync because those totals start again as well.
			uint32_t expectedPrior{ 0u };
			uint32_t receivedPrior{ 0u };
			// Empty until the first Sender Report arrives.
			std::optional<ReportMath::LastSr> lastSr;
			int32_t reportedPacketsLost{ 0 };
		};
	} // namespace RTP
} // namespace RTC

#endif
