/*
 * Runs a DtlsTransport against a second DTLS endpoint inside the test process, with no sockets.
 * DtlsTestPeer is the OpenSSL end and RecordingDtlsListener stands as the transport's owner; each
 * queues outgoing datagrams in its own `sent`. Pump() carries those queues across until both are
 * empty, so a handshake runs synchronously on the calling thread. A peer in the client role needs
 * Start() before Pump(), otherwise it has no first flight to carry. TestCertificate supplies the
 * certificate and key that a peer is built with.
 */
#ifndef QUORVENAL_TEST_DTLS_TEST_PEER_HPP
#define QUORVENAL_TEST_DTLS_TEST_PEER_HPP

#include "RTC/webrtc-transport/DtlsTransport.hpp"
#include <cstdint>
#include <cstdio>
#include <functional>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

// test/data/dtls/certificate.pem (with key.pem), as `openssl x509 -noout -fingerprint -<algorithm>`
// gives them.
inline const std::pair<RTC::DtlsTransport::FingerprintAlgorithm, const char*>
  kTestCertificateFingerprints[] = {
	  { RTC::DtlsTransport::FingerprintAlgorithm::SHA1,
	    "4C:2B:93:92:D0:ED:D9:A4:FA:F3:B1:53:23:76:B8:DC:78:40:DA:F3" },
	  { RTC::DtlsTransport::FingerprintAlgorithm::SHA224,
	    "4E:24:06:70:AD:F5:BC:95:09:EC:3D:61:0D:D3:D8:97:3B:DD:0B:EF:44:11:61:B0:0E:DF:7C:44" },
	  { RTC::DtlsTransport::FingerprintAlgorithm::SHA256,
	    "9C:61:D6:F1:F3:A5:9C:B6:01:4E:55:EC:93:DD:80:3D:7F:E3:3C:6C:17:A9:04:8B:5B:58:8C:94:51:D1:"
	    "D9:"
	    "E4" },
	  { RTC::DtlsTransport::FingerprintAlgorithm::SHA384,
	    "D0:F4:BE:DF:89:22:18:06:14:70:1D:69:F6:7C:CC:36:0E:F3:17:F2:D6:D5:96:F0:70:3A:61:E7:1D:C5:"
	    "25:"
	    "7B:79:A7:D1:AB:B7:5F:8E:28:9D:DC:E1:19:2F:F2:3A:97" },
	  { RTC::DtlsTransport::FingerprintAlgorithm::SHA512,
	    "C0:2D:03:89:FE:58:41:0C:66:B9:61:CF:B8:B5:EB:D3:C7:A2:55:27:23:94:4D:25:05:4A:CA:03:1A:72:"
	    "30:"
	    "C8:4F:29:AF:3B:F5:62:A0:A3:2D:E3:6A:05:52:8A:CD:53:50:C7:B8:39:D6:D0:C9:A3:BA:3A:86:BD:2B:"
	    "32:"
	    "8B:0C" },
  };

// A certificate and its key, owned.
struct TestCertificate
{
	TestCertificate()                                  = default;
	TestCertificate(const TestCertificate&)            = delete;
	TestCertificate& operator=(const TestCertificate&) = delete;
	// Both free functions accept null, so an object that a factory filled only in part can be
	// deleted too.
	~TestCertificate()
	{
		X509_free(this->certificate);
		EVP_PKEY_free(this->key);
	}

	// Read from PEM files.
	static TestCertificate* FromFiles(const std::string& certificatePath, const std::string& keyPath)
	{
		// The raw pointer goes to the caller, who must delete it; the failure path below deletes
		// it before throwing.
		auto* result = new TestCertificate();
		FILE* file   = std::fopen(certificatePath.c_str(), "r");

		if (file)
		{
			result->certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
			std::fclose(file);
		}

		file = std::fopen(keyPath.c_str(), "r");

		if (file)
		{
			result->key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
			std::fclose(file);
		}

		// One check covers a file that did not open and a PEM that did not parse, since either
		// leaves its pointer null.
		if (!result->certificate || !result->key)
		{
			delete result;

			throw std::runtime_error("cannot read the test certificate");
		}

		return result;
	}

	// A fresh self-signed P-256 certificate.
	static TestCertificate* Generate(const char* commonName)
	{
		auto* result        = new TestCertificate();
		result->key         = EVP_EC_gen("prime256v1");
		result->certificate = X509_new();

		// X.509 counts versions from zero, so 2 means version 3.
		X509_set_version(result->certificate, 2);
		ASN1_INTEGER_set(X509_get_serialNumber(result->certificate), 4242);
		// Offsets are in seconds from now: valid from one hour ago until one hour ahead, which
		// tolerates small clock differences.
		X509_gmtime_adj(X509_getm_notBefore(result->certificate), -3600);
		X509_gmtime_adj(X509_getm_notAfter(result->certificate), 3600);
		X509_set_pubkey(result->certificate, result->key);

		// This points into the certificate itself, so adding the entry edits the subject in place
		// and nothing has to be freed.
		X509_NAME* name = X509_get_subject_name(result->certificate);

		X509_NAME_add_entry_by_txt(
		  name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
		// The issuer is a copy of the subject, so the common name has to be in it already.
		X509_set_issuer_name(result->certificate, name);

		// The signature covers the fields set above, so signing comes last. It returns the
		// signature's size, or zero on failure.
		if (X509_sign(result->certificate, result->key, EVP_sha256()) == 0)
		{
			delete result;

			throw std::runtime_error("cannot generate a test certificate");
		}

		return result;
	}

	std::string Pem() const
	{
		BIO* bio = BIO_new(BIO_s_mem());
		char* data{ nullptr };

		PEM_write_bio_X509(bio, this->certificate);

		// The pointer leads into the BIO's own buffer, without a terminating null: the text is
		// copied by length before BIO_free().
		const long len = BIO_get_mem_data(bio, &data);
		std::string pem(data, static_cast<size_t>(len));

		BIO_free(bio);

		return pem;
	}

	// Uppercase hexadecimal pairs joined by colons, computed here independently of the worker.
	std::string Fingerprint(const EVP_MD* digest) const
	{
		unsigned char binary[EVP_MAX_MD_SIZE];
		unsigned int size{ 0 };
		std::string text;
		// Room for a colon, two digits and the terminating null.
		char pair[4];

		X509_digest(this->certificate, digest, binary, &size);

		for (unsigned int i = 0; i < size; ++i)
		{
			// Only the first byte goes without a colon: 4C, 2B becomes "4C" and then ":2B".
			std::snprintf(pair, sizeof(pair), i == 0 ? "%02X" : ":%02X", binary[i]);
			text += pair;
		}

		return text;
	}

	X509* certificate{ nullptr };
	EVP_PKEY* key{ nullptr };
};

// The other end of a DtlsTransport: a plain OpenSSL DTLS connection over memory BIOs, driven by
// the test. Every record it writes is one datagram in `sent`.
class DtlsTestPeer
{
 public:
	struct Options
	{
		bool client{ true };
		// Must be set: the constructor dereferences it without a check. OpenSSL takes its own
		// references to the certificate and key.
		const TestCertificate* certificate{ nullptr };
		// DTLS-SRTP profiles offered or accepted; empty: no use_srtp extension.
		std::string srtpProfiles{ "SRTP_AEAD_AES_256_GCM:SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80:"
			                        "SRTP_AES128_CM_SHA1_32" };
		// Refuse the worker's certificate (a fatal alert during the handshake).
		bool rejectCertificate{ false };
	};

 public:
	explicit DtlsTestPeer(const Options& options)
	{
		this->ctx = SSL_CTX_new(DTLS_method());

		SSL_CTX_use_certificate(this->ctx, options.certificate->certificate);
		SSL_CTX_use_PrivateKey(this->ctx, options.certificate->key);
		// With the MTU query off, OpenSSL uses the MTU set below instead of asking the BIO, which
		// has no network path to measure.
		SSL_CTX_set_options(this->ctx, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET);
		// In the server role these flags also demand a certificate from the client. The callback's
		// answer replaces OpenSSL's own verdict, so a self-signed certificate can pass.
		SSL_CTX_set_verify(
		  this->ctx,
		  SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
		  options.rejectCertificate ? RejectCertificate : AcceptCertificate);

		if (!options.srtpProfiles.empty())
		{
			SSL_CTX_set_tlsext_use_srtp(this->ctx, options.srtpProfiles.c_str());
		}

		// The connection takes its settings from the context at this point, so the context is
		// configured first.
		this->ssl = SSL_new(this->ctx);

		BIO* input  = BIO_new(BIO_s_mem());
		BIO* output = BIO_new(BIO_s_mem());

		BIO_set_callback_ex(output, OnOutput);
		// The BIO keeps this object's address for OnOutput(), which is why the peer can be neither
		// copied nor moved.
		BIO_set_callback_arg(output, reinterpret_cast<char*>(this));
		// The connection now owns both BIOs, and SSL_free() releases them.
		SSL_set_bio(this->ssl, input, output);
		SSL_set_mtu(this->ssl, 1350);
		DTLS_set_link_mtu(this->ssl, 1350);

		if (options.client)
		{
			SSL_set_connect_state(this->ssl);
		}
		else
		{
			SSL_set_accept_state(this->ssl);
		}
	}

	~DtlsTestPeer()
	{
		SSL_free(this->ssl);
		SSL_CTX_free(this->ctx);
		// The error queue belongs to the thread, and a DtlsTransport on the same thread would
		// otherwise find this peer's leftovers.
		ERR_clear_error();
	}

	DtlsTestPeer(const DtlsTestPeer&)            = delete;
	DtlsTestPeer& operator=(const DtlsTestPeer&) = delete;

 public:
	// Writes the first flight of a client.
	void Start()
	{
		Step();
	}

	// Hands a datagram to OpenSSL and lets it act on it.
	void Receive(const Bytes& datagram)
	{
		BIO_write(SSL_get_rbio(this->ssl), datagram.data(), static_cast<int>(datagram.size()));
		// A memory BIO is a byte stream without datagram boundaries, so each datagram is processed
		// before the next one is written.
		Step();
	}

	// Drives the handshake, then reads every pending record's application data.
	void Step()
	{
		// SSL_get_error() also looks at the thread's error queue, where a stale entry would make a
		// plain wait for input look like a failure.
		ERR_clear_error();

		if (!SSL_is_init_finished(this->ssl) || SSL_renegotiate_pending(this->ssl))
		{
			const int ret = SSL_do_handshake(this->ssl);

			if (ret <= 0)
			{
				// While a flight is awaited this is SSL_ERROR_WANT_READ, so a value other than
				// SSL_ERROR_NONE is not in itself a failure.
				this->lastError = SSL_get_error(this->ssl, ret);
			}

			// A handshake that has just finished falls through, so application data that came with
			// its last flight is read at once.
			if (!SSL_is_init_finished(this->ssl))
			{
				return;
			}
		}

		// Larger than the 16384 bytes of plaintext a record can hold, so one read takes a whole
		// record and `received` gets one entry per record.
		uint8_t buffer[65536];

		while (true)
		{
			const int read = SSL_read(this->ssl, buffer, sizeof(buffer));

			if (read <= 0)
			{
				// The loop normally ends here: SSL_ERROR_WANT_READ once the input is drained,
				// SSL_ERROR_ZERO_RETURN after a close_notify.
				this->lastError = SSL_get_error(this->ssl, read);

				break;
			}

			this->received.emplace_back(buffer, buffer + read);
		}
	}

	void Write(const std::string& text)
	{
		ERR_clear_error();
		SSL_write(this->ssl, text.data(), static_cast<int>(text.size()));
	}

	void Close()
	{
		// Queues a close_notify in `sent` and does not wait for the other side's answer.
		SSL_shutdown(this->ssl);
	}

	bool HandshakeDone() const
	{
		return SSL_is_init_finished(this->ssl) == 1;
	}

	bool GotCloseNotify() const
	{
		// The flag changes while OpenSSL reads, so the alert must first have gone through
		// Receive().
		return (SSL_get_shutdown(this->ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
	}

	std::string SelectedSrtpProfile() const
	{
		const auto* profile = SSL_get_selected_srtp_profile(this->ssl);

		// Null when no profile was agreed, which gives an empty string.
		return profile ? profile->name : "";
	}

	// RFC 5764 section 4.2, from this side of the connection.
	Bytes ExportSrtpKeyingMaterial(size_t len) const
	{
		Bytes material(len);
		const char label[] = "EXTRACTOR-dtls_srtp";

		// The label goes in without its terminating null, 19 bytes of 20, and no context is used.
		// For SRTP_AES128_CM_SHA1_80, two 16-byte keys and two 14-byte salts make `len` 60.
		if (
		  SSL_export_keying_material(
		    this->ssl, material.data(), len, label, sizeof(label) - 1, nullptr, 0, 0) != 1)
		{
			throw std::runtime_error("SSL_export_keying_material() failed");
		}

		return material;
	}

	std::vector<Bytes> TakeSent()
	{
		// Leaves an empty queue behind, so each datagram is handed out once.
		return std::exchange(this->sent, {});
	}

	SSL* GetSsl() const
	{
		return this->ssl;
	}

 public:
	std::vector<Bytes> received;
	int lastError{ SSL_ERROR_NONE };

 private:
	static int AcceptCertificate(int /*preverifyOk*/, X509_STORE_CTX* /*ctx*/)
	{
		return 1;
	}

	static int RejectCertificate(int /*preverifyOk*/, X509_STORE_CTX* /*ctx*/)
	{
		return 0;
	}

	static long OnOutput(
	  BIO* bio,
	  int operation,
	  const char* argp,
	  size_t /*len*/,
	  int /*argi*/,
	  long /*argl*/,
	  int ret,
	  size_t* processed)
	{
		// OpenSSL calls this before and after each BIO operation; only the call after a successful
		// write has a byte count to take.
		if (operation == (BIO_CB_WRITE | BIO_CB_RETURN) && ret > 0 && processed && *processed > 0)
		{
			auto* peer = reinterpret_cast<DtlsTestPeer*>(BIO_get_callback_arg(bio));

			// The bytes are copied before the reset empties the BIO. The reset calls back here as
			// a control operation, which the condition above ignores.
			peer->sent.emplace_back(argp, argp + *processed);
			(void)BIO_reset(bio);
		}

		return ret;
	}

 private:
	SSL_CTX* ctx{ nullptr };
	SSL* ssl{ nullptr };
	std::vector<Bytes> sent;
};

// Records what a DtlsTransport tells its owner, in order.
class RecordingDtlsListener : public RTC::DtlsTransport::Listener
{
 public:
	void OnDtlsTransportConnecting(const RTC::DtlsTransport* /*dtlsTransport*/) override
	{
		this->events.emplace_back("connecting");
	}

	bool OnDtlsTransportConnected(
	  const RTC::DtlsTransport* dtlsTransport,
	  RTC::SrtpSession::CryptoSuite srtpCryptoSuite,
	  const uint8_t* srtpLocalKey,
	  size_t srtpLocalKeyLen,
	  const uint8_t* srtpRemoteKey,
	  size_t srtpRemoteKeyLen,
	  const std::string& remoteCertificate) override
	{
		this->events.emplace_back("connected");
		// Read inside the callback, so a test can check which state the transport already reports
		// when it hands over the keys.
		this->stateInConnected = dtlsTransport->GetState();
		this->suite            = srtpCryptoSuite;
		this->localKey.assign(srtpLocalKey, srtpLocalKey + srtpLocalKeyLen);
		this->remoteKey.assign(srtpRemoteKey, srtpRemoteKey + srtpRemoteKeyLen);
		this->certificate = remoteCertificate;

		return this->takeKeys;
	}

	void OnDtlsTransportFailed(const RTC::DtlsTransport* /*dtlsTransport*/) override
	{
		this->events.emplace_back("failed");
	}

	void OnDtlsTransportClosed(const RTC::DtlsTransport* /*dtlsTransport*/) override
	{
		this->events.emplace_back("closed");
	}

	void OnDtlsTransportSendData(
	  const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* data, size_t len) override
	{
		// Datagrams stay out of `events`, so the expected order of events does not depend on how
		// many a flight takes.
		this->sent.emplace_back(data, data + len);
	}

	void OnDtlsTransportApplicationDataReceived(
	  const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* data, size_t len) override
	{
		// A payload of "hello" is recorded as "data:hello"; the explicit length keeps embedded
		// nulls.
		this->events.emplace_back("data:" + std::string(reinterpret_cast<const char*>(data), len));

		if (this->onApplicationData)
		{
			this->onApplicationData();
		}
	}

	std::vector<Bytes> TakeSent()
	{
		return std::exchange(this->sent, {});
	}

 public:
	// What OnDtlsTransportConnected() answers.
	bool takeKeys{ true };
	// Called after each piece of application data is recorded.
	std::function<void()> onApplicationData;
	std::vector<std::string> events;
	std::vector<Bytes> sent;
	RTC::DtlsTransport::DtlsState stateInConnected{ RTC::DtlsTransport::DtlsState::NEW };
	RTC::SrtpSession::CryptoSuite suite{};
	Bytes localKey;
	Bytes remoteKey;
	std::string certificate;
};

// Moves datagrams both ways until neither side has anything more to send.
inline void Pump(RTC::DtlsTransport& transport, RecordingDtlsListener& listener, DtlsTestPeer& peer)
{
	// The limit turns two sides that keep answering each other into a failure instead of an
	// endless loop.
	for (int round = 0; round < 50; ++round)
	{
		const auto toPeer = listener.TakeSent();

		for (const auto& datagram : toPeer)
		{
			peer.Receive(datagram);
		}

		// Taken after the deliveries above, so the peer's answers travel in the same round, while
		// the transport's answers wait for the next.
		const auto toTransport = peer.TakeSent();

		if (toPeer.empty() && toTransport.empty())
		{
			return;
		}

		for (const auto& datagram : toTransport)
		{
			transport.ProcessDtlsData(datagram.data(), datagram.size());
		}
	}

	throw std::runtime_error("DTLS exchange did not settle");
}

#endif
