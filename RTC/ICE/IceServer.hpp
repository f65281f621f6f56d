#ifndef QUORVENAL_RTC_ICE_ICE_SERVER_HPP
#define QUORVENAL_RTC_ICE_ICE_SERVER_HPP

#include "RTC/ICE/StunPacket.hpp"
#include "RTC/transports/TransportTuple.hpp"
#include "core/SharedInterface.hpp"
#include "core/handles/TimerHandleInterface.hpp"
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

namespace RTC
{
	namespace ICE
	{
		// The ICE-lite agent of one WebRTC transport (RFC 8445 section 2.5): always controlled,
		// it answers the peer's Binding requests, learns the paths (tuples) on which they arrive,
		// selects one for sending and gives up when the peer's consent expires (RFC 7675).
		class IceServer : public TimerHandleInterface::Listener
		{
		 public:
			enum class IceState : uint8_t
			{
				NEW          = 1,
				CONNECTED    = 2,
				COMPLETED    = 3,
				DISCONNECTED = 4
			};

			class Listener
			{
			 public:
				virtual ~Listener() = default;

			 public:
				// Send this response over this tuple; the packet lives only during the call.
				virtual void OnIceServerSendStunPacket(
				  const IceServer* iceServer, const StunPacket* packet, RTC::TransportTuple* tuple) = 0;
				virtual void OnIceServerLocalUsernameFragmentAdded(
				  const IceServer* iceServer, const std::string& usernameFragment) = 0;
				virtual void OnIceServerLocalUsernameFragmentRemoved(
				  const IceServer* iceServer, const std::string& usernameFragment) = 0;
				// The stored copy, valid until OnIceServerTupleRemoved() with it.
				virtual void
				OnIceServerTupleAdded(const IceServer* iceServer, RTC::TransportTuple* tuple) = 0;
				// The stored copy is about to be destroyed.
				virtual void
				OnIceServerTupleRemoved(const IceServer* iceServer, RTC::TransportTuple* tuple) = 0;
				virtual void
				OnIceServerSelectedTuple(const IceServer* iceServer, RTC::TransportTuple* tuple) = 0;
				virtual void OnIceServerConnected(const IceServer* iceServer)                    = 0;
				virtual void OnIceServerCompleted(const IceServer* iceServer)                    = 0;
				virtual void OnIceServerDisconnected(const IceServer* iceServer)                 = 0;
			};

			// At most this many tuples are kept; the oldest one that is not selected goes first.
			static constexpr size_t MaxTuples{ 8u };
			static constexpr uint8_t ConsentTimeoutMinSec{ 10u };
			static constexpr uint8_t ConsentTimeoutMaxSec{ 60u };
			// Local credentials are this long.
			static constexpr size_t LocalCredentialLength{ 32u };

		 public:
			// The channel numbers the states from 0; anything unknown is sent as 0.
			static uint8_t IceStateToFbs(IceState state);
			static const char* IceStateToString(IceState state);
			// A fresh local username fragment or password: LocalCredentialLength characters of
			// [0-9a-z] (about 165 bits) from the cryptographic generator. The password alone
			// authenticates the peer's checks, so it must not be predictable from the worker's
			// general-purpose random engine.
			static std::string CreateLocalCredential();

		 public:
			// A consentTimeoutSec of 0 switches consent checking off; other values are kept within
			// [ConsentTimeoutMinSec, ConsentTimeoutMaxSec].
			IceServer(
			  Listener* listener,
			  SharedInterface* shared,
			  const std::string& usernameFragment,
			  const std::string& password,
			  uint8_t consentTimeoutSec);
			IceServer(const IceServer&)            = delete;
			IceServer& operator=(const IceServer&) = delete;
			~IceServer() override;

		 public:
			// Every STUN packet that arrives on `tuple`. The packet stays the caller's; `tuple` may
			// be a stack tuple of the receive path (a copy is stored when it is kept).
			void ProcessStunPacket(StunPacket* packet, RTC::TransportTuple* tuple);
			void RestartIce(const std::string& usernameFragment, const std::string& password);
			bool IsValidTuple(const RTC::TransportTuple* tuple) const;
			// The path is gone (a TCP connection closed).
			void RemoveTuple(RTC::TransportTuple* tuple);
			// Media arrived on a known tuple: send there from now on.
			void MayForceSelectedTuple(const RTC::TransportTuple* tuple);

			const std::string& GetUsernameFragment() const
			{
				return this->usernameFragment;
			}

			const std::string& GetPassword() const
			{
				return this->password;
			}

			IceState GetState() const
			{
				return this->state;
			}

			RTC::TransportTuple* GetSelectedTuple() const
			{
				return this->selectedTuple;
			}

			bool IsConsentCheckSupported() const
			{
				return this->consentTimeoutMs != 0u;
			}

			bool IsConsentCheckRunning() const
			{
				return this->consentCheckTimer && this->consentCheckTimer->IsActive();
			}

		 private:
			void ProcessStunRequest(StunPacket* request, RTC::TransportTuple* tuple);
			void SendErrorResponse(
			  const StunPacket* request,
			  RTC::TransportTuple* tuple,
			  uint16_t errorCode,
			  std::string_view reasonPhrase,
			  std::string_view password = {});
			void HandleTuple(
			  RTC::TransportTuple* tuple, bool hasUseCandidate, bool hasNomination, uint32_t nomination);
			void
			MoveToCompleted(RTC::TransportTuple* storedTuple, bool hasNomination, uint32_t nomination);
			void LogTransition(
			  IceState to, bool hasUseCandidate, bool hasNomination, uint32_t nomination) const;
			void AssertStateInvariants() const;
			// Returns the stored copy equal to `tuple`, adding one when there is none.
			RTC::TransportTuple* AddTuple(RTC::TransportTuple* tuple);
			RTC::TransportTuple* FindStoredTuple(const RTC::TransportTuple* tuple) const;
			// Tells the listener and destroys the stored copy.
			void EraseTuple(RTC::TransportTuple* storedTuple);
			// Tells the listener of every tuple (newest first) and destroys them all.
			void EraseAllTuples();
			void SetSelectedTuple(RTC::TransportTuple* storedTuple);
			void StartConsentCheck();
			void RestartConsentCheck();
			void StopConsentCheck();

			/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
		 public:
			void OnTimer(TimerHandleInterface* timer) override;

		 private:
			Listener* listener{ nullptr };
			SharedInterface* shared{ nullptr };
			std::string usernameFragment;
			std::string password;
			uint16_t consentTimeoutMs{ 0u };
			std::string oldUsernameFragment;
			std::string oldPassword;
			IceState state{ IceState::NEW };
			uint32_t remoteNomination{ 0u };
			// Newest first. A node-based list: the selected tuple and the keys that the listener
			// builds from a stored tuple point into it, so elements must never move.
			mutable std::list<RTC::TransportTuple> tuples;
			RTC::TransportTuple* selectedTuple{ nullptr };
			TimerHandleInterface* consentCheckTimer{ nullptr };
			bool isRemovingTuples{ false };
		};
	} // namespace ICE
} // namespace RTC

#endif
