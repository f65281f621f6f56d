// Runs the SCTP side of a transport. CreateAssociation() builds the association with the transport
// as its listener, and from then on the two call each other. Received packets go in through
// ReceiveSctpData(), return as whole messages in OnAssociationMessageReceived() and end at the
// DataProducer found for their stream. A DataConsumer's messages enter through SendSctpMessage(),
// and outgoing packets leave through OnAssociationSendData(). State changes become notifications,
// and on a data channel association a stream reset by the peer also closes the DataConsumer that
// used it.
#define QV_CLASS "RTC::Transport"

#include "FBS/notification_generated.h"
#include "RTC/SCTP/association/Association.hpp"
#include "RTC/SCTP/public/SctpOptions.hpp"
#include "RTC/SubchannelsCodec.hpp"
#include "RTC/transports/Transport.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <exception>
#include <vector>

namespace RTC
{
	namespace
	{
		// Selects only the log level in SctpAssociationEnded(): debug for these two kinds, warning
		// for the others. DataConsumers and notifications are handled alike in both cases.
		bool IsExpectedEnd(RTC::SCTP::Types::ErrorKind kind)
		{
			return kind == RTC::SCTP::Types::ErrorKind::SUCCESS ||
			       kind == RTC::SCTP::Types::ErrorKind::PEER_REPORTED;
		}
	} // namespace

	void Transport::CreateAssociation(
	  const FBS::Transport::Options* options, bool requireAuthenticatedCookie)
	{
		// Everything else keeps the defaults, which are the values transports use.
		RTC::SCTP::SctpOptions sctpOptions;

		sctpOptions.maxSendMessageSize      = options->max_send_message_size();
		sctpOptions.maxSendBufferSize       = options->max_send_buffer_size();
		sctpOptions.perStreamSendQueueLimit = options->per_stream_send_queue_limit();
		sctpOptions.maxReceiveMessageSize   = options->max_receive_message_size();
		sctpOptions.maxReceiverWindowSize   = options->max_receiver_window_size();
		sctpOptions.defaultStreamBufferedAmountLowThreshold =
		  options->default_stream_buffered_amount_low_threshold();
		sctpOptions.requireAuthenticatedCookie = requireAuthenticatedCookie;

		// Passing *this makes the transport the target of the OnAssociation...() callbacks below,
		// so it has to stay alive as long as the association can call them.
		this->association = std::make_unique<RTC::SCTP::Association>(
		  sctpOptions, *this, this->shared, options->is_data_channel(), /*connectOnReceive*/ true);
	}

	void Transport::ReceiveSctpData(const uint8_t* data, size_t len)
	{
		if (!this->association)
		{
			QV_DEBUG_TAG(sctp, "ignoring SCTP packet (SCTP not enabled)");

			return;
		}

		this->association->ReceiveSctpData(data, len);
	}

	// `onDone` may be null. Otherwise it is called once, before this method returns, with the
	// outcome. When SCTP is not enabled the error is raised first and `onDone` is not called.
	void Transport::SendSctpMessage(
	  RTC::DataConsumer* dataConsumer,
	  RTC::SCTP::Message message,
	  std::unique_ptr<RTC::DataConsumer::SendCallback> onDone)
	{
		if (!this->association)
		{
			QV_THROW_ERROR("SCTP not enabled");
		}

		const auto& parameters = dataConsumer->GetSctpStreamParameters();
		RTC::SCTP::SendMessageOptions sendOptions;

		// The limits below are copied for unordered streams only; an ordered stream ignores them
		// even if they are stored. For example, an unordered stream with a lifetime of 500 and 0
		// retransmits sets lifetimeMs to 500 and leaves maxRetransmissions at its default.
		sendOptions.unordered = !parameters.GetOrdered();

		// A stored 0 means that the limit was not given, not that it is 0.
		if (!parameters.GetOrdered())
		{
			if (parameters.GetMaxPacketLifeTime() != 0u)
			{
				sendOptions.lifetimeMs = parameters.GetMaxPacketLifeTime();
			}

			if (parameters.GetMaxRetransmits() != 0u)
			{
				sendOptions.maxRetransmissions = parameters.GetMaxRetransmits();
			}
		}

		// The message is moved into the association, so nothing below may read it, not even to log
		// a failure.
		const auto status = this->association->SendMessage(std::move(message), sendOptions);

		if (status == RTC::SCTP::Types::SendMessageStatus::SUCCESS)
		{
			if (onDone)
			{
				(*onDone)(/*sent*/ true, /*sctpSendBufferFull*/ false);
			}

			return;
		}

		// The name is printed with an explicit length because it is a sized view, which need not
		// end in a null character.
		const auto name = RTC::SCTP::Types::SendMessageStatusToString(status);

		QV_WARN_TAG(
		  sctp,
		  "failed to send SCTP message [sendStatus:%.*s]",
		  static_cast<int>(name.size()),
		  name.data());

		// Exhausted resources are the one failure reported as a full buffer. Any other failure
		// gives `onDone` two false values and does not reach the DataConsumer.
		const bool sendBufferFull = status == RTC::SCTP::Types::SendMessageStatus::ERROR_RESOURCE_EXHAUSTION;

		if (onDone)
		{
			(*onDone)(/*sent*/ false, sendBufferFull);
		}

		// Comes after `onDone`, so the sender of this message has its result before the
		// DataConsumer learns that the buffer is full.
		if (sendBufferFull)
		{
			dataConsumer->SctpAssociationSendBufferFull();
		}
	}

	// Requires an association. FAILED is not among the results: that state appears only in the
	// notification sent from OnAssociationFailed().
	FBS::Transport::SctpState Transport::GetSctpState() const
	{
		switch (this->association->GetAssociationState())
		{
			case RTC::SCTP::Types::AssociationState::NEW:
			{
				return FBS::Transport::SctpState::NEW;
			}

			case RTC::SCTP::Types::AssociationState::CONNECTING:
			{
				return FBS::Transport::SctpState::CONNECTING;
			}

			case RTC::SCTP::Types::AssociationState::CONNECTED:
			{
				return FBS::Transport::SctpState::CONNECTED;
			}

			// An association that is shutting down already counts as closed, since the reported
			// states have no value in between.
			case RTC::SCTP::Types::AssociationState::CLOSED:
			case RTC::SCTP::Types::AssociationState::SHUTTING_DOWN:
			{
				return FBS::Transport::SctpState::CLOSED;
			}
		}

		// Reached only for a value outside the cases above. Without a default label, a compiler
		// can warn when a new state is not handled.
		return FBS::Transport::SctpState::CLOSED;
	}

	// The body has to be built in the builder of the same sender that emits it, because a
	// FlatBuffers offset has meaning only inside its own builder.
	void Transport::EmitSctpStateChange(FBS::Transport::SctpState state) const
	{
		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::TRANSPORT_SCTP_STATE_CHANGE,
		  FBS::Notification::NotificationBody::Transport_SctpStateChangeNotification,
		  FBS::Transport::CreateSctpStateChangeNotification(builder, state));
	}

	// Common end for failure and closure: log, tell the DataConsumers, then notify. The
	// DataConsumers stay in the transport's maps, unlike in OnAssociationInboundStreamsReset(),
	// which deletes them.
	void Transport::SctpAssociationEnded(
	  FBS::Transport::SctpState state, RTC::SCTP::Types::ErrorKind kind, std::string_view message)
	{
		const auto kindName = RTC::SCTP::Types::ErrorKindToString(kind);
		const char* what    = state == FBS::Transport::SctpState::FAILED ? "failed" : "closed";

		if (IsExpectedEnd(kind))
		{
			QV_DEBUG_TAG(
			  sctp,
			  "SCTP association %s [errorKind:%.*s, message:%.*s]",
			  what,
			  static_cast<int>(kindName.size()),
			  kindName.data(),
			  static_cast<int>(message.size()),
			  message.data());
		}
		else
		{
			QV_WARN_TAG(
			  sctp,
			  "SCTP association %s [errorKind:%.*s, message:%.*s]",
			  what,
			  static_cast<int>(kindName.size()),
			  kindName.data(),
			  static_cast<int>(message.size()),
			  message.data());
		}

		// Walks the live map, so SctpAssociationClosed() must not lead to entries being added or
		// erased during the loop.
		for (auto& [dataConsumerId, dataConsumer] : this->dataConsumers)
		{
			if (dataConsumer->GetType() == RTC::DataConsumer::Type::SCTP)
			{
				dataConsumer->SctpAssociationClosed();
			}
		}

		EmitSctpStateChange(state);
	}

	void Transport::ResetSctpStream(uint16_t streamId)
	{
		if (!this->association)
		{
			return;
		}

		// ResetStreams() works on a list of ids, so the single id is wrapped in an array of one.
		const uint16_t streamIds[] = { streamId };

		this->association->ResetStreams(streamIds);
	}

	/* RTC::SCTP::AssociationListenerInterface. */

	bool Transport::OnAssociationSendData(const uint8_t* data, size_t len)
	{
		// Once destruction has begun no packet may reach SendData(); false reports this one as not
		// sent.
		if (this->destroying)
		{
			return false;
		}

		return SendData(data, len);
	}

	void Transport::OnAssociationConnecting()
	{
		EmitSctpStateChange(FBS::Transport::SctpState::CONNECTING);
	}

	void Transport::OnAssociationConnected()
	{
		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();

		// The negotiated stream counts go out before the CONNECTED state, so whoever reacts to
		// that state has already been sent the limits.
		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::TRANSPORT_SCTP_STREAMS_NEGOTIATED,
		  FBS::Notification::NotificationBody::Transport_SctpStreams,
		  FBS::Transport::CreateSctpStreams(
		    builder,
		    this->association->GetNegotiatedMaxOutboundStreams(),
		    this->association->GetNegotiatedMaxInboundStreams()));

		EmitSctpStateChange(FBS::Transport::SctpState::CONNECTED);
	}

	void Transport::OnAssociationFailed(RTC::SCTP::Types::ErrorKind kind, std::string_view message)
	{
		SctpAssociationEnded(FBS::Transport::SctpState::FAILED, kind, message);
	}

	void Transport::OnAssociationClosed(RTC::SCTP::Types::ErrorKind kind, std::string_view message)
	{
		SctpAssociationEnded(FBS::Transport::SctpState::CLOSED, kind, message);
	}

	void Transport::OnAssociationRestarted()
	{
		// A restart is only logged: no state is emitted and the DataConsumers are not told.
		QV_DEBUG_TAG(sctp, "SCTP association restarted");
	}

	void Transport::OnAssociationError(RTC::SCTP::Types::ErrorKind kind, std::string_view message)
	{
		// An error reported here does not end anything by itself. State and DataConsumers change
		// only through the failed and closed callbacks.
		const auto kindName = RTC::SCTP::Types::ErrorKindToString(kind);

		QV_WARN_TAG(
		  sctp,
		  "SCTP association error [errorKind:%.*s, message:%.*s]",
		  static_cast<int>(kindName.size()),
		  kindName.data(),
		  static_cast<int>(message.size()),
		  message.data());
	}

	void Transport::OnAssociationMessageReceived(RTC::SCTP::Message message)
	{
		// Read before the message is moved away below, as the log in the catch block still needs
		// it.
		const uint16_t streamId = message.GetStreamId();
		auto* dataProducer      = this->sctpListener.GetDataProducer(streamId);

		if (!dataProducer)
		{
			QV_WARN_TAG(
			  sctp, "no suitable DataProducer for received SCTP message [streamId:%hu]", streamId);

			return;
		}

		// Keeps an exception from decoding or from the DataProducer out of the association's call
		// stack. The message concerned is dropped with a warning and later ones are handled as
		// usual.
		try
		{
			// Outside a pipe these stay empty, which hands the DataProducer a message without
			// subchannels.
			std::vector<uint16_t> subchannels;
			std::optional<uint16_t> requiredSubchannel;
			std::optional<uint16_t> ignoredSubchannel;

			// Only routers linked through pipe transports put the subchannels in the payload.
			if (IsPipe())
			{
				// Has to run before the move below, while the message still holds its payload.
				RTC::SubchannelsCodec::DecodeSubchannels(
				  message, subchannels, requiredSubchannel, ignoredSubchannel);
			}

			dataProducer->ReceiveMessage(
			  std::move(message), subchannels, requiredSubchannel, ignoredSubchannel);
		}
		catch (const std::exception& error)
		{
			QV_WARN_TAG(
			  sctp,
			  "DataProducer::ReceiveMessage() failed for received SCTP message [streamId:%hu]: %s",
			  streamId,
			  error.what());
		}
	}

	void Transport::OnAssociationStreamsResetPerformed(std::span<const uint16_t> /*outboundStreamIds*/)
	{
	}

	void Transport::OnAssociationStreamsResetFailed(
	  std::span<const uint16_t> /*outboundStreamIds*/, std::string_view reason)
	{
		QV_WARN_TAG(
		  sctp,
		  "SCTP association streams reset failed [message:%.*s]",
		  static_cast<int>(reason.size()),
		  reason.data());
	}

	void Transport::OnAssociationInboundStreamsReset(std::span<const uint16_t> inboundStreamIds)
	{
		// Only data channels tie both directions together. For other associations an inbound reset
		// leaves the DataConsumers open.
		if (!this->association->IsDataChannel())
		{
			return;
		}

		// The peer closed its side of these data channels: close ours too.
		std::vector<uint16_t> streamIds;
		// Look up first, delete later: with resets for streams 1, 3 and 5 and DataConsumers on 1
		// and 5 only, both lists get two entries and stream 3 is skipped.
		std::vector<RTC::DataConsumer*> closed;

		for (const uint16_t streamId : inboundStreamIds)
		{
			auto it = this->streamIdToDataConsumer.find(streamId);

			if (it != this->streamIdToDataConsumer.end())
			{
				streamIds.push_back(streamId);
				closed.push_back(it->second);
			}
		}

		if (closed.empty())
		{
			return;
		}

		// The order matters. Both maps forget the DataConsumer first, so lookups made from the
		// listener no longer find it. The listener then gets a pointer that is still valid, and
		// only afterwards is the object deleted.
		for (auto* dataConsumer : closed)
		{
			this->dataConsumers.unordered_erase(dataConsumer->GetId());
			this->streamIdToDataConsumer.unordered_erase(
			  dataConsumer->GetSctpStreamParameters().GetStreamId());

			this->listener->OnTransportDataConsumerClosed(this, dataConsumer);

			delete dataConsumer;
		}

		// Uses the ids saved above because the DataConsumers that held them are gone by now.
		this->association->ResetStreams(streamIds);
	}

	void Transport::OnAssociationStreamBufferedAmountLow(uint16_t streamId)
	{
		auto* dataConsumer = GetDataConsumerByStreamId(streamId);

		// The stream may have no DataConsumer any more, for instance after its closure above;
		// there is then nobody to tell.
		if (!dataConsumer)
		{
			return;
		}

		dataConsumer->SctpAssociationBufferedAmountLow(
		  static_cast<uint32_t>(this->association->GetStreamBufferedAmount(streamId)));
	}

	void Transport::OnAssociationTotalBufferedAmountLow()
	{
	}

	bool Transport::ShouldConnectAssociation()
	{
		// Both conditions are needed: a connected transport without DataProducers and
		// DataConsumers gives false, and so does one that has them but is not connected.
		return IsConnected() && (!this->dataProducers.empty() || !this->dataConsumers.empty());
	}

	// The transport never gives a message a lifecycle id.
	void Transport::OnAssociationLifecycleMessageFullySent(uint64_t /*lifecycleId*/)
	{
	}

	void Transport::OnAssociationLifecycleMessageExpired(uint64_t /*lifecycleId*/, bool /*maybeDelivered*/)
	{
	}

	void Transport::OnAssociationLifecycleMessageDelivered(uint64_t /*lifecycleId*/)
	{
	}

	void Transport::OnAssociationLifecycleMessageEnd(uint64_t /*lifecycleId*/)
	{
	}

	/* The SCTP side of RTC::DataConsumer::Listener. */

	uint32_t Transport::OnDataConsumerNeedBufferedAmount(RTC::DataConsumer* dataConsumer)
	{
		// Without an association nothing can be queued, so the amount is 0 rather than an error.
		if (!this->association)
		{
			return 0u;
		}

		return static_cast<uint32_t>(this->association->GetStreamBufferedAmount(
		  dataConsumer->GetSctpStreamParameters().GetStreamId()));
	}

	uint32_t Transport::OnDataConsumerNeedBufferedAmountLowThreshold(RTC::DataConsumer* dataConsumer)
	{
		if (!this->association)
		{
			return 0u;
		}

		return static_cast<uint32_t>(this->association->GetStreamBufferedAmountLowThreshold(
		  dataConsumer->GetSctpStreamParameters().GetStreamId()));
	}

	void Transport::OnDataConsumerSetBufferedAmountLowThreshold(
	  RTC::DataConsumer* dataConsumer, uint32_t threshold)
	{
		// Checked even when there is no association, so a wrong type is caught in either case.
		QV_ASSERT(
		  dataConsumer->GetType() == RTC::DataConsumer::Type::SCTP, "DataConsumer must have type SCTP");

		// Without an association the threshold is not remembered for later.
		if (this->association)
		{
			this->association->SetStreamBufferedAmountLowThreshold(
			  dataConsumer->GetSctpStreamParameters().GetStreamId(), threshold);
		}
	}
} // namespace RTC
