/*
 * Turns callbacks into readable strings, so a test can compare the whole sequence of events with
 * an expected list. Each entry starts with the callback's name and may add a size, a count, an id
 * or a text. Apart from the two callbacks that return a value, nothing is fed back to the caller.
 */
#ifndef QUORVENAL_TEST_RTC_SCTP_RECORDING_LISTENER_HPP
#define QUORVENAL_TEST_RTC_SCTP_RECORDING_LISTENER_HPP

#include "RTC/SCTP/public/AssociationListenerInterface.hpp"
#include <string>
#include <vector>

namespace SctpTest
{
	// Records every association callback as one line of text, in order.
	class RecordingListener : public RTC::SCTP::AssociationListenerInterface
	{
	 public:
		bool OnAssociationSendData(const uint8_t* /*data*/, size_t len) override
		{
			// Only the length is kept. The entry is written whatever `sendResult` holds, so
			// attempts answered with false show up too.
			this->events.push_back("SendData " + std::to_string(len));

			return this->sendResult;
		}
		void OnAssociationConnecting() override
		{
			this->events.emplace_back("Connecting");
		}
		void OnAssociationConnected() override
		{
			this->events.emplace_back("Connected");
		}
		void
		OnAssociationFailed(RTC::SCTP::Types::ErrorKind /*kind*/, std::string_view message) override
		{
			// The text is copied into the entry because a string_view does not own its characters.
			// The error kind is left out here, as in the closed and error entries, so tests can
			// tell kinds apart only by their message.
			this->events.push_back("Failed " + std::string(message));
		}
		void
		OnAssociationClosed(RTC::SCTP::Types::ErrorKind /*kind*/, std::string_view message) override
		{
			this->events.push_back("Closed " + std::string(message));
		}
		void OnAssociationRestarted() override
		{
			this->events.emplace_back("Restarted");
		}
		void OnAssociationError(RTC::SCTP::Types::ErrorKind /*kind*/, std::string_view message) override
		{
			this->events.push_back("Error " + std::string(message));
		}
		void OnAssociationMessageReceived(RTC::SCTP::Message message) override
		{
			this->events.push_back("Message " + std::to_string(message.GetPayloadLength()));
		}
		void OnAssociationStreamsResetPerformed(std::span<const uint16_t> ids) override
		{
			// Records how many streams there are, not which: ids 3 and 7 give
			// "StreamsResetPerformed 2".
			this->events.push_back("StreamsResetPerformed " + std::to_string(ids.size()));
		}
		void
		OnAssociationStreamsResetFailed(std::span<const uint16_t> ids, std::string_view reason) override
		{
			this->events.push_back(
			  "StreamsResetFailed " + std::to_string(ids.size()) + " " + std::string(reason));
		}
		void OnAssociationInboundStreamsReset(std::span<const uint16_t> ids) override
		{
			this->events.push_back("InboundStreamsReset " + std::to_string(ids.size()));
		}
		void OnAssociationStreamBufferedAmountLow(uint16_t streamId) override
		{
			this->events.push_back("StreamBufferedAmountLow " + std::to_string(streamId));
		}
		void OnAssociationTotalBufferedAmountLow() override
		{
			this->events.emplace_back("TotalBufferedAmountLow");
		}
		bool ShouldConnectAssociation() override
		{
			this->events.emplace_back("ShouldConnect");

			return true;
		}
		void OnAssociationLifecycleMessageFullySent(uint64_t id) override
		{
			this->events.push_back("FullySent " + std::to_string(id));
		}
		void OnAssociationLifecycleMessageExpired(uint64_t id, bool maybeDelivered) override
		{
			// For id 5 this gives "Expired 5 maybe" when the message may have been delivered, and
			// "Expired 5" otherwise.
			this->events.push_back("Expired " + std::to_string(id) + (maybeDelivered ? " maybe" : ""));
		}
		void OnAssociationLifecycleMessageDelivered(uint64_t id) override
		{
			this->events.push_back("Delivered " + std::to_string(id));
		}
		void OnAssociationLifecycleMessageEnd(uint64_t id) override
		{
			this->events.push_back("End " + std::to_string(id));
		}

	 public:
		std::vector<std::string> events;
		// A test sets this to false to make every following send report failure to the caller.
		bool sendResult{ true };
	};
} // namespace SctpTest

#endif
