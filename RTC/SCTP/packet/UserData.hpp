#ifndef QUORVENAL_RTC_SCTP_USER_DATA_HPP
#define QUORVENAL_RTC_SCTP_USER_DATA_HPP

#include <cstdint>
#include <utility>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// One fragment of a user message, as a DATA or I-DATA chunk carries it. DATA carries no
		// MID or FSN (0 when read from one); I-DATA carries no SSN (0 when read from one).
		class UserData
		{
		 public:
			UserData(
			  uint16_t streamId_,
			  uint16_t streamSequenceNumber_,
			  uint32_t messageId_,
			  uint32_t fragmentSequenceNumber_,
			  uint32_t payloadProtocolId_,
			  std::vector<uint8_t> payload_,
			  bool isBeginning_,
			  bool isEnd_,
			  bool isUnordered_)
			    : streamId(streamId_), streamSequenceNumber(streamSequenceNumber_), messageId(messageId_),
			      fragmentSequenceNumber(fragmentSequenceNumber_), payloadProtocolId(payloadProtocolId_),
			      payload(std::move(payload_)), isBeginning(isBeginning_), isEnd(isEnd_),
			      isUnordered(isUnordered_)
			{
			}

		 public:
			uint16_t GetStreamId() const
			{
				return this->streamId;
			}

			uint16_t GetStreamSequenceNumber() const
			{
				return this->streamSequenceNumber;
			}

			uint32_t GetMessageId() const
			{
				return this->messageId;
			}

			uint32_t GetFragmentSequenceNumber() const
			{
				return this->fragmentSequenceNumber;
			}

			uint32_t GetPayloadProtocolId() const
			{
				return this->payloadProtocolId;
			}

			const std::vector<uint8_t>& GetPayload() const
			{
				return this->payload;
			}

			size_t GetPayloadLength() const
			{
				return this->payload.size();
			}

			bool IsBeginning() const
			{
				return this->isBeginning;
			}

			bool IsEnd() const
			{
				return this->isEnd;
			}

			bool IsUnordered() const
			{
				return this->isUnordered;
			}

			// Moves the payload out of a record that is itself going away.
			std::vector<uint8_t> ReleasePayload() &&
			{
				return std::move(this->payload);
			}

			bool operator==(const UserData& other) const = default;

		 private:
			uint16_t streamId;
			uint16_t streamSequenceNumber;
			uint32_t messageId;
			uint32_t fragmentSequenceNumber;
			uint32_t payloadProtocolId;
			std::vector<uint8_t> payload;
			bool isBeginning;
			bool isEnd;
			bool isUnordered;
		};
	} // namespace SCTP
} // namespace RTC

#endif
