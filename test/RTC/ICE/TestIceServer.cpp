/*
 * Drives an ICE server with hand-built STUN messages and a manual clock, then compares the
 * listener calls it makes with expected lists. A Check describes one message; it is built into
 * bytes, parsed and handed to the server with a temporary tuple that stands for the sender. The
 * listener writes its calls as short strings such as "selected t2", so a whole sequence compares
 * as one vector. A table runs lists of Actions on a new server per scenario, and the remaining
 * tests cover the tuple limit, copies of tuples, reentrant removal, consent timeouts, credentials,
 * signing and TCP.
 */
#include "RTC/ICE/IceServer.hpp"
#include "RTC/transports/TransportTuple.hpp"
#include "RTC/transports/UdpSocket.hpp"
#include "core/Settings.hpp"
#include "test/RTC/ICE/StunTestHelpers.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/transports/TcpTestServer.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

using namespace StunTest;
using IceServer = RTC::ICE::IceServer;
using IceState  = IceServer::IceState;

namespace
{
	constexpr uint16_t FirstRemotePort{ 40000u };

	// Tuple n reaches the server from 198.51.100.7:(40000 + n).
	struct sockaddr_storage RemoteAddress(int n)
	{
		// Zeroed because a later test compares the whole sockaddr_in as bytes, and that includes
		// the unused bytes at its end.
		struct sockaddr_storage storage
		{
		};
		auto* addr = reinterpret_cast<struct sockaddr_in*>(&storage);

		addr->sin_family = AF_INET;
		addr->sin_port   = htons(static_cast<uint16_t>(FirstRemotePort + n));
		inet_pton(AF_INET, "198.51.100.7", &addr->sin_addr);

		return storage;
	}

	// TCP tuples are numbered by the test, from 101.
	std::unordered_map<const RTC::TcpConnection*, int> tcpTupleNumbers;

	// Reverses RemoteAddress(): remote port 40002 gives 2. The port is read through the tuple's
	// own pointer, so calling this on a stored tuple also shows that its address is still intact.
	int TupleNumber(const RTC::TransportTuple* tuple)
	{
		if (tuple->GetProtocol() == RTC::TransportTuple::Protocol::TCP)
		{
			// Throws for a connection that was not registered, so a test must fill the map before
			// its first TCP request.
			return tcpTupleNumbers.at(tuple->GetTcpConnection());
		}

		const auto* addr = reinterpret_cast<const struct sockaddr_in*>(tuple->GetRemoteAddress());

		return ntohs(addr->sin_port) - FirstRemotePort;
	}

	std::string TupleName(const RTC::TransportTuple* tuple)
	{
		return "t" + std::to_string(TupleNumber(tuple));
	}

	// One Binding request (or another message) from the peer.
	struct Check
	{
		// The defaults describe a check that a new server accepts, so a scenario names only what
		// differs. Designated initializers must keep the order of these fields, so moving one can
		// break the tables below.
		int tuple{ 1 };
		bool useCandidate{ false };
		// Unset leaves the attribute out. That differs from 0, which is sent but does not count as
		// newer than the starting point.
		std::optional<uint32_t> nomination{};
		std::string ufrag{ "ufrag1" };
		std::string pwd{ "password1" };
		// When set, it replaces ICE-CONTROLLING, so a message carries one of the two roles and not
		// both.
		std::optional<uint64_t> iceControlled{};
		bool priority{ true };
		bool integrity{ true };
		// Read only when `integrity` is false, as BuildCheck() picks a single way to protect the
		// message.
		bool fingerprint{ true };
		StunPacket::Class klass{ StunPacket::Class::REQUEST };
		StunPacket::Method method{ StunPacket::Method::BINDING };
	};

	Bytes BuildCheck(const Check& check)
	{
		uint8_t buffer[512];
		PacketPtr packet(StunPacket::Factory(buffer, sizeof(buffer), check.klass, check.method));

		// The server's own fragment comes before the colon, as ICE lays down for a check sent to
		// it, so `ufrag` is the part that must match its credentials.
		packet->AddUsername(check.ufrag + ":peer");

		if (check.priority)
		{
			packet->AddPriority(0x6e7f00ffu);
		}

		if (check.iceControlled)
		{
			packet->AddIceControlled(*check.iceControlled);
		}
		else
		{
			packet->AddIceControlling(0x1122334455667788u);
		}

		if (check.useCandidate)
		{
			packet->AddUseCandidate();
		}

		if (check.nomination)
		{
			packet->AddNomination(*check.nomination);
		}

		// Must stay the last step, because the protection is computed over the bytes written so
		// far. There are three outcomes: protected with the password, protected without one, or,
		// with both flags false, not protected at all.
		if (check.integrity)
		{
			packet->Protect(check.pwd);
		}
		else if (check.fingerprint)
		{
			packet->Protect();
		}

		// The packet was written into the local buffer, so its bytes are copied out before that
		// buffer goes away.
		return ToBytes(*packet);
	}

	// Records every call of the ICE server, in order, with tuples named by their remote port.
	class RecordingListener : public IceServer::Listener
	{
	 public:
		void OnIceServerSendStunPacket(
		  const IceServer* /*iceServer*/, const StunPacket* packet, RTC::TransportTuple* tuple) override
		{
			// The bytes are copied during the call, so a test can parse the response later without
			// relying on the lifetime of the server's packet.
			this->sent.push_back(ToBytes(*packet));

			std::string_view phrase;
			const uint16_t code = packet->GetErrorCode(phrase);

			if (packet->GetClass() == StunPacket::Class::SUCCESS_RESPONSE)
			{
				this->events.push_back("success " + TupleName(tuple));
			}
			else
			{
				this->events.push_back("error " + std::to_string(code) + " " + TupleName(tuple));
			}
		}

		void OnIceServerLocalUsernameFragmentAdded(
		  const IceServer* /*iceServer*/, const std::string& usernameFragment) override
		{
			this->events.push_back("fragment added " + usernameFragment);
		}

		void OnIceServerLocalUsernameFragmentRemoved(
		  const IceServer* /*iceServer*/, const std::string& usernameFragment) override
		{
			this->events.push_back("fragment removed " + usernameFragment);
		}

		void OnIceServerTupleAdded(const IceServer* /*iceServer*/, RTC::TransportTuple* tuple) override
		{
			this->events.push_back("added " + TupleName(tuple));
			// As a WebRTC server maps the stored tuple's key to its transport.
			this->keys.emplace(tuple->GetKey(), TupleName(tuple));
			// Keeps the server's own pointer rather than a copy, which lets a test check that
			// stored tuples do not move. It may be used until the removal of that tuple is
			// reported.
			this->stored[TupleNumber(tuple)] = tuple;
		}

		void
		OnIceServerTupleRemoved(const IceServer* /*iceServer*/, RTC::TransportTuple* tuple) override
		{
			// The name is read while the tuple is still there. Both maps drop the tuple before the
			// hook runs, so a hook that calls back into the server finds these records already up
			// to date.
			this->events.push_back("removed " + TupleName(tuple));
			this->keys.erase(tuple->GetKey());
			this->stored.erase(TupleNumber(tuple));

			if (this->onTupleRemoved)
			{
				this->onTupleRemoved(tuple);
			}
		}

		void OnIceServerSelectedTuple(const IceServer* iceServer, RTC::TransportTuple* tuple) override
		{
			// The server must have stored its new selection before it tells the listener; the
			// state callbacks below demand the same of GetState().
			EXPECT_EQ(iceServer->GetSelectedTuple(), tuple);

			this->events.push_back("selected " + TupleName(tuple));
		}

		void OnIceServerConnected(const IceServer* iceServer) override
		{
			EXPECT_EQ(iceServer->GetState(), IceState::CONNECTED);

			this->events.push_back("connected");
		}

		void OnIceServerCompleted(const IceServer* iceServer) override
		{
			EXPECT_EQ(iceServer->GetState(), IceState::COMPLETED);

			this->events.push_back("completed");
		}

		void OnIceServerDisconnected(const IceServer* iceServer) override
		{
			EXPECT_EQ(iceServer->GetState(), IceState::DISCONNECTED);

			this->events.push_back("disconnected");
		}

	 public:
		std::vector<std::string> events;
		std::vector<Bytes> sent;
		std::
		  unordered_map<RTC::TransportTuple::TupleKey, std::string, RTC::TransportTuple::TupleKeyHash>
		    keys;
		std::unordered_map<int, RTC::TransportTuple*> stored;
		// Empty unless a test sets it. Assigning a new RecordingListener clears it together with
		// the records.
		std::function<void(RTC::TransportTuple*)> onTupleRemoved;
	};

	// A clock that only the test moves, and a count of the timers asked for.
	class CountingShared : public ManualShared
	{
	 public:
		TimerHandleInterface* CreateTimer(TimerHandleInterface::Listener* timerListener) override
		{
			++this->createdTimers;

			return ManualShared::CreateTimer(timerListener);
		}

		size_t createdTimers{ 0u };
	};

	class IceServerTest : public LoopFixture
	{
	 protected:
		void SetUp() override
		{
			LoopFixture::SetUp();
			Utils::Crypto::ClassInit();

			// The configuration is global, so all of it is saved here and put back in TearDown();
			// otherwise the log level would carry over into later tests.
			this->saved                      = Settings::configuration;
			Settings::configuration.logLevel = Settings::LogLevel::LOG_ERROR;

			std::string ip{ "127.0.0.1" };

			this->socket = std::make_unique<RTC::UdpSocket>(nullptr, ip, 0, RTC::SocketFlags{});
		}

		void TearDown() override
		{
			// The server goes first: its destructor still calls the listener, and its stored
			// tuples were built on the socket.
			this->server.reset();
			this->socket.reset();

			Settings::configuration = this->saved;
			Utils::Crypto::ClassDestroy();
			LoopFixture::TearDown();
		}

		// The credentials equal the defaults of Check, so a plain Check authenticates. Replacing a
		// live server builds the new one before the old one is destroyed, so tests that loop reset
		// the server at the end of each round.
		void CreateServer(uint8_t consentTimeoutSec = 30u)
		{
			this->server = std::make_unique<IceServer>(
			  &this->listener, &this->shared, "ufrag1", "password1", consentTimeoutSec);
		}

		// A stack tuple for tuple n, as the receive path builds it: its remote address is gone
		// once the call returns.
		template <typename F> void WithStackTuple(int n, F&& f)
		{
			auto storage = RemoteAddress(n);
			RTC::TransportTuple tuple(
			  this->socket.get(), reinterpret_cast<const struct sockaddr*>(&storage));

			f(&tuple);

			// Until the stack is reused, a pointer kept to this address would read port 0xA5A5,
			// which is 42405, and so give tuple number 2405 instead of n.
			std::memset(&storage, 0xA5, sizeof(storage));
		}

		void Send(const Check& check)
		{
			SendDatagram(BuildCheck(check), check.tuple);
		}

		// Takes the datagram by value because the parser needs writable bytes, and these must live
		// as long as the packet that refers to them. A message that does not parse ends only this
		// helper, not the calling test.
		void SendDatagram(Bytes datagram, int n)
		{
			PacketPtr packet(StunPacket::Parse(datagram.data(), datagram.size()));

			ASSERT_NE(packet, nullptr);

			WithStackTuple(
			  n,
			  [&](RTC::TransportTuple* tuple) { this->server->ProcessStunPacket(packet.get(), tuple); });
		}

		void Remove(int n)
		{
			WithStackTuple(n, [&](RTC::TransportTuple* tuple) { this->server->RemoveTuple(tuple); });
		}

		void Force(int n)
		{
			WithStackTuple(
			  n, [&](RTC::TransportTuple* tuple) { this->server->MayForceSelectedTuple(tuple); });
		}

		bool IsValid(int n)
		{
			bool valid{ false };

			WithStackTuple(
			  n, [&](RTC::TransportTuple* tuple) { valid = this->server->IsValidTuple(tuple); });

			return valid;
		}

		int Selected() const
		{
			const auto* selected = this->server->GetSelectedTuple();

			// Tuple numbers in these tests start at 1, so 0 is free to mean that nothing is
			// selected.
			return selected ? TupleNumber(selected) : 0;
		}

		// The last response sent, parsed.
		PacketPtr LastResponse()
		{
			EXPECT_FALSE(this->listener.sent.empty());

			// The returned packet reads from `lastResponse`, so the next call overwrites the bytes
			// under an earlier result.
			return ParseCopy(this->listener.sent.back(), this->lastResponse);
		}

		Settings::Configuration saved;
		// Not renewed between the rounds of one test, so its clock is not either; the rounds rely
		// only on the time that passes within them.
		CountingShared shared;
		RecordingListener listener;
		std::unique_ptr<RTC::UdpSocket> socket;
		std::unique_ptr<IceServer> server;
		Bytes lastResponse;
	};

	// One thing that happens to the server.
	struct Action
	{
		enum class Kind
		{
			REQUEST,
			RESTART_ICE,
			REMOVE,
			FORCE,
			ADVANCE_MS
		};

		// Decides which other fields are read: REQUEST uses `check`, RESTART_ICE uses `ufrag` and
		// `pwd`, REMOVE and FORCE use `tuple`, and ADVANCE_MS uses `ms`. The `tuple` here is
		// separate from the one inside `check`.
		Kind kind;
		Check check{};
		int tuple{ 0 };
		uint64_t ms{ 0u };
		std::string ufrag{};
		std::string pwd{};
	};

	Action Req(Check check)
	{
		// The remaining fields keep their defaults; the tuple of a request comes from the check
		// itself.
		return { Action::Kind::REQUEST, std::move(check) };
	}

	Action Restart(std::string ufrag, std::string pwd)
	{
		return { Action::Kind::RESTART_ICE, {}, 0, 0u, std::move(ufrag), std::move(pwd) };
	}

	Action RemoveTuple(int n)
	{
		return { Action::Kind::REMOVE, {}, n };
	}

	Action ForceTuple(int n)
	{
		return { Action::Kind::FORCE, {}, n };
	}

	Action Advance(uint64_t ms)
	{
		return { Action::Kind::ADVANCE_MS, {}, 0, ms };
	}

	struct Scenario
	{
		const char* name;
		std::vector<Action> actions;
		// The calls made after creation. The "fragment added ufrag1" that creation itself causes
		// is cleared before the actions run and must not be listed.
		std::vector<std::string> events;
		IceState state;
		int selected; // 0: none
	};

	using Events = std::vector<std::string>;

	// The order is part of the contract: the response goes out before the tuple is stored, and the
	// selection is reported before the state. CompleteT1 differs only in its last entry, since a
	// nominated first check goes from new to completed with no "connected" in between.
	const Events ConnectT1{ "success t1", "added t1", "selected t1", "connected" };
	const Events CompleteT1{ "success t1", "added t1", "selected t1", "completed" };

	// Lets a scenario start from the shared opening lists and add only what its later actions
	// cause.
	Events Join(std::initializer_list<Events> parts)
	{
		Events all;

		for (const auto& part : parts)
		{
			all.insert(all.end(), part.begin(), part.end());
		}

		return all;
	}
} // namespace

// The calls the server makes, in order, and where it ends, for sequences of checks, ICE
// restarts, removals, forced selections and time (consent 30 s).
TEST_F(IceServerTest, TupleHandlingTable)
{
	// Nominations compare with the highest one taken so far. In "only a newer nomination moves the
	// selection", 3 completes on t1, 2 on t2 is lower and only adds t2, 4 on t2 selects it, and 4
	// on t1 is equal and is merely answered. USE-CANDIDATE with an old nomination selects once
	// completed but not while new or connected, and it does not lower the remembered number: after
	// 3 and then 1, another 3 is still refused and 4 is taken.
	const Scenario scenarios[] = {
		// From 'new'.
		{ "plain check connects", { Req({}) }, ConnectT1, IceState::CONNECTED, 1 },
		{ "USE-CANDIDATE completes",
		  { Req({ .useCandidate = true }) },
		  CompleteT1,
		  IceState::COMPLETED,
		  1 },
		{ "nomination completes", { Req({ .nomination = 2u }) }, CompleteT1, IceState::COMPLETED, 1 },
		{ "nomination 0 is not newer: the tuple is only added",
		  { Req({ .nomination = 0u }) },
		  { "success t1", "added t1" },
		  IceState::NEW,
		  0 },
		{ "USE-CANDIDATE with nomination 0 waits too",
		  { Req({ .useCandidate = true, .nomination = 0u }) },
		  { "success t1", "added t1" },
		  IceState::NEW,
		  0 },
		// From 'connected'.
		{ "connected: USE-CANDIDATE on the selected tuple completes",
		  { Req({}), Req({ .useCandidate = true }) },
		  Join({ ConnectT1, { "success t1", "completed" } }),
		  IceState::COMPLETED,
		  1 },
		{ "connected: a plain check on another tuple only adds it",
		  { Req({}), Req({ .tuple = 2 }) },
		  Join({ ConnectT1, { "success t2", "added t2" } }),
		  IceState::CONNECTED,
		  1 },
		{ "connected: USE-CANDIDATE on another tuple selects it",
		  { Req({}), Req({ .tuple = 2, .useCandidate = true }) },
		  Join({ ConnectT1, { "success t2", "added t2", "selected t2", "completed" } }),
		  IceState::COMPLETED,
		  2 },
		{ "connected: a nomination on another tuple selects it",
		  { Req({}), Req({ .tuple = 2, .nomination = 1u }) },
		  Join({ ConnectT1, { "success t2", "added t2", "selected t2", "completed" } }),
		  IceState::COMPLETED,
		  2 },
		{ "connected: USE-CANDIDATE with an old nomination stays connected",
		  { Req({}), Req({ .tuple = 2, .useCandidate = true, .nomination = 0u }) },
		  Join({ ConnectT1, { "success t2", "added t2" } }),
		  IceState::CONNECTED,
		  1 },
		// From 'completed'.
		{ "completed: USE-CANDIDATE moves the selection",
		  { Req({ .useCandidate = true }), Req({ .tuple = 2, .useCandidate = true }) },
		  Join({ CompleteT1, { "success t2", "added t2", "selected t2" } }),
		  IceState::COMPLETED,
		  2 },
		{ "completed: a plain check only adds",
		  { Req({ .useCandidate = true }), Req({ .tuple = 2 }) },
		  Join({ CompleteT1, { "success t2", "added t2" } }),
		  IceState::COMPLETED,
		  1 },
		{ "completed: only a newer nomination moves the selection",
		  { Req({ .nomination = 3u }),
		    Req({ .tuple = 2, .nomination = 2u }),
		    Req({ .tuple = 2, .nomination = 4u }),
		    Req({ .nomination = 4u }) },
		  Join({ CompleteT1, { "success t2", "added t2", "success t2", "selected t2", "success t1" } }),
		  IceState::COMPLETED,
		  2 },
		{ "completed: USE-CANDIDATE selects but an older nomination is not taken",
		  { Req({ .nomination = 3u }),
		    Req({ .tuple = 2, .useCandidate = true, .nomination = 1u }),
		    Req({ .nomination = 3u }),
		    Req({ .nomination = 4u }) },
		  Join(
		    { CompleteT1,
		      { "success t2", "added t2", "selected t2", "success t1", "success t1", "selected t1" } }),
		  IceState::COMPLETED,
		  1 },
		// Answers that change nothing.
		{ "wrong password: 401",
		  { Req({}), Req({ .tuple = 2, .pwd = "password2" }) },
		  Join({ ConnectT1, { "error 401 t2" } }),
		  IceState::CONNECTED,
		  1 },
		{ "other fragment: 401", { Req({ .ufrag = "ufrag2" }) }, { "error 401 t1" }, IceState::NEW, 0 },
		{ "no PRIORITY: 400", { Req({ .priority = false }) }, { "error 400 t1" }, IceState::NEW, 0 },
		{ "no FINGERPRINT: 400",
		  { Req({ .integrity = false, .fingerprint = false }) },
		  { "error 400 t1" },
		  IceState::NEW,
		  0 },
		{ "no MESSAGE-INTEGRITY: 400",
		  { Req({ .integrity = false }) },
		  { "error 400 t1" },
		  IceState::NEW,
		  0 },
		{ "unknown method: 400",
		  { Req({ .method = static_cast<StunPacket::Method>(0x003) }) },
		  { "error 400 t1" },
		  IceState::NEW,
		  0 },
		{ "ICE-CONTROLLED: 487",
		  { Req({}), Req({ .tuple = 2, .useCandidate = true, .iceControlled = 99u }) },
		  Join({ ConnectT1, { "error 487 t2" } }),
		  IceState::CONNECTED,
		  1 },
		{ "ICE-CONTROLLED 0 counts as absent",
		  { Req({ .iceControlled = 0u }) },
		  ConnectT1,
		  IceState::CONNECTED,
		  1 },
		{ "indications and responses are ignored",
		  { Req({ .klass = StunPacket::Class::INDICATION }),
		    Req({ .klass = StunPacket::Class::SUCCESS_RESPONSE }),
		    Req({ .klass = StunPacket::Class::ERROR_RESPONSE }) },
		  {},
		  IceState::NEW,
		  0 },
		// ICE restart.
		{ "restart: the old credentials work until the new ones are used",
		  { Req({}),
		    Restart("ufrag2", "password2"),
		    Req({ .tuple = 2 }),
		    Req({ .tuple = 3, .ufrag = "ufrag2", .pwd = "password2" }),
		    Req({}) },
		  Join({ ConnectT1,
		         { "fragment added ufrag2",
		           "success t2",
		           "added t2",
		           "fragment removed ufrag1",
		           "success t3",
		           "added t3",
		           "error 401 t1" } }),
		  IceState::CONNECTED,
		  1 },
		{ "restart twice: the oldest credentials go at once",
		  { Req({}),
		    Restart("ufrag2", "password2"),
		    Restart("ufrag3", "password3"),
		    Req({}),
		    Req({ .ufrag = "ufrag2", .pwd = "password2" }),
		    Req({ .ufrag = "ufrag3", .pwd = "password3" }) },
		  Join({ ConnectT1,
		         { "fragment added ufrag2",
		           "fragment removed ufrag1",
		           "fragment added ufrag3",
		           "error 401 t1",
		           "success t1",
		           "fragment removed ufrag2",
		           "success t1" } }),
		  IceState::CONNECTED,
		  1 },
		{ "restart: nominations count from 0 again",
		  { Req({ .nomination = 5u }),
		    Restart("ufrag2", "password2"),
		    Req({ .tuple = 2, .nomination = 1u, .ufrag = "ufrag2", .pwd = "password2" }) },
		  Join({ CompleteT1,
		         { "fragment added ufrag2",
		           "fragment removed ufrag1",
		           "success t2",
		           "added t2",
		           "selected t2" } }),
		  IceState::COMPLETED,
		  2 },
		// Removal and forced selection.
		{ "removing the selected tuple selects the newest remaining one",
		  { Req({}), Req({ .tuple = 2 }), Req({ .tuple = 3 }), RemoveTuple(1) },
		  Join({ ConnectT1,
		         { "success t2", "added t2", "success t3", "added t3", "removed t1", "selected t3" } }),
		  IceState::CONNECTED,
		  3 },
		{ "removing the last tuple disconnects",
		  { Req({ .useCandidate = true }), RemoveTuple(1) },
		  Join({ CompleteT1, { "removed t1", "disconnected" } }),
		  IceState::DISCONNECTED,
		  0 },
		{ "after a disconnection the nomination counts from 0",
		  { Req({ .nomination = 2u }), RemoveTuple(1), Req({ .tuple = 2, .nomination = 1u }) },
		  Join(
		    { CompleteT1,
		      { "removed t1", "disconnected", "success t2", "added t2", "selected t2", "completed" } }),
		  IceState::COMPLETED,
		  2 },
		{ "removing an unknown or an unselected tuple",
		  { Req({}), Req({ .tuple = 2 }), RemoveTuple(3), RemoveTuple(2), RemoveTuple(2) },
		  Join({ ConnectT1, { "success t2", "added t2", "removed t2" } }),
		  IceState::CONNECTED,
		  1 },
		{ "forcing a known tuple selects it once; an unknown one is refused",
		  { Req({}), Req({ .tuple = 2 }), ForceTuple(2), ForceTuple(2), ForceTuple(3) },
		  Join({ ConnectT1, { "success t2", "added t2", "selected t2" } }),
		  IceState::CONNECTED,
		  2 },
		{ "forcing before connection is refused",
		  { Req({ .nomination = 0u }), ForceTuple(1) },
		  { "success t1", "added t1" },
		  IceState::NEW,
		  0 },
		// Consent freshness.
		{ "consent expires 30 s after the last check",
		  { Req({}), Req({ .tuple = 2 }), Advance(29999u) },
		  Join({ ConnectT1, { "success t2", "added t2" } }),
		  IceState::CONNECTED,
		  1 },
		{ "expiry removes every tuple, newest first",
		  { Req({}), Req({ .tuple = 2 }), Advance(30000u) },
		  Join({ ConnectT1, { "success t2", "added t2", "removed t2", "removed t1", "disconnected" } }),
		  IceState::DISCONNECTED,
		  0 },
		{ "every authenticated check renews consent",
		  { Req({}), Advance(20000u), Req({ .tuple = 2 }), Advance(29999u) },
		  Join({ ConnectT1, { "success t2", "added t2" } }),
		  IceState::CONNECTED,
		  1 },
		{ "a failed check does not renew consent",
		  { Req({}), Advance(20000u), Req({ .pwd = "wrong" }), Advance(10000u) },
		  Join({ ConnectT1, { "error 401 t1", "removed t1", "disconnected" } }),
		  IceState::DISCONNECTED,
		  0 },
		{ "an ICE restart renews consent",
		  { Req({}), Advance(20000u), Restart("ufrag2", "password2"), Advance(29999u) },
		  Join({ ConnectT1, { "fragment added ufrag2" } }),
		  IceState::CONNECTED,
		  1 },
		{ "after expiry the peer connects again and consent runs again",
		  { Req({}), Advance(30000u), Req({ .tuple = 2 }), Advance(29999u) },
		  Join(
		    { ConnectT1,
		      { "removed t1", "disconnected", "success t2", "added t2", "selected t2", "connected" } }),
		  IceState::CONNECTED,
		  2 },
		{ "removing the last tuple stops the consent timer",
		  { Req({}), RemoveTuple(1), Advance(60000u) },
		  Join({ ConnectT1, { "removed t1", "disconnected" } }),
		  IceState::DISCONNECTED,
		  0 },
	};

	for (const auto& scenario : scenarios)
	{
		SCOPED_TRACE(scenario.name);

		// Assigned before the server is made, because construction already calls the listener. The
		// assignment keeps the object's address, which is what the server is given.
		this->listener = RecordingListener{};
		CreateServer();
		this->listener.events.clear();

		for (const auto& action : scenario.actions)
		{
			switch (action.kind)
			{
			case Action::Kind::REQUEST:
				Send(action.check);
				break;
			case Action::Kind::RESTART_ICE:
				// The earlier credentials stay valid until a check with the new ones
				// authenticates, and no more than two sets are held. After restarts to ufrag2 and
				// ufrag3, ufrag1 gets 401 at once, ufrag2 still works, and the first use of ufrag3
				// retires ufrag2.
				this->server->RestartIce(action.ufrag, action.pwd);
				break;
			case Action::Kind::REMOVE:
				Remove(action.tuple);
				break;
			case Action::Kind::FORCE:
				Force(action.tuple);
				break;
			case Action::Kind::ADVANCE_MS:
				// A consent timeout due within this span must have been reported by the time the
				// call returns, since the events are compared right after the last action.
				this->shared.AdvanceTimeMs(action.ms);
				break;
			}
		}

		EXPECT_EQ(this->listener.events, scenario.events);
		EXPECT_EQ(this->server->GetState(), scenario.state);
		EXPECT_EQ(Selected(), scenario.selected);

		// The consent check must run exactly in these two states. A server that only stored tuples
		// stays new and has none running, and a disconnection stops it.
		const bool connected =
		  scenario.state == IceState::CONNECTED || scenario.state == IceState::COMPLETED;

		EXPECT_EQ(this->server->IsConsentCheckRunning(), connected);

		// Destroyed here and not by the next CreateServer(), so that its removal calls reach the
		// old listener records and not those of the next scenario.
		this->server.reset();
	}
}

TEST_F(IceServerTest, TupleLimitEvictsTheOldestTupleThatIsNotSelected)
{
	struct Case
	{
		const char* name;
		int selectedBy;                   // the tuple whose check carries USE-CANDIDATE, 0 for none
		std::vector<std::string> evicted; // by the 9th and 10th tuples
	};

	// Eight tuples fill the server, and the 9th and 10th push out one each. With t1 selected, t2
	// and then t3 go; with t2 selected, t1 goes and then t3, since t2 is passed over.
	const Case cases[] = {
		{ "the oldest is selected", 1, { "removed t2", "removed t3" } },
		{ "a middle one is selected", 2, { "removed t1", "removed t3" } },
		{ "none is selected", 0, { "removed t1", "removed t2" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		this->listener = RecordingListener{};
		CreateServer();

		for (int n = 1; n <= 8; ++n)
		{
			// Nomination 0 adds without selecting; USE-CANDIDATE selects.
			if (n == c.selectedBy)
			{
				// Once this tuple is selected, the nomination 0 of the later ones is still not
				// newer, so the selection stays here while the server fills up.
				Send({ .tuple = n, .useCandidate = true });
			}
			else
			{
				Send({ .tuple = n, .nomination = 0u });
			}
		}

		this->listener.events.clear();

		Send({ .tuple = 9, .nomination = 0u });
		Send({ .tuple = 10, .nomination = 0u });

		// The eviction comes after the addition, so the listener holds nine tuples for a moment,
		// one above the limit. The new tuple itself is not the one evicted.
		EXPECT_EQ(
		  this->listener.events,
		  (std::vector<std::string>{
		    "success t9", "added t9", c.evicted[0], "success t10", "added t10", c.evicted[1] }));
		// 8 stored, 2 added and 2 evicted leave 8, which must equal the limit.
		EXPECT_EQ(this->listener.stored.size(), IceServer::MaxTuples);
		EXPECT_EQ(Selected(), c.selectedBy);
		EXPECT_TRUE(IsValid(9));
		EXPECT_TRUE(IsValid(10));

		if (c.selectedBy != 0)
		{
			EXPECT_TRUE(IsValid(c.selectedBy));
		}

		this->server.reset();
	}
}

// The selected tuple and the keys that the listener built from stored tuples point into the
// server's copies: adding, evicting and removing tuples around the selected one must not move
// them (AddressSanitizer sees any read of a moved or freed copy).
TEST_F(IceServerTest, StoredTuplesKeepTheirAddresses)
{
	CreateServer();

	// This check completes the server with t5 selected. The plain checks below then only add
	// tuples, so the selection should not change for the rest of the test.
	Send({ .tuple = 5, .useCandidate = true });

	RTC::TransportTuple* selected = this->server->GetSelectedTuple();

	ASSERT_NE(selected, nullptr);
	ASSERT_EQ(this->listener.stored.at(5), selected);

	// Around the selected one: new tuples before and after it, evictions, removals.
	for (int round = 0; round < 4; ++round)
	{
		// Nine new tuples per round exceed the limit of eight, which forces evictions. In the
		// first round t10 to t16 fill the places beside t5, then t17 evicts t10 and t18 evicts
		// t11.
		for (int n = 10 * (round + 1); n < 10 * (round + 1) + 9; ++n)
		{
			Send({ .tuple = n });
		}

		// Removes the two newest tuples by hand, so copies stored after the selected one go as
		// well as the evicted older ones. The next round then starts with two free places.
		Remove(10 * (round + 1) + 8);
		Remove(10 * (round + 1) + 7);

		// Compares the address itself; the next line reads through it to show that the contents
		// are intact too.
		ASSERT_EQ(this->server->GetSelectedTuple(), selected);
		EXPECT_EQ(TupleNumber(selected), 5);

		// Every key the listener holds still reads the remote address of its own copy.
		for (const auto& entry : this->listener.stored)
		{
			// Plain names: clang 14 cannot capture structured bindings in a lambda.
			const int n       = entry.first;
			auto* const tuple = entry.second;

			EXPECT_EQ(TupleNumber(tuple), n);

			WithStackTuple(
			  n,
			  [&](RTC::TransportTuple* stackTuple)
			  {
				  // The lookup uses a key from a new stack tuple with the same remote address. It
				  // succeeds only if the key taken from the server's copy still hashes and
				  // compares as that address.
				  const auto it = this->listener.keys.find(stackTuple->GetKey());

				  // Leaves only the lambda on failure, which is enough to keep the line below from
				  // using an end iterator.
				  ASSERT_NE(it, this->listener.keys.end()) << n;
				  EXPECT_EQ(it->second, "t" + std::to_string(n));
				  EXPECT_TRUE(tuple->Compare(stackTuple));
			  });
		}
	}

	// The keys of removed copies are gone with them.
	EXPECT_EQ(this->listener.keys.size(), this->listener.stored.size());
	EXPECT_LE(this->listener.stored.size(), IceServer::MaxTuples);
}

TEST_F(IceServerTest, StackTupleIsCopiedNotKept)
{
	CreateServer();

	// The stack tuple's address is overwritten right after the call (see WithStackTuple).
	Send({ .tuple = 3 });

	// Builds another stack tuple with the address of t3, so a match must come from the address
	// that the server stored, not from the tuple it was first given.
	EXPECT_TRUE(IsValid(3));
	EXPECT_FALSE(IsValid(4));
	EXPECT_EQ(Selected(), 3);
	EXPECT_NE(this->listener.stored.at(3), nullptr);
}

TEST_F(IceServerTest, RemovalFromTheListenerDuringRemovalIsIgnored)
{
	CreateServer();

	Send({});
	Send({ .tuple = 2 });

	// A transport that closes the TCP connection of a removed tuple is told again.
	this->listener.onTupleRemoved = [this](RTC::TransportTuple* tuple)
	{ this->server->RemoveTuple(tuple); };

	this->listener.events.clear();
	// Removing t1 calls the hook, which asks for the removal of t1 again while the first removal
	// is still under way. The inner call must do nothing, so t1 is reported once and the selection
	// then moves to t2.
	Remove(1);

	EXPECT_EQ(this->listener.events, (std::vector<std::string>{ "removed t1", "selected t2" }));

	this->listener.events.clear();
	// The default consent of 30 s runs out, which repeats the check for removal by timeout: the
	// hook is still set, and t2 must again be reported only once.
	this->shared.AdvanceTimeMs(30000u);

	EXPECT_EQ(this->listener.events, (std::vector<std::string>{ "removed t2", "disconnected" }));
}

TEST_F(IceServerTest, CredentialsAreReportedAtCreationAndDestruction)
{
	CreateServer();

	EXPECT_EQ(this->listener.events, (std::vector<std::string>{ "fragment added ufrag1" }));
	EXPECT_EQ(this->server->GetUsernameFragment(), "ufrag1");
	EXPECT_EQ(this->server->GetPassword(), "password1");
	EXPECT_EQ(this->server->GetState(), IceState::NEW);
	EXPECT_EQ(this->server->GetSelectedTuple(), nullptr);

	Send({});
	Send({ .tuple = 2 });
	// No check uses the new credentials afterwards, so ufrag1 stays valid beside ufrag2 and
	// destruction has two fragments to report.
	this->server->RestartIce("ufrag2", "password2");

	EXPECT_EQ(this->server->GetUsernameFragment(), "ufrag2");
	EXPECT_EQ(this->server->GetPassword(), "password2");

	this->listener.events.clear();
	// The fragments are reported first and then the tuples, both from newest to oldest. The
	// listener must therefore outlive the server.
	this->server.reset();

	// No state change is reported on destruction.
	EXPECT_EQ(
	  this->listener.events,
	  (std::vector<std::string>{
	    "fragment removed ufrag2", "fragment removed ufrag1", "removed t2", "removed t1" }));
}

TEST_F(IceServerTest, ConsentTimeoutIsClampedOrOff)
{
	struct Case
	{
		uint8_t seconds;
		uint64_t timeoutMs; // 0: off
	};

	// 0 turns the consent check off, and other values are held between 10 and 60 seconds: 5
	// becomes 10000 ms, 25 stays 25000 ms and 200 becomes 60000 ms.
	const Case cases[] = { { 0u, 0u },      { 5u, 10000u },  { 10u, 10000u },
		                     { 25u, 25000u }, { 60u, 60000u }, { 200u, 60000u } };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(int(c.seconds));

		this->listener             = RecordingListener{};
		// `shared` serves all the cases, so its count must start again from zero for each of them.
		this->shared.createdTimers = 0u;
		CreateServer(c.seconds);

		EXPECT_EQ(this->server->IsConsentCheckSupported(), c.timeoutMs != 0u);

		Send({});

		if (c.timeoutMs == 0u)
		{
			// Never a timer, and the peer may stay silent for ever.
			this->shared.AdvanceTimeMs(3600000u);

			EXPECT_EQ(this->shared.createdTimers, 0u);
			EXPECT_FALSE(this->server->IsConsentCheckRunning());
			EXPECT_EQ(this->server->GetState(), IceState::CONNECTED);
		}
		else
		{
			EXPECT_EQ(this->shared.createdTimers, 1u);

			// Tests both sides of the limit. For 5 seconds, raised to 10, the server is still
			// connected at 9999 ms and disconnected at 10000 ms.
			this->shared.AdvanceTimeMs(c.timeoutMs - 1u);
			EXPECT_EQ(this->server->GetState(), IceState::CONNECTED);

			this->shared.AdvanceTimeMs(1u);
			EXPECT_EQ(this->server->GetState(), IceState::DISCONNECTED);

			// The one timer serves again.
			Send({});
			EXPECT_EQ(this->shared.createdTimers, 1u);
			EXPECT_TRUE(this->server->IsConsentCheckRunning());
		}

		this->server.reset();
	}
}

// Answers are signed with the password that authenticated the request (RFC 8489 section
// 9.2.4); answers to requests that did not authenticate carry FINGERPRINT only.
TEST_F(IceServerTest, ResponsesAreSignedWithTheAuthenticatingPassword)
{
	struct Case
	{
		const char* name;
		Check check;
		// Zero is also what GetErrorCode() must return for a response without an error, so both
		// kinds compare in the same way.
		uint16_t errorCode;     // 0: success
		const char* signedWith; // nullptr: unsigned
	};

	const Case cases[] = {
		{ "success, current credentials", { .ufrag = "ufrag2", .pwd = "password2" }, 0u, "password2" },
		{ "success, old credentials", {}, 0u, "password1" },
		{ "487, current credentials",
		  { .ufrag = "ufrag2", .pwd = "password2", .iceControlled = 7u },
		  487u,
		  "password2" },
		{ "487, old credentials", { .iceControlled = 7u }, 487u, "password1" },
		{ "401", { .pwd = "other" }, 401u, nullptr },
		{ "400 without PRIORITY", { .priority = false }, 400u, nullptr },
		{ "400 without MESSAGE-INTEGRITY", { .integrity = false }, 400u, nullptr },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		this->listener = RecordingListener{};
		CreateServer();
		// Makes both sets of credentials usable, password2 as the current one and password1 as the
		// old one. The server is new for each case, since a check with ufrag2 would retire ufrag1
		// for the cases after it.
		this->server->RestartIce("ufrag2", "password2");

		// Kept in a variable because its transaction id is compared with that of the response.
		const Bytes request = BuildCheck(c.check);

		SendDatagram(request, c.check.tuple);

		const auto response = LastResponse();

		ASSERT_NE(response, nullptr);
		// The transaction id is the 12 bytes after the type, the length and the magic cookie, so
		// it starts at 2 + 2 + 4 = 8.
		EXPECT_EQ(std::memcmp(response->GetTransactionId(), request.data() + 8, 12), 0);
		EXPECT_TRUE(response->HasAttribute(StunPacket::AttributeType::FINGERPRINT));

		std::string_view phrase;

		EXPECT_EQ(response->GetErrorCode(phrase), c.errorCode);
		EXPECT_EQ(
		  response->GetClass(),
		  c.errorCode == 0u ? StunPacket::Class::SUCCESS_RESPONSE : StunPacket::Class::ERROR_RESPONSE);

		if (c.signedWith)
		{
			EXPECT_EQ(response->CheckAuthentication(c.signedWith), StunPacket::AuthenticationResult::OK);

			// The other password is valid on this server too, so the response must fail with it;
			// this shows that the right one of the two was used to sign.
			const char* other = std::string_view(c.signedWith) == "password1" ? "password2" : "password1";

			EXPECT_EQ(
			  response->CheckAuthentication(other), StunPacket::AuthenticationResult::UNAUTHORIZED);
		}
		else
		{
			EXPECT_FALSE(response->HasAttribute(StunPacket::AttributeType::MESSAGE_INTEGRITY));
		}

		if (c.errorCode == 487u)
		{
			EXPECT_EQ(phrase, "invalid ICE-CONTROLLED attribute in STUN Binding request");
		}

		this->server.reset();
	}
}

TEST_F(IceServerTest, SuccessMapsTheTuplesRemoteAddress)
{
	CreateServer();

	Send({ .tuple = 12 });

	const auto response = LastResponse();
	struct sockaddr_storage mapped;

	ASSERT_NE(response, nullptr);
	ASSERT_TRUE(response->GetXorMappedAddress(&mapped));

	const auto expected = RemoteAddress(12);

	// Only the sockaddr_in part is compared, because `mapped` starts uninitialized and its other
	// bytes need not be set. Port 40012 and the address must match, and so must the zero bytes at
	// the end.
	EXPECT_EQ(std::memcmp(&mapped, &expected, sizeof(struct sockaddr_in)), 0);
}

TEST_F(IceServerTest, LocalCredentialsComeFromTheSecureGenerator)
{
	const std::string first = IceServer::CreateLocalCredential();

	EXPECT_EQ(first.size(), 32u);
	EXPECT_EQ(first.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);

	// Whoever knows the state of the general-purpose engine must learn nothing: with the engine
	// put back to one state, its own draws repeat and the credentials do not.
	Utils::Crypto::GetRandomEngine().seed(12345u);
	const std::string engineDraw = Utils::Crypto::GetRandomString(32);

	Utils::Crypto::GetRandomEngine().seed(12345u);
	// Shows that seeding really repeats the engine's draws. Without this, the inequalities below
	// would prove nothing, since a seed without effect would give different credentials as well.
	EXPECT_EQ(Utils::Crypto::GetRandomString(32), engineDraw);

	Utils::Crypto::GetRandomEngine().seed(12345u);
	const std::string credential = IceServer::CreateLocalCredential();

	Utils::Crypto::GetRandomEngine().seed(12345u);
	// Both credentials are made right after the same seed, so they would be equal if they came
	// from the engine. The next line rules out that a credential is simply the engine's first
	// draw.
	EXPECT_NE(IceServer::CreateLocalCredential(), credential);
	EXPECT_NE(credential, engineDraw);
}

// A TCP tuple is its connection: requests on it are answered with the connection's peer address,
// and removing it when the connection closes hands the selection on like any other.
TEST_F(IceServerTest, TcpTuplesAreTheirConnections)
{
	TcpTestServer tcp;
	const auto client1 = tcp.Connect();
	const auto client2 = tcp.Connect();

	ASSERT_NE(client1.connection, nullptr);
	ASSERT_NE(client2.connection, nullptr);

	// Filled before any request is sent, because the listener names the tuple in its calls and
	// TupleNumber() looks the connection up here.
	tcpTupleNumbers = { { client1.connection, 101 }, { client2.connection, 102 } };

	CreateServer();
	this->listener.events.clear();

	// Builds a new tuple from the connection for each request, so the server must recognise a
	// known tuple by its connection. The tuple number in the check plays no part here.
	auto sendOverTcp = [this](RTC::TcpConnection* connection, const Check& check)
	{
		Bytes datagram = BuildCheck(check);
		PacketPtr packet(StunPacket::Parse(datagram.data(), datagram.size()));
		RTC::TransportTuple tuple(connection);

		this->server->ProcessStunPacket(packet.get(), &tuple);
	};

	auto removeTcp = [this](RTC::TcpConnection* connection)
	{
		RTC::TransportTuple tuple(connection);

		this->server->RemoveTuple(&tuple);
	};

	sendOverTcp(client1.connection, { .useCandidate = true });

	{
		const auto response = LastResponse();
		struct sockaddr_storage mapped;

		ASSERT_NE(response, nullptr);
		ASSERT_TRUE(response->GetXorMappedAddress(&mapped));

		// The address reported to a TCP peer must be the remote end of its connection. Port and
		// address are compared on their own, both in network byte order.
		const auto* peer =
		  reinterpret_cast<const struct sockaddr_in*>(client1.connection->GetPeerAddress());
		const auto* got = reinterpret_cast<const struct sockaddr_in*>(&mapped);

		EXPECT_EQ(got->sin_port, peer->sin_port);
		EXPECT_EQ(got->sin_addr.s_addr, peer->sin_addr.s_addr);
	}

	// The server is already completed, so this plain UDP check and the next TCP one only add their
	// tuples. The storage order is then t101, t1, t102, and the last request on t101 is answered
	// without adding it again.
	Send({ .tuple = 1 });
	sendOverTcp(client2.connection, {});
	sendOverTcp(client1.connection, {});

	EXPECT_TRUE(this->server->IsValidTuple(this->listener.stored.at(101)));
	EXPECT_EQ(Selected(), 101);

	// The selection goes to the newest remaining tuple, whatever its protocol: t102 first, and
	// after its removal the UDP tuple t1.
	removeTcp(client1.connection);
	EXPECT_EQ(Selected(), 102);

	removeTcp(client2.connection);
	EXPECT_EQ(Selected(), 1);

	EXPECT_EQ(
	  this->listener.events,
	  (std::vector<std::string>{ "success t101",
	                             "added t101",
	                             "selected t101",
	                             "completed",
	                             "success t1",
	                             "added t1",
	                             "success t102",
	                             "added t102",
	                             "success t101",
	                             "removed t101",
	                             "selected t102",
	                             "removed t102",
	                             "selected t1" }));
	// Moving the selection after a removal keeps the state, since a tuple was left each time.
	EXPECT_EQ(this->server->GetState(), IceState::COMPLETED);

	// Destroyed here because `tcp` is local and would be gone by the time TearDown() runs. The
	// number map must still be filled, as destruction names any TCP tuple that is left.
	this->server.reset();
	// The map is shared by all the tests, and its keys point to connections that end with this
	// one.
	tcpTupleNumbers.clear();
}
