#ifndef QUORVENAL_RTC_SCTP_ASSOCIATION_LISTENER_DEFERRER_HPP
#define QUORVENAL_RTC_SCTP_ASSOCIATION_LISTENER_DEFERRER_HPP

#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/public/AssociationListenerInterface.hpp"
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Stands between the association and its listener: while an association operation runs
		// (between SetReady() and the end of its scope) the association's state may be half
		// updated, so most events are recorded and delivered, in order, once the operation has
		// returned; the listener may then call back into the association. Sending, the connect
		// question and the lifecycle events are forwarded at once.
		class AssociationListenerDeferrer : public AssociationListenerInterface
		{
		 public:
			struct Error
			{
				Types::ErrorKind kind;
				std::string message;
			};

			struct StreamReset
			{
				std::vector<uint16_t> streamIds;
				std::string message;
			};

			using Payload =
			  std::variant<std::monostate, RTC::SCTP::Message, Error, StreamReset, uint16_t>;

			// Ends the scope that SetReady() opened.
			class ScopeGuard
			{
			 public:
				explicit ScopeGuard(AssociationListenerDeferrer& deferrer_) : deferrer(deferrer_)
				{
				}

				ScopeGuard(const ScopeGuard&)            = delete;
				ScopeGuard& operator=(const ScopeGuard&) = delete;

				~ScopeGuard()
				{
					this->deferrer.TriggerDeferredCallbacks();
				}

			 private:
				AssociationListenerDeferrer& deferrer;
			};

		 private:
			struct Entry
			{
				void (*callback)(Payload&& payload, AssociationListenerInterface& listener);
				Payload payload;
			};

			using Queue = std::vector<Entry>;

			static constexpr size_t ReservedEntries{ 8u };

		 public:
			explicit AssociationListenerDeferrer(AssociationListenerInterface& listener);

		 public:
			[[nodiscard]] ScopeGuard SetReady();
			void TriggerDeferredCallbacks();

			bool IsReady() const
			{
				return this->ready;
			}

			/* Pure virtual methods inherited from AssociationListenerInterface. */
		 public:
			bool OnAssociationSendData(const uint8_t* data, size_t len) override;
			void OnAssociationConnecting() override;
			void OnAssociationConnected() override;
			void OnAssociationFailed(Types::ErrorKind kind, std::string_view message) override;
			void OnAssociationClosed(Types::ErrorKind kind, std::string_view message) override;
			void OnAssociationRestarted() override;
			void OnAssociationError(Types::ErrorKind kind, std::string_view message) override;
			void OnAssociationMessageReceived(RTC::SCTP::Message message) override;
			void OnAssociationStreamsResetPerformed(std::span<const uint16_t> outboundStreamIds) override;
			void OnAssociationStreamsResetFailed(
			  std::span<const uint16_t> outboundStreamIds, std::string_view reason) override;
			void OnAssociationInboundStreamsReset(std::span<const uint16_t> inboundStreamIds) override;
			void OnAssociationStreamBufferedAmountLow(uint16_t streamId) override;
			void OnAssociationTotalBufferedAmountLow() override;
			bool ShouldConnectAssociation() override;
			void OnAssociationLifecycleMessageFullySent(uint64_t lifecycleId) override;
			void OnAssociationLifecycleMessageExpired(uint64_t lifecycleId, bool maybeDelivered) override;
			void OnAssociationLifecycleMessageDelivered(uint64_t lifecycleId) override;
			void OnAssociationLifecycleMessageEnd(uint64_t lifecycleId) override;

		 private:
			void Defer(
			  void (*callback)(Payload&& payload, AssociationListenerInterface& listener),
			  Payload&& payload);
			Queue TakeSpareQueue();

		 private:
			AssociationListenerInterface* listener{ nullptr };
			bool ready{ false };
			Queue deferredCallbacks;
			// Emptied queues kept for the next deliveries, so that delivering allocates nothing
			// once warm. A nested delivery (a listener that calls the association from a deferred
			// callback) takes one of its own.
			std::vector<Queue> spareQueues;
		};
	} // namespace SCTP
} // namespace RTC

#endif
