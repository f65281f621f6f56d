#include "webrtc/goog_cc/BitrateEstimator.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialParser.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialUnits.hpp"
#include <algorithm>
#include <cmath>

namespace webrtc
{
	namespace
	{
		constexpr int MinRateWindowMs{ 150 };
		constexpr int MaxRateWindowMs{ 1000 };
	} // namespace

	BitrateEstimator::BitrateEstimator(const WebRtcKeyValueConfig* trials)
	{
		FieldTrialConstrained<int> initialWindow(
		  "initial_window_ms", this->initialWindowMs, MinRateWindowMs, MaxRateWindowMs);
		FieldTrialConstrained<int> window(
		  "window_ms", this->noninitialWindowMs, MinRateWindowMs, MaxRateWindowMs);
		FieldTrialParameter<double> scale("scale", this->uncertaintyScale);
		FieldTrialParameter<double> scaleAlr("scale_alr", this->uncertaintyScaleInAlr);
		FieldTrialParameter<DataRate> symmetryCap("symmetry_cap", DataRate::Zero());
		FieldTrialParameter<DataRate> floor("floor", DataRate::Zero());

		ParseFieldTrial(
		  { &initialWindow, &window, &scale, &scaleAlr, &symmetryCap, &floor },
		  trials->GetValue("WebRTC-BweThroughputWindowConfig"));

		this->initialWindowMs        = initialWindow.Get();
		this->noninitialWindowMs     = window.Get();
		this->uncertaintyScale       = scale.Get();
		this->uncertaintyScaleInAlr  = scaleAlr.Get();
		this->uncertaintySymmetryCap = symmetryCap.Get();
		this->estimateFloor          = floor.Get();
	}

	void BitrateEstimator::AddSample(TimePoint at, DataAmount amount, bool inAlr)
	{
		const int64_t rateWindowMs =
		  this->bitrateEstimateKbps < 0.0f ? this->initialWindowMs : this->noninitialWindowMs;
		const float sampleKbps = UpdateWindow(at.ms(), amount.bytes(), rateWindowMs);

		if (sampleKbps < 0.0f)
		{
			return;
		}

		if (this->bitrateEstimateKbps < 0.0f)
		{
			// The first sample is the estimate.
			this->bitrateEstimateKbps = sampleKbps;

			return;
		}

		// Samples below the estimate in ALR tell less: the sender may just have had less to send.
		const float scale = static_cast<float>(
		  inAlr && sampleKbps < this->bitrateEstimateKbps ? this->uncertaintyScaleInAlr
		                                                  : this->uncertaintyScale);
		// The uncertainty is relative to the estimate, and symmetric up to the cap.
		const float denominator =
		  this->bitrateEstimateKbps +
		  std::min(
		    sampleKbps, static_cast<float>(this->uncertaintySymmetryCap.KilobitsPerSecAsDouble()));

		if (!(denominator > 0.0f))
		{
			// A zero estimate with a zero cap: nothing to scale the distance by. The sample starts
			// the estimate afresh, as the first one did.
			this->bitrateEstimateKbps = sampleKbps;

			return;
		}

		const float sampleUncertainty =
		  scale * std::fabs(this->bitrateEstimateKbps - sampleKbps) / denominator;
		const float sampleVar = sampleUncertainty * sampleUncertainty;
		// Predicted variance: the rate may have changed since the last sample.
		const float predBitrateEstimateVar = this->bitrateEstimateVariance + 5.0f;

		this->bitrateEstimateKbps =
		  (sampleVar * this->bitrateEstimateKbps + predBitrateEstimateVar * sampleKbps) /
		  (sampleVar + predBitrateEstimateVar);
		this->bitrateEstimateKbps = std::max(
		  this->bitrateEstimateKbps, static_cast<float>(this->estimateFloor.KilobitsPerSecAsDouble()));
		this->bitrateEstimateVariance =
		  sampleVar * predBitrateEstimateVar / (sampleVar + predBitrateEstimateVar);
	}

	float BitrateEstimator::UpdateWindow(int64_t nowMs, int64_t bytes, int64_t rateWindowMs)
	{
		// Reset if time moves backwards.
		if (nowMs < this->prevTimeMs)
		{
			this->prevTimeMs      = -1;
			this->sum             = 0;
			this->currentWindowMs = 0;
		}

		if (this->prevTimeMs >= 0)
		{
			this->currentWindowMs += nowMs - this->prevTimeMs;

			// Reset if nothing has been received for more than a full window.
			if (nowMs - this->prevTimeMs > rateWindowMs)
			{
				this->sum = 0;
				this->currentWindowMs %= rateWindowMs;
			}
		}

		this->prevTimeMs = nowMs;

		float bitrateSample{ -1.0f };

		if (this->currentWindowMs >= rateWindowMs)
		{
			bitrateSample = 8.0f * static_cast<float>(this->sum) / static_cast<float>(rateWindowMs);
			this->currentWindowMs -= rateWindowMs;
			this->sum = 0;
		}

		this->sum += bytes;

		return bitrateSample;
	}

	std::optional<DataRate> BitrateEstimator::CurrentEstimate() const
	{
		if (this->bitrateEstimateKbps < 0.0f)
		{
			return std::nullopt;
		}

		return DataRate::KilobitsPerSecFromDouble(static_cast<double>(this->bitrateEstimateKbps));
	}

	void BitrateEstimator::ExpectRateJump()
	{
		this->bitrateEstimateVariance += 200.0f;
	}
} // namespace webrtc
