#ifndef QUORVENAL_RTC_DTLS_TRANSPORT_HPP
#define QUORVENAL_RTC_DTLS_TRANSPORT_HPP

#include "RTC/webrtc-transport/SrtpSession.hpp"
#include "core/SharedInterface.hpp"
#include "core/handles/TimerHandleInterface.hpp"
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	// One DTLS connection of a WebRTC transport, client or server. It does no network I/O: the
	// owner hands in every received DTLS datagram and sends every record given to its listener.
	// OpenSSL runs over two memory BIOs; the peer's certificate is checked against the fingerprint
	// the host announced, and the DTLS-SRTP keys are exported (RFC 5764) once it matches. This
	// thread's certificate, private key and SSL context, shared by every connection of the worker,
	// are set up by ClassInit().
	class DtlsTransport : public TimerHandleInterface::Listener
	{
	public:
		enum class DtlsState : uint8_t
		{
			NEW        = 1,
			CONNECTING = 2,
			CONNECTED  = 3,
			FAILED     = 4,
			CLOSED     = 5
		};

		enum class Role : uint8_t
		{
			AUTO   = 1,
			CLIENT = 2,
			SERVER = 3
		};

		enum class FingerprintAlgorithm : uint8_t
		{
			SHA1   = 1,
			SHA224 = 2,
			SHA256 = 3,
			SHA384 = 4,
			SHA512 = 5
		};

		struct Fingerprint
		{
			FingerprintAlgorithm algorithm;
			// Uppercase hexadecimal byte pairs joined by colons ("AB:01:FF").
			std::string value;
		};

		struct SrtpCryptoSuiteMapEntry
		{
			RTC::SrtpSession::CryptoSuite cryptoSuite;
			const char* name;
		};

		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// Run() has started the transport in a role.
			virtual void OnDtlsTransportConnecting(const RTC::DtlsTransport* dtlsTransport) = 0;
			// The handshake is done and the peer's certificate matches the announced fingerprint.
			// Each key is the master key followed by the master salt of the suite; both are valid
			// only during the call and wiped after it. Returns whether the keys were taken (the
			// SRTP sessions could be built); on false the transport resets and fails
			// (OnDtlsTransportFailed()).
			virtual bool OnDtlsTransportConnected(
			  const RTC::DtlsTransport* dtlsTransport,
			  RTC::SrtpSession::CryptoSuite srtpCryptoSuite,
			  const uint8_t* srtpLocalKey,
			  size_t srtpLocalKeyLen,
			  const uint8_t* srtpRemoteKey,
			  size_t srtpRemoteKeyLen,
			  const std::string& remoteCertificate) = 0;
			virtual void OnDtlsTransportFailed(const RTC::DtlsTransport* dtlsTransport) = 0;
			// The peer closed the connection after it was established.
			virtual void OnDtlsTransportClosed(const RTC::DtlsTransport* dtlsTransport) = 0;
			// One DTLS record write of OpenSSL, to be sent to the peer now.
			virtual void OnDtlsTransportSendData(
			  const RTC::DtlsTransport* dtlsTransport, const uint8_t* data, size_t len) = 0;
			// Decrypted application data (SCTP); it lies in a per-thread buffer that the next
			// received datagram overwrites.
			virtual void OnDtlsTransportApplicationDataReceived(
			  const RTC::DtlsTransport* dtlsTransport, const uint8_t* data, size_t len) = 0;
		};

	public:
		// DTLS-SRTP profiles in priority order.
		static const std::vector<SrtpCryptoSuiteMapEntry> srtpCryptoSuites;

	public:
		// Reads the certificate and key named in Settings (both or neither), or generates them;
		// then creates the SSL context and the local fingerprints. Throws QuorvenalError.
		static void ClassInit();
		static void ClassDestroy();

		// In the order SHA-1, SHA-224, SHA-256, SHA-384, SHA-512.
		static const std::vector<Fingerprint>& GetLocalFingerprints()
		{
			return DtlsTransport::localFingerprints;
		}

		// This thread's certificate (null outside ClassInit() .. ClassDestroy()).
		static X509* GetCertificate()
		{
			return DtlsTransport::certificate;
		}

		static const char* GetFingerprintAlgorithmString(FingerprintAlgorithm algorithm);

		// On the channel the algorithms are numbered one lower (SHA1 0 .. SHA512 4); a value outside
		// 0..4 is taken as SHA1, and an internal value outside 1..5 is sent as 0.
		static FingerprintAlgorithm FingerprintAlgorithmFromChannel(uint8_t value);
		static uint8_t FingerprintAlgorithmToChannel(FingerprintAlgorithm algorithm);
		// On the channel: AUTO 0, CLIENT 1, SERVER 2; any other value is taken as AUTO.
		static Role RoleFromChannel(uint8_t value);
		static uint8_t RoleToChannel(Role role);
		// On the channel: NEW 0 .. CLOSED 4.
		static uint8_t DtlsStateToChannel(DtlsState state);

	private:
		static void GenerateCertificateAndPrivateKey();
		static void ReadCertificateAndPrivateKeyFromFiles();
		static void CreateSslCtx();
		static void GenerateFingerprints();

	public:
		// Throws QuorvenalError when OpenSSL cannot create the connection.
		DtlsTransport(Listener* listener, SharedInterface* shared);
		// Sends a close-notify through the listener when connected.
		~DtlsTransport() override;

		DtlsTransport(const DtlsTransport&)            = delete;
		DtlsTransport& operator=(const DtlsTransport&) = delete;

	public:
		// Starts the handshake in `localRole` (CLIENT or SERVER), resetting a running connection
		// that had the other role.
		void Run(Role role);
		// The fingerprint the host announced. When the handshake is already done, it is checked at
		// once; returns false when that check fails the transport.
		bool SetRemoteFingerprint(const Fingerprint& fingerprint);
		// One received DTLS datagram (it may hold several records).
		void ProcessDtlsData(const uint8_t* data, size_t len);
		bool SendApplicationData(const uint8_t* data, size_t len);
		DtlsState GetState() const
		{
			return this->state;
		}
		std::optional<Role> GetLocalRole() const
		{
			return this->localRole;
		}

	public:
		// OpenSSL callbacks of this connection.
		void OnSslInfo(int where, int ret);
		void SendDtlsData(const uint8_t* data, size_t len);

	private:
		void Reset();
		// MTU, link MTU and retransmission timeouts of the connection.
		void ApplyDtlsSettings();
		bool CheckStatus(int returnCode);
		bool SetTimeout();
		bool ProcessHandshake();
		bool CheckRemoteFingerprint();
		std::optional<RTC::SrtpSession::CryptoSuite> GetNegotiatedSrtpCryptoSuite();
		bool ExtractSrtpKeys(RTC::SrtpSession::CryptoSuite srtpCryptoSuite);
		void Fail();

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

	private:
		// Per-thread worker state.
		inline static thread_local X509* certificate{ nullptr };
		inline static thread_local EVP_PKEY* privateKey{ nullptr };
		inline static thread_local SSL_CTX* sslCtx{ nullptr };
		inline static thread_local std::vector<Fingerprint> localFingerprints;

	private:
		Listener* listener{ nullptr };
		SharedInterface* shared{ nullptr };
		SSL* ssl{ nullptr };
		// Both owned by ssl once bound to it.
		BIO* networkInputBio{ nullptr };
		BIO* networkOutputBio{ nullptr };
		// DTLS retransmissions.
		std::unique_ptr<TimerHandleInterface> timer;
		DtlsState state{ DtlsState::NEW };
		std::optional<Role> localRole;
		std::optional<Fingerprint> remoteFingerprint;
		// The handshake has finished and was seen by CheckStatus().
		bool handshakeDone{ false };
		// Set by the info callback when OpenSSL reports the end of the handshake.
		bool handshakeDoneNow{ false };
		// The peer's certificate in PEM, once checked.
		std::string remoteCertificate;
	};
} // namespace RTC

#endif
