/*
 * Smooths the throughputs seen at overuse into a capacity estimate and a variance normalised by
 * that estimate, from which the bounds are derived. OnOveruse feeds both; Reset drops only the
 * estimate, so the next sample replaces it outright while the old deviation carries on.
 */
#include "webrtc/bwe/AimdLinkCapacityEstimator.hpp"
#include <algorithm>
#include <cmath>

namespace webrtc
{
	namespace
	{
		constexpr double Alpha{ 0.05 };
		// The single-precision value of 0.4.
		constexpr double MinDeviation{ 0.4000000059604645 };
		constexpr double MaxDeviation{ 2.5 };
	} // namespace

	DataRate AimdLinkCapacityEstimator::HighBound() const
	{
		if (!this->estimateKbps)
		{
			return DataRate::PlusInfinity();
		}

		return DataRate::KilobitsPerSecFromDouble(*this->estimateKbps + 3 * DeviationKbps());
	}

	DataRate AimdLinkCapacityEstimator::LowBound() const
	{
		if (!this->estimateKbps)
		{
			return DataRate::Zero();
		}

		return DataRate::KilobitsPerSecFromDouble(
		  std::max(0.0, *this->estimateKbps - 3 * DeviationKbps()));
	}

	void AimdLinkCapacityEstimator::Reset()
	{
		this->estimateKbps.reset();
	}

	void AimdLinkCapacityEstimator::OnOveruse(DataRate rate)
	{
		const auto sampleKbps = static_cast<double>(rate.kbps());

		if (!this->estimateKbps)
		{
			this->estimateKbps = sampleKbps;
		}
		else
		{
			this->estimateKbps = (1 - Alpha) * *this->estimateKbps + Alpha * sampleKbps;
		}

		// The deviation of the sample from the estimate, normalised by the estimate.
		const double norm  = std::max(*this->estimateKbps, 1.0);
		const double error = *this->estimateKbps - sampleKbps;

		this->deviationKbps = (1 - Alpha) * this->deviationKbps + Alpha * error * error / norm;
		this->deviationKbps = std::clamp(this->deviationKbps, MinDeviation, MaxDeviation);
	}

	DataRate AimdLinkCapacityEstimator::RateEstimate() const
	{
		return DataRate::KilobitsPerSecFromDouble(this->estimateKbps.value_or(0.0));
	}

	// Undoes the normalisation, and needs an estimate to be present. An estimate of 1000 with
	// deviation 0.4 gives sqrt(400) = 20 kbps, hence bounds of 940 and 1060.
	double AimdLinkCapacityEstimator::DeviationKbps() const
	{
		return std::sqrt(*this->estimateKbps * this->deviationKbps);
	}
} // namespace webrtc
