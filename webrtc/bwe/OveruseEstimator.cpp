// Separates the delay caused by group size from the delay caused by queueing, using a recursive
// filter. Update() predicts the difference between arrival and send deltas from slope and offset,
// learns the noise from the prediction error, and corrects both states by a gain drawn from the
// covariance e and that noise. The caller passes in the current verdict, which decides whether
// noise is learned and how freely the offset may move. Each step builds on the last, so deltas
// must be fed in order.
#define QV_CLASS "webrtc::OveruseEstimator"

#include "webrtc/bwe/OveruseEstimator.hpp"
#include "core/Logger.hpp"
#include <algorithm>
#include <cmath>

namespace webrtc
{
	OveruseEstimator::OveruseEstimator(const OveruseEstimatorOptions& options_)
	    : options(options_), slope(options_.initial_slope), offsetMs(options_.initial_offset),
	      prevOffset(options_.initial_offset), e{ { options_.initial_e[0][0],
		                                              options_.initial_e[0][1] },
		                                            { options_.initial_e[1][0],
		                                              options_.initial_e[1][1] } },
	      processNoise{ options_.initial_process_noise[0], options_.initial_process_noise[1] },
	      avgNoise(options_.initial_avg_noise), varNoise(options_.initial_var_noise)
	{
	}

	void OveruseEstimator::Update(
	  int64_t tDelta, double tsDelta, int sizeDelta, BandwidthUsageState currentHypothesis)
	{
		const double minFramePeriod = UpdateMinFramePeriod(tsDelta);
		// Positive when the group was delayed more than the one before it.
		const double tTsDelta       = static_cast<double>(tDelta) - tsDelta;
		const double fsDelta        = static_cast<double>(sizeDelta);

		if (this->numOfDeltas < MaxNumDeltas)
		{
			++this->numOfDeltas;
		}

		// Process noise: the offset may move faster while the verdict and its trend disagree.
		this->e[0][0] += this->processNoise[0];
		this->e[1][1] += this->processNoise[1];

		if (
		  (currentHypothesis == BandwidthUsageState::Overusing && this->offsetMs < this->prevOffset) ||
		  (currentHypothesis == BandwidthUsageState::Underusing && this->offsetMs > this->prevOffset))
		{
			// With the default noise of 1e-3 the offset's variance grows by 0.011 in this step
			// instead of 0.001, which raises its gain.
			this->e[1][1] += 10 * this->processNoise[1];
		}

		const double h[2]        = { fsDelta, 1.0 };
		const double eh[2]       = { this->e[0][0] * h[0] + this->e[0][1] * h[1],
			                           this->e[1][0] * h[0] + this->e[1][1] * h[1] };
		// With a slope of 8/512 and 640 more bytes, 10 ms are expected; a measured 14 ms at offset
		// 0 leaves a residual of 4.
		const double residual    = tTsDelta - this->slope * h[0] - this->offsetMs;
		const bool inStableState = currentHypothesis == BandwidthUsageState::Normal;
		// Three standard deviations: a variance of 50 gives about 21.2 ms.
		const double maxResidual = 3.0 * std::sqrt(this->varNoise);

		// Large residuals (outliers) are capped before they reach the noise estimate.
		if (std::fabs(residual) < maxResidual)
		{
			UpdateNoiseEstimate(residual, minFramePeriod, inStableState);
		}
		else
		{
			UpdateNoiseEstimate(residual < 0 ? -maxResidual : maxResidual, minFramePeriod, inStableState);
		}

		// Uses the variance just updated above, so noisier input lowers the gain at once.
		const double denom     = this->varNoise + h[0] * eh[0] + h[1] * eh[1];
		const double k[2]      = { eh[0] / denom, eh[1] / denom };
		const double iKh[2][2] = { { 1.0 - k[0] * h[0], -k[0] * h[1] },
			                         { -k[1] * h[0], 1.0 - k[1] * h[1] } };
		// The first row is overwritten before the second is computed, which still needs the old
		// values.
		const double e00       = this->e[0][0];
		const double e01       = this->e[0][1];

		// E = (I - K h^T) E.
		this->e[0][0] = e00 * iKh[0][0] + this->e[1][0] * iKh[0][1];
		this->e[0][1] = e01 * iKh[0][0] + this->e[1][1] * iKh[0][1];
		this->e[1][0] = e00 * iKh[1][0] + this->e[1][0] * iKh[1][1];
		this->e[1][1] = e01 * iKh[1][0] + this->e[1][1] * iKh[1][1];

		// The covariance matrix must stay positive semi-definite.
		const bool positiveSemiDefinite =
		  this->e[0][0] + this->e[1][1] >= 0 &&
		  this->e[0][0] * this->e[1][1] - this->e[0][1] * this->e[1][0] >= 0 && this->e[0][0] >= 0;

		if (!positiveSemiDefinite)
		{
			// Only logged; the step goes on with the matrix as it is.
			QV_ERROR("the over-use estimator's covariance matrix is no longer semi-definite");
		}

		// The state is corrected with the full residual; the cap applies to the noise estimate
		// alone.
		this->slope      = this->slope + k[0] * residual;
		// Must be saved before offsetMs changes, since the next call reads the trend from the two.
		this->prevOffset = this->offsetMs;
		this->offsetMs   = this->offsetMs + k[1] * residual;
	}

	// The smallest send delta of the last 60 (the frame period), this one included.
	double OveruseEstimator::UpdateMinFramePeriod(double tsDelta)
	{
		double minFramePeriod = tsDelta;

		// Dropping the oldest first leaves at most 59 values, which together with the new one make
		// 60.
		if (this->tsDeltaHist.size() >= MinFramePeriodHistoryLength)
		{
			this->tsDeltaHist.pop_front();
		}

		for (const double oldTsDelta : this->tsDeltaHist)
		{
			minFramePeriod = std::min(oldTsDelta, minFramePeriod);
		}

		this->tsDeltaHist.push_back(tsDelta);

		return minFramePeriod;
	}

	void OveruseEstimator::UpdateNoiseEstimate(double residual, double tsDelta, bool stableState)
	{
		if (!stableState)
		{
			// Delay that builds up or drains outside the normal state is not jitter and would
			// inflate the variance.
			return;
		}

		// Faster filter during the start-up phase, to adapt to the jitter level quickly.
		const double alpha = this->numOfDeltas > 10 * 30 ? 0.002 : 0.01;
		// Independent of the frame rate: 30 frames per second as the reference.
		const double beta = std::pow(1 - alpha, tsDelta * 30.0 / 1000.0);

		// With alpha 0.01, a period of 100 ms gives beta = 0.99^3, about 0.970: one slow frame
		// weighs as much as three at the reference rate.
		this->avgNoise = beta * this->avgNoise + (1 - beta) * residual;
		// The deviation is taken from the mean updated just above.
		this->varNoise = beta * this->varNoise +
		                 (1 - beta) * (this->avgNoise - residual) * (this->avgNoise - residual);

		// The floor keeps the residual cap at 3 ms or more and the gain's divisor away from zero.
		if (this->varNoise < 1)
		{
			this->varNoise = 1;
		}
	}
} // namespace webrtc
