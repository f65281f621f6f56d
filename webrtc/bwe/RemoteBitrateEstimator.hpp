#ifndef QUORVENAL_WEBRTC_BWE_REMOTE_BITRATE_ESTIMATOR_HPP
#define QUORVENAL_WEBRTC_BWE_REMOTE_BITRATE_ESTIMATOR_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace RTC
{
	namespace RTP
	{
		class Packet;
	} // namespace RTP
} // namespace RTC

namespace webrtc
{
	class RemoteBitrateEstimator;

	// Told of each new receive-side estimate.
	class RemoteBitrateObserver
	{
	 public:
		// `ssrcs` in ascending order; valid during the call only.
		virtual void OnEstimateChanged(
		  RemoteBitrateEstimator* estimator, const std::vector<uint32_t>& ssrcs, uint32_t bitrate) = 0;
		virtual ~RemoteBitrateObserver() = default;
	};

	// Estimates the bandwidth from a remote sender to here.
	class RemoteBitrateEstimator
	{
	 public:
		virtual ~RemoteBitrateEstimator() = default;

	 public:
		// One received packet: local arrival time, payload length and its 24-bit abs-send-time.
		virtual void OnPacket(
		  int64_t arrivalTimeMs,
		  size_t payloadSize,
		  const RTC::RTP::Packet& packet,
		  uint32_t sendTime24bits)               = 0;
		virtual void ForgetStream(uint32_t ssrc) = 0;
		// False without a valid estimate.
		virtual bool GetLatest(std::vector<uint32_t>* ssrcs, uint32_t* bitrateBps) const = 0;
		virtual void SetFloor(uint32_t bitrateBps)                                       = 0;
	};
} // namespace webrtc

#endif
