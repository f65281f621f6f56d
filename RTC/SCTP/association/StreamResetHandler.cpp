// Carries out stream resets in both directions over RE-CONFIG chunks (RFC 6525). For outgoing
// resets, ResetStreams() pauses streams, and once ShouldSendStreamResetRequest() is true,
// AddStreamResetRequest() puts one request into a packet; it stays the current request, resent by
// the timer, until a response commits it or rolls it back. For incoming requests, sequence numbers
// are checked against the last processed one, and the last result is kept so that a repeat can be
// answered. A reset whose data has not all arrived is deferred until MayFinishDeferredReset()
// finds it complete.
#define QV_CLASS "RTC::SCTP::StreamResetHandler"

#include "RTC/SCTP/association/StreamResetHandler.hpp"
#include "RTC/SCTP/association/TransmissionControlBlock.hpp"
#include "RTC/SCTP/packet/parameters/AddStreamsRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/SsnTsnResetRequestParameter.hpp"
#include "core/Logger.hpp"
#include <string>

namespace RTC
{
	namespace SCTP
	{
		StreamResetHandler::StreamResetHandler(
		  AssociationListenerDeferrer& listener_,
		  SharedInterface* shared_,
		  TransmissionControlBlockContextInterface& context_,
		  DataTracker& dataTracker_,
		  ReassemblyQueue& reassemblyQueue_,
		  RetransmissionQueue& retransmissionQueue_)
		    : listener(listener_), shared(shared_), context(context_), dataTracker(dataTracker_),
		      reassemblyQueue(reassemblyQueue_), retransmissionQueue(retransmissionQueue_),
		      nextOutgoingReqSeqNbr(context_.GetLocalInitialTsn())
		{
			this->reConfigTimer = TransmissionControlBlock::CreateTimer(
			  shared_, this, "sctp-re-config", 0u, std::nullopt, std::nullopt);

			// One before the first number expected. With a remote initial TSN of 100 this is 99,
			// so request 100 is new, 99 counts as a repeat and 102 is bad. An initial TSN of 0
			// wraps to 4294967295, which the unwrapper handles.
			this->lastProcessedReqSeqNbr =
			  this->incomingReqSeqNbrUnwrapper.Unwrap(context_.GetRemoteInitialTsn() - 1u);
		}

		StreamResetHandler::~StreamResetHandler()
		{
			this->reConfigTimer.reset();
		}

		// Only pauses the streams; no request is built here. That happens once the retransmission
		// queue reports streams ready to be reset.
		void StreamResetHandler::ResetStreams(std::span<const uint16_t> outboundStreamIds)
		{
			for (const auto streamId : outboundStreamIds)
			{
				this->retransmissionQueue.PauseStreamForReset(streamId);
			}
		}

		bool StreamResetHandler::ShouldSendStreamResetRequest() const
		{
			// A single request may be outstanding, so streams that become ready meanwhile wait for
			// its answer.
			return !this->currentRequest.has_value() &&
			       this->retransmissionQueue.HasStreamsReadyToBeReset();
		}

		void StreamResetHandler::AddStreamResetRequest(Packet& packet)
		{
			QV_ASSERT(ShouldSendStreamResetRequest(), "should not send a stream reset request");

			// One request names as many streams as the packet has room for; the others stay
			// paused and go in the next request, once this one is answered.
			constexpr size_t Overhead{ ReConfigChunk::HeaderLength +
				                         OutgoingSsnResetRequestParameter::HeaderLength };
			const size_t available = packet.GetAvailableLength();

			// Without room for one stream id nothing is changed, so the request can still go into
			// a later packet. The check also keeps the unsigned subtraction below from wrapping.
			if (available < Overhead + sizeof(uint16_t))
			{
				return;
			}

			// Each id takes two bytes: 8 bytes beyond the overhead allow up to 4 streams.
			auto streamIds = this->retransmissionQueue.StartStreamReset((available - Overhead) / sizeof(uint16_t));
			const auto senderLastAssignedTsn =
			  static_cast<uint32_t>(this->retransmissionQueue.GetUnwrappedHighestOutstandingTsn());

			// The TSN and the stream ids are fixed here, so each resend repeats the same request.
			// The sequence number is left empty for AddReConfigChunk() to assign.
			this->currentRequest.emplace(
			  OutgoingRequest{ std::nullopt, senderLastAssignedTsn, std::move(streamIds), false });

			this->reConfigTimer->SetBaseTimeoutMs(this->context.GetCurrentRtoMs());
			this->reConfigTimer->Start();

			AddReConfigChunk(packet);
		}

		// Writes the current request into the packet, for the first send as well as for resends
		// from the timer. A current request must exist.
		void StreamResetHandler::AddReConfigChunk(Packet& packet)
		{
			QV_ASSERT(this->currentRequest.has_value(), "currentRequest optional must have value");

			auto& request = this->currentRequest.value();

			// Assigned on the first send only. A resend keeps its number, which lets the peer
			// recognise it as a repeat and lets the response be matched.
			if (!request.reqSeqNbr.has_value())
			{
				request.reqSeqNbr = this->nextOutgoingReqSeqNbr++;
			}

			auto* chunk     = packet.BuildChunkInPlace<ReConfigChunk>();
			auto* parameter = chunk->BuildParameterInPlace<OutgoingSsnResetRequestParameter>();

			parameter->SetReconfigurationRequestSequenceNumber(request.reqSeqNbr.value());
			// Tells the peer which of its requests was processed last, cut back from the unwrapped
			// value to the 32 bits used on the wire.
			parameter->SetReconfigurationResponseSequenceNumber(
			  static_cast<uint32_t>(this->lastProcessedReqSeqNbr));
			parameter->SetSenderLastAssignedTsn(request.senderLastAssignedTsn);

			for (const auto streamId : request.streamIds)
			{
				parameter->AddStreamId(streamId);
			}

			parameter->Consolidate();
			chunk->Consolidate();
		}

		// Decides from the number and types of the parameters alone, before any of them is
		// handled. One parameter may be of any type from 13 to 18; two must form one of the listed
		// pairs, and none or more than two are refused.
		bool StreamResetHandler::IsValidParameterSet(const ReConfigChunk& chunk)
		{
			const auto count = chunk.GetParametersCount();

			if (count == 1u)
			{
				const auto type = static_cast<uint16_t>(chunk.GetParameterAt(0u)->GetType());

				return type >= 13u && type <= 18u;
			}

			if (count != 2u)
			{
				return false;
			}

			auto first  = static_cast<uint16_t>(chunk.GetParameterAt(0u)->GetType());
			auto second = static_cast<uint16_t>(chunk.GetParameterAt(1u)->GetType());

			// Sorting lets each pair be tested in one order: 14 followed by 13 is accepted as 13
			// and 14. Type 15 is in no pair, so it is valid only alone.
			if (first > second)
			{
				std::swap(first, second);
			}

			return (first == 13u && second == 14u) || (first == 17u && second == 18u) ||
			       (first == 13u && second == 16u) || (first == 16u && second == 16u);
		}

		void StreamResetHandler::HandleReceivedReConfigChunk(const ReConfigChunk& chunk)
		{
			if (!IsValidParameterSet(chunk))
			{
				QV_WARN_TAG(sctp, "invalid set of RE-CONFIG parameters");

				this->listener.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "invalid RE-CONFIG command received");

				return;
			}

			auto packet         = this->context.CreatePacket();
			// The answers to all requests in the received chunk are gathered in this one chunk, in
			// the order of the requests.
			auto* responseChunk = packet->BuildChunkInPlace<ReConfigChunk>();

			// Order matters for a pair of requests, since the first moves the last processed
			// number. If the first is an outgoing reset that gets deferred, a second with the next
			// number is answered as already in progress.
			for (auto it = chunk.GetParametersBegin(); it != chunk.GetParametersEnd(); ++it)
			{
				const auto* parameter = *it;

				switch (parameter->GetType())
				{
				case Parameter::ParameterType::OUTGOING_SSN_RESET_REQUEST:
				{
					HandleReceivedOutgoingSsnResetRequest(
					  static_cast<const OutgoingSsnResetRequestParameter&>(*parameter), *responseChunk);

					break;
				}

				case Parameter::ParameterType::INCOMING_SSN_RESET_REQUEST:
				{
					// The association never resets its own streams on the peer's request.
					HandleReceivedRequestToAnswer(
					  static_cast<const IncomingSsnResetRequestParameter&>(*parameter)
					    .GetReconfigurationRequestSequenceNumber(),
					  Result::SUCCESS_NOTHING_TO_DO,
					  *responseChunk);

					break;
				}

				case Parameter::ParameterType::SSN_TSN_RESET_REQUEST:
				{
					HandleReceivedRequestToAnswer(
					  static_cast<const SsnTsnResetRequestParameter&>(*parameter)
					    .GetReconfigurationRequestSequenceNumber(),
					  Result::DENIED,
					  *responseChunk);

					break;
				}

				case Parameter::ParameterType::ADD_OUTGOING_STREAMS_REQUEST:
				case Parameter::ParameterType::ADD_INCOMING_STREAMS_REQUEST:
				{
					HandleReceivedRequestToAnswer(
					  static_cast<const AddStreamsRequestParameter&>(*parameter)
					    .GetReconfigurationRequestSequenceNumber(),
					  Result::DENIED,
					  *responseChunk);

					break;
				}

				case Parameter::ParameterType::RECONFIGURATION_RESPONSE:
				{
					// Adds nothing to the response chunk: a response is not itself answered.
					HandleReceivedReconfigurationResponseParameter(
					  static_cast<const ReconfigurationResponseParameter&>(*parameter));

					break;
				}

				default:
					break;
				}
			}

			responseChunk->Consolidate();

			// Empty when the chunk held only responses; the packet is then dropped unsent.
			if (responseChunk->HasParameters())
			{
				this->context.SendPacket(*packet);
			}
		}

		StreamResetHandler::ReqSeqNbrValidation
		StreamResetHandler::ValidateReqSeqNbr(uint32_t reqSeqNbr, int64_t& unwrapped) const
		{
			// Peeking leaves the unwrapper where it was, so a bad number cannot move it. The
			// callers unwrap for real once they accept the request. After 4294967295, a request
			// numbered 0 unwraps to the next value and is valid.
			unwrapped = this->incomingReqSeqNbrUnwrapper.PeekUnwrap(reqSeqNbr);

			if (unwrapped == this->lastProcessedReqSeqNbr)
			{
				return ReqSeqNbrValidation::RETRANSMISSION;
			}

			if (unwrapped == this->lastProcessedReqSeqNbr + 1)
			{
				return ReqSeqNbrValidation::VALID;
			}

			QV_WARN_TAG(sctp, "bad reqSeqNbr: %u", reqSeqNbr);

			return ReqSeqNbrValidation::BAD;
		}

		void
		StreamResetHandler::AddResponse(ReConfigChunk& responseChunk, uint32_t reqSeqNbr, Result result)
		{
			auto* response = responseChunk.BuildParameterInPlace<ReconfigurationResponseParameter>();

			response->SetReconfigurationResponseSequenceNumber(reqSeqNbr);
			response->SetResult(result);
			response->Consolidate();
		}

		// Handles the peer's request to reset the streams it sends on. The result depends on
		// whether the data up to the peer's last assigned TSN has arrived; each path adds exactly
		// one response.
		void StreamResetHandler::HandleReceivedOutgoingSsnResetRequest(
		  const OutgoingSsnResetRequestParameter& parameter, ReConfigChunk& responseChunk)
		{
			const uint32_t reqSeqNbr = parameter.GetReconfigurationRequestSequenceNumber();
			int64_t unwrapped{ 0 };
			const auto validation = ValidateReqSeqNbr(reqSeqNbr, unwrapped);

			if (validation == ReqSeqNbrValidation::BAD)
			{
				AddResponse(responseChunk, reqSeqNbr, Result::ERROR_BAD_SEQUENCE_NUMBER);

				return;
			}

			// A repeat of a finished request gets the stored result without resetting the streams
			// again. One that was still in progress goes on below, since its data may have arrived
			// by now.
			if (
			  validation == ReqSeqNbrValidation::RETRANSMISSION &&
			  this->lastProcessedReqResult != Result::IN_PROGRESS)
			{
				AddResponse(responseChunk, reqSeqNbr, this->lastProcessedReqResult);

				return;
			}

			// A new request while the previous one still waits for its data.
			if (validation == ReqSeqNbrValidation::VALID && this->deferredIncomingReset.has_value())
			{
				// The last processed number is not advanced, so the peer can send the same number
				// again later and have it accepted.
				AddResponse(responseChunk, reqSeqNbr, Result::ERROR_REQUEST_ALREADY_IN_PROGRESS);

				return;
			}

			this->incomingReqSeqNbrUnwrapper.Unwrap(reqSeqNbr);
			this->lastProcessedReqSeqNbr = unwrapped;

			// Compared without moving the data path's unwrappers: the peer's TSN is not data.
			const int64_t senderLastAssignedTsn =
			  this->dataTracker.PeekUnwrap(parameter.GetSenderLastAssignedTsn());
			const auto streamIds = parameter.GetStreamIds();
			Result result;

			// With data acknowledged up to 50 and a last assigned TSN of 52, the reset is
			// deferred; once 52 is reached it is performed. Resetting earlier would mix data from
			// before the reset with the restarted stream numbering.
			if (this->dataTracker.GetUnwrappedLastCumulativeAckedTsn() < senderLastAssignedTsn)
			{
				this->reassemblyQueue.StartDeferredReset(parameter.GetSenderLastAssignedTsn(), streamIds);
				this->deferredIncomingReset.emplace(
				  DeferredIncomingReset{ senderLastAssignedTsn, streamIds });

				result = Result::IN_PROGRESS;
			}
			else
			{
				// Clears what an earlier copy of this request may have left, so that
				// MayFinishDeferredReset() does not perform the reset a second time.
				this->deferredIncomingReset.reset();
				this->reassemblyQueue.FinishDeferredReset(streamIds);
				this->listener.OnAssociationInboundStreamsReset(streamIds);

				result = Result::SUCCESS_PERFORMED;
			}

			this->lastProcessedReqResult = result;

			AddResponse(responseChunk, reqSeqNbr, result);
		}

		// Completes a deferred reset when the cumulative acknowledged TSN has reached the one the
		// peer named; otherwise it does nothing, so it can be called at any progress of the data.
		void StreamResetHandler::MayFinishDeferredReset()
		{
			if (
			  !this->deferredIncomingReset.has_value() ||
			  this->dataTracker.GetUnwrappedLastCumulativeAckedTsn() <
			    this->deferredIncomingReset->senderLastAssignedTsn)
			{
				return;
			}

			// RFC 6525 section 5.2.2: done once the data up to the last assigned TSN has arrived,
			// whether or not the peer repeats its request.
			const auto streamIds = std::move(this->deferredIncomingReset->streamIds);

			this->deferredIncomingReset.reset();
			this->reassemblyQueue.FinishDeferredReset(streamIds);
			this->listener.OnAssociationInboundStreamsReset(streamIds);
			// A repeat of the request arriving after this is answered as performed instead of in
			// progress.
			this->lastProcessedReqResult = Result::SUCCESS_PERFORMED;
		}

		// Common path for requests whose answer does not depend on the data received: the caller
		// chooses the result, and it is used only if the request is new and no reset is deferred.
		void StreamResetHandler::HandleReceivedRequestToAnswer(
		  uint32_t reqSeqNbr, Result result, ReConfigChunk& responseChunk)
		{
			int64_t unwrapped{ 0 };
			const auto validation = ValidateReqSeqNbr(reqSeqNbr, unwrapped);

			if (validation == ReqSeqNbrValidation::BAD)
			{
				AddResponse(responseChunk, reqSeqNbr, Result::ERROR_BAD_SEQUENCE_NUMBER);

				return;
			}

			if (validation == ReqSeqNbrValidation::RETRANSMISSION)
			{
				// The result stored for that number, not the one passed in.
				AddResponse(responseChunk, reqSeqNbr, this->lastProcessedReqResult);

				return;
			}

			if (this->deferredIncomingReset.has_value())
			{
				// Accepting the request would overwrite the last number and result, which still
				// belong to the deferred reset. As the number is not consumed, it stays valid for
				// a later attempt.
				AddResponse(responseChunk, reqSeqNbr, Result::ERROR_REQUEST_ALREADY_IN_PROGRESS);

				return;
			}

			this->incomingReqSeqNbrUnwrapper.Unwrap(reqSeqNbr);
			this->lastProcessedReqSeqNbr = unwrapped;
			this->lastProcessedReqResult = result;

			AddResponse(responseChunk, reqSeqNbr, result);
		}

		void StreamResetHandler::HandleReceivedReconfigurationResponseParameter(
		  const ReconfigurationResponseParameter& parameter)
		{
			// Ignores answers to anything but the current request, such as a duplicate response
			// that arrives after the request was completed.
			if (
			  !this->currentRequest.has_value() || !this->currentRequest->reqSeqNbr.has_value() ||
			  parameter.GetReconfigurationResponseSequenceNumber() !=
			    this->currentRequest->reqSeqNbr.value())
			{
				return;
			}

			const auto result = parameter.GetResult();

			// An unknown result answers nothing: the timer goes on and the request is resent.
			if (static_cast<uint32_t>(result) > static_cast<uint32_t>(Result::IN_PROGRESS))
			{
				QV_WARN_TAG(
				  sctp,
				  "ignoring reset stream response with unknown result [reqSeqNbr:%u, result:%u]",
				  this->currentRequest->reqSeqNbr.value(),
				  static_cast<uint32_t>(result));

				return;
			}

			// Any known result ends the present wait; only IN_PROGRESS starts a new one.
			this->reConfigTimer->Stop();

			switch (result)
			{
			case Result::SUCCESS_NOTHING_TO_DO:
			case Result::SUCCESS_PERFORMED:
			{
				// The ids are taken before the request is destroyed. It is cleared before the
				// queue and the listener are told, so a new request may be built from then on.
				const auto streamIds = std::move(this->currentRequest->streamIds);

				this->currentRequest.reset();
				this->retransmissionQueue.CommitResetStreams();
				this->listener.OnAssociationStreamsResetPerformed(streamIds);

				break;
			}

			case Result::IN_PROGRESS:
			{
				// The request is kept with its number and asked again after one RTO; the flag
				// keeps that expiry from counting as an error.
				this->currentRequest->inProgress = true;
				this->reConfigTimer->SetBaseTimeoutMs(this->context.GetCurrentRtoMs());
				this->reConfigTimer->Start();

				break;
			}

			// The remaining known results are refusals or errors: the queue rolls the reset back
			// and the listener gets the result's name as the reason.
			default:
			{
				const auto name =
				  ReconfigurationResponseParameter::GetResultName(static_cast<uint32_t>(result));

				// Logged while the request still exists, since its sequence number is read here.
				QV_WARN_TAG(
				  sctp,
				  "reset stream error [reqSeqNbr:%u, result:%.*s]",
				  this->currentRequest->reqSeqNbr.value(),
				  static_cast<int>(name.size()),
				  name.data());

				const auto streamIds = std::move(this->currentRequest->streamIds);

				this->currentRequest.reset();
				this->retransmissionQueue.RollbackResetStreams();
				this->listener.OnAssociationStreamsResetFailed(streamIds, name);
			}
			}
		}

		void StreamResetHandler::OnBackoffTimer(
		  BackoffTimerHandleInterface* timer, uint64_t& baseTimeoutMs, bool& stop)
		{
			if (timer == this->reConfigTimer.get())
			{
				OnReConfigTimer(baseTimeoutMs, stop);
			}
		}

		void StreamResetHandler::OnReConfigTimer(uint64_t& baseTimeoutMs, bool& stop)
		{
			const auto maxRestarts = this->reConfigTimer->GetMaxRestarts();

			QV_DEBUG_TAG(
			  sctp,
			  "%s timer has expired [expirations:%zu, maxRestarts:%s]",
			  this->reConfigTimer->GetLabel().c_str(),
			  this->reConfigTimer->GetExpirationCount(),
			  maxRestarts.has_value() ? std::to_string(maxRestarts.value()).c_str() : "Infinite");

			auto scope = this->listener.SetReady();

			// Nothing to resend.
			if (!this->currentRequest.has_value() || !this->currentRequest->reqSeqNbr.has_value())
			{
				stop = true;

				return;
			}

			// The peer did answer, so this expiry is no transmission error. Clearing the flag
			// makes the next expiry count unless another IN_PROGRESS arrives first.
			if (this->currentRequest->inProgress)
			{
				this->currentRequest->inProgress = false;
			}
			else if (!this->context.IncrementTxErrorCounter("RECONFIG timeout"))
			{
				// The association has closed; this handler is gone.
				stop = true;

				// Members must not be touched from here on. The scope guard holds its own
				// reference to the deferrer, so its destructor does not go through this object.
				return;
			}

			auto packet = this->context.CreatePacket();

			AddReConfigChunk(*packet);
			this->context.SendPacket(*packet);

			// Passed back to the timer by reference, so that the wait after this resend follows
			// the current RTO.
			baseTimeoutMs = this->context.GetCurrentRtoMs();
		}
	} // namespace SCTP
} // namespace RTC
