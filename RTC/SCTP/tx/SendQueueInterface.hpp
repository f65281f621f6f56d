#ifndef QUORVENAL_RTC_SCTP_SEND_QUEUE_INTERFACE_HPP
#define QUORVENAL_RTC_SCTP_SEND_QUEUE_INTERFACE_HPP

#include "RTC/SCTP/packet/UserData.hpp"
#include "RTC/SCTP/public/DataPathTypes.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Where the retransmission queue takes new fragments from.
		class SendQueueInterface
		{
		 public:
			struct DataToSend
			{
				DataToSend(
				  uint32_t outgoingMessageId_,
				  UserData data_,
				  uint16_t maxRetransmissions_,
				  uint64_t expiresAtMs_,
				  std::optional<uint64_t> lifecycleId_)
				    : outgoingMessageId(outgoingMessageId_), data(std::move(data_)),
				      maxRetransmissions(maxRetransmissions_), expiresAtMs(expiresAtMs_),
				      lifecycleId(lifecycleId_)
				{
				}

				// The queue-wide number of the message that the fragment belongs to.
				uint32_t outgoingMessageId;
				UserData data;
				uint16_t maxRetransmissions{ Types::MaxRetransmitsNoLimit };
				uint64_t expiresAtMs{ Types::ExpiresAtMsInfinite };
				// Only on the ending fragment of a message sent with one.
				std::optional<uint64_t> lifecycleId;
			};

		 public:
			virtual ~SendQueueInterface() = default;

		 public:
			virtual void EnableMessageInterleaving(bool enabled) = 0;
			// The next fragment, of at most `maxLength` payload bytes, or nothing.
			virtual std::optional<DataToSend> Produce(uint64_t nowMs, size_t maxLength) = 0;
			// Drops what is left of a message when it is the first queued one of its stream; false
			// when it is not.
			virtual bool DiscardMessage(uint16_t streamId, uint32_t outgoingMessageId) = 0;
			// Outgoing stream reset: the stream sends no new message; a half-sent one is finished
			// first, whole ones still queued are dropped.
			virtual void PauseStreamForReset(uint16_t streamId) = 0;
			virtual bool HasStreamsReadyToBeReset() const       = 0;
			// The paused streams, ascending, at most `maxCount` of them; they are now being reset
			// and the others stay paused for a later request.
			virtual std::vector<uint16_t> GetStreamsReadyToBeReset(size_t maxCount) = 0;
			// The peer performed the reset: the streams start again from MID and SSN 0.
			virtual void CommitResetStreams() = 0;
			// The peer refused it: the streams go on with their numbers.
			virtual void RollbackResetStreams() = 0;
			// Every stream starts again from MID and SSN 0 (a new or restarted association).
			virtual void ResetAllStreams()                                                    = 0;
			virtual size_t GetStreamBufferedAmount(uint16_t streamId) const                   = 0;
			virtual size_t GetTotalBufferedAmount() const                                     = 0;
			virtual size_t GetStreamBufferedAmountLowThreshold(uint16_t streamId) const       = 0;
			virtual void SetStreamBufferedAmountLowThreshold(uint16_t streamId, size_t bytes) = 0;
		};
	} // namespace SCTP
} // namespace RTC

#endif
