// Answers STUN Binding requests as an ICE-lite agent and derives from them which tuple carries the
// session. A request that passes the checks gets a success response; HandleTuple then stores its
// tuple, may select it and moves the state, and the consent timer is started or renewed. The
// stored tuples, the selected one, the state and the highest nomination change together, and the
// listener is told of each step. selectedTuple points into the stored tuples, so whoever erases
// that element must reset or replace the pointer. Removing the last tuple of a connected session,
// or the consent timer running out, leads to the disconnected state, from which a later valid
// request can connect again.
#define QV_CLASS "RTC::ICE::IceServer"

#include "RTC/ICE/IceServer.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Crypto.hpp"
#include <algorithm>

namespace RTC
{
	namespace ICE
	{
		namespace
		{
			// Responses are built here, one at a time, and handed to the listener before the next.
			constexpr size_t StunSerializeBufferSize{ 65536u };
			// All servers of a thread share this buffer, and the packet object built on it is
			// deleted right after the callback. The listener therefore has to send or copy the
			// bytes before it returns.
			thread_local uint8_t StunSerializeBuffer[StunSerializeBufferSize];

			const char* BoolToString(bool value)
			{
				return value ? "true" : "false";
			}
		} // namespace

		/* Class methods. */

		uint8_t IceServer::IceStateToFbs(IceState state)
		{
			switch (state)
			{
			case IceState::NEW:
				return 0u;
			case IceState::CONNECTED:
				return 1u;
			case IceState::COMPLETED:
				return 2u;
			case IceState::DISCONNECTED:
				return 3u;
			}

			// Reached only by a value outside the enum; such a state is reported like NEW.
			return 0u;
		}

		const char* IceServer::IceStateToString(IceState state)
		{
			switch (state)
			{
			case IceState::NEW:
				return "new";
			case IceState::CONNECTED:
				return "connected";
			case IceState::COMPLETED:
				return "completed";
			case IceState::DISCONNECTED:
				return "disconnected";
			}

			return "unknown";
		}

		std::string IceServer::CreateLocalCredential()
		{
			return Utils::Crypto::GetSecureRandomString(LocalCredentialLength);
		}

		/* Instance methods. */

		IceServer::IceServer(
		  Listener* listener_,
		  SharedInterface* shared_,
		  const std::string& usernameFragment_,
		  const std::string& password_,
		  uint8_t consentTimeoutSec)
		    : listener(listener_), shared(shared_), usernameFragment(usernameFragment_),
		      password(password_)
		{
			if (consentTimeoutSec == 0u)
			{
				// Consent checking off.
			}
			else if (consentTimeoutSec < ConsentTimeoutMinSec)
			{
				QV_WARN_TAG(
				  ice,
				  "consentTimeoutSec cannot be lower than %hhu seconds, fixing it",
				  ConsentTimeoutMinSec);

				consentTimeoutSec = ConsentTimeoutMinSec;
			}
			else if (consentTimeoutSec > ConsentTimeoutMaxSec)
			{
				QV_WARN_TAG(
				  ice,
				  "consentTimeoutSec cannot be higher than %hhu seconds, fixing it",
				  ConsentTimeoutMaxSec);

				consentTimeoutSec = ConsentTimeoutMaxSec;
			}

			// Seconds become milliseconds in 16 bits, so 30 is stored as 30000. The upper limit
			// has to stay at or below 65 seconds, since 66000 would no longer fit.
			this->consentTimeoutMs = static_cast<uint16_t>(consentTimeoutSec * 1000u);

			// Comes last, so the listener gets a server whose credentials and timeout are already
			// set.
			this->listener->OnIceServerLocalUsernameFragmentAdded(this, this->usernameFragment);
		}

		IceServer::~IceServer()
		{
			// Up to two username fragments are known to the listener after a restart, and both
			// have to be withdrawn before the server is gone.
			this->listener->OnIceServerLocalUsernameFragmentRemoved(this, this->usernameFragment);

			if (!this->oldUsernameFragment.empty())
			{
				this->listener->OnIceServerLocalUsernameFragmentRemoved(this, this->oldUsernameFragment);
			}

			EraseAllTuples();

			this->selectedTuple = nullptr;

			delete this->consentCheckTimer;
			this->consentCheckTimer = nullptr;
		}

		void IceServer::ProcessStunPacket(StunPacket* packet, RTC::TransportTuple* tuple)
		{
			switch (packet->GetClass())
			{
			case StunPacket::Class::REQUEST:
			{
				ProcessStunRequest(packet, tuple);

				break;
			}

			// An ICE-lite agent sends no requests, so it expects no responses.
			case StunPacket::Class::INDICATION:
			case StunPacket::Class::SUCCESS_RESPONSE:
			case StunPacket::Class::ERROR_RESPONSE:
			{
				break;
			}

			default:
			{
				QV_WARN_TAG(
				  ice, "unknown STUN class %hu, discarded", static_cast<uint16_t>(packet->GetClass()));
			}
			}
		}

		// Keeps two generations of credentials, so that checks already under way with the previous
		// ones still authenticate. With A in use, a restart to B leaves A as the old pair; a
		// further restart to C withdraws A, keeps B as old and adds C. State, tuples and selection
		// stay as they are, so the session goes on during the restart.
		void
		IceServer::RestartIce(const std::string& newUsernameFragment, const std::string& newPassword)
		{
			// Credentials older than the current ones go.
			if (!this->oldUsernameFragment.empty())
			{
				this->listener->OnIceServerLocalUsernameFragmentRemoved(this, this->oldUsernameFragment);
			}

			this->oldUsernameFragment = this->usernameFragment;
			this->oldPassword         = this->password;
			this->usernameFragment    = newUsernameFragment;
			this->password            = newPassword;
			// Nominations are compared with the highest one seen, so without this reset a peer
			// that counts from 1 again after the restart would be ignored.
			this->remoteNomination    = 0u;

			this->listener->OnIceServerLocalUsernameFragmentAdded(this, this->usernameFragment);

			if (IsConsentCheckSupported() && IsConsentCheckRunning())
			{
				RestartConsentCheck();
			}
		}

		bool IceServer::IsValidTuple(const RTC::TransportTuple* tuple) const
		{
			return FindStoredTuple(tuple) != nullptr;
		}

		void IceServer::RemoveTuple(RTC::TransportTuple* tuple)
		{
			// The listener is telling us back about a tuple that is being removed.
			if (this->isRemovingTuples)
			{
				return;
			}

			auto* storedTuple = FindStoredTuple(tuple);

			if (!storedTuple)
			{
				return;
			}

			// Has to be worked out before EraseTuple, which destroys the element that storedTuple
			// points to.
			const bool wasSelected = storedTuple == this->selectedTuple;

			EraseTuple(storedTuple);

			if (!wasSelected)
			{
				return;
			}

			this->selectedTuple = nullptr;

			if (
			  (this->state == IceState::CONNECTED || this->state == IceState::COMPLETED) &&
			  !this->tuples.empty())
			{
				// New tuples are put at the front, so the most recently added of the remaining
				// ones takes over. The state is kept, and the listener hears of a new selection
				// instead of a disconnection.
				SetSelectedTuple(&this->tuples.front());

				if (IsConsentCheckSupported())
				{
					// The replacement tuple gets a full consent period instead of the rest of the
					// old one.
					RestartConsentCheck();
				}
			}
			else
			{
				// Both fields are reset before the callback, so the listener sees the final state,
				// and a nomination counted from 1 is accepted again on the next connection.
				this->remoteNomination = 0u;
				this->state            = IceState::DISCONNECTED;

				this->listener->OnIceServerDisconnected(this);

				if (IsConsentCheckSupported() && IsConsentCheckRunning())
				{
					StopConsentCheck();
				}
			}
		}

		// Changes the selection only: state, highest nomination and consent timer are left alone.
		// The tuple must already be stored, that is, have come with an authenticated request.
		void IceServer::MayForceSelectedTuple(const RTC::TransportTuple* tuple)
		{
			if (this->state != IceState::CONNECTED && this->state != IceState::COMPLETED)
			{
				QV_WARN_TAG(ice, "cannot force selected tuple if not in state 'connected' or 'completed'");

				return;
			}

			auto* storedTuple = FindStoredTuple(tuple);

			if (!storedTuple)
			{
				QV_WARN_TAG(
				  ice, "cannot force selected tuple if the given tuple was not already a valid one");

				return;
			}

			SetSelectedTuple(storedTuple);
		}

		// Each failed check sends its error and returns, so HandleTuple and the consent timer are
		// reached only by an authenticated Binding request without a role conflict. The form
		// checks come first and need no password.
		void IceServer::ProcessStunRequest(StunPacket* request, RTC::TransportTuple* tuple)
		{
			if (request->GetMethod() != StunPacket::Method::BINDING)
			{
				QV_WARN_TAG(
				  ice,
				  "STUN request with unknown method %#.3x => 400",
				  static_cast<unsigned int>(request->GetMethod()));

				SendErrorResponse(request, tuple, 400, "unknown method");

				return;
			}

			// RFC 8445 section 7.3 and 7.1.2: a connectivity check carries FINGERPRINT and
			// PRIORITY.
			if (!request->HasAttribute(StunPacket::AttributeType::FINGERPRINT))
			{
				QV_WARN_TAG(ice, "STUN Binding request without FINGERPRINT attribute => 400");

				SendErrorResponse(
				  request, tuple, 400, "missing FINGERPRINT attribute in STUN Binding request");

				return;
			}

			if (!request->HasAttribute(StunPacket::AttributeType::PRIORITY))
			{
				QV_WARN_TAG(ice, "STUN Binding request without PRIORITY attribute => 400");

				SendErrorResponse(
				  request, tuple, 400, "missing PRIORITY attribute in STUN Binding request");

				return;
			}

			// The password that authenticated the request signs every answer to it.
			std::string_view authenticatingPassword;

			// The current credentials are tried first and the previous ones only after
			// UNAUTHORIZED. The first request that passes with the current pair ends the fallback,
			// and from then on the previous pair gets a 401.
			switch (request->CheckAuthentication(this->usernameFragment, this->password))
			{
			case StunPacket::AuthenticationResult::OK:
			{
				// This is a view, not a copy, so the string behind it must stay unchanged until
				// the answer is protected. Clearing oldPassword below does no harm, as the view
				// refers to the other string.
				authenticatingPassword = this->password;

				// The peer uses the credentials of the last ICE restart: the old ones go.
				if (!this->oldUsernameFragment.empty() && !this->oldPassword.empty())
				{
					QV_DEBUG_TAG(ice, "new ICE credentials applied");

					this->listener->OnIceServerLocalUsernameFragmentRemoved(this, this->oldUsernameFragment);

					this->oldUsernameFragment.clear();
					this->oldPassword.clear();
				}

				break;
			}

			case StunPacket::AuthenticationResult::UNAUTHORIZED:
			{
				// The peer may not have learnt the credentials of the last ICE restart yet.
				if (
				  !this->oldUsernameFragment.empty() && !this->oldPassword.empty() &&
				  request->CheckAuthentication(this->oldUsernameFragment, this->oldPassword) ==
				    StunPacket::AuthenticationResult::OK)
				{
					QV_DEBUG_TAG(ice, "using old ICE credentials");

					authenticatingPassword = this->oldPassword;

					break;
				}

				QV_WARN_TAG(ice, "wrong authentication in STUN Binding request => 401");

				SendErrorResponse(request, tuple, 401, "wrong authentication in STUN Binding request");

				return;
			}

			case StunPacket::AuthenticationResult::BAD_MESSAGE:
			{
				QV_WARN_TAG(ice, "cannot check authentication in STUN Binding request => 400");

				SendErrorResponse(
				  request, tuple, 400, "cannot check authentication in STUN Binding request");

				return;
			}
			}

			// RFC 8445 section 7.3.1.1: an ICE-lite agent is always controlled, so a peer that
			// claims the controlled role too is in conflict. The answer is authenticated like any
			// other (RFC 8489 section 9.2.4) or the peer would discard it and never switch role.
			if (request->GetIceControlled() != 0u)
			{
				QV_WARN_TAG(ice, "peer indicates ICE-CONTROLLED in STUN Binding request => 487");

				SendErrorResponse(
				  request,
				  tuple,
				  487,
				  "invalid ICE-CONTROLLED attribute in STUN Binding request",
				  authenticatingPassword);

				return;
			}

			auto* response = request->CreateSuccessResponse(StunSerializeBuffer, StunSerializeBufferSize);

			response->AddXorMappedAddress(tuple->GetRemoteAddress());
			response->Protect(authenticatingPassword);

			// The answer goes out on the caller's tuple before HandleTuple runs, so the peer is
			// answered before the listener hears of new tuples, selections or states.
			this->listener->OnIceServerSendStunPacket(this, response, tuple);

			delete response;

			HandleTuple(
			  tuple,
			  request->HasAttribute(StunPacket::AttributeType::USE_CANDIDATE),
			  request->HasAttribute(StunPacket::AttributeType::NOMINATION) ||
			    request->HasAttribute(StunPacket::AttributeType::NOMINATION_OLD),
			  request->GetNomination());

			// RFC 7675: every authenticated check renews the peer's consent.
			if (
			  IsConsentCheckSupported() &&
			  (this->state == IceState::CONNECTED || this->state == IceState::COMPLETED))
			{
				// StartConsentCheck asserts that the timer is stopped and RestartConsentCheck that
				// it runs, so the two cases must be told apart. The state is tested after
				// HandleTuple, so the very request that connects the session also starts its
				// timer.
				if (IsConsentCheckRunning())
				{
					RestartConsentCheck();
				}
				else
				{
					StartConsentCheck();
				}
			}
		}

		// Among the callers only the 487 answer passes a password, because there the request has
		// already been authenticated.
		void IceServer::SendErrorResponse(
		  const StunPacket* request,
		  RTC::TransportTuple* tuple,
		  uint16_t errorCode,
		  std::string_view reasonPhrase,
		  std::string_view responsePassword)
		{
			auto* response = request->CreateErrorResponse(
			  StunSerializeBuffer, StunSerializeBufferSize, errorCode, reasonPhrase);

			// Without a password, FINGERPRINT only: the request was not authenticated.
			response->Protect(responsePassword);

			this->listener->OnIceServerSendStunPacket(this, response, tuple);

			delete response;
		}

		// A plain check leads from NEW or DISCONNECTED to CONNECTED, and a nominating one from any
		// of these three to COMPLETED. The tuple is stored in every case, but a nomination value
		// that is not newer neither selects it nor changes the state.
		void IceServer::HandleTuple(
		  RTC::TransportTuple* tuple, bool hasUseCandidate, bool hasNomination, uint32_t nomination)
		{
			AssertStateInvariants();

			// Strictly greater: after nomination 3, a repeated 3 or a late 2 changes nothing and 4
			// wins. A value of 0 never counts as newer.
			const bool isNewerNomination = nomination > this->remoteNomination;

			switch (this->state)
			{
			case IceState::NEW:
			case IceState::DISCONNECTED:
			{
				if (!hasUseCandidate && !hasNomination)
				{
					LogTransition(IceState::CONNECTED, hasUseCandidate, hasNomination, nomination);

					// The caller's tuple may not outlive the packet, so the selection must use the
					// stored copy that AddTuple returns.
					auto* storedTuple = AddTuple(tuple);

					// The state is set before the selection, so the listener already sees
					// CONNECTED in the selection callback, which comes before
					// OnIceServerConnected.
					this->state = IceState::CONNECTED;
					SetSelectedTuple(storedTuple);

					this->listener->OnIceServerConnected(this);

					break;
				}

				auto* storedTuple = AddTuple(tuple);

				if (hasNomination && !isNewerNomination)
				{
					// The tuple stays stored without being selected, so NEW or DISCONNECTED can
					// have stored tuples.
					break;
				}

				LogTransition(IceState::COMPLETED, hasUseCandidate, hasNomination, nomination);

				MoveToCompleted(storedTuple, hasNomination, nomination);

				break;
			}

			case IceState::CONNECTED:
			{
				if (!hasUseCandidate && !hasNomination)
				{
					AddTuple(tuple);

					break;
				}

				LogTransition(IceState::COMPLETED, hasUseCandidate, hasNomination, nomination);

				auto* storedTuple = AddTuple(tuple);

				if (hasNomination && !isNewerNomination)
				{
					break;
				}

				MoveToCompleted(storedTuple, hasNomination, nomination);

				break;
			}

			case IceState::COMPLETED:
			{
				auto* storedTuple = AddTuple(tuple);

				// USE-CANDIDATE moves the selection whatever the nomination value, while a
				// nomination alone has to be newer. The session is complete already, so the
				// listener gets a selection change at most and no second completion.
				if (hasUseCandidate || (hasNomination && isNewerNomination))
				{
					SetSelectedTuple(storedTuple);
				}

				if (hasNomination && isNewerNomination)
				{
					this->remoteNomination = nomination;
				}

				break;
			}
			}
		}

		void IceServer::MoveToCompleted(
		  RTC::TransportTuple* storedTuple, bool hasNomination, uint32_t nomination)
		{
			this->state = IceState::COMPLETED;
			SetSelectedTuple(storedTuple);

			// USE-CANDIDATE alone brings no value, so the highest nomination is kept as it was.
			if (hasNomination)
			{
				this->remoteNomination = nomination;
			}

			this->listener->OnIceServerCompleted(this);
		}

		void IceServer::LogTransition(
		  IceState to, bool hasUseCandidate, bool hasNomination, uint32_t nomination) const
		{
			QV_DEBUG_TAG(
			  ice,
			  "transition from state '%s' to '%s' [hasUseCandidate:%s, hasNomination:%s, nomination:%u]",
			  IceStateToString(this->state),
			  IceStateToString(to),
			  BoolToString(hasUseCandidate),
			  BoolToString(hasNomination),
			  nomination);
		}

		// Checks the link between state and selection before HandleTuple changes either: no
		// selected tuple in NEW and DISCONNECTED, one in the other two. Stored tuples without a
		// selection are allowed in the first two states.
		void IceServer::AssertStateInvariants() const
		{
			switch (this->state)
			{
			case IceState::NEW:
			{
				QV_ASSERT(this->selectedTuple == nullptr, "state is 'new' but there is selected tuple");

				break;
			}

			case IceState::DISCONNECTED:
			{
				QV_ASSERT(
				  this->selectedTuple == nullptr, "state is 'disconnected' but there is selected tuple");

				break;
			}

			case IceState::CONNECTED:
			{
				QV_ASSERT(!this->tuples.empty(), "state is 'connected' but there are no tuples");
				QV_ASSERT(
				  this->selectedTuple != nullptr, "state is 'connected' but there is not selected tuple");

				break;
			}

			case IceState::COMPLETED:
			{
				QV_ASSERT(!this->tuples.empty(), "state is 'completed' but there are no tuples");
				QV_ASSERT(
				  this->selectedTuple != nullptr, "state is 'completed' but there is not selected tuple");

				break;
			}
			}
		}

		// Returns the stored element equal to the given tuple, adding a copy at the front if there
		// is none. Callers keep the returned pointer, so the container must not move its elements
		// when others are added or erased.
		RTC::TransportTuple* IceServer::AddTuple(RTC::TransportTuple* tuple)
		{
			if (auto* storedTuple = FindStoredTuple(tuple))
			{
				return storedTuple;
			}

			// The copy must outlive the datagram that brought the tuple.
			this->tuples.emplace_front(*tuple);

			auto* storedTuple = &this->tuples.front();

			if (storedTuple->GetProtocol() == RTC::TransportTuple::Protocol::UDP)
			{
				storedTuple->StoreRemoteAddress();
			}

			this->listener->OnIceServerTupleAdded(this, storedTuple);

			if (this->tuples.size() > MaxTuples)
			{
				QV_WARN_TAG(ice, "too too many tuples, removing the oldest non selected one");

				// Goes from the oldest end and removes one tuple, which is enough since each call
				// adds at most one. The new tuple is skipped because the caller is about to use
				// it, and the selected one because the session runs on it; if the oldest is
				// selected, the next oldest goes.
				for (auto it = this->tuples.rbegin(); it != this->tuples.rend(); ++it)
				{
					auto* candidate = &*it;

					if (candidate != storedTuple && candidate != this->selectedTuple)
					{
						EraseTuple(candidate);

						break;
					}
				}
			}

			return storedTuple;
		}

		// Matches by Compare, not by address, so a tuple built for a single packet finds its
		// stored copy. The selected tuple is tried first, which saves the walk for traffic on the
		// active path. The result is null when nothing matches.
		RTC::TransportTuple* IceServer::FindStoredTuple(const RTC::TransportTuple* tuple) const
		{
			if (this->selectedTuple && this->selectedTuple->Compare(tuple))
			{
				return this->selectedTuple;
			}

			for (auto& storedTuple : this->tuples)
			{
				if (storedTuple.Compare(tuple))
				{
					return &storedTuple;
				}
			}

			return nullptr;
		}

		// Expects the address of a stored element, as it looks that up by pointer. It does not
		// touch selectedTuple: AddTuple never passes the selected tuple, and RemoveTuple resets
		// the pointer itself.
		void IceServer::EraseTuple(RTC::TransportTuple* storedTuple)
		{
			// The listener is called while the tuple still exists. The flag makes a RemoveTuple
			// call from inside the callback return at once, so the element is not erased twice.
			this->isRemovingTuples = true;
			this->listener->OnIceServerTupleRemoved(this, storedTuple);
			this->isRemovingTuples = false;

			const auto it = std::find_if(
			  this->tuples.begin(),
			  this->tuples.end(),
			  [storedTuple](const RTC::TransportTuple& candidate) { return &candidate == storedTuple; });

			QV_ASSERT(it != this->tuples.end(), "tuple not stored");

			this->tuples.erase(it);
		}

		void IceServer::EraseAllTuples()
		{
			// A RemoveTuple call from a callback would erase elements under this loop; the flag
			// prevents that. The tuples are cleared only after all callbacks, and both callers
			// then set selectedTuple to null.
			this->isRemovingTuples = true;

			for (auto& storedTuple : this->tuples)
			{
				this->listener->OnIceServerTupleRemoved(this, &storedTuple);
			}

			this->isRemovingTuples = false;

			this->tuples.clear();
		}

		void IceServer::SetSelectedTuple(RTC::TransportTuple* storedTuple)
		{
			// Selecting the same tuple again is silent, so repeated nominating checks on one path
			// do not notify the listener each time. The loss of a selection does not pass through
			// here; it is reported as a disconnection.
			if (storedTuple == this->selectedTuple)
			{
				return;
			}

			this->selectedTuple = storedTuple;

			this->listener->OnIceServerSelectedTuple(this, this->selectedTuple);
		}

		void IceServer::StartConsentCheck()
		{
			QV_ASSERT(IsConsentCheckSupported(), "ICE consent check not supported");
			QV_ASSERT(!IsConsentCheckRunning(), "ICE consent check already running");
			QV_ASSERT(this->selectedTuple != nullptr, "no selected tuple");

			// The timer is created on first use and kept across stops and reconnections until the
			// destructor deletes it.
			if (!this->consentCheckTimer)
			{
				this->consentCheckTimer = this->shared->CreateTimer(this);
			}

			this->consentCheckTimer->Start(this->consentTimeoutMs);
		}

		void IceServer::RestartConsentCheck()
		{
			QV_ASSERT(IsConsentCheckSupported(), "ICE consent check not supported");
			QV_ASSERT(IsConsentCheckRunning(), "ICE consent check not running");
			QV_ASSERT(this->selectedTuple != nullptr, "no selected tuple");

			this->consentCheckTimer->Restart();
		}

		void IceServer::StopConsentCheck()
		{
			QV_ASSERT(IsConsentCheckSupported(), "ICE consent check not supported");
			QV_ASSERT(IsConsentCheckRunning(), "ICE consent check not running");

			this->consentCheckTimer->Stop();
		}

		// Ends the session when no valid check has renewed the consent in time. The assertions
		// hold because RemoveTuple stops a running timer when it disconnects.
		void IceServer::OnTimer(TimerHandleInterface* timer)
		{
			if (timer != this->consentCheckTimer)
			{
				return;
			}

			QV_ASSERT(IsConsentCheckSupported(), "ICE consent check not supported");
			QV_ASSERT(
			  this->state == IceState::COMPLETED || this->state == IceState::CONNECTED,
			  "ICE consent check timer fired but state is neither 'completed' nor 'connected'");
			QV_ASSERT(
			  this->selectedTuple != nullptr,
			  "ICE consent check timer fired but there is not selected tuple");

			QV_WARN_TAG(ice, "ICE consent expired due to timeout, moving to 'disconnected' state");

			// The state changes before the tuples go, so the removal callbacks already see
			// DISCONNECTED. The disconnection is reported last, when no tuple and no selection is
			// left.
			this->state            = IceState::DISCONNECTED;
			this->remoteNomination = 0u;

			EraseAllTuples();

			this->selectedTuple = nullptr;

			this->listener->OnIceServerDisconnected(this);
		}
	} // namespace ICE
} // namespace RTC
