#ifndef QUORVENAL_RTC_SCTP_STREAM_RESET_HANDLER_HPP
#define QUORVENAL_RTC_SCTP_STREAM_RESET_HANDLER_HPP

#include "RTC/SCTP/association/AssociationListenerDeferrer.hpp"
#include "RTC/SCTP/association/TransmissionControlBlockContextInterface.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "RTC/SCTP/rx/DataTracker.hpp"
#include "RTC/SCTP/rx/ReassemblyQueue.hpp"
#include "RTC/SCTP/tx/RetransmissionQueue.hpp"
#include "core/SharedInterface.hpp"
#include "core/Utils/UnwrappedSequenceNumber.hpp"
#include "core/handles/BackoffTimerHandleInterface.hpp"
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		class IncomingSsnResetRequestParameter;
		class OutgoingSsnResetRequestParameter;

		// Stream reconfiguration (RFC 6525): sends the association's Outgoing SSN Reset Requests,
		// one at a time, resends them on its own timer, takes the peer's responses and answers
		// the peer's requests, resetting incoming streams once all data sent before the reset
		// has arrived.
		class StreamResetHandler : public BackoffTimerHandleInterface::Listener
		{
		 public:
			using Result = ReconfigurationResponseParameter::Result;

		 private:
			struct OutgoingRequest
			{
				// Assigned when first written into a chunk; a retransmission keeps it.
				std::optional<uint32_t> reqSeqNbr;
				uint32_t senderLastAssignedTsn;
				std::vector<uint16_t> streamIds;
				// The peer answered IN_PROGRESS.
				bool inProgress{ false };
			};

			// An incoming reset waiting for the data before it.
			struct DeferredIncomingReset
			{
				int64_t senderLastAssignedTsn;
				std::vector<uint16_t> streamIds;
			};

			enum class ReqSeqNbrValidation : uint8_t
			{
				VALID,
				RETRANSMISSION,
				BAD
			};

		 public:
			StreamResetHandler(
			  AssociationListenerDeferrer& listener,
			  SharedInterface* shared,
			  TransmissionControlBlockContextInterface& context,
			  DataTracker& dataTracker,
			  ReassemblyQueue& reassemblyQueue,
			  RetransmissionQueue& retransmissionQueue);
			~StreamResetHandler() override;

			StreamResetHandler(const StreamResetHandler&)            = delete;
			StreamResetHandler& operator=(const StreamResetHandler&) = delete;

		 public:
			void ResetStreams(std::span<const uint16_t> outboundStreamIds);
			bool ShouldSendStreamResetRequest() const;
			// Creates the request and writes it in a RE-CONFIG chunk.
			void AddStreamResetRequest(Packet& packet);
			void AddReConfigChunk(Packet& packet);
			void HandleReceivedReConfigChunk(const ReConfigChunk& chunk);
			// After received data: finishes an incoming reset once all data before it arrived.
			void MayFinishDeferredReset();
			bool HasCurrentRequest() const
			{
				return this->currentRequest.has_value();
			}
			const BackoffTimerHandleInterface& GetReConfigTimer() const
			{
				return *this->reConfigTimer;
			}

			/* Pure virtual methods inherited from BackoffTimerHandleInterface::Listener. */
		 public:
			void OnBackoffTimer(
			  BackoffTimerHandleInterface* timer, uint64_t& baseTimeoutMs, bool& stop) override;

		 private:
			static bool IsValidParameterSet(const ReConfigChunk& chunk);
			ReqSeqNbrValidation ValidateReqSeqNbr(uint32_t reqSeqNbr, int64_t& unwrapped) const;
			void AddResponse(ReConfigChunk& responseChunk, uint32_t reqSeqNbr, Result result);
			void HandleReceivedOutgoingSsnResetRequest(
			  const OutgoingSsnResetRequestParameter& parameter, ReConfigChunk& responseChunk);
			// Incoming SSN, SSN/TSN and Add Streams requests: only answered.
			void HandleReceivedRequestToAnswer(
			  uint32_t reqSeqNbr, Result result, ReConfigChunk& responseChunk);
			void HandleReceivedReconfigurationResponseParameter(
			  const ReconfigurationResponseParameter& parameter);
			void OnReConfigTimer(uint64_t& baseTimeoutMs, bool& stop);

		 private:
			AssociationListenerDeferrer& listener;
			SharedInterface* shared;
			TransmissionControlBlockContextInterface& context;
			DataTracker& dataTracker;
			ReassemblyQueue& reassemblyQueue;
			RetransmissionQueue& retransmissionQueue;
			Utils::UnwrappedSequenceNumber<uint32_t> incomingReqSeqNbrUnwrapper;
			std::unique_ptr<BackoffTimerHandleInterface> reConfigTimer;
			uint32_t nextOutgoingReqSeqNbr;
			int64_t lastProcessedReqSeqNbr;
			Result lastProcessedReqResult{ Result::SUCCESS_NOTHING_TO_DO };
			std::optional<OutgoingRequest> currentRequest;
			std::optional<DeferredIncomingReset> deferredIncomingReset;
		};
	} // namespace SCTP
} // namespace RTC

#endif
