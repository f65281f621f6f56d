#ifndef QUORVENAL_RTC_SCTP_MESSAGE_HPP
#define QUORVENAL_RTC_SCTP_MESSAGE_HPP

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// One SCTP user message. It owns its payload and is moved, never copied, between the
		// association, the transport and the data producers and consumers.
		class Message
		{
		 public:
			Message(uint16_t streamId_, uint32_t payloadProtocolId_, std::vector<uint8_t> payload_)
			    : streamId(streamId_), payloadProtocolId(payloadProtocolId_), payload(std::move(payload_))
			{
			}

			Message(const Message&)            = delete;
			Message& operator=(const Message&) = delete;
			Message(Message&&)                 = default;
			Message& operator=(Message&&)      = default;
			~Message()                         = default;

		 public:
			uint16_t GetStreamId() const
			{
				return this->streamId;
			}
			void SetStreamId(uint16_t streamId_)
			{
				this->streamId = streamId_;
			}
			// Payload protocol identifier (RFC 9260 section 3.3.1).
			uint32_t GetPayloadProtocolId() const
			{
				return this->payloadProtocolId;
			}
			const std::vector<uint8_t>& GetPayload() const
			{
				return this->payload;
			}
			// For codecs that rewrite the payload in place (the subchannels header).
			std::vector<uint8_t>& GetPayload()
			{
				return this->payload;
			}
			size_t GetPayloadLength() const
			{
				return this->payload.size();
			}

		 private:
			uint16_t streamId;
			uint32_t payloadProtocolId;
			std::vector<uint8_t> payload;
		};
	} // namespace SCTP
} // namespace RTC

#endif
