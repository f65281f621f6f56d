#ifndef QUORVENAL_RTC_CONGESTION_PACKET_SENT_CALLBACK_HPP
#define QUORVENAL_RTC_CONGESTION_PACKET_SENT_CALLBACK_HPP

#include "RTC/congestion/TransportCongestionControlClient.hpp"
#include "core/SharedInterface.hpp"
#include "core/handles/SendCallback.hpp"
#include "webrtc/api/transport/NetworkTypes.hpp"
#include <cstddef>
#include <memory>

namespace RTC
{
	// The done callback of one RTP packet numbered for transport-wide feedback: once the socket
	// sent it, the client learns when it left. It never keeps the client alive (a client gone in
	// between is skipped). Callbacks are pooled per thread, one per packet on its way to the
	// socket, so that sending allocates nothing once warm.
	class PacketSentCallback final : public ::SendCallback
	{
	 public:
		// Callbacks kept for reuse at most; more in flight at once are deleted on release.
		static constexpr size_t MaxPooled{ 4096u };

	 public:
		static const ::SendCallback* Create(
		  const std::shared_ptr<RTC::TransportCongestionControlClient>& client,
		  SharedInterface* shared,
		  const webrtc::PacketSendRecord& record);
		// Released callbacks waiting for reuse on this thread.
		static size_t GetPooledCount();

	 private:
		static void ReturnToPool(const ::SendCallback* cb);

	 private:
		PacketSentCallback();

	 private:
		void OnSent(bool sent) const;

	 private:
		std::weak_ptr<RTC::TransportCongestionControlClient> client;
		SharedInterface* shared{ nullptr };
		webrtc::PacketSendRecord record;
	};
} // namespace RTC

#endif
