// The association against libusrsctp, an independent SCTP stack, driven in process through its
// user-space lower layer (AF_CONN): its packets go through the same simulated links as in the
// back-to-back tests and its timers run on the manual clock.

#include "test/RTC/SCTP/UsrsctpEvents.hpp"
#include "test/RTC/SCTP/association/AssociationPair.hpp"
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <usrsctp.h>

using namespace SctpTest;
using State = RTC::SCTP::Association::InternalState;

namespace
{
	// Runs the association under test against usrsctp inside one process and judges both by the
	// messages and events they record. A packet sent by either side enters a Link stamped with the
	// manual clock, and Step advances that clock, runs usrsctp's timers and hands over the packets
	// that are due. usrsctp knows a peer by its object address, so its static callbacks get that
	// pointer back and look it up in the set of live peers before using it. The tests connect a
	// UsrsctpPair, act on it, and step until a condition holds or the simulated time is used up.
	class UsrsctpPeer;

	// Declared ahead of the class because InitializeUsrsctpOnce needs its address, while its body
	// needs the complete class and so comes after it.
	int UsrsctpPeerOutput(void* addr, void* buffer, size_t length, uint8_t tos, uint8_t setDf);

	// The live peers: usrsctp may still call out for a peer being destroyed.
	std::set<const void*>& LivePeers()
	{
		// Holds addresses without owning the objects: the UsrsctpPeer constructor inserts itself
		// and the destructor takes itself out.
		static std::set<const void*> peers;

		return peers;
	}

	void InitializeUsrsctpOnce()
	{
		static bool initialized{ false };

		if (initialized)
		{
			return;
		}

		initialized = true;

		// Without threads of its own, usrsctp makes timed progress only when Step calls
		// usrsctp_handle_timers. Port 0 leaves UDP encapsulation off, so packets come out through
		// the callback alone.
		usrsctp_init_nothreads(0u, &UsrsctpPeerOutput, nullptr);
		// These settings belong to the whole process, not to a socket, which is why they sit in
		// the one-time part.
		usrsctp_sysctl_set_sctp_blackhole(2u);
		usrsctp_sysctl_set_sctp_ecn_enable(0u);
	}

	struct UsrsctpMessage
	{
		uint16_t streamId;
		uint32_t ppid;
		bool unordered;
		std::vector<uint8_t> payload;
	};

	// One usrsctp one-to-many socket with one association, over a link to our association.
	class UsrsctpPeer
	{
	 public:
		// The object's own address becomes its AF_CONN address, so it must stay in one place for
		// its whole life. It enters the live set before the socket exists, so that a packet
		// usrsctp sends early already finds it.
		explicit UsrsctpPeer(std::function<void(const uint8_t*, size_t)> send_) : send(std::move(send_))
		{
			InitializeUsrsctpOnce();
			LivePeers().insert(this);
			usrsctp_register_address(this);

			// The last argument comes back to OnReceive as ulpInfo, which is how a static callback
			// finds its object. No send callback is given, so a full send buffer shows up only as
			// Send returning false.
			this->socket = usrsctp_socket(
			  AF_CONN, SOCK_SEQPACKET, IPPROTO_SCTP, &UsrsctpPeer::OnReceive, nullptr, 0u, this);

			EXPECT_NE(this->socket, nullptr);

			// A blocking connect would wait for a handshake that can advance only while this same
			// thread keeps calling Step.
			usrsctp_set_non_blocking(this->socket, 1);

			const int on = 1;

			// Without SCTP_NODELAY a small message could be held back for bundling while earlier
			// data is unacknowledged.
			usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof(on));
			usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof(on));

			struct sctp_assoc_value reset
			{
			};

			// No association exists yet, so the option is set as the default that a later one
			// takes over. Without it usrsctp would refuse the request made by ResetOutgoingStream.
			reset.assoc_id    = SCTP_FUTURE_ASSOC;
			reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
			EXPECT_EQ(
			  usrsctp_setsockopt(
			    this->socket, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof(reset)),
			  0);

			// usrsctp reports an event type only after it has been subscribed to, and the tests
			// wait on the texts made from these notifications.
			for (const uint16_t type :
			     { SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SHUTDOWN_EVENT })
			{
				struct sctp_event event
				{
				};

				event.se_assoc_id = SCTP_FUTURE_ASSOC;
				event.se_type     = type;
				event.se_on       = 1;
				usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof(event));
			}

			struct sockaddr_conn local = Address();

			EXPECT_EQ(
			  usrsctp_bind(this->socket, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)), 0);
		}

		// The order matters: closing may still send packets, which reach the link because the
		// object is still in the live set. After the erase, a late call for this address is
		// ignored.
		~UsrsctpPeer()
		{
			Close();
			LivePeers().erase(this);
			usrsctp_deregister_address(this);
		}

	 public:
		void Listen()
		{
			EXPECT_EQ(usrsctp_listen(this->socket, 1), 0);
		}

		// On a non-blocking socket the call returns before the handshake is done, so its result is
		// not checked; the outcome is read later from the "up" event.
		void Connect()
		{
			struct sockaddr_conn remote = Address();

			usrsctp_connect(this->socket, reinterpret_cast<struct sockaddr*>(&remote), sizeof(remote));
		}

		// Can be called twice: ShutdownAndAbort closes early and the destructor calls it again,
		// when the null socket makes it do nothing.
		void Close()
		{
			if (this->socket)
			{
				usrsctp_close(this->socket);
				this->socket = nullptr;
			}
		}

		// Returns true only when usrsctp took the whole payload, so a refused send gives false.
		// The association is chosen by assocId and no address is passed, so call this once the
		// pair is connected.
		bool Send(
		  uint16_t streamId,
		  const std::vector<uint8_t>& payload,
		  bool unordered,
		  std::optional<uint32_t> maxRtx = std::nullopt)
		{
			struct sctp_sendv_spa spa
			{
			};

			spa.sendv_flags                = SCTP_SEND_SNDINFO_VALID;
			spa.sendv_sndinfo.snd_sid      = streamId;
			// usrsctp carries the PPID as it is, so the caller puts it in network order; the other
			// side then reads 53.
			spa.sendv_sndinfo.snd_ppid     = htonl(53u);
			spa.sendv_sndinfo.snd_flags    = unordered ? SCTP_UNORDERED : 0u;
			spa.sendv_sndinfo.snd_assoc_id = this->assocId;

			// No value leaves the message reliable. A value of 0 means it is sent once and given
			// up instead of being retransmitted.
			if (maxRtx.has_value())
			{
				spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
				spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
				spa.sendv_prinfo.pr_value  = maxRtx.value();
			}

			return usrsctp_sendv(
			         this->socket,
			         payload.data(),
			         payload.size(),
			         nullptr,
			         0,
			         &spa,
			         sizeof(spa),
			         SCTP_SENDV_SPA,
			         0) == static_cast<ssize_t>(payload.size());
		}

		bool ResetOutgoingStream(uint16_t streamId)
		{
			// The stream list is an open-ended array at the end of the struct, so the buffer holds
			// the struct plus one 2-byte stream id.
			std::vector<uint8_t> buffer(sizeof(struct sctp_reset_streams) + sizeof(uint16_t));
			auto* reset = reinterpret_cast<struct sctp_reset_streams*>(buffer.data());

			reset->srs_assoc_id       = this->assocId;
			reset->srs_flags          = SCTP_STREAM_RESET_OUTGOING;
			reset->srs_number_streams = 1u;
			reset->srs_stream_list[0] = streamId;

			// True means that the request was accepted, not that the reset is done; that is told
			// by a later "outgoing reset" event.
			return usrsctp_setsockopt(
			         this->socket,
			         IPPROTO_SCTP,
			         SCTP_RESET_STREAMS,
			         buffer.data(),
			         static_cast<socklen_t>(buffer.size())) == 0;
		}

		void Receive(const std::vector<uint8_t>& bytes)
		{
			usrsctp_conninput(this, bytes.data(), bytes.size(), 0u);
		}

		// Compares whole texts, so "incoming reset 1" does not match "incoming reset 10". Events
		// are not removed, so once this is true it stays true.
		bool HasEvent(const std::string& event) const
		{
			return std::find(this->events.begin(), this->events.end(), event) != this->events.end();
		}

	 private:
		// Serves as both the local and the remote address: the pointer names the simulated wire
		// between the two stacks, not one end of it.
		struct sockaddr_conn Address()
		{
			struct sockaddr_conn address
			{
			};

			address.sconn_family = AF_CONN;
			address.sconn_port   = htons(5000u);
			address.sconn_addr   = this;

			return address;
		}

		// usrsctp hands over ownership of data, for messages and notifications alike, so it is
		// freed on every path, also when the peer is no longer live. A null pointer is fine for
		// free.
		static int OnReceive(
		  struct socket* /*sock*/,
		  union sctp_sockstore /*addr*/,
		  void* data,
		  size_t len,
		  struct sctp_rcvinfo rcv,
		  int flags,
		  void* ulpInfo)
		{
			auto* peer = static_cast<UsrsctpPeer*>(ulpInfo);

			if (data && LivePeers().count(peer) != 0u)
			{
				if (flags & MSG_NOTIFICATION)
				{
					peer->OnNotification(static_cast<const union sctp_notification*>(data));
				}
				else
				{
					// Large messages come in pieces (partial delivery) until MSG_EOR.
					const auto* bytes = static_cast<const uint8_t*>(data);

					// There is one buffer per peer, which relies on the pieces of one message
					// arriving before those of the next.
					peer->partial.insert(peer->partial.end(), bytes, bytes + len);

					if (flags & MSG_EOR)
					{
						peer->messages.push_back({ rcv.rcv_sid,
						                           ntohl(rcv.rcv_ppid),
						                           (rcv.rcv_flags & SCTP_UNORDERED) != 0,
						                           std::move(peer->partial) });
						// A moved-from vector has no guaranteed content, so it is emptied before
						// the next message is collected in it.
						peer->partial.clear();
					}
				}
			}

			std::free(data);

			return 1;
		}

		void OnNotification(const union sctp_notification* notification)
		{
			auto text = UsrsctpEventText(notification, this->assocId);

			if (!text.empty())
			{
				this->events.push_back(std::move(text));
			}
		}

	 public:
		// The live check compares the pointer without reading through it, and must come before
		// peer->send is touched. A packet for a dead peer is dropped but still reported as sent,
		// just as a network would lose it.
		static int
		UsrsctpOutput(void* addr, void* buffer, size_t length, uint8_t /*tos*/, uint8_t /*setDf*/)
		{
			auto* peer = static_cast<UsrsctpPeer*>(addr);

			if (LivePeers().count(peer) != 0u && peer->send)
			{
				peer->send(static_cast<const uint8_t*>(buffer), length);
			}

			return 0;
		}

	 public:
		std::vector<UsrsctpMessage> messages;
		std::vector<uint8_t> partial;
		std::vector<std::string> events;
		sctp_assoc_t assocId{ 0 };

	 private:
		std::function<void(const uint8_t*, size_t)> send;
		struct socket* socket{ nullptr };
	};

	int UsrsctpPeerOutput(void* addr, void* buffer, size_t length, uint8_t tos, uint8_t setDf)
	{
		return UsrsctpPeer::UsrsctpOutput(addr, buffer, length, tos, setDf);
	}

	// Our association (A) and a usrsctp peer (U), both on the manual clock.
	class UsrsctpPair
	{
	 public:
		// Both callbacks capture this, so the pair must not move. Each packet is stamped with the
		// current manual time, from which the link works out when it is due.
		UsrsctpPair(
		  const LinkOptions& toPeer,
		  const LinkOptions& fromPeer,
		  const SctpOptions& options = AssociationOptions())
		    : linkToPeer(toPeer), linkFromPeer(fromPeer)
		{
			this->ours = std::make_unique<AssociationEndpoint>(
			  this->shared,
			  options,
			  [this](const uint8_t* data, size_t len)
			  { this->linkToPeer.Send(data, len, this->shared.GetTimeMs()); });
			this->peer = std::make_unique<UsrsctpPeer>(
			  [this](const uint8_t* data, size_t len)
			  { this->linkFromPeer.Send(data, len, this->shared.GetTimeMs()); });
		}

		// The peer goes first because its close may still send into linkFromPeer. The links and
		// the clock are declared before the endpoints and outlive both.
		~UsrsctpPair()
		{
			this->peer.reset();
			this->ours.reset();
		}

	 public:
		// Both stacks get the same 1 ms, which keeps their timers in step. The time is read once,
		// so both links are emptied against the same moment.
		void Step()
		{
			this->shared.AdvanceTimeMs(1u);
			usrsctp_handle_timers(1u);

			const uint64_t now = this->shared.GetTimeMs();

			while (auto bytes = this->linkToPeer.PopDue(now))
			{
				this->peer->Receive(*bytes);
			}

			while (auto bytes = this->linkFromPeer.PopDue(now))
			{
				this->ours->Receive(*bytes);
			}
		}

		bool RunUntil(const std::function<bool()>& done, uint64_t maxMs)
		{
			return StepUntil(done, maxMs, [this]() { Step(); });
		}

		// The two sides finish the handshake at different moments, so both have to agree before a
		// test sends anything.
		bool Connected()
		{
			return this->ours->Assoc().GetInternalState() == State::ESTABLISHED &&
			       this->peer->HasEvent("up");
		}

	 public:
		ManualShared shared;
		Link linkToPeer;
		Link linkFromPeer;
		std::unique_ptr<AssociationEndpoint> ours;
		std::unique_ptr<UsrsctpPeer> peer;
	};

	using SctpUsrsctpInteropTest = SctpAssociationFixture;

	// Both sides' events, for failure messages.
	std::string Describe(const UsrsctpPair& pair)
	{
		std::string text = "ours:";

		for (const auto& event : pair.ours->events)
		{
			text += " [" + event + "]";
		}

		text += " usrsctp:";

		for (const auto& event : pair.peer->events)
		{
			text += " [" + event + "]";
		}

		return text;
	}

	// The tests pass these values to LinkOptions as loss, duplication, reordering, which is not
	// the order of the fields here.
	struct LinkCase
	{
		const char* name;
		double loss;
		double reordering;
		double duplication;
		bool weConnect;
	};

	const LinkCase LinkCases[] = {
		{ "clean, we connect", 0, 0, 0, true },
		{ "clean, usrsctp connects", 0, 0, 0, false },
		{ "lossy, we connect", 0.05, 0.1, 0.05, true },
		{ "lossy, usrsctp connects", 0.05, 0.1, 0.05, false },
	};

	// usrsctp listens in both cases; weConnect decides who sends the INIT. The result is false if
	// the two are not up within 60000 simulated milliseconds.
	bool EstablishPair(UsrsctpPair& pair, bool weConnect)
	{
		if (weConnect)
		{
			pair.peer->Listen();
			pair.ours->Assoc().Connect();
		}
		else
		{
			pair.peer->Listen();
			pair.peer->Connect();
		}

		return pair.RunUntil([&]() { return pair.Connected(); }, 60000u);
	}
} // namespace

TEST_F(SctpUsrsctpInteropTest, MessagesBothWays)
{
	const size_t sizes[] = { 1u, 100u, 1200u, 5000u, 64u * 1024u, 256u * 1024u };

	for (const auto& linkCase : LinkCases)
	{
		SCOPED_TRACE(linkCase.name);

		UsrsctpPair pair(
		  { 10u, linkCase.loss, linkCase.duplication, linkCase.reordering, 11u },
		  { 10u, linkCase.loss, linkCase.duplication, linkCase.reordering, 12u });

		ASSERT_TRUE(EstablishPair(pair, linkCase.weConnect));

		// The two directions are counted apart because the 256 KiB message goes one way only: 2 x
		// 6 = 12 messages to usrsctp and 2 x 5 = 10 to us.
		size_t sentToPeer{ 0u };
		size_t sentToUs{ 0u };

		for (const bool unordered : { false, true })
		{
			RTC::SCTP::SendMessageOptions sendOptions;

			sendOptions.unordered = unordered;

			for (const auto size : sizes)
			{
				// The third argument follows from the size, cut to 8 bits (1200 gives 176), so the
				// checks below can rebuild the expected payload from the received size alone.
				const auto message = MakeMessage(1u, size, static_cast<uint8_t>(size));

				ASSERT_EQ(
				  pair.ours->Assoc().SendMessage(
				    MakeMessage(1u, size, static_cast<uint8_t>(size)), sendOptions),
				  RTC::SCTP::Types::SendMessageStatus::SUCCESS);
				++sentToPeer;

				if (size <= 64u * 1024u)
				{
					// usrsctp's default send buffer is smaller than the largest message.
					ASSERT_TRUE(pair.peer->Send(2u, message.GetPayload(), unordered));
					++sentToUs;
				}
			}
		}

		// The counts must match exactly, so a message delivered twice also makes the wait fail.
		ASSERT_TRUE(pair.RunUntil(
		  [&]() {
			  return pair.peer->messages.size() == sentToPeer && pair.ours->messages.size() == sentToUs;
		  },
		  120000u))
		  << pair.peer->messages.size() << " of " << sentToPeer << ", " << pair.ours->messages.size()
		  << " of " << sentToUs;

		// Ordered ones in order, every payload as sent.
		for (const auto& message : pair.peer->messages)
		{
			EXPECT_EQ(
			  message.payload,
			  MakeMessage(1u, message.payload.size(), static_cast<uint8_t>(message.payload.size()))
			    .GetPayload());
			EXPECT_EQ(message.ppid, 51u);
		}

		for (size_t i{ 0u }; i < sizeof(sizes) / sizeof(sizes[0]); ++i)
		{
			if (!pair.peer->messages[i].unordered)
			{
				EXPECT_EQ(pair.peer->messages[i].payload.size(), sizes[i]);
			}
		}

		for (const auto& message : pair.ours->messages)
		{
			EXPECT_EQ(message.streamId, 2u);
			EXPECT_EQ(message.ppid, 53u);
		}

		EXPECT_FALSE(pair.ours->HasEvent("Closed"));
	}
}

TEST_F(SctpUsrsctpInteropTest, StreamResetBothWays)
{
	for (const auto& linkCase : LinkCases)
	{
		SCOPED_TRACE(linkCase.name);

		UsrsctpPair pair(
		  { 10u, linkCase.loss, linkCase.duplication, linkCase.reordering, 21u },
		  { 10u, linkCase.loss, linkCase.duplication, linkCase.reordering, 22u });

		ASSERT_TRUE(EstablishPair(pair, linkCase.weConnect));

		pair.ours->Assoc().SendMessage(MakeMessage(1u, 3000u, 1u), {});

		const uint16_t streams[] = { 1u };

		// The reset is asked for while the 3000 bytes may still be under way, and the message must
		// nevertheless arrive whole and once. PERFORMED is just the immediate answer; completion
		// is read from the events on both sides.
		ASSERT_EQ(
		  pair.ours->Assoc().ResetStreams(streams), RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);
		ASSERT_TRUE(pair.RunUntil(
		  [&]()
		  {
			  return pair.ours->HasEvent("StreamsResetPerformed 1") &&
			         pair.peer->HasEvent("incoming reset 1");
		  },
		  60000u));
		EXPECT_EQ(pair.peer->messages.size(), 1u);

		// The stream again, from SSN 0.
		pair.ours->Assoc().SendMessage(MakeMessage(1u, 10u, 2u), {});
		// If our side went on with SSN 1 while usrsctp expected 0 after the reset, this ordered
		// message would be held back and the wait would run out.
		ASSERT_TRUE(pair.RunUntil([&]() { return pair.peer->messages.size() == 2u; }, 60000u));

		// usrsctp seems to judge a chunk due for retransmission by the wall clock, which hardly
		// moves while the simulated one runs: a lost DATA of its that nothing follows is resent only
		// after about 63 s of backed-off timeouts, past these waits. Its sends run on the clean links.
		if (linkCase.loss > 0)
		{
			continue;
		}

		// usrsctp resets its outgoing stream 3.
		ASSERT_TRUE(pair.peer->Send(3u, std::vector<uint8_t>(10u, 7u), false));
		ASSERT_TRUE(pair.RunUntil([&]() { return pair.ours->messages.size() == 1u; }, 60000u))
		  << Describe(pair);
		ASSERT_TRUE(pair.peer->ResetOutgoingStream(3u));
		ASSERT_TRUE(pair.RunUntil(
		  [&]() {
			  return pair.ours->HasEvent("InboundStreamsReset 3") &&
			         pair.peer->HasEvent("outgoing reset 3");
		  },
		  60000u));

		ASSERT_TRUE(pair.peer->Send(3u, std::vector<uint8_t>(10u, 8u), false));
		ASSERT_TRUE(pair.RunUntil([&]() { return pair.ours->messages.size() == 2u; }, 60000u));
	}
}

TEST_F(SctpUsrsctpInteropTest, ShutdownAndAbort)
{
	struct Case
	{
		const char* name;
		bool weConnect;
		int ending; // 0: our Shutdown, 1: usrsctp closes, 2: our Close (abort)
	};

	const Case cases[] = {
		{ "we shut down", true, 0 },
		{ "usrsctp shuts down", false, 1 },
		{ "we abort", true, 2 },
	};

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		UsrsctpPair pair({ 10u, 0.05, 0, 0, 31u }, { 10u, 0.05, 0, 0, 32u });

		ASSERT_TRUE(EstablishPair(pair, testCase.weConnect));

		pair.ours->Assoc().SendMessage(MakeMessage(1u, 20000u, 1u), {});

		switch (testCase.ending)
		{
		case 0:
			pair.ours->Assoc().Shutdown();
			break;
		case 1:
			// The message must arrive before the close, since a closed socket takes no more data
			// for the test to count.
			ASSERT_TRUE(pair.RunUntil([&]() { return pair.peer->messages.size() == 1u; }, 60000u));
			pair.peer->Close();
			break;
		default:
			pair.ours->Assoc().Close();
			break;
		}

		ASSERT_TRUE(pair.RunUntil(
		  [&]()
		  {
			  // After its own close usrsctp reports nothing more, so for ending 1 only our state
			  // is checked.
			  return pair.ours->Assoc().GetInternalState() == State::CLOSED &&
			         (testCase.ending == 1 ||
			          pair.peer->HasEvent(testCase.ending == 0 ? "shutdown complete" : "lost"));
		  },
		  60000u));

		// An abort gives no promise that queued data arrives, so the delivery check covers the two
		// orderly endings.
		if (testCase.ending != 2)
		{
			EXPECT_TRUE(pair.ours->HasEvent("Closed SUCCESS"));
			EXPECT_EQ(pair.peer->messages.size(), 1u);
		}
	}
}

// usrsctp goes silent: our heartbeats find it dead.
TEST_F(SctpUsrsctpInteropTest, DeadPeerIsDetected)
{
	UsrsctpPair pair({ 10u, 0, 0, 0, 41u }, { 10u, 0, 0, 0, 42u });

	ASSERT_TRUE(EstablishPair(pair, true));

	// Only usrsctp's packets vanish: our heartbeats still reach it, but no answer comes back, and
	// the retries run out.
	pair.linkFromPeer.dropFilter = [](const uint8_t*, size_t) { return true; };

	ASSERT_TRUE(pair.RunUntil(
	  [&]() { return pair.ours->Assoc().GetInternalState() == State::CLOSED; }, 600000u));
	EXPECT_TRUE(pair.ours->HasEvent("Closed TOO_MANY_RETRIES"));
}

// Both sides send INIT at once (an INIT collision), then data flows both ways.
TEST_F(SctpUsrsctpInteropTest, SimultaneousConnect)
{
	UsrsctpPair pair({ 10u, 0, 0, 0, 51u }, { 10u, 0, 0, 0, 52u });

	// EstablishPair is not used here, because both sides must connect before the first Step, so
	// that neither INIT has arrived when the other is sent.
	pair.peer->Listen();
	pair.peer->Connect();
	pair.ours->Assoc().Connect();

	ASSERT_TRUE(pair.RunUntil([&]() { return pair.Connected(); }, 60000u));

	pair.ours->Assoc().SendMessage(MakeMessage(1u, 100u, 100u), {});
	ASSERT_TRUE(pair.peer->Send(2u, std::vector<uint8_t>(100u, 1u), false));
	ASSERT_TRUE(pair.RunUntil(
	  [&]() { return pair.peer->messages.size() == 1u && pair.ours->messages.size() == 1u; },
	  60000u));
}

// Messages without retransmissions over a lossy link: some are abandoned (FORWARD-TSN both ways),
// the reliable ones all arrive and the association stays up.
TEST_F(SctpUsrsctpInteropTest, PartiallyReliableMessagesOverALossyLink)
{
	UsrsctpPair pair({ 10u, 0.2, 0, 0.1, 61u }, { 10u, 0.2, 0, 0.1, 62u });

	ASSERT_TRUE(EstablishPair(pair, true));

	RTC::SCTP::SendMessageOptions partial;

	partial.unordered          = true;
	partial.maxRetransmissions = 0u;

	for (uint8_t i{ 0u }; i < 50u; ++i)
	{
		pair.ours->Assoc().SendMessage(MakeMessage(1u, 500u, i), partial);
		ASSERT_TRUE(pair.peer->Send(2u, std::vector<uint8_t>(500u, i), true, 0u));
	}

	// The reliable messages use streams 3 and 4, apart from the lossy ones on 1 and 2, so a stream
	// id is enough to recognise them.
	pair.ours->Assoc().SendMessage(MakeMessage(3u, 700u, 1u), {});
	ASSERT_TRUE(pair.peer->Send(4u, std::vector<uint8_t>(700u, 1u), false));

	const auto reliableArrived = [](const auto& messages, uint16_t streamId)
	{
		return std::any_of(
		  messages.begin(),
		  messages.end(),
		  [streamId](const auto& message) { return message.streamId == streamId; });
	};

	ASSERT_TRUE(pair.RunUntil(
	  [&]() {
		  return reliableArrived(pair.peer->messages, 3u) && reliableArrived(pair.ours->messages, 4u);
	  },
	  120000u));

	// Let the abandoned ones settle: nothing more is stuck.
	pair.RunUntil([]() { return false; }, 5000u);

	// At most 50 partially reliable messages plus 1 reliable one can arrive each way. More than 51
	// would mean duplicates, while fewer is expected with this loss.
	EXPECT_LE(pair.peer->messages.size(), 51u);
	EXPECT_LE(pair.ours->messages.size(), 51u);
	EXPECT_EQ(pair.ours->Assoc().GetInternalState(), State::ESTABLISHED);
	EXPECT_FALSE(pair.peer->HasEvent("lost"));

	const auto metrics = pair.ours->Assoc().MakeMetrics();

	ASSERT_TRUE(metrics.has_value());
	EXPECT_TRUE(metrics->usesPartialReliability);
	EXPECT_EQ(metrics->peerImplementation, RTC::SCTP::Types::SctpImplementation::USRSCTP);
}
