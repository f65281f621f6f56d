#ifndef QUORVENAL_WEBRTC_GOOG_CC_CONGESTION_WINDOW_PUSHBACK_HPP
#define QUORVENAL_WEBRTC_GOOG_CC_CONGESTION_WINDOW_PUSHBACK_HPP

#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include "webrtc/api/units/DataAmount.hpp"
#include <cstdint>
#include <optional>

namespace webrtc
{
	// Lowers the target handed to the application while more data is in flight than the
	// congestion window allows, and lets it recover as the window drains.
	class CongestionWindowPushback
	{
	 public:
		static constexpr uint32_t DefaultMinPushbackTargetBps{ 30000u };

	 public:
		CongestionWindowPushback(const WebRtcKeyValueConfig* trials, uint32_t minPushbackTargetBps);

	 public:
		void SetDataWindow(DataAmount dataWindow_)
		{
			this->dataWindow = dataWindow_;
		}
		void SetOutstandingBytes(int64_t outstandingBytes_)
		{
			this->outstandingBytes = outstandingBytes_;
		}
		uint32_t AdjustTarget(uint32_t bitrateBps);
		double GetEncodingRateRatio() const
		{
			return this->encodingRateRatio;
		}

	 private:
		std::optional<DataAmount> dataWindow;
		int64_t outstandingBytes{ 0 };
		// The controller's ticks carry no queue size: never set, so adding it changes nothing.
		int64_t pacingQueueBytes{ 0 };
		const bool addPacing;
		const uint32_t minPushbackTargetBps;
		double encodingRateRatio{ 1.0 };
	};
} // namespace webrtc

#endif
