// Queues association events while a scope is open and replays them to the real listener, in order,
// once it ends, so that listener code does not run in the middle of a state change. SetReady opens
// the scope, Defer stores a function pointer with an owned payload, and TriggerDeferredCallbacks
// closes the scope and delivers. Sending data, the connect query and the message lifecycle events
// skip the queue and reach the listener at once.
#define QV_CLASS "RTC::SCTP::AssociationListenerDeferrer"

#include "RTC/SCTP/association/AssociationListenerDeferrer.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Only the address is kept, so the listener must outlive this object.
		AssociationListenerDeferrer::AssociationListenerDeferrer(
		  AssociationListenerInterface& listener_)
		    : listener(&listener_)
		{
			this->deferredCallbacks.reserve(ReservedEntries);
		}

		// Scopes do not nest: a second call before TriggerDeferredCallbacks has cleared the flag
		// fails the assertion.
		AssociationListenerDeferrer::ScopeGuard AssociationListenerDeferrer::SetReady()
		{
			QV_ASSERT(!this->ready, "already ready");

			this->ready = true;

			return ScopeGuard(*this);
		}

		void AssociationListenerDeferrer::TriggerDeferredCallbacks()
		{
			QV_ASSERT(this->ready, "not ready");

			// Cleared before any callback runs, so that a listener calling back into the
			// association can open a new scope without failing the assertion in SetReady.
			this->ready = false;

			if (this->deferredCallbacks.empty())
			{
				return;
			}

			// Events deferred by a reentrant call must land in another queue, since growing the
			// one being iterated could invalidate the loop's references.
			Queue taken = std::move(this->deferredCallbacks);

			this->deferredCallbacks = TakeSpareQueue();

			// A listener that calls into the association from here opens a scope of its own,
			// whose events are delivered before the next entry of this one.
			for (auto& entry : taken)
			{
				// Moving the payload into a local frees its memory at the end of each turn instead
				// of holding every payload until the loop is done.
				Payload payload = std::move(entry.payload);

				entry.callback(std::move(payload), *this->listener);
			}

			// The emptied queue is kept for reuse. Without reentrancy two queues take turns: the
			// first trigger drains A and installs a new B, the second drains B and installs A
			// again. Each deeper level of reentrancy adds one more queue to the pool.
			taken.clear();
			this->spareQueues.push_back(std::move(taken));
		}

		AssociationListenerDeferrer::Queue AssociationListenerDeferrer::TakeSpareQueue()
		{
			if (this->spareQueues.empty())
			{
				Queue queue;

				queue.reserve(ReservedEntries);

				return queue;
			}

			Queue queue = std::move(this->spareQueues.back());

			this->spareQueues.pop_back();

			return queue;
		}

		// The callback is a plain function pointer, so the lambdas passed here cannot capture and
		// all data must travel in the payload. Each callback must read the same payload type its
		// caller stored, or std::get throws.
		void AssociationListenerDeferrer::Defer(
		  void (*callback)(Payload&& payload, AssociationListenerInterface& listener),
		  Payload&& payload)
		{
			QV_ASSERT(this->ready, "not ready");

			this->deferredCallbacks.push_back({ callback, std::move(payload) });
		}

		// Not deferred, because the caller needs the result now and data is a borrowed pointer.
		// The listener therefore runs while a scope may be open and must not open another from
		// here.
		bool AssociationListenerDeferrer::OnAssociationSendData(const uint8_t* data, size_t len)
		{
			return this->listener->OnAssociationSendData(data, len);
		}

		void AssociationListenerDeferrer::OnAssociationConnecting()
		{
			Defer(
			  [](Payload&& /*payload*/, AssociationListenerInterface& listener_)
			  { listener_.OnAssociationConnecting(); },
			  {});
		}

		void AssociationListenerDeferrer::OnAssociationConnected()
		{
			Defer(
			  [](Payload&& /*payload*/, AssociationListenerInterface& listener_)
			  { listener_.OnAssociationConnected(); },
			  {});
		}

		// The view is copied into a string because the caller's text may be gone by the time the
		// event is delivered.
		void AssociationListenerDeferrer::OnAssociationFailed(
		  Types::ErrorKind kind, std::string_view message)
		{
			Defer(
			  [](Payload&& payload, AssociationListenerInterface& listener_)
			  {
				  const auto& error = std::get<Error>(payload);

				  listener_.OnAssociationFailed(error.kind, error.message);
			  },
			  Error{ kind, std::string(message) });
		}

		void AssociationListenerDeferrer::OnAssociationClosed(
		  Types::ErrorKind kind, std::string_view message)
		{
			Defer(
			  [](Payload&& payload, AssociationListenerInterface& listener_)
			  {
				  const auto& error = std::get<Error>(payload);

				  listener_.OnAssociationClosed(error.kind, error.message);
			  },
			  Error{ kind, std::string(message) });
		}

		void AssociationListenerDeferrer::OnAssociationRestarted()
		{
			Defer(
			  [](Payload&& /*payload*/, AssociationListenerInterface& listener_)
			  { listener_.OnAssociationRestarted(); },
			  {});
		}

		void
		AssociationListenerDeferrer::OnAssociationError(Types::ErrorKind kind, std::string_view message)
		{
			Defer(
			  [](Payload&& payload, AssociationListenerInterface& listener_)
			  {
				  const auto& error = std::get<Error>(payload);

				  listener_.OnAssociationError(error.kind, error.message);
			  },
			  Error{ kind, std::string(message) });
		}

		// The message is moved into the queue and out again to avoid copying its contents, so a
		// queued entry can be delivered just once.
		void AssociationListenerDeferrer::OnAssociationMessageReceived(RTC::SCTP::Message message)
		{
			Defer(
			  [](Payload&& payload, AssociationListenerInterface& listener_) {
				  listener_.OnAssociationMessageReceived(std::move(std::get<RTC::SCTP::Message>(payload)));
			  },
			  std::move(message));
		}

		// The ids are copied because the span may refer to storage that changes before delivery.
		// The text field stays empty, as it is used for failures alone.
		void AssociationListenerDeferrer::OnAssociationStreamsResetPerformed(
		  std::span<const uint16_t> outboundStreamIds)
		{
			Defer(
			  [](Payload&& payload, AssociationListenerInterface& listener_)
			  { listener_.OnAssociationStreamsResetPerformed(std::get<StreamReset>(payload).streamIds); },
			  StreamReset{ { outboundStreamIds.begin(), outboundStreamIds.end() }, {} });
		}

		void AssociationListenerDeferrer::OnAssociationStreamsResetFailed(
		  std::span<const uint16_t> outboundStreamIds, std::string_view reason)
		{
			Defer(
			  [](Payload&& payload, AssociationListenerInterface& listener_)
			  {
				  const auto& reset = std::get<StreamReset>(payload);

				  listener_.OnAssociationStreamsResetFailed(reset.streamIds, reset.message);
			  },
			  StreamReset{ { outboundStreamIds.begin(), outboundStreamIds.end() }, std::string(reason) });
		}

		// Shares the payload type of the outbound events; the callback alone marks these ids as
		// inbound.
		void AssociationListenerDeferrer::OnAssociationInboundStreamsReset(
		  std::span<const uint16_t> inboundStreamIds)
		{
			Defer(
			  [](Payload&& payload, AssociationListenerInterface& listener_)
			  { listener_.OnAssociationInboundStreamsReset(std::get<StreamReset>(payload).streamIds); },
			  StreamReset{ { inboundStreamIds.begin(), inboundStreamIds.end() }, {} });
		}

		// Repeated events for one stream are not merged. By the time of delivery an earlier
		// callback may have queued more data, so the listener should read the current amount
		// again.
		void AssociationListenerDeferrer::OnAssociationStreamBufferedAmountLow(uint16_t streamId)
		{
			Defer(
			  [](Payload&& payload, AssociationListenerInterface& listener_)
			  { listener_.OnAssociationStreamBufferedAmountLow(std::get<uint16_t>(payload)); },
			  streamId);
		}

		void AssociationListenerDeferrer::OnAssociationTotalBufferedAmountLow()
		{
			Defer(
			  [](Payload&& /*payload*/, AssociationListenerInterface& listener_)
			  { listener_.OnAssociationTotalBufferedAmountLow(); },
			  {});
		}

		// Asked directly, since the answer is needed before the caller can go on.
		bool AssociationListenerDeferrer::ShouldConnectAssociation()
		{
			return this->listener->ShouldConnectAssociation();
		}

		// Passed on at once, so it can overtake queued events: if OnAssociationConnected is
		// deferred first and this follows in the same scope, the listener sees this one first.
		void AssociationListenerDeferrer::OnAssociationLifecycleMessageFullySent(uint64_t lifecycleId)
		{
			this->listener->OnAssociationLifecycleMessageFullySent(lifecycleId);
		}

		void AssociationListenerDeferrer::OnAssociationLifecycleMessageExpired(
		  uint64_t lifecycleId, bool maybeDelivered)
		{
			this->listener->OnAssociationLifecycleMessageExpired(lifecycleId, maybeDelivered);
		}

		void AssociationListenerDeferrer::OnAssociationLifecycleMessageDelivered(uint64_t lifecycleId)
		{
			this->listener->OnAssociationLifecycleMessageDelivered(lifecycleId);
		}

		// Immediate like the other lifecycle events. If those were deferred and this one were not,
		// the end would be reported before them.
		void AssociationListenerDeferrer::OnAssociationLifecycleMessageEnd(uint64_t lifecycleId)
		{
			this->listener->OnAssociationLifecycleMessageEnd(lifecycleId);
		}
	} // namespace SCTP
} // namespace RTC
