#ifndef QUORVENAL_WEBRTC_BWE_AIMD_LINK_CAPACITY_ESTIMATOR_HPP
#define QUORVENAL_WEBRTC_BWE_AIMD_LINK_CAPACITY_ESTIMATOR_HPP

#include "webrtc/api/units/DataRate.hpp"
#include <optional>

namespace webrtc
{
	// A running estimate (kbps) of the link capacity seen at overuse moments, with its deviation.
	class AimdLinkCapacityEstimator
	{
	 public:
		// The estimate plus three standard deviations; +inf without an estimate.
		DataRate HighBound() const;
		// The estimate less three standard deviations, at least 0; 0 without an estimate.
		DataRate LowBound() const;
		void Reset();
		void OnOveruse(DataRate rate);
		bool HasEstimate() const
		{
			return this->estimateKbps.has_value();
		}
		DataRate RateEstimate() const;
		double GetDeviation() const
		{
			return this->deviationKbps;
		}

	 private:
		double DeviationKbps() const;

	 private:
		std::optional<double> estimateKbps;
		double deviationKbps{ 0.4 };
	};
} // namespace webrtc

#endif
