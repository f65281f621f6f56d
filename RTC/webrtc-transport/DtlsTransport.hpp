#ifndef QUORVENAL_RTC_DTLS_TRANSPORT_HPP
#define QUORVENAL_RTC_DTLS_TRANSPORT_HPP

#include "RTC/webrtc-transport/SrtpSession.hpp"
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <cstdint>
#include <string>
#include <vector>

namespace RTC
{
	// One DTLS connection of a WebRTC transport. This thread's certificate, private key and SSL
	// context, shared by every connection of the worker, are set up by ClassInit().
	class DtlsTransport
	{
	public:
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

	private:
		static void GenerateCertificateAndPrivateKey();
		static void ReadCertificateAndPrivateKeyFromFiles();
		static void CreateSslCtx();
		static void GenerateFingerprints();

	public:
		// OpenSSL info callback of this connection.
		void OnSslInfo(int where, int ret);

	private:
		// Per-thread worker state.
		inline static thread_local X509* certificate{ nullptr };
		inline static thread_local EVP_PKEY* privateKey{ nullptr };
		inline static thread_local SSL_CTX* sslCtx{ nullptr };
		inline static thread_local std::vector<Fingerprint> localFingerprints;

	private:
		SSL* ssl{ nullptr };
		// Set by the info callback when OpenSSL reports the end of the handshake.
		bool handshakeDoneNow{ false };
	};
} // namespace RTC

#endif
