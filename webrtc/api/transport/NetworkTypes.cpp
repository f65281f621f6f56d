/*
 * Hands out a feedback report's results as copies, so callers can reorder or change them without
 * touching the report.
 */
#include "webrtc/api/transport/NetworkTypes.hpp"
#include <algorithm>

namespace webrtc
{
	std::vector<DeliveryResult> FeedbackReport::AllResults() const
	{
		return this->results;
	}

	std::vector<DeliveryResult> FeedbackReport::ReceivedResults() const
	{
		std::vector<DeliveryResult> received;

		std::copy_if(
		  this->results.begin(),
		  this->results.end(),
		  std::back_inserter(received),
		  [](const DeliveryResult& result) { return result.IsReceived(); });

		return received;
	}

	std::vector<DeliveryResult> FeedbackReport::ReceivedResultsByReceiveTime() const
	{
		auto received = ReceivedResults();

		// std::sort does not keep the order of equal elements, so packets received at the same
		// time are ordered by send time, then sequence number, to make the outcome repeatable.
		std::sort(
		  received.begin(),
		  received.end(),
		  [](const DeliveryResult& a, const DeliveryResult& b)
		  {
			  if (a.received_at != b.received_at)
			  {
				  return a.received_at < b.received_at;
			  }
			  else if (a.packet.sent_at != b.packet.sent_at)
			  {
				  return a.packet.sent_at < b.packet.sent_at;
			  }

			  return a.packet.transport_seq < b.packet.transport_seq;
		  });

		return received;
	}
} // namespace webrtc
