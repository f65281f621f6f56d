#ifndef QUORVENAL_RTC_RTP_REMOTE_CAPTURE_TIME_ESTIMATOR_HPP
#define QUORVENAL_RTC_RTP_REMOTE_CAPTURE_TIME_ESTIMATOR_HPP

#include "RTC/RTP/RemoteClockOffsetEstimator.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include <cstdint>
#include <optional>

namespace RTC
{
	// Local capture instants of the producers that share one RTCP CNAME: from the abs-capture-time
	// header extension while every producer has it, else from the Sender Reports.
	class RemoteCaptureTimeEstimator
	{
	 public:
		enum class Source : uint8_t
		{
			ABS_CAPTURE_TIME = 1,
			SENDER_REPORT    = 2
		};

	 public:
		void UpdateSource(bool useAbsCaptureTime);
		std::optional<Source> GetSource() const
		{
			return this->source;
		}
		void ReceiveSenderReport(const RTC::RTP::RtpStreamRecv* rtpStream);
		std::optional<uint64_t>
		GetLocalCaptureMs(const RTC::RTP::RtpStreamRecv* rtpStream, uint32_t rtpTimestamp) const;
		std::optional<int64_t> GetRemoteClockOffsetMs() const
		{
			return this->remoteClockOffsetEstimator.GetOffsetMs();
		}

	 private:
		RTC::RemoteClockOffsetEstimator remoteClockOffsetEstimator;
		std::optional<Source> source;
	};
} // namespace RTC

#endif
