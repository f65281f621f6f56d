/*
 * Drives the capture time estimator with built Sender Reports and a manually advanced clock, then
 * asks for the local time at which an RTP timestamp was captured. Each report passes through a
 * receive stream first, and the estimator takes it from that stream. A result needs both a chosen
 * source and enough reports for a clock offset.
 */
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTP/RemoteCaptureTimeEstimator.hpp"
#include "RTC/RTP/ReportMath.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/RTP/NullStreamListener.hpp"
#include "test/RTC/RTP/RtpStreamTestHelpers.hpp"
#include <gtest/gtest.h>

namespace
{
	class RemoteCaptureTimeEstimatorTest : public ::testing::Test, public NullStreamListener
	{
	 protected:
		// A Sender Report whose NTP time is `remoteMs` and RTP timestamp `rtpTs`, taken now.
		void SenderReport(uint64_t remoteMs, uint32_t rtpTs)
		{
			RTC::RTCP::SenderReport report;
			const auto ntp = RTC::RTP::ReportMath::MsToNtp(remoteMs);

			report.SetSsrc(1u);
			report.SetNtpSec(ntp.seconds);
			report.SetNtpFrac(ntp.fractions);
			report.SetRtpTs(rtpTs);
			this->stream.ReceiveRtcpSenderReport(&report);
			// Must follow the stream's own call: the estimator is handed only the stream, so the
			// stream has to know this report already.
			this->estimator.ReceiveSenderReport(&this->stream);
		}

		// Declared before the stream, whose constructor takes its address, so that it is built
		// first and destroyed last.
		ManualShared shared{ 50000u };
		RTC::RTP::RtpStreamRecv stream{
			this, &shared, MakeStreamParams("video/VP8", 1u, 90000u, false), 0u, false
		};
		RTC::RemoteCaptureTimeEstimator estimator;
	};
} // namespace

TEST_F(RemoteCaptureTimeEstimatorTest, SourceSelection)
{
	EXPECT_FALSE(this->estimator.GetSource().has_value());

	this->estimator.UpdateSource(true);
	EXPECT_EQ(this->estimator.GetSource(), RTC::RemoteCaptureTimeEstimator::Source::ABS_CAPTURE_TIME);

	this->estimator.UpdateSource(false);
	EXPECT_EQ(this->estimator.GetSource(), RTC::RemoteCaptureTimeEstimator::Source::SENDER_REPORT);

	// Never back.
	this->estimator.UpdateSource(true);
	EXPECT_EQ(this->estimator.GetSource(), RTC::RemoteCaptureTimeEstimator::Source::SENDER_REPORT);

	RTC::RemoteCaptureTimeEstimator other;

	// A fresh estimator can go straight to Sender Reports without passing through the other
	// source.
	other.UpdateSource(false);
	EXPECT_EQ(other.GetSource(), RTC::RemoteCaptureTimeEstimator::Source::SENDER_REPORT);
}

TEST_F(RemoteCaptureTimeEstimatorTest, LocalCaptureInstantFromSenderReports)
{
	this->estimator.UpdateSource(false);

	// Remote NTP clock 1000000 ms ahead of ours.
	for (int i = 0; i < 2; ++i)
	{
		SenderReport(this->shared.GetTimeMs() + 1000000u, 90000u * static_cast<uint32_t>(i));
		this->shared.AdvanceTimeMs(1000u);
	}

	// The source is set, but two reports are too few for an offset; the third one below completes
	// it.
	EXPECT_FALSE(this->estimator.GetLocalCaptureMs(&this->stream, 0u).has_value());

	SenderReport(this->shared.GetTimeMs() + 1000000u, 180000u);

	// The offset is local minus remote time: 52000 - 1052000 = -1000000.
	ASSERT_EQ(this->estimator.GetRemoteClockOffsetMs(), -1000000);

	// The last report (timestamp 180000) was taken at 52000 local; 9000 units later is 100 ms on.
	EXPECT_EQ(this->estimator.GetLocalCaptureMs(&this->stream, 189000u), 52100u);
	EXPECT_EQ(this->estimator.GetLocalCaptureMs(&this->stream, 180000u), 52000u);
}

TEST_F(RemoteCaptureTimeEstimatorTest, NoSourceOrNoSampleGivesNothing)
{
	// Three reports are as many as the previous test needed, so the empty result below is due to
	// the source that was not chosen.
	for (int i = 0; i < 3; ++i)
	{
		SenderReport(this->shared.GetTimeMs() + 5000u, 0u);
		this->shared.AdvanceTimeMs(1000u);
	}

	EXPECT_FALSE(this->estimator.GetLocalCaptureMs(&this->stream, 0u).has_value());

	// With the abs-capture-time source and no such sample in the stream.
	this->estimator.UpdateSource(true);
	EXPECT_FALSE(this->estimator.GetLocalCaptureMs(&this->stream, 0u).has_value());
}
