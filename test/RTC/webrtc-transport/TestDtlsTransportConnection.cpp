/*
 * Drives real DTLS transports against an OpenSSL peer in the same process: the datagrams a
 * transport sends collect in a recording listener, and Pump() or the test itself carries them to
 * the peer and back. A test usually announces the peer's fingerprint, calls Run() with the
 * transport's role, starts the peer if that is the client, and compares the listener's events with
 * the expected order. Time is manual, so a retransmission happens only when a test advances it.
 * Settings, the SSL context and OpenSSL's error queue are shared between connections, so the
 * fixture restores them and checks that no error stays queued.
 */
#include "RTC/webrtc-transport/DtlsTransport.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/webrtc-transport/DtlsTestPeer.hpp"
#include "test/RTC/webrtc-transport/ManualWallClock.hpp"
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/err.h>
#include <string>
#include <vector>

namespace
{
	using Role      = RTC::DtlsTransport::Role;
	using State     = RTC::DtlsTransport::DtlsState;
	using Algorithm = RTC::DtlsTransport::FingerprintAlgorithm;
	using Suite     = RTC::SrtpSession::CryptoSuite;
	using Events    = std::vector<std::string>;

	const std::string kDataDir = std::string(QUORVENAL_TEST_DATA_DIR) + "/dtls/";

	// For trace texts only: whatever is not CLIENT reads as "server", AUTO included.
	const char* RoleName(Role role)
	{
		return role == Role::CLIENT ? "client" : "server";
	}

	struct Captured
	{
		std::string out;
		std::string err;
	};

	// Runs `action` with warnings and debug lines of tag dtls on, and returns what was printed.
	Captured Capture(const std::function<void()>& action)
	{
		const auto saved = Settings::configuration;

		Settings::configuration.logLevel     = Settings::LogLevel::LOG_DEBUG;
		// Cleared first, so that lines of other tags do not mix into the captured text.
		Settings::configuration.logTags      = {};
		Settings::configuration.logTags.dtls = true;

		// gtest allows one capturer per stream at a time, so an action must not call Capture()
		// itself.
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		// An exception leaving the action would skip the restoring below and leave both streams
		// captured, so an action has to catch its own, as CreationWithoutTheContextFails does.
		action();

		Captured captured;

		captured.out = testing::internal::GetCapturedStdout();
		captured.err = testing::internal::GetCapturedStderr();

		Settings::configuration = saved;

		return captured;
	}

	// DTLS allows several records in one datagram, so joined writes still form a valid one. Also
	// used to compare flights by total size, however they were split into writes.
	Bytes Concatenate(const std::vector<Bytes>& datagrams)
	{
		Bytes all;

		for (const auto& datagram : datagrams)
		{
			all.insert(all.end(), datagram.begin(), datagram.end());
		}

		return all;
	}

	class DtlsTransportConnectionTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			this->saved = Settings::configuration;
			Utils::Crypto::ClassInit();
			// Has to come before the first transport: the constructor takes its SSL object from
			// the context made here and throws without it.
			RTC::DtlsTransport::ClassInit();
			// The peer shows the certificate whose digests are listed in
			// kTestCertificateFingerprints, so the right fingerprint is known without asking the
			// transport to compute it.
			this->peerCertificate.reset(
			  TestCertificate::FromFiles(kDataDir + "certificate.pem", kDataDir + "key.pem"));
		}

		void TearDown() override
		{
			// The transports are locals of the test body and are gone by now; none may outlive the
			// context released here.
			RTC::DtlsTransport::ClassDestroy();
			Utils::Crypto::ClassDestroy();
			Settings::configuration = this->saved;
			// Nothing of a test may be left for the next connection of the thread.
			EXPECT_EQ(ERR_peek_error(), 0u);
			// Cleared even when the check above fails, so that one test's leftover does not fail
			// the next.
			ERR_clear_error();
		}

		// The transport works with the recorder and the clock through plain pointers. A recorder
		// must be declared before its transport, because the transport's destructor may still send
		// a close-notify through it.
		std::unique_ptr<RTC::DtlsTransport> NewTransport(RecordingDtlsListener& recorder)
		{
			return std::make_unique<RTC::DtlsTransport>(&recorder, &this->shared);
		}

		// The peer's options for a transport that runs in `role`.
		DtlsTestPeer::Options PeerFor(Role role) const
		{
			DtlsTestPeer::Options options;

			// A handshake needs one side of each kind, so the peer is the client exactly when the
			// transport is the server. The certificate stays owned by the fixture.
			options.client      = role == Role::SERVER;
			options.certificate = this->peerCertificate.get();

			return options;
		}

		// The digest differs for each algorithm although the certificate is the same. An algorithm
		// that the table lacks gives a default fingerprint, not a test failure.
		static RTC::DtlsTransport::Fingerprint PeerFingerprint(Algorithm algorithm = Algorithm::SHA256)
		{
			for (const auto& [entryAlgorithm, value] : kTestCertificateFingerprints)
			{
				if (entryAlgorithm == algorithm)
				{
					return { algorithm, value };
				}
			}

			return {};
		}

		// Runs the transport in `role` against `peer` until both are quiet.
		static void Handshake(
		  RTC::DtlsTransport& transport, RecordingDtlsListener& recorder, DtlsTestPeer& peer, Role role)
		{
			// As client, Run() sends the ClientHello itself. As server it only waits, so the peer
			// has to be started or neither side would speak. The fingerprint is left to the
			// caller, since several tests need it late, wrong or absent.
			transport.Run(role);

			if (role == Role::SERVER)
			{
				peer.Start();
			}

			Pump(transport, recorder, peer);
		}

		// Announces the peer's fingerprint, then completes the handshake in `role`.
		static void Connect(
		  RTC::DtlsTransport& transport, RecordingDtlsListener& recorder, DtlsTestPeer& peer, Role role)
		{
			transport.SetRemoteFingerprint(PeerFingerprint());
			Handshake(transport, recorder, peer, role);

			// A fatal assertion leaves only this helper: after a failed connect the calling test
			// goes on.
			ASSERT_EQ(transport.GetState(), State::CONNECTED);
		}

		Settings::Configuration saved;
		ManualShared shared;
		// Built on `shared`, so it must stay declared after it. Shifting it moves the time from
		// which OpenSSL works out its timeout, without running the timers.
		ManualWallClock wallClock{ shared };
		std::unique_ptr<TestCertificate> peerCertificate;
		RecordingDtlsListener listener;
	};
} // namespace

TEST_F(DtlsTransportConnectionTest, HandshakeInBothRolesWithEverySrtpProfile)
{
	struct Case
	{
		Role role;
		const char* peerProfiles;
		Suite suite;
		const char* profile;
		// Lengths in bytes of one side's SRTP master key and salt. GCM suites take a 12-byte salt
		// and counter mode suites one of 14, so the transport has to cut the exported material
		// differently for each.
		size_t keyLength;
		size_t saltLength;
	};

	const char* reversed =
	  "SRTP_AES128_CM_SHA1_32:SRTP_AES128_CM_SHA1_80:SRTP_AEAD_AES_128_GCM:SRTP_AEAD_AES_256_GCM";
	std::vector<Case> cases;

	// A peer that offers a single profile leaves no choice, so each suite is forced once in each
	// role; the two cases appended after the loop offer all four and test the choice itself.
	for (const Role role : { Role::CLIENT, Role::SERVER })
	{
		cases.push_back({ role,
		                  "SRTP_AEAD_AES_256_GCM",
		                  Suite::AEAD_AES_256_GCM,
		                  "SRTP_AEAD_AES_256_GCM",
		                  32u,
		                  12u });
		cases.push_back({ role,
		                  "SRTP_AEAD_AES_128_GCM",
		                  Suite::AEAD_AES_128_GCM,
		                  "SRTP_AEAD_AES_128_GCM",
		                  16u,
		                  12u });
		cases.push_back({ role,
		                  "SRTP_AES128_CM_SHA1_80",
		                  Suite::AES128_CM_SHA1_80,
		                  "SRTP_AES128_CM_SHA1_80",
		                  16u,
		                  14u });
		cases.push_back({ role,
		                  "SRTP_AES128_CM_SHA1_32",
		                  Suite::AES128_CM_SHA1_32,
		                  "SRTP_AES128_CM_SHA1_32",
		                  16u,
		                  14u });
	}

	// The server's order decides (RFC 5764 section 4.1.1): ours when we serve, the peer's else.
	cases.push_back(
	  { Role::SERVER, reversed, Suite::AEAD_AES_256_GCM, "SRTP_AEAD_AES_256_GCM", 32u, 12u });
	// The peer is the server here and its list starts with SRTP_AES128_CM_SHA1_32, so that suite
	// wins although it is last in our own order.
	cases.push_back(
	  { Role::CLIENT, reversed, Suite::AES128_CM_SHA1_32, "SRTP_AES128_CM_SHA1_32", 16u, 14u });

	for (const auto& c : cases)
	{
		SCOPED_TRACE(
		  testing::Message() << RoleName(c.role) << " with peer offering " << c.peerProfiles);

		RecordingDtlsListener recorder;
		auto transport = NewTransport(recorder);
		auto options   = PeerFor(c.role);

		options.srtpProfiles = c.peerProfiles;

		DtlsTestPeer peer(options);

		ASSERT_TRUE(transport->SetRemoteFingerprint(PeerFingerprint()));
		// Announcing a fingerprint starts nothing: the state stays NEW until Run().
		EXPECT_EQ(transport->GetState(), State::NEW);

		Handshake(*transport, recorder, peer, c.role);

		ASSERT_EQ(recorder.events, (Events{ "connecting", "connected" }));
		EXPECT_EQ(recorder.stateInConnected, State::CONNECTED);
		EXPECT_EQ(transport->GetState(), State::CONNECTED);
		EXPECT_EQ(transport->GetLocalRole(), c.role);
		EXPECT_TRUE(peer.HandshakeDone());
		EXPECT_EQ(peer.SelectedSrtpProfile(), c.profile);
		EXPECT_EQ(recorder.suite, c.suite);
		EXPECT_EQ(recorder.certificate, this->peerCertificate->Pem());
		// The retransmission timer is not left running.
		EXPECT_EQ(this->shared.GetActiveTimerCount(), 0u);

		// RFC 5764 section 4.2: client key, server key, client salt, server salt.
		const size_t k       = c.keyLength;
		const size_t s       = c.saltLength;
		// A key and a salt for each side: 2 * (16 + 14) = 60 bytes for AES128_CM_SHA1_80, 2 * (32
		// + 12) = 88 for AEAD_AES_256_GCM. The peer exports them from its own end of the
		// connection, which makes this an independent check of the transport's keys.
		const Bytes material = peer.ExportSrtpKeyingMaterial(2u * (k + s));
		const auto part      = [&](size_t offset, size_t len)
		{
			return Bytes(
			  material.begin() + static_cast<long>(offset),
			  material.begin() + static_cast<long>(offset + len));
		};
		// With k = 16 and s = 14 the client key is bytes 0 to 15, the server key 16 to 31, the
		// client salt 32 to 45 and the server salt 46 to 59.
		Bytes clientKeying     = part(0, k);
		Bytes serverKeying     = part(k, k);
		const Bytes clientSalt = part(2u * k, s);
		const Bytes serverSalt = part(2u * k + s, s);

		// The listener is given each side's key with its salt appended, while the exported
		// material keeps them apart, so they are joined here.
		clientKeying.insert(clientKeying.end(), clientSalt.begin(), clientSalt.end());
		serverKeying.insert(serverKeying.end(), serverSalt.begin(), serverSalt.end());

		// The local key is the one this side sends with: the client's half for a client, the
		// server's for a server. Swapped halves would leave DTLS working while neither side could
		// read the other's SRTP.
		EXPECT_EQ(recorder.localKey, c.role == Role::CLIENT ? clientKeying : serverKeying);
		EXPECT_EQ(recorder.remoteKey, c.role == Role::CLIENT ? serverKeying : clientKeying);

		// Application data both ways.
		const std::string message = "sctp from the worker";

		EXPECT_TRUE(transport->SendApplicationData(
		  reinterpret_cast<const uint8_t*>(message.data()), message.size()));
		peer.Write("sctp from the peer");
		Pump(*transport, recorder, peer);

		ASSERT_EQ(peer.received.size(), 1u);
		EXPECT_EQ(std::string(peer.received[0].begin(), peer.received[0].end()), message);
		EXPECT_EQ(recorder.events.back(), "data:sctp from the peer");
	}
}

TEST_F(DtlsTransportConnectionTest, AnnouncedFingerprintMustMatchThePeerCertificate)
{
	struct Case
	{
		const char* name;
		Algorithm algorithm;
		std::string value;
		bool matches;
	};

	std::string otherValue = PeerFingerprint().value;
	std::string lowercase  = otherValue;

	// Changes one hex digit and keeps the length; choosing B when the digit is already A
	// guarantees a difference.
	otherValue[0] = otherValue[0] == 'A' ? 'B' : 'A';

	for (auto& c : lowercase)
	{
		c = static_cast<char>(std::tolower(c));
	}

	std::vector<Case> cases = {
		{ "another value", Algorithm::SHA256, otherValue, false },
		// RFC 8122 writes fingerprints in uppercase; the comparison is byte for byte.
		{ "lowercase", Algorithm::SHA256, lowercase, false },
		{ "sha-256 value announced as sha-512", Algorithm::SHA512, PeerFingerprint().value, false },
		{ "empty", Algorithm::SHA1, "", false },
	};

	// The host may announce any of the listed algorithms, so the true digest of each has to be
	// accepted.
	for (const auto& [algorithm, value] : kTestCertificateFingerprints)
	{
		cases.push_back(
		  { RTC::DtlsTransport::GetFingerprintAlgorithmString(algorithm), algorithm, value, true });
	}

	for (const Role role : { Role::CLIENT, Role::SERVER })
	{
		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << RoleName(role) << ": " << c.name);

			RecordingDtlsListener recorder;
			auto transport = NewTransport(recorder);
			DtlsTestPeer peer(PeerFor(role));

			// Even a wrong or empty value is taken at this point; it is compared once the
			// handshake has brought the peer's certificate, so the refusal shows as "failed" after
			// "connecting".
			transport->SetRemoteFingerprint({ c.algorithm, c.value });

			const auto captured = Capture([&]() { Handshake(*transport, recorder, peer, role); });

			if (c.matches)
			{
				EXPECT_EQ(recorder.events, (Events{ "connecting", "connected" }));
				EXPECT_NE(captured.out.find("valid remote fingerprint"), std::string::npos);

				continue;
			}

			EXPECT_EQ(recorder.events, (Events{ "connecting", "failed" }));
			EXPECT_EQ(transport->GetState(), State::FAILED);
			// Failing also drops the role. If it were kept, a later Run() with the same role would
			// count as a repetition and do nothing.
			EXPECT_EQ(transport->GetLocalRole(), std::nullopt);
			// The first value is the digest of the peer's certificate under the announced
			// algorithm, not always SHA-256: for the sha-512 case it is the SHA-512 digest.
			EXPECT_NE(
			  captured.err.find(
			    "fingerprint in the remote certificate (" + PeerFingerprint(c.algorithm).value +
			    ") does not match the announced one (" + c.value + ")\n"),
			  std::string::npos)
			  << captured.err;
			// The failing side tells the peer.
			EXPECT_TRUE(peer.GotCloseNotify());
		}
	}
}

TEST_F(DtlsTransportConnectionTest, FingerprintAnnouncedAfterTheHandshakeIsCheckedThen)
{
	for (const Role role : { Role::CLIENT, Role::SERVER })
	{
		for (const bool right : { true, false })
		{
			SCOPED_TRACE(testing::Message() << RoleName(role) << (right ? ": right" : ": wrong"));

			RecordingDtlsListener recorder;
			auto transport = NewTransport(recorder);
			DtlsTestPeer peer(PeerFor(role));

			// ICE connects before the host's connect request: the handshake ends first.
			Handshake(*transport, recorder, peer, role);

			// The peer regards the handshake as finished, but the transport has nothing to compare
			// the certificate with, so it stays CONNECTING and tells its owner nothing.
			EXPECT_TRUE(peer.HandshakeDone());
			EXPECT_EQ(recorder.events, (Events{ "connecting" }));
			EXPECT_EQ(transport->GetState(), State::CONNECTING);

			auto fingerprint = PeerFingerprint(Algorithm::SHA1);

			if (!right)
			{
				// A true digest of the same certificate, but made with SHA-224 while SHA-1 is
				// announced.
				fingerprint.value = PeerFingerprint(Algorithm::SHA224).value;
			}

			Captured captured;
			bool result{ false };

			// With the handshake over, the comparison happens inside this call and its result
			// tells whether the peer was accepted. Before a handshake the same call returns true
			// without having compared anything.
			captured = Capture([&]() { result = transport->SetRemoteFingerprint(fingerprint); });

			EXPECT_EQ(result, right);
			EXPECT_NE(
			  captured.out.find("handshake already done, processing it right now"), std::string::npos);
			EXPECT_EQ(
			  recorder.events,
			  right ? (Events{ "connecting", "connected" }) : (Events{ "connecting", "failed" }));
			EXPECT_EQ(transport->GetState(), right ? State::CONNECTED : State::FAILED);

			// Announcing it again once connected changes nothing.
			if (right)
			{
				EXPECT_TRUE(transport->SetRemoteFingerprint(fingerprint));
				EXPECT_EQ(recorder.events.size(), 2u);
			}
		}
	}
}

// Data that arrives after the handshake but before the fingerprint check would come from a peer
// nobody has verified yet.
TEST_F(DtlsTransportConnectionTest, ApplicationDataWaitsForTheFingerprintCheck)
{
	for (const Role role : { Role::CLIENT, Role::SERVER })
	{
		SCOPED_TRACE(RoleName(role));

		RecordingDtlsListener recorder;
		auto transport = NewTransport(recorder);
		DtlsTestPeer peer(PeerFor(role));

		Handshake(*transport, recorder, peer, role);
		ASSERT_TRUE(peer.HandshakeDone());

		// The peer's own handshake is complete, so it is free to send already.
		peer.Write("before the check");

		const auto captured = Capture([&]() { Pump(*transport, recorder, peer); });

		EXPECT_EQ(recorder.events, (Events{ "connecting" }));
		EXPECT_NE(
		  captured.err.find("ignoring application data received while DTLS handshake not done\n"),
		  std::string::npos)
		  << captured.err;

		const std::string reply = "reply";
		// Starts as true, so that false can only come from the call.
		bool sent{ true };
		const auto refused = Capture(
		  [&]()
		  {
			  sent = transport->SendApplicationData(
			    reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
		  });

		EXPECT_FALSE(sent);
		EXPECT_NE(
		  refused.err.find("cannot send application data while DTLS is not fully connected\n"),
		  std::string::npos);

		ASSERT_TRUE(transport->SetRemoteFingerprint(PeerFingerprint()));

		peer.Write("after the check");
		Pump(*transport, recorder, peer);

		// The first message never turns up: it was dropped, not kept until the check.
		EXPECT_EQ(recorder.events, (Events{ "connecting", "connected", "data:after the check" }));
	}
}

// The server's last flight and its first data can arrive in one datagram.
TEST_F(DtlsTransportConnectionTest, DataOfTheDatagramThatEndsTheHandshakeIsDelivered)
{
	auto transport = NewTransport(this->listener);
	DtlsTestPeer peer(PeerFor(Role::CLIENT));

	transport->SetRemoteFingerprint(PeerFingerprint());
	// Stepped by hand instead of with Pump(), so that the server's last flight can be held back.
	transport->Run(Role::CLIENT);

	// ClientHello, the server's flight, the client's flight.
	for (const auto& datagram : this->listener.TakeSent())
	{
		peer.Receive(datagram);
	}

	for (const auto& datagram : peer.TakeSent())
	{
		transport->ProcessDtlsData(datagram.data(), datagram.size());
	}

	for (const auto& datagram : this->listener.TakeSent())
	{
		peer.Receive(datagram);
	}

	// The peer's last flight is still waiting in its list of sent datagrams; the data written next
	// queues up behind it, and both are then joined.
	ASSERT_TRUE(peer.HandshakeDone());

	peer.Write("first data");

	const Bytes datagram = Concatenate(peer.TakeSent());

	// This one call has to finish the handshake, compare the fingerprint, report "connected" and
	// then read on. Stopping where the handshake ends would leave the data record unread.
	transport->ProcessDtlsData(datagram.data(), datagram.size());

	EXPECT_EQ(this->listener.events, (Events{ "connecting", "connected", "data:first data" }));
}

TEST_F(DtlsTransportConnectionTest, EveryRecordOfADatagramIsRead)
{
	auto transport = NewTransport(this->listener);
	DtlsTestPeer peer(PeerFor(Role::SERVER));

	Connect(*transport, this->listener, peer, Role::SERVER);

	peer.Write("one");
	peer.Write("two");
	peer.Write("three");

	const auto records = peer.TakeSent();

	// Each write made a datagram of its own; joined into one, they reach the transport in a single
	// call, which has to read until OpenSSL has nothing more to give.
	ASSERT_EQ(records.size(), 3u);

	const Bytes datagram = Concatenate(records);

	transport->ProcessDtlsData(datagram.data(), datagram.size());

	EXPECT_EQ(
	  this->listener.events,
	  (Events{ "connecting", "connected", "data:one", "data:two", "data:three" }));
}

// A renegotiation could bring a certificate that nobody compares with the fingerprint.
TEST_F(DtlsTransportConnectionTest, RenegotiationIsRefused)
{
	std::unique_ptr<TestCertificate> other(TestCertificate::Generate("another peer"));

	for (const Role role : { Role::CLIENT, Role::SERVER })
	{
		SCOPED_TRACE(RoleName(role));

		RecordingDtlsListener recorder;
		auto transport = NewTransport(recorder);
		DtlsTestPeer peer(PeerFor(role));

		Connect(*transport, recorder, peer, role);

		// Had the renegotiation gone through, the peer would have shown this certificate after the
		// fingerprint check was over. The certificate is set before the key because OpenSSL
		// refuses a key that does not match the certificate in place for its type.
		ASSERT_EQ(SSL_use_certificate(peer.GetSsl(), other->certificate), 1);
		ASSERT_EQ(SSL_use_PrivateKey(peer.GetSsl(), other->key), 1);
		// Only marks the connection; the peer's next operation, made by Step(), sends the
		// handshake message.
		ASSERT_EQ(SSL_renegotiate(peer.GetSsl()), 1);
		peer.Step();

		const auto captured = Capture([&]() { Pump(*transport, recorder, peer); });

		// Refused with a warning alert; the peer gives up its connection, which closes ours.
		EXPECT_NE(captured.out.find("sending DTLS warning alert: no renegotiation\n"), std::string::npos);
		// Still pending: the peer asked for a new handshake and never got one.
		EXPECT_EQ(SSL_renegotiate_pending(peer.GetSsl()), 1);
		EXPECT_EQ(peer.lastError, SSL_ERROR_SSL);
		EXPECT_EQ(recorder.events, (Events{ "connecting", "connected", "closed" }));
		EXPECT_EQ(recorder.certificate, this->peerCertificate->Pem());
	}
}

TEST_F(DtlsTransportConnectionTest, RetransmitsOnTheDoublingScheduleUntilOpenSslGivesUp)
{
	auto transport = NewTransport(this->listener);

	transport->Run(Role::CLIENT);

	const auto hello = this->listener.TakeSent();

	ASSERT_EQ(hello.size(), 1u);

	// 100 ms doubled while below 4 s, else 4 s: 6.4 s once, then 4 s.
	const uint64_t intervals[] = {
		100, 200, 400, 800, 1600, 3200, 6400, 4000, 4000, 4000, 4000, 4000
	};

	for (const uint64_t interval : intervals)
	{
		SCOPED_TRACE(interval);

		// Stopping 1 ms short and then adding that millisecond pins the interval from both sides:
		// a timer that is early shows here, one that is late leaves the next TakeSent() empty.
		this->shared.AdvanceTimeMs(interval - 1u);
		EXPECT_TRUE(this->listener.sent.empty());

		this->shared.AdvanceTimeMs(1u);

		const auto again = this->listener.TakeSent();

		ASSERT_EQ(again.size(), 1u);
		// The same ClientHello in a record with a new sequence number.
		EXPECT_EQ(again[0].size(), hello[0].size());
		// Record type 22 is a handshake record.
		EXPECT_EQ(again[0][0], 22u);
	}

	// Twelve retransmissions have gone out by now, over 12700 + 5 * 4000 = 32700 ms. The
	// thirteenth timeout is one more than OpenSSL puts up with, so instead of sending again the
	// transport fails at 36700 ms.
	const auto captured = Capture([&]() { this->shared.AdvanceTimeMs(4000u); });

	EXPECT_NE(captured.err.find("DTLSv1_handle_timeout() failed\n"), std::string::npos)
	  << captured.err;
	EXPECT_EQ(this->listener.events, (Events{ "connecting", "failed" }));
	EXPECT_EQ(transport->GetState(), State::FAILED);
	EXPECT_EQ(this->shared.GetActiveTimerCount(), 0u);

	// A later run starts afresh.
	transport->Run(Role::CLIENT);
	EXPECT_EQ(this->listener.TakeSent().size(), 1u);
}

TEST_F(DtlsTransportConnectionTest, ServerRetransmitsItsFlightAndStopsWhenConnected)
{
	auto transport = NewTransport(this->listener);
	DtlsTestPeer peer(PeerFor(Role::SERVER));

	transport->SetRemoteFingerprint(PeerFingerprint());
	transport->Run(Role::SERVER);

	// A server waits for the first record.
	EXPECT_TRUE(this->listener.sent.empty());
	// Nothing has been sent, so there is nothing to repeat and no timer runs.
	EXPECT_EQ(this->shared.GetActiveTimerCount(), 0u);

	peer.Start();

	for (const auto& datagram : peer.TakeSent())
	{
		transport->ProcessDtlsData(datagram.data(), datagram.size());
	}

	const auto flight = this->listener.TakeSent();

	ASSERT_FALSE(flight.empty());

	// The first flight leaves in one write, a retransmission record by record.
	this->shared.AdvanceTimeMs(99u);
	EXPECT_TRUE(this->listener.sent.empty());
	this->shared.AdvanceTimeMs(1u);
	// The total size is compared, not the number of datagrams, because the two sends are split
	// differently.
	EXPECT_EQ(Concatenate(this->listener.TakeSent()).size(), Concatenate(flight).size());
	this->shared.AdvanceTimeMs(199u);
	EXPECT_TRUE(this->listener.sent.empty());
	this->shared.AdvanceTimeMs(1u);
	EXPECT_EQ(Concatenate(this->listener.TakeSent()).size(), Concatenate(flight).size());

	// The peer answers the last copy; the handshake ends and so do the retransmissions.
	for (const auto& datagram : flight)
	{
		peer.Receive(datagram);
	}

	Pump(*transport, this->listener, peer);

	EXPECT_EQ(transport->GetState(), State::CONNECTED);
	EXPECT_EQ(this->shared.GetActiveTimerCount(), 0u);

	// A minute is far beyond the longest interval of the schedule, so a timer left behind would
	// have sent something.
	this->shared.AdvanceTimeMs(60000u);
	EXPECT_TRUE(this->listener.sent.empty());
}

TEST_F(DtlsTransportConnectionTest, ClockStepMakingTheTimeoutTooLongFails)
{
	auto transport = NewTransport(this->listener);

	transport->Run(Role::CLIENT);
	this->listener.TakeSent();

	// The wall clock steps back 40 s: OpenSSL's timer now ends 40.1 s away.
	this->wallClock.ShiftMs(-40000);

	// Twenty zero bytes are no DTLS record and change nothing in the handshake; they only make the
	// transport ask OpenSSL for its timeout again. 100 ms remained and the clock went back 40000,
	// hence the 40100 in the log.
	const Bytes junk(20, 0);
	const auto captured = Capture([&]() { transport->ProcessDtlsData(junk.data(), junk.size()); });

	EXPECT_NE(
	  captured.err.find("DTLS timeout too high (40100ms), resetting DLTS\n"), std::string::npos)
	  << captured.err;
	EXPECT_EQ(this->listener.events, (Events{ "connecting", "failed" }));
	EXPECT_EQ(transport->GetState(), State::FAILED);
}

TEST_F(DtlsTransportConnectionTest, PeerCloseNotifyClosesTheTransport)
{
	for (const Role role : { Role::CLIENT, Role::SERVER })
	{
		SCOPED_TRACE(RoleName(role));

		RecordingDtlsListener recorder;
		auto transport = NewTransport(recorder);
		DtlsTestPeer peer(PeerFor(role));

		Connect(*transport, recorder, peer, role);

		peer.Close();

		const auto captured = Capture([&]() { Pump(*transport, recorder, peer); });

		EXPECT_EQ(recorder.events, (Events{ "connecting", "connected", "closed" }));
		EXPECT_EQ(transport->GetState(), State::CLOSED);
		EXPECT_NE(captured.out.find("received DTLS warning alert: close notify\n"), std::string::npos)
		  << captured.out;
		EXPECT_NE(captured.out.find("disconnected\n"), std::string::npos);
		// Answered with a close-notify of its own.
		EXPECT_TRUE(peer.GotCloseNotify());

		// Not running any more.
		const Bytes more(20, 23);
		// A closed transport refuses input until Run() is called again; the refusal is logged but
		// causes no further event.
		const auto dropped = Capture([&]() { transport->ProcessDtlsData(more.data(), more.size()); });

		EXPECT_NE(dropped.err.find("cannot process data while not running\n"), std::string::npos);
		EXPECT_EQ(recorder.events.size(), 3u);
	}
}

TEST_F(DtlsTransportConnectionTest, DestroyingTheTransportTellsAConnectedPeer)
{
	{
		auto transport = NewTransport(this->listener);
		DtlsTestPeer peer(PeerFor(Role::CLIENT));

		Connect(*transport, this->listener, peer, Role::CLIENT);

		// The destructor sends the close-notify through the listener, which is how the peer learns
		// of the end without waiting for a timeout of its own.
		transport.reset();

		const auto alert = this->listener.TakeSent();

		ASSERT_EQ(alert.size(), 1u);
		// An encrypted alert record.
		EXPECT_EQ(alert[0][0], 21u);
		peer.Receive(alert[0]);
		EXPECT_TRUE(peer.GotCloseNotify());
	}

	// During the handshake there is nothing to close, and OpenSSL's refusal is not left behind.
	auto transport = NewTransport(this->listener);

	transport->Run(Role::CLIENT);
	this->listener.TakeSent();
	transport.reset();

	EXPECT_TRUE(this->listener.sent.empty());
	EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(DtlsTransportConnectionTest, FatalAlertFromThePeerFailsTheHandshake)
{
	for (const Role role : { Role::CLIENT, Role::SERVER })
	{
		SCOPED_TRACE(RoleName(role));

		RecordingDtlsListener recorder;
		auto transport = NewTransport(recorder);
		auto options   = PeerFor(role);

		options.rejectCertificate = true;

		DtlsTestPeer peer(options);

		// The fingerprint is right, so the failure can only come from the peer turning down our
		// certificate.
		transport->SetRemoteFingerprint(PeerFingerprint());

		const auto captured = Capture([&]() { Handshake(*transport, recorder, peer, role); });

		EXPECT_EQ(recorder.events, (Events{ "connecting", "failed" }));
		EXPECT_EQ(transport->GetState(), State::FAILED);
		EXPECT_NE(captured.err.find("received DTLS fatal alert: "), std::string::npos) << captured.err;
		EXPECT_NE(
		  captured.err.find("OpenSSL error [desc:'SSL status: SSL_ERROR_SSL'"), std::string::npos);
		EXPECT_NE(captured.err.find("connection failed\n"), std::string::npos);
	}
}

TEST_F(DtlsTransportConnectionTest, NoNegotiatedSrtpProfileFails)
{
	for (const Role role : { Role::CLIENT, Role::SERVER })
	{
		SCOPED_TRACE(RoleName(role));

		RecordingDtlsListener recorder;
		auto transport = NewTransport(recorder);
		auto options   = PeerFor(role);

		options.srtpProfiles = "";

		DtlsTestPeer peer(options);

		transport->SetRemoteFingerprint(PeerFingerprint());

		const auto captured = Capture([&]() { Handshake(*transport, recorder, peer, role); });

		// The fingerprint is right, yet "connected" is not reported: without an agreed suite there
		// are no SRTP keys to hand over with it.
		EXPECT_EQ(recorder.events, (Events{ "connecting", "failed" }));
		EXPECT_NE(captured.err.find("SRTP crypto suite not negotiated\n"), std::string::npos)
		  << captured.err;
	}
}

// The owner could not build its SRTP sessions from the keys: DTLS must not stay connected.
TEST_F(DtlsTransportConnectionTest, KeysRefusedByTheListenerFailTheTransport)
{
	for (const Role role : { Role::CLIENT, Role::SERVER })
	{
		SCOPED_TRACE(RoleName(role));

		RecordingDtlsListener recorder;
		auto transport = NewTransport(recorder);
		DtlsTestPeer peer(PeerFor(role));

		recorder.takeKeys = false;
		transport->SetRemoteFingerprint(PeerFingerprint());

		const auto captured = Capture([&]() { Handshake(*transport, recorder, peer, role); });

		// "connected" comes first because that callback is what hands over the keys; the
		// listener's refusal then turns the connection into a failed one.
		EXPECT_EQ(recorder.events, (Events{ "connecting", "connected", "failed" }));
		EXPECT_EQ(transport->GetState(), State::FAILED);
		EXPECT_NE(captured.err.find("SRTP keys not taken, DTLS failed\n"), std::string::npos)
		  << captured.err;
		// The keys did reach the listener: 32 bytes of key and 12 of salt, the lengths of
		// AEAD_AES_256_GCM.
		EXPECT_EQ(recorder.localKey.size(), 44u);
		EXPECT_TRUE(peer.GotCloseNotify());

		const std::string data = "x";

		EXPECT_FALSE(
		  transport->SendApplicationData(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
	}
}

TEST_F(DtlsTransportConnectionTest, GarbageIsDroppedWithoutHarm)
{
	// DTLS 1.2 record header: type, version, epoch, sequence number, length (RFC 6347 4.1).
	const Bytes header = { 22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 9 };
	// The length field 0x4000 claims 16384 bytes where three follow.
	Bytes lengthPastEnd{ 22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 5, 0x40, 0x00, 1, 2, 3 };
	// Epoch 1 marks an encrypted record, and the 48 bytes added below agree with its length field.
	// On a connected transport only the decryption can tell that it is false.
	Bytes badMac{ 23, 0xFE, 0xFD, 0, 1, 0, 0, 0, 0, 0, 7, 0, 48 };
	// 0x0303 is the version number of TLS 1.2, which no DTLS record carries.
	Bytes wrongVersion{ 22, 0x03, 0x03, 0, 0, 0, 0, 0, 0, 0, 1, 0, 4, 1, 0, 0, 0 };
	Bytes random(300);
	// A fixed seed gives the same bytes in every run, so a failure can be repeated. Bits 16 to 23
	// are taken because the lowest bits of such a generator repeat in short cycles.
	uint32_t seed = 12345;

	badMac.resize(badMac.size() + 48, 0xAB);

	for (auto& byte : random)
	{
		seed = seed * 1103515245u + 12345u;
		byte = static_cast<uint8_t>(seed >> 16);
	}

	// A handshake record whose message header claims more than the record holds.
	Bytes fragmentPastRecord = header;

	fragmentPastRecord.insert(
	  fragmentPastRecord.end(), { 0, 20, 1, 0, 0, 200, 0, 0, 0, 0, 0, 0, 200, 1, 2, 3, 4, 5, 6, 7 });
	fragmentPastRecord[12] = 20;

	const std::pair<const char*, Bytes> garbage[] = {
		{ "one byte", { 22 } },
		{ "header cut short", Bytes(header.begin(), header.begin() + 8) },
		{ "length past the end", lengthPastEnd },
		{ "handshake fragment past the record", fragmentPastRecord },
		{ "application data with a bad MAC", badMac },
		{ "TLS version", wrongVersion },
		{ "random bytes", random },
		{ "zeros", Bytes(2000, 0) },
	};

	for (const Role role : { Role::CLIENT, Role::SERVER })
	{
		SCOPED_TRACE(RoleName(role));

		RecordingDtlsListener recorder;
		auto transport = NewTransport(recorder);
		DtlsTestPeer peer(PeerFor(role));

		transport->SetRemoteFingerprint(PeerFingerprint());
		transport->Run(role);

		// While waiting for the peer's first flight.
		for (const auto& [name, bytes] : garbage)
		{
			// A lambda cannot capture a structured binding before C++20, so the bytes get a plain
			// name.
			const Bytes& datagram = bytes;

			// The captured text is dropped; Capture() only keeps the expected warnings out of the
			// test output.
			Capture([&]() { transport->ProcessDtlsData(datagram.data(), datagram.size()); });
			EXPECT_EQ(transport->GetState(), State::CONNECTING) << name;
		}

		if (role == Role::SERVER)
		{
			peer.Start();
		}

		// The handshake has to succeed on the same connection that was just fed the garbage, so
		// nothing of it may have remained in OpenSSL's input or changed the handshake state.
		Pump(*transport, recorder, peer);
		ASSERT_EQ(recorder.events, (Events{ "connecting", "connected" }));

		// And once connected.
		for (const auto& [name, bytes] : garbage)
		{
			const Bytes& datagram = bytes;

			Capture([&]() { transport->ProcessDtlsData(datagram.data(), datagram.size()); });
			EXPECT_EQ(transport->GetState(), State::CONNECTED) << name;
		}

		peer.Write("still here");
		Pump(*transport, recorder, peer);

		EXPECT_EQ(recorder.events, (Events{ "connecting", "connected", "data:still here" }));
	}
}

TEST_F(DtlsTransportConnectionTest, ClientSpeaksFirstAndServerWaits)
{
	auto client = NewTransport(this->listener);

	client->Run(Role::CLIENT);

	const auto hello = this->listener.TakeSent();

	ASSERT_EQ(hello.size(), 1u);
	// A handshake record of DTLS 1.0 framing (version 0xFEFF in the ClientHello's record).
	EXPECT_EQ(hello[0][0], 22u);
	EXPECT_EQ(hello[0][1], 0xFEu);
	// The one timer is for repeating this ClientHello.
	EXPECT_EQ(this->shared.GetActiveTimerCount(), 1u);

	RecordingDtlsListener recorder;
	auto server = NewTransport(recorder);

	server->Run(Role::SERVER);

	EXPECT_TRUE(recorder.sent.empty());
	EXPECT_EQ(recorder.events, (Events{ "connecting" }));
	EXPECT_EQ(server->GetState(), State::CONNECTING);
	EXPECT_EQ(server->GetLocalRole(), Role::SERVER);
}

TEST_F(DtlsTransportConnectionTest, RunTwiceWithTheSameRoleOnlyLogs)
{
	auto transport = NewTransport(this->listener);

	transport->Run(Role::SERVER);

	const auto captured = Capture([&]() { transport->Run(Role::SERVER); });

	EXPECT_NE(captured.err.find("same local DTLS role provided, doing nothing\n"), std::string::npos);
	EXPECT_EQ(this->listener.events, (Events{ "connecting" }));
	// AUTO has to be resolved before Run(), which ends the process otherwise. EXPECT_DEATH runs
	// the call in a child process, so the transport here is not touched.
	EXPECT_DEATH(transport->Run(Role::AUTO), "local DTLS role must be 'client' or 'server'");
}

// The reset that a role change makes during the handshake (OpenSSL refuses the shutdown and
// queues an error) leaves nothing behind for the handshake in the new role.
TEST_F(DtlsTransportConnectionTest, RoleChangeDuringTheHandshakeStartsCleanly)
{
	auto transport = NewTransport(this->listener);
	DtlsTestPeer peer(PeerFor(Role::SERVER));

	transport->SetRemoteFingerprint(PeerFingerprint());
	transport->Run(Role::CLIENT);
	this->listener.TakeSent();

	const auto captured = Capture([&]() { transport->Run(Role::SERVER); });

	EXPECT_NE(captured.out.find("resetting DTLS due to local role change\n"), std::string::npos);
	EXPECT_EQ(ERR_peek_error(), 0u);
	// The client's retransmission timer has to stop with its handshake; the new server has sent
	// nothing that would need one.
	EXPECT_EQ(this->shared.GetActiveTimerCount(), 0u);

	peer.Start();
	Pump(*transport, this->listener, peer);

	// The role change is not reported as "failed" or "closed", only as a second "connecting".
	// Reaching "connected" also shows that the fingerprint set before the first Run() outlives the
	// reset.
	EXPECT_EQ(this->listener.events, (Events{ "connecting", "connecting", "connected" }));
	EXPECT_EQ(transport->GetLocalRole(), Role::SERVER);
}

// A reset during the handshake makes OpenSSL queue an error (shutdown while in init) in the
// thread's queue, where SSL_get_error() of any other connection of the worker would take it for
// its own failure.
TEST_F(DtlsTransportConnectionTest, FailedHandshakeLeavesOtherConnectionsAlone)
{
	RecordingDtlsListener connectedRecorder;
	auto connected = NewTransport(connectedRecorder);
	DtlsTestPeer peer(PeerFor(Role::SERVER));

	Connect(*connected, connectedRecorder, peer, Role::SERVER);

	peer.Write("still connected");

	// Taken now but delivered after the other connection has failed, so that it is read with
	// whatever that failure left in the error queue.
	const auto record = peer.TakeSent();

	// Another connection of the worker gives up its handshake.
	auto failing = NewTransport(this->listener);

	failing->Run(Role::CLIENT);
	// OpenSSL gives up a ClientHello that nobody answers after 36700 ms, so 60 s is enough to run
	// through the whole schedule.
	Capture([&]() { this->shared.AdvanceTimeMs(60000u); });
	ASSERT_EQ(failing->GetState(), State::FAILED);

	EXPECT_EQ(ERR_peek_error(), 0u);

	ASSERT_EQ(record.size(), 1u);
	Capture([&]() { connected->ProcessDtlsData(record[0].data(), record[0].size()); });

	EXPECT_EQ(connected->GetState(), State::CONNECTED);
	EXPECT_EQ(connectedRecorder.events, (Events{ "connecting", "connected", "data:still connected" }));
}

// The connection closes with bytes of its last datagram still unread; running it again must
// answer the next peer's first ClientHello at once.
TEST_F(DtlsTransportConnectionTest, RunAfterCloseConnectsAgain)
{
	auto transport = NewTransport(this->listener);

	{
		DtlsTestPeer peer(PeerFor(Role::SERVER));

		Connect(*transport, this->listener, peer, Role::SERVER);

		// A close-notify followed by more than OpenSSL reads at once.
		peer.Close();

		Bytes datagram = Concatenate(peer.TakeSent());

		datagram.resize(datagram.size() + 40000, 0);
		Capture([&]() { transport->ProcessDtlsData(datagram.data(), datagram.size()); });
		ASSERT_EQ(transport->GetState(), State::CLOSED);
		// Removes our own close-notify, so that a datagram found further down can only be the
		// answer to the new ClientHello.
		this->listener.TakeSent();
	}

	// The peer comes back; one ClientHello must be answered at once, without waiting for a
	// retransmission.
	DtlsTestPeer peer(PeerFor(Role::SERVER));

	// No fingerprint is announced again: the one from Connect() still holds for the second
	// handshake.
	transport->Run(Role::SERVER);
	peer.Start();

	const auto hello = peer.TakeSent();

	ASSERT_EQ(hello.size(), 1u);
	// If the unread zeros of the closed connection were still in the input, OpenSSL would read
	// them before this ClientHello and the answer would not come in this call.
	transport->ProcessDtlsData(hello[0].data(), hello[0].size());
	EXPECT_FALSE(this->listener.sent.empty());

	Pump(*transport, this->listener, peer);

	EXPECT_EQ(
	  this->listener.events,
	  (Events{ "connecting", "connected", "closed", "connecting", "connected" }));
}

// Once a handshake has settled the DTLS version, clearing the connection drops its MTU and
// retransmission times; the next run must still write records and keep the schedule.
TEST_F(DtlsTransportConnectionTest, RunAgainAfterACompletedHandshakeKeepsItsSettings)
{
	for (const bool closedByPeer : { true, false })
	{
		SCOPED_TRACE(closedByPeer ? "closed by the peer" : "failed on the fingerprint");

		RecordingDtlsListener recorder;
		auto transport = NewTransport(recorder);

		{
			DtlsTestPeer peer(PeerFor(Role::CLIENT));
			auto fingerprint = PeerFingerprint();

			if (!closedByPeer)
			{
				// A SHA-1 digest under the SHA-256 label lets the handshake complete and then
				// fails the check, which is the second way to end a connection with a settled
				// version.
				fingerprint.value = PeerFingerprint(Algorithm::SHA1).value;
			}

			transport->SetRemoteFingerprint(fingerprint);
			Capture([&]() { Handshake(*transport, recorder, peer, Role::CLIENT); });

			if (closedByPeer)
			{
				peer.Close();
				Pump(*transport, recorder, peer);
			}

			ASSERT_EQ(transport->GetState(), closedByPeer ? State::CLOSED : State::FAILED);
			recorder.TakeSent();
		}

		// Needed after the failed round, where the transport still holds the wrong value.
		transport->SetRemoteFingerprint(PeerFingerprint());
		transport->Run(Role::CLIENT);
		ASSERT_EQ(recorder.TakeSent().size(), 1u);

		// The waits are 100 and 200 ms again: the schedule has gone back to its start and does not
		// continue from the earlier connection.
		this->shared.AdvanceTimeMs(100u);
		EXPECT_EQ(recorder.TakeSent().size(), 1u);
		this->shared.AdvanceTimeMs(200u);
		EXPECT_EQ(recorder.TakeSent().size(), 1u);

		// The next retransmission reaches a peer that answers.
		DtlsTestPeer peer(PeerFor(Role::CLIENT));

		// The third wait, 400 ms, brings the fourth copy of the ClientHello, which is the first
		// one this peer sees.
		this->shared.AdvanceTimeMs(400u);
		Pump(*transport, recorder, peer);

		EXPECT_EQ(transport->GetState(), State::CONNECTED);
		EXPECT_EQ(recorder.events.back(), "connected");
	}
}

TEST_F(DtlsTransportConnectionTest, SendApplicationDataChecks)
{
	auto transport = NewTransport(this->listener);
	DtlsTestPeer peer(PeerFor(Role::CLIENT));
	const std::string data = "payload";

	Connect(*transport, this->listener, peer, Role::CLIENT);

	bool sent{ true };
	const auto empty = Capture(
	  [&]() { sent = transport->SendApplicationData(reinterpret_cast<const uint8_t*>(""), 0); });

	EXPECT_FALSE(sent);
	EXPECT_NE(empty.err.find("ignoring 0 length data\n"), std::string::npos);
	EXPECT_TRUE(this->listener.sent.empty());

	// Each call is one record.
	EXPECT_TRUE(
	  transport->SendApplicationData(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
	EXPECT_TRUE(
	  transport->SendApplicationData(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
	EXPECT_EQ(this->listener.sent.size(), 2u);

	Pump(*transport, this->listener, peer);

	// Two equal messages arrive as two, not as one of double length: the bounds between messages
	// survive the way through DTLS.
	EXPECT_EQ(peer.received.size(), 2u);
}

// The owner may answer application data from inside the callback; when that answer ends the
// connection, the rest of the datagram is not read into a cleared one.
TEST_F(DtlsTransportConnectionTest, ConnectionEndedFromTheDataCallbackStopsReading)
{
	auto transport = NewTransport(this->listener);
	DtlsTestPeer peer(PeerFor(Role::SERVER));

	Connect(*transport, this->listener, peer, Role::SERVER);

	// More than one DTLS record can hold: OpenSSL refuses the write.
	const Bytes tooBig(20000, 0x42);

	// Called from within ProcessDtlsData(), after "one" has been read and while "two" still waits
	// in the same datagram. The refused write makes the transport close itself there.
	this->listener.onApplicationData = [&]()
	{
		transport->SendApplicationData(tooBig.data(), tooBig.size());
	};

	peer.Write("one");
	peer.Write("two");

	const Bytes datagram = Concatenate(peer.TakeSent());

	Capture([&]() { transport->ProcessDtlsData(datagram.data(), datagram.size()); });

	// "two" is missing although it arrived in the same datagram: after each callback the reading
	// has to look at the state again before it goes on.
	EXPECT_EQ(this->listener.events, (Events{ "connecting", "connected", "data:one", "closed" }));
	EXPECT_EQ(transport->GetState(), State::CLOSED);
}

TEST_F(DtlsTransportConnectionTest, ProcessingBeforeRunIsRefused)
{
	auto transport = NewTransport(this->listener);
	const Bytes record(20, 22);

	const auto captured =
	  Capture([&]() { transport->ProcessDtlsData(record.data(), record.size()); });

	// Before the first Run() there is no role and no handshake to feed, so the bytes are refused
	// with a warning, no event and no reply.
	EXPECT_NE(captured.err.find("cannot process data while not running\n"), std::string::npos);
	EXPECT_TRUE(this->listener.events.empty());
	EXPECT_TRUE(this->listener.sent.empty());
}

TEST_F(DtlsTransportConnectionTest, CreationWithoutTheContextFails)
{
	// SetUp() has already made the context, so it is taken away again; TearDown() then calls
	// ClassDestroy() a second time.
	RTC::DtlsTransport::ClassDestroy();

	std::string error;
	const auto captured = Capture(
	  [&]()
	  {
		  // Caught inside the action, because Capture() restores the streams and settings only if
		  // the action returns normally.
		  try
		  {
			  NewTransport(this->listener);
		  }
		  catch (const QuorvenalError& e)
		  {
			  error = e.what();
		  }
	  });

	EXPECT_EQ(error, "DtlsTransport instance creation failed");
	EXPECT_NE(captured.err.find("OpenSSL error [desc:'SSL_new() failed'"), std::string::npos)
	  << captured.err;
}
