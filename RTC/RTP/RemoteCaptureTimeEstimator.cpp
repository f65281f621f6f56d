// Converts RTP timestamps to local capture times in two steps: the stream gives the capture time
// on the remote clock, then the offset estimator moves it to the local clock. Sender Reports feed
// that offset whichever source is chosen, so they are needed even with abs-capture-time.
#define QV_CLASS "RTC::RemoteCaptureTimeEstimator"

#include "RTC/RTP/RemoteCaptureTimeEstimator.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	void RemoteCaptureTimeEstimator::UpdateSource(bool useAbsCaptureTime)
	{
		// Once one producer lacks the extension the Sender Reports are the source for good.
		if (this->source == Source::SENDER_REPORT)
		{
			if (useAbsCaptureTime)
			{
				QV_WARN_TAG(rtp, "cannot move capture instant source back to abs-capture-time");
			}

			return;
		}

		// Reached while the source is unset or still abs-capture-time; a `false` here is final.
		this->source = useAbsCaptureTime ? Source::ABS_CAPTURE_TIME : Source::SENDER_REPORT;

		QV_DEBUG_2TAGS(
		  rtp,
		  rtcp,
		  "capture instant source set to %s",
		  useAbsCaptureTime ? "abs-capture-time" : "Sender Report");
	}

	void RemoteCaptureTimeEstimator::ReceiveSenderReport(const RTC::RTP::RtpStreamRecv* rtpStream)
	{
		const auto& lastSenderReport = rtpStream->GetLastSenderReport();
		const auto& lastSr           = rtpStream->GetLastSr();

		// A sample needs both the sender's time in the report and the local time of its arrival.
		if (!lastSenderReport.has_value() || !lastSr.has_value())
		{
			return;
		}

		this->remoteClockOffsetEstimator.ReceiveSenderReport(
		  lastSenderReport->ms, lastSr->lastSrReceived, static_cast<uint32_t>(rtpStream->GetRtt()));
	}

	// Yields nothing until a source is set, the stream can map the timestamp, and the estimator
	// has an offset.
	std::optional<uint64_t> RemoteCaptureTimeEstimator::GetLocalCaptureMs(
	  const RTC::RTP::RtpStreamRecv* rtpStream, uint32_t rtpTimestamp) const
	{
		if (!this->source.has_value())
		{
			return std::nullopt;
		}

		const auto remoteCaptureMs = *this->source == Source::ABS_CAPTURE_TIME
		                               ? rtpStream->GetRemoteCaptureMsFromAbsCaptureTime(rtpTimestamp)
		                               : rtpStream->GetRemoteCaptureMsFromSenderReport(rtpTimestamp);

		if (!remoteCaptureMs.has_value())
		{
			return std::nullopt;
		}

		return this->remoteClockOffsetEstimator.RemoteMsToLocalMs(*remoteCaptureMs);
	}
} // namespace RTC
