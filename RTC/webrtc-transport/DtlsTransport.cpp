// Runs a DTLS connection over OpenSSL memory BIOs and derives SRTP keys from its handshake. The
// class-wide certificate, key and SSL context must exist before an instance is built. Received
// datagrams go into the input BIO, and SSL_read() drives handshake and decryption; what OpenSSL
// writes leaves at once through the output BIO's callback. CheckStatus() then judges the result. A
// finished handshake counts as connected only when the peer's certificate matches the announced
// fingerprint, an SRTP suite was agreed and the listener took the keys. Failure or closure resets
// the SSL object, so that Run() can start again.
#define QV_CLASS "RTC::DtlsTransport"

#include "RTC/webrtc-transport/DtlsTransport.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Crypto.hpp"
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/srtp.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// Logs every queued OpenSSL error with `desc`, then clears the queue.
#define QV_OPENSSL_ERROR_(desc)                                                                    \
	do                                                                                             \
	{                                                                                              \
		if (ERR_peek_error() == 0)                                                                 \
		{                                                                                          \
			QV_ERROR("OpenSSL error [desc:'%s']", desc);                                           \
		}                                                                                          \
		else                                                                                       \
		{                                                                                          \
			unsigned long qvSslErr_;                                                               \
			char qvSslErrBuffer_[256];                                                             \
                                                                                                   \
			while ((qvSslErr_ = ERR_get_error()) != 0)                                             \
			{                                                                                      \
				ERR_error_string_n(qvSslErr_, qvSslErrBuffer_, sizeof(qvSslErrBuffer_));           \
				QV_ERROR("OpenSSL error [desc:'%s', error:'%s']", desc, qvSslErrBuffer_);          \
			}                                                                                      \
			ERR_clear_error();                                                                     \
		}                                                                                          \
	} while (false)

namespace
{
	// Ten years of 365 days.
	constexpr long kCertificateValiditySeconds{ 315360000 };
	constexpr int kVerifyDepth{ 4 };
	// In OpenSSL's cipher list syntax a '!' removes the matching suites for good, so a later term
	// cannot bring them back. A string that leaves no usable suite makes CreateSslCtx() throw.
	constexpr const char* kCipherList{
		"DEFAULT:!NULL:!aNULL:!SHA256:!SHA384:!aECDH:!AESGCM+AES256:!aPSK"
	};

	// Ties an algorithm to its textual name and its OpenSSL digest, so that announcing, checking
	// and naming fingerprints all work from the same table.
	struct AlgorithmEntry
	{
		RTC::DtlsTransport::FingerprintAlgorithm algorithm;
		const char* name;
		// A function rather than its result, because the EVP getters are not constant expressions;
		// it is called at the time of hashing.
		const EVP_MD* (*digest)();
	};

	// GenerateFingerprints() walks this table, so its order is also the order of
	// localFingerprints. An algorithm that is not listed here can be neither announced nor
	// checked.
	const AlgorithmEntry kAlgorithms[] = {
		{ RTC::DtlsTransport::FingerprintAlgorithm::SHA1, "sha-1", EVP_sha1 },
		{ RTC::DtlsTransport::FingerprintAlgorithm::SHA224, "sha-224", EVP_sha224 },
		{ RTC::DtlsTransport::FingerprintAlgorithm::SHA256, "sha-256", EVP_sha256 },
		{ RTC::DtlsTransport::FingerprintAlgorithm::SHA384, "sha-384", EVP_sha384 },
		{ RTC::DtlsTransport::FingerprintAlgorithm::SHA512, "sha-512", EVP_sha512 },
	};

	// In bytes. OpenSSL splits handshake flights to fit it; it cannot ask a memory BIO for the
	// path's MTU, so the value has to be given.
	constexpr int kDtlsMtu{ 1350 };
	// A DTLS record carries at most 16384 bytes of plaintext, so a single SSL_read() never has to
	// cut one short.
	constexpr size_t kSslReadBufferSize{ 65536 };
	// A DTLS timer this long means the clock jumped; the handshake is given up.
	constexpr uint64_t kMaxDtlsTimeoutMs{ 30000 };
	constexpr unsigned int kInitialDtlsTimeoutUs{ 100000 };
	// Compared before doubling, not after: 3200000 is still below it and becomes 6400000, which
	// the next call brings down to 4000000.
	constexpr unsigned int kDoublingDtlsTimeoutLimitUs{ 4000000 };
	// RFC 5764 section 4.2.
	constexpr char kSrtpExporterLabel[] = "EXTRACTOR-dtls_srtp";
	// Two keys and two salts of the longest suite.
	constexpr size_t kMaxSrtpKeyingMaterialLength{ 2u * (32u + 12u) };

	// Null for a value without a table entry; callers have to test for it.
	const AlgorithmEntry* FindAlgorithm(RTC::DtlsTransport::FingerprintAlgorithm algorithm)
	{
		for (const auto& entry : kAlgorithms)
		{
			if (entry.algorithm == algorithm)
			{
				return &entry;
			}
		}

		return nullptr;
	}

	// Uppercase hexadecimal byte pairs joined by colons.
	std::string FormatFingerprint(const uint8_t* binary, unsigned int size)
	{
		static const char* kHex = "0123456789ABCDEF";
		std::string value;

		// Two digits and a colon for each byte, one colon more than needed: 20 bytes reserve 60
		// characters and use 59.
		value.reserve(size * 3u);

		for (unsigned int i = 0; i < size; ++i)
		{
			if (i > 0u)
			{
				value += ':';
			}

			// High half first: 0x0A gives "0A", and the bytes 0x0A 0xF3 give "0A:F3". The leading
			// zero matters because the result is compared as text.
			value += kHex[binary[i] >> 4];
			value += kHex[binary[i] & 0x0F];
		}

		return value;
	}

	// Receives decrypted application data, for every connection of the thread. A heap block of
	// exactly its size, so that the sanitizer build sees any write behind it.
	uint8_t* GetSslReadBuffer()
	{
		thread_local const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSslReadBufferSize]);

		return buffer.get();
	}

	// The peer's certificate is checked against the announced fingerprint after the handshake.
	int onSslCertificateVerify(int /*preverifyOk*/, X509_STORE_CTX* /*ctx*/)
	{
		// Accepts any chain, since peers normally present self-signed certificates that no
		// authority vouches for. CheckRemoteFingerprint() is what really authenticates the peer.
		return 1;
	}

	// OpenSSL's callback is a plain function, so the instance is found through slot 0 of the SSL
	// object's extra data, which the constructor fills.
	void onSslInfo(const SSL* ssl, int where, int ret)
	{
		auto* dtlsTransport = static_cast<RTC::DtlsTransport*>(SSL_get_ex_data(ssl, 0));

		if (dtlsTransport)
		{
			dtlsTransport->OnSslInfo(where, ret);
		}
	}

	// Called around every operation on the output BIO; after each write its bytes go to the
	// listener as one record.
	long onSslBioOut(
	  BIO* bio,
	  int operationType,
	  const char* argp,
	  size_t /*len*/,
	  int /*argi*/,
	  long /*argl*/,
	  int ret,
	  size_t* processed)
	{
		// Only the call made after a successful write passes. Control operations also come through
		// here, among them the BIO_reset() made by SendDtlsData(), and must be ignored or sending
		// would recurse.
		if (
		  operationType == (BIO_CB_WRITE | BIO_CB_RETURN) && ret > 0 && argp && processed &&
		  *processed > 0u)
		{
			auto* dtlsTransport = reinterpret_cast<RTC::DtlsTransport*>(BIO_get_callback_arg(bio));

			dtlsTransport->SendDtlsData(reinterpret_cast<const uint8_t*>(argp), *processed);
		}

		// For the call before an operation, ret is 1 and lets it go ahead; for the call after it,
		// the returned value becomes the operation's result. Both need it unchanged.
		return ret;
	}

	// Retransmission timeouts: 100 ms, then doubled while below 4 s, else 4 s (so 6.4 s once).
	unsigned int onSslDtlsTimer(SSL* /*ssl*/, unsigned int timerUs)
	{
		// OpenSSL passes 0 when it starts the timer for a new flight, so each flight begins again
		// at the short interval.
		if (timerUs == 0u)
		{
			return kInitialDtlsTimeoutUs;
		}
		else if (timerUs >= kDoublingDtlsTimeoutLimitUs)
		{
			return kDoublingDtlsTimeoutLimitUs;
		}
		else
		{
			return 2u * timerUs;
		}
	}
} // namespace

namespace RTC
{
	/* Class variables. */

	// clang-format off
	const std::vector<DtlsTransport::SrtpCryptoSuiteMapEntry> DtlsTransport::srtpCryptoSuites =
	{
		{ RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM,  "SRTP_AEAD_AES_256_GCM"  },
		{ RTC::SrtpSession::CryptoSuite::AEAD_AES_128_GCM,  "SRTP_AEAD_AES_128_GCM"  },
		{ RTC::SrtpSession::CryptoSuite::AES128_CM_SHA1_80, "SRTP_AES128_CM_SHA1_80" },
		{ RTC::SrtpSession::CryptoSuite::AES128_CM_SHA1_32, "SRTP_AES128_CM_SHA1_32" }
	};
	// clang-format on

	/* Class methods. */

	void DtlsTransport::ClassInit()
	{
		// Both paths are needed. With only one of them configured, that one is ignored and a
		// certificate is generated.
		if (
		  !Settings::configuration.dtlsCertificateFile.empty() &&
		  !Settings::configuration.dtlsPrivateKeyFile.empty())
		{
			DtlsTransport::ReadCertificateAndPrivateKeyFromFiles();
		}
		else
		{
			DtlsTransport::GenerateCertificateAndPrivateKey();
		}

		// The order matters: the context takes the certificate and key obtained above, and the
		// fingerprints are digests of that same certificate.
		DtlsTransport::CreateSslCtx();
		DtlsTransport::GenerateFingerprints();
	}

	// Each pointer is tested and then set to null, so this can run on a half-finished setup, as
	// the error paths of certificate loading and generation do, and can run twice without a double
	// free.
	void DtlsTransport::ClassDestroy()
	{
		if (DtlsTransport::privateKey)
		{
			EVP_PKEY_free(DtlsTransport::privateKey);
			DtlsTransport::privateKey = nullptr;
		}

		if (DtlsTransport::certificate)
		{
			X509_free(DtlsTransport::certificate);
			DtlsTransport::certificate = nullptr;
		}

		if (DtlsTransport::sslCtx)
		{
			SSL_CTX_free(DtlsTransport::sslCtx);
			DtlsTransport::sslCtx = nullptr;
		}
	}

	// Gives an empty string, not null, for an algorithm that is not in the table.
	const char* DtlsTransport::GetFingerprintAlgorithmString(FingerprintAlgorithm algorithm)
	{
		const auto* entry = FindAlgorithm(algorithm);

		return entry ? entry->name : "";
	}

	// The channel counts from 0 and the enum from 1: 0 becomes 1 and 4 becomes 5. Anything above 4
	// falls back to SHA1, so the cast never yields a value outside the enum.
	DtlsTransport::FingerprintAlgorithm DtlsTransport::FingerprintAlgorithmFromChannel(uint8_t value)
	{
		if (value > 4u)
		{
			return FingerprintAlgorithm::SHA1;
		}

		return static_cast<FingerprintAlgorithm>(value + 1u);
	}

	// The inverse shift, 1..5 to 0..4. A value outside that range gives 0, which on the channel
	// also stands for the first algorithm.
	uint8_t DtlsTransport::FingerprintAlgorithmToChannel(FingerprintAlgorithm algorithm)
	{
		const auto value = static_cast<uint8_t>(algorithm);

		if (value < 1u || value > 5u)
		{
			return 0u;
		}

		return value - 1u;
	}

	// Unknown numbers become AUTO. Run() aborts on AUTO, so the caller has to settle on client or
	// server first.
	DtlsTransport::Role DtlsTransport::RoleFromChannel(uint8_t value)
	{
		switch (value)
		{
			case 1u:
			{
				return Role::CLIENT;
			}

			case 2u:
			{
				return Role::SERVER;
			}

			default:
			{
				return Role::AUTO;
			}
		}
	}

	// Relies on the numeric order of the enum: the state with value 1 is sent as 0. Inserting or
	// reordering states changes what the channel sees.
	uint8_t DtlsTransport::DtlsStateToChannel(DtlsState state)
	{
		return static_cast<uint8_t>(state) - 1u;
	}

	uint8_t DtlsTransport::RoleToChannel(Role role)
	{
		switch (role)
		{
			case Role::CLIENT:
			{
				return 1u;
			}

			case Role::SERVER:
			{
				return 2u;
			}

			default:
			{
				return 0u;
			}
		}
	}

	void DtlsTransport::GenerateCertificateAndPrivateKey()
	{
		// Six random digits follow the prefix, as in "quorvenal123456". The same text serves as
		// organisation and common name.
		const std::string subject =
		  "quorvenal" + std::to_string(Utils::Crypto::GetRandomUInt(uint32_t{ 100000 }, uint32_t{ 999999 }));
		const auto* subjectText = reinterpret_cast<const unsigned char*>(subject.c_str());
		// Declared before the first goto, because C++ does not allow a jump to the label past an
		// initialised variable.
		X509_NAME* certName{ nullptr };

		// Freed on failure below; ClassDestroy() frees them otherwise.
		DtlsTransport::privateKey = EVP_EC_gen("prime256v1");

		if (!DtlsTransport::privateKey)
		{
			QV_OPENSSL_ERROR_("EVP_EC_gen() failed");

			goto error;
		}

		DtlsTransport::certificate = X509_new();

		if (!DtlsTransport::certificate)
		{
			QV_OPENSSL_ERROR_("X509_new() failed");

			goto error;
		}

		// Version 3.
		X509_set_version(DtlsTransport::certificate, 2);

		// A random serial number of seven digits, so that certificates of different processes are
		// unlikely to share one.
		ASN1_INTEGER_set(
		  X509_get_serialNumber(DtlsTransport::certificate),
		  static_cast<long>(Utils::Crypto::GetRandomUInt(uint32_t{ 1000000 }, uint32_t{ 9999999 })));

		// Both limits are offsets from the current time. Starting ten years in the past keeps the
		// certificate valid for a peer whose clock runs behind.
		X509_gmtime_adj(X509_getm_notBefore(DtlsTransport::certificate), -kCertificateValiditySeconds);
		X509_gmtime_adj(X509_getm_notAfter(DtlsTransport::certificate), kCertificateValiditySeconds);

		// The certificate takes its own reference to the key, so privateKey still has to be freed
		// separately.
		if (X509_set_pubkey(DtlsTransport::certificate, DtlsTransport::privateKey) == 0)
		{
			QV_OPENSSL_ERROR_("X509_set_pubkey() failed");

			goto error;
		}

		// Points into the certificate, which keeps ownership: it must not be freed here, and
		// entries added to it change the certificate directly.
		certName = X509_get_subject_name(DtlsTransport::certificate);

		if (!certName)
		{
			QV_OPENSSL_ERROR_("X509_get_subject_name() failed");

			goto error;
		}

		if (
		  X509_NAME_add_entry_by_txt(certName, "O", MBSTRING_ASC, subjectText, -1, -1, 0) == 0 ||
		  X509_NAME_add_entry_by_txt(certName, "CN", MBSTRING_ASC, subjectText, -1, -1, 0) == 0)
		{
			QV_OPENSSL_ERROR_("X509_NAME_add_entry_by_txt() failed");

			goto error;
		}

		// Self-signed.
		if (X509_set_issuer_name(DtlsTransport::certificate, certName) == 0)
		{
			QV_OPENSSL_ERROR_("X509_set_issuer_name() failed");

			goto error;
		}

		// Signing comes last because the signature covers all fields set above; a later change
		// would invalidate it.
		if (X509_sign(DtlsTransport::certificate, DtlsTransport::privateKey, EVP_sha256()) == 0)
		{
			QV_OPENSSL_ERROR_("X509_sign() failed");

			goto error;
		}

		return;

	error:
		// Frees whatever was created so far and sets the pointers back to null before the
		// exception leaves.
		DtlsTransport::ClassDestroy();

		QV_THROW_ERROR("DTLS certificate and private key generation failed");
	}

	void DtlsTransport::ReadCertificateAndPrivateKeyFromFiles()
	{
		const char* certificateFile = Settings::configuration.dtlsCertificateFile.c_str();
		const char* privateKeyFile  = Settings::configuration.dtlsPrivateKeyFile.c_str();
		FILE* file                  = std::fopen(certificateFile, "r");

		if (!file)
		{
			// Saved first, since the logging call may itself change errno.
			const int err = errno;

			QV_ERROR("error reading DTLS certificate file: %s", std::strerror(err));

			goto error;
		}

		// Reads only the first certificate of the file; a chain behind it is not loaded.
		DtlsTransport::certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
		std::fclose(file);

		if (!DtlsTransport::certificate)
		{
			QV_OPENSSL_ERROR_("PEM_read_X509() failed");

			goto error;
		}

		file = std::fopen(privateKeyFile, "r");

		if (!file)
		{
			const int err = errno;

			QV_ERROR("error reading DTLS private key file: %s", std::strerror(err));

			goto error;
		}

		DtlsTransport::privateKey = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
		std::fclose(file);

		if (!DtlsTransport::privateKey)
		{
			QV_OPENSSL_ERROR_("PEM_read_PrivateKey() failed");

			goto error;
		}

		return;

	error:
		DtlsTransport::ClassDestroy();

		QV_THROW_ERROR("error reading DTLS certificate and private key PEM files");
	}

	// Builds the context that every instance's SSL object is created from. The certificate and key
	// must already be loaded. The context holds its own references to them, so ClassDestroy() may
	// free the three in any order.
	void DtlsTransport::CreateSslCtx()
	{
		std::string profiles;

		// Any DTLS version.
		DtlsTransport::sslCtx = SSL_CTX_new(DTLS_method());

		if (!DtlsTransport::sslCtx)
		{
			QV_OPENSSL_ERROR_("SSL_CTX_new() failed");

			goto error;
		}

		if (SSL_CTX_use_certificate(DtlsTransport::sslCtx, DtlsTransport::certificate) == 0)
		{
			QV_OPENSSL_ERROR_("SSL_CTX_use_certificate() failed");

			goto error;
		}

		if (SSL_CTX_use_PrivateKey(DtlsTransport::sslCtx, DtlsTransport::privateKey) == 0)
		{
			QV_OPENSSL_ERROR_("SSL_CTX_use_PrivateKey() failed");

			goto error;
		}

		// Catches a certificate and key that do not belong together, as two wrongly paired PEM
		// files would give, at startup instead of in each handshake.
		if (SSL_CTX_check_private_key(DtlsTransport::sslCtx) == 0)
		{
			QV_OPENSSL_ERROR_("SSL_CTX_check_private_key() failed");

			goto error;
		}

		// No renegotiation in either role: a second handshake could bring a certificate that is
		// never compared with the announced fingerprint.
		SSL_CTX_set_options(
		  DtlsTransport::sslCtx,
		  SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET | SSL_OP_NO_QUERY_MTU |
		    SSL_OP_NO_RENEGOTIATION);
		// Together with the disabled tickets this rules out session resumption, so each connection
		// does a full handshake.
		SSL_CTX_set_session_cache_mode(DtlsTransport::sslCtx, SSL_SESS_CACHE_OFF);
		SSL_CTX_set_verify_depth(DtlsTransport::sslCtx, kVerifyDepth);
		// As server, these flags make OpenSSL request a client certificate and fail without one.
		// Otherwise CheckRemoteFingerprint() would have nothing to compare in that role.
		SSL_CTX_set_verify(
		  DtlsTransport::sslCtx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, onSslCertificateVerify);
		SSL_CTX_set_info_callback(DtlsTransport::sslCtx, onSslInfo);

		if (SSL_CTX_set_cipher_list(DtlsTransport::sslCtx, kCipherList) == 0)
		{
			QV_OPENSSL_ERROR_("SSL_CTX_set_cipher_list() failed");

			goto error;
		}

		// Joins the names with colons, as OpenSSL expects. The table's order is the order of
		// preference: as server, OpenSSL picks the earliest entry that the client also offers.
		for (const auto& entry : DtlsTransport::srtpCryptoSuites)
		{
			if (!profiles.empty())
			{
				profiles += ':';
			}

			profiles += entry.name;
		}

		QV_DEBUG_2TAGS(dtls, srtp, "setting SRTP crypto suites for DTLS: %s", profiles.c_str());

		// This one returns 0 on success.
		if (SSL_CTX_set_tlsext_use_srtp(DtlsTransport::sslCtx, profiles.c_str()) != 0)
		{
			QV_ERROR("SSL_CTX_set_tlsext_use_srtp() failed when entering '%s'", profiles.c_str());
			QV_OPENSSL_ERROR_("SSL_CTX_set_tlsext_use_srtp() failed");

			goto error;
		}

		return;

	error:
		// Only the context is released here; certificate and key stay in place until
		// ClassDestroy().
		if (DtlsTransport::sslCtx)
		{
			SSL_CTX_free(DtlsTransport::sslCtx);
			DtlsTransport::sslCtx = nullptr;
		}

		QV_THROW_ERROR("SSL context creation failed");
	}

	void DtlsTransport::GenerateFingerprints()
	{
		// Without this, a second initialisation would append the new fingerprints behind the old
		// ones.
		DtlsTransport::localFingerprints.clear();

		for (const auto& entry : kAlgorithms)
		{
			// EVP_MAX_MD_SIZE is the size of the longest digest OpenSSL has, so every table entry
			// fits; size receives the length actually used.
			uint8_t binary[EVP_MAX_MD_SIZE];
			unsigned int size{ 0 };

			if (
			  X509_digest(DtlsTransport::certificate, entry.digest(), binary, &size) == 0 || size == 0u)
			{
				QV_ERROR("X509_digest() failed");

				QV_THROW_ERROR("Fingerprints generation failed");
			}

			std::string value = FormatFingerprint(binary, size);

			QV_DEBUG_TAG(dtls, "%-7s fingerprint: %s", entry.name, value.c_str());

			DtlsTransport::localFingerprints.push_back({ entry.algorithm, std::move(value) });
		}
	}

	/* Instance methods. */

	DtlsTransport::DtlsTransport(Listener* listener_, SharedInterface* shared_)
	  : listener(listener_), shared(shared_)
	{
		this->ssl = SSL_new(DtlsTransport::sslCtx);

		if (!this->ssl)
		{
			QV_OPENSSL_ERROR_("SSL_new() failed");

			goto error;
		}

		// Read by the info callback.
		SSL_set_ex_data(this->ssl, 0, static_cast<void*>(this));

		this->networkInputBio = BIO_new(BIO_s_mem());

		if (!this->networkInputBio)
		{
			QV_OPENSSL_ERROR_("BIO_new() failed");

			goto error;
		}

		this->networkOutputBio = BIO_new(BIO_s_mem());

		if (!this->networkOutputBio)
		{
			QV_OPENSSL_ERROR_("BIO_new() failed");

			goto error;
		}

		BIO_set_callback_ex(this->networkOutputBio, onSslBioOut);
		// The BIO keeps this raw address, as the SSL object does, so the instance must stay at the
		// same place in memory for as long as ssl lives.
		BIO_set_callback_arg(this->networkOutputBio, reinterpret_cast<char*>(this));

		// From here ssl owns both BIOs.
		SSL_set_bio(this->ssl, this->networkInputBio, this->networkOutputBio);

		// The MTU and the timer callback belong to the SSL object and not to the context, so each
		// instance sets its own.
		ApplyDtlsSettings();

		this->timer.reset(this->shared->CreateTimer(this));

		return;

	error:
		// The destructor does not run when a constructor throws, so everything created so far has
		// to be released here.
		if (this->ssl)
		{
			SSL_free(this->ssl);
			this->ssl = nullptr;
		}

		// Not bound to ssl yet.
		BIO_free(this->networkInputBio);
		BIO_free(this->networkOutputBio);

		QV_THROW_ERROR("DtlsTransport instance creation failed");
	}

	// A close-notify goes out through the output BIO to the listener, so the listener must still
	// be usable when an instance is destroyed.
	DtlsTransport::~DtlsTransport()
	{
		if (this->state == DtlsState::CONNECTING || this->state == DtlsState::CONNECTED)
		{
			// Sends a close-notify when connected. During the handshake OpenSSL refuses and queues
			// an error, which must not reach the next connection of this thread.
			SSL_shutdown(this->ssl);
			ERR_clear_error();
		}

		// Also frees both BIOs, which belong to ssl since the constructor bound them.
		SSL_free(this->ssl);
	}

	// Starts the handshake, or starts it anew when the role changes. Calling it again with the
	// current role does nothing. After a failure or closure Reset() has cleared localRole, so the
	// same role is accepted again.
	void DtlsTransport::Run(Role role)
	{
		if (role != Role::CLIENT && role != Role::SERVER)
		{
			QV_ABORT("failed assertion `localRole == Role::CLIENT || localRole == Role::SERVER`: "
			         "local DTLS role must be 'client' or 'server'");
		}

		if (this->localRole.has_value())
		{
			if (role == this->localRole.value())
			{
				QV_ERROR("same local DTLS role provided, doing nothing");

				return;
			}

			QV_DEBUG_TAG(dtls, "resetting DTLS due to local role change");

			Reset();
		}

		// Set before the handshake starts, because SetTimeout() asserts a running state and
		// ProcessDtlsData() refuses data outside one.
		this->state     = DtlsState::CONNECTING;
		this->localRole = role;

		this->listener->OnDtlsTransportConnecting(this);

		ERR_clear_error();

		if (role == Role::CLIENT)
		{
			QV_DEBUG_TAG(dtls, "running [role:client]");

			SSL_set_connect_state(this->ssl);
			// Sends the ClientHello through the output BIO.
			SSL_do_handshake(this->ssl);
			// The client has just sent a flight that may get lost, so its retransmission timer has
			// to run. The server has sent nothing yet; ProcessDtlsData() arms its timer once a
			// ClientHello is answered.
			SetTimeout();
		}
		else
		{
			QV_DEBUG_TAG(dtls, "running [role:server]");

			SSL_set_accept_state(this->ssl);
			// Nothing has arrived to be read yet, so this only puts OpenSSL into the state where
			// it waits for a ClientHello.
			SSL_do_handshake(this->ssl);
		}
	}

	// False means that the postponed check ran and the connection did not end up connected. In the
	// usual order, with the handshake still open, the value is just stored for CheckStatus().
	bool DtlsTransport::SetRemoteFingerprint(const Fingerprint& fingerprint)
	{
		this->remoteFingerprint = fingerprint;

		// The handshake finished before the host announced the fingerprint (ICE came first).
		if (this->handshakeDone && this->state != DtlsState::CONNECTED)
		{
			QV_DEBUG_TAG(dtls, "handshake already done, processing it right now");

			return ProcessHandshake();
		}

		return true;
	}

	// Takes one datagram from the network, during the handshake as well as after it. The read loop
	// runs until OpenSSL has nothing more to give or the connection ends.
	void DtlsTransport::ProcessDtlsData(const uint8_t* data, size_t len)
	{
		if (this->state != DtlsState::CONNECTING && this->state != DtlsState::CONNECTED)
		{
			QV_ERROR("cannot process data while not running");

			return;
		}

		// BIO_write() takes an int, so a larger length is capped instead of turning negative.
		const int toWrite = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
		const int written = BIO_write(this->networkInputBio, static_cast<const void*>(data), toWrite);

		if (written != static_cast<int>(len))
		{
			QV_WARN_TAG(
			  dtls,
			  "OpenSSL BIO_write() wrote less (%zu bytes) than given data (%zu bytes)",
			  static_cast<size_t>(written < 0 ? 0 : written),
			  len);
		}

		uint8_t* buffer = GetSslReadBuffer();

		// A datagram may carry several records; each read returns the application data of one.
		while (true)
		{
			// SSL_get_error() reads the thread's error queue, which must be empty before the call.
			ERR_clear_error();

			const int read =
			  SSL_read(this->ssl, static_cast<void*>(buffer), static_cast<int>(kSslReadBufferSize));

			// Must directly follow SSL_read(), whose error queue it interprets. On false the
			// connection is no longer running, and SetTimeout() below would fail its state
			// assertion.
			if (!CheckStatus(read))
			{
				return;
			}

			// The read may have made OpenSSL answer with a new flight, whose timer has to be
			// carried over to ours.
			if (!SetTimeout())
			{
				return;
			}

			// Nothing decrypted is left. During the handshake this is the normal result, as
			// handshake records return no application data.
			if (read <= 0)
			{
				return;
			}

			// Only once the peer's certificate has been checked against the announced fingerprint.
			if (this->state != DtlsState::CONNECTED)
			{
				// This happens when the handshake is complete but the fingerprint has not been
				// announced yet. The data is dropped, not kept for later, and the loop goes on
				// with the next record.
				QV_WARN_TAG(dtls, "ignoring application data received while DTLS handshake not done");

				continue;
			}

			// The buffer is shared by the thread's connections and overwritten by the next read,
			// so the listener must use or copy the bytes before it returns.
			this->listener->OnDtlsTransportApplicationDataReceived(
			  this, buffer, static_cast<size_t>(read));

			// The listener's answer (an SCTP packet sent back) may have ended the connection.
			if (this->state != DtlsState::CONNECTED)
			{
				return;
			}
		}
	}

	// Encrypts and sends within the call: the record passes through onSslBioOut() to the listener
	// before SSL_write() returns, and nothing is queued here.
	bool DtlsTransport::SendApplicationData(const uint8_t* data, size_t len)
	{
		if (this->state != DtlsState::CONNECTED)
		{
			QV_WARN_TAG(dtls, "cannot send application data while DTLS is not fully connected");

			return false;
		}

		if (len == 0u)
		{
			QV_WARN_TAG(dtls, "ignoring 0 length data");

			return false;
		}

		// A failed write is judged by SSL_get_error(), which must not find older errors of another
		// connection on this thread.
		ERR_clear_error();

		const int toWrite = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
		const int written = SSL_write(this->ssl, static_cast<const void*>(data), toWrite);

		if (written < 0)
		{
			QV_OPENSSL_ERROR_("SSL_write() failed");

			return CheckStatus(written);
		}
		else if (written != static_cast<int>(len))
		{
			QV_WARN_TAG(
			  dtls,
			  "OpenSSL SSL_write() wrote less (%d bytes) than given data (%zu bytes)",
			  written,
			  len);

			return false;
		}

		return true;
	}

	// Reached from onSslBioOut(), so it runs inside an OpenSSL call on this connection. The
	// listener must not destroy the instance from here, and the bytes are valid only during the
	// call.
	void DtlsTransport::SendDtlsData(const uint8_t* data, size_t len)
	{
		this->listener->OnDtlsTransportSendData(this, data, len);

		// Nobody reads this BIO, as its bytes have already gone to the listener. Without emptying
		// it, it would grow with every record sent.
		const int ret = BIO_reset(this->networkOutputBio);

		if (ret != 1)
		{
			QV_ERROR("BIO_reset() failed [ret:%d]", ret);
		}
	}

	// Brings a running connection back to NEW with the same SSL object and BIOs. It does nothing
	// in other states. The remote fingerprint is kept, so the next handshake is checked against
	// the same value unless a new one is set.
	void DtlsTransport::Reset()
	{
		if (this->state != DtlsState::CONNECTING && this->state != DtlsState::CONNECTED)
		{
			return;
		}

		QV_DEBUG_TAG(dtls, "resetting DTLS transport");

		this->timer->Stop();

		// Sends a close-notify when connected; during the handshake OpenSSL refuses and queues an
		// error.
		SSL_shutdown(this->ssl);

		// Without this, Run() would take the next start with the same role for a repeated call and
		// ignore it.
		this->localRole.reset();
		this->state            = DtlsState::NEW;
		this->handshakeDone    = false;
		// A flag left over from the old handshake would make the next CheckStatus() treat the new
		// one as finished.
		this->handshakeDoneNow = false;

		if (SSL_clear(this->ssl) == 0)
		{
			ERR_clear_error();
		}

		// After a handshake that settled a DTLS version, SSL_clear() builds the connection's DTLS
		// state anew, without its MTU (no record could be written) or timer callback.
		ApplyDtlsSettings();

		// The next handshake starts from nothing: no bytes left of this connection's datagrams and
		// no error of it in the thread's queue, where SSL_get_error() would take it for the next
		// connection's.
		BIO_reset(this->networkInputBio);
		BIO_reset(this->networkOutputBio);
		ERR_clear_error();
	}

	// Shared by the constructor and Reset(), since both leave an SSL object that lacks these
	// values.
	void DtlsTransport::ApplyDtlsSettings()
	{
		// Used as given because the context sets SSL_OP_NO_QUERY_MTU; otherwise OpenSSL would ask
		// the BIO and replace it.
		SSL_set_mtu(this->ssl, kDtlsMtu);
		DTLS_set_link_mtu(this->ssl, kDtlsMtu);
		DTLS_set_timer_cb(this->ssl, onSslDtlsTimer);
	}

	void DtlsTransport::Fail()
	{
		Reset();

		// Has to follow Reset(), which leaves the state at NEW. The listener is told last, when
		// the object is consistent and may be started again.
		this->state = DtlsState::FAILED;

		this->listener->OnDtlsTransportFailed(this);
	}

	// Interprets the result of the last SSL call and moves the state along. It first logs the
	// status, then handles a handshake that has just finished, then a lost connection. False means
	// the connection is not usable and the caller must stop working with it.
	bool DtlsTransport::CheckStatus(int returnCode)
	{
		// Taken before the flag is updated below, so that the fingerprint check starts only when
		// the handshake finishes for the first time.
		const bool wasHandshakeDone = this->handshakeDone;
		const int err               = SSL_get_error(this->ssl, returnCode);

		switch (err)
		{
			// None of these is an error. ZERO_RETURN means the peer sent a close-notify, which the
			// shutdown flag further down picks up.
			case SSL_ERROR_NONE:
			case SSL_ERROR_WANT_READ:
			case SSL_ERROR_ZERO_RETURN:
			{
				break;
			}

			case SSL_ERROR_SSL:
			{
				QV_OPENSSL_ERROR_("SSL status: SSL_ERROR_SSL");

				break;
			}

			case SSL_ERROR_SYSCALL:
			{
				QV_OPENSSL_ERROR_("SSL status: SSL_ERROR_SYSCALL");

				break;
			}

			case SSL_ERROR_WANT_WRITE:
			{
				QV_WARN_TAG(dtls, "SSL status: SSL_ERROR_WANT_WRITE");

				break;
			}

			case SSL_ERROR_WANT_CONNECT:
			{
				QV_WARN_TAG(dtls, "SSL status: SSL_ERROR_WANT_CONNECT");

				break;
			}

			case SSL_ERROR_WANT_ACCEPT:
			{
				QV_WARN_TAG(dtls, "SSL status: SSL_ERROR_WANT_ACCEPT");

				break;
			}

			case SSL_ERROR_WANT_X509_LOOKUP:
			{
				QV_DEBUG_TAG(dtls, "SSL status: SSL_ERROR_WANT_X509_LOOKUP");

				break;
			}

			default:
			{
				QV_WARN_TAG(dtls, "SSL status: unknown error");
			}
		}

		if (this->handshakeDoneNow)
		{
			this->handshakeDone    = true;
			this->handshakeDoneNow = false;

			this->timer->Stop();

			// Without the fingerprint the handshake waits for SetRemoteFingerprint().
			if (!wasHandshakeDone && this->remoteFingerprint.has_value())
			{
				return ProcessHandshake();
			}

			// The state stays CONNECTING for now, so application data is neither delivered nor
			// sent.
			return true;
		}
		else if (
		  (SSL_get_shutdown(this->ssl) & SSL_RECEIVED_SHUTDOWN) != 0 || err == SSL_ERROR_SSL ||
		  err == SSL_ERROR_SYSCALL)
		{
			// The same event has two meanings: after CONNECTED it is a closure, before it a failed
			// attempt. For example, a close-notify during the handshake ends in FAILED, not
			// CLOSED.
			if (this->state == DtlsState::CONNECTED)
			{
				QV_DEBUG_TAG(dtls, "disconnected");

				Reset();

				// Reset() has just set NEW, so the final state is written after it and before the
				// listener is called.
				this->state = DtlsState::CLOSED;

				this->listener->OnDtlsTransportClosed(this);
			}
			else
			{
				QV_WARN_TAG(dtls, "connection failed");

				Fail();
			}

			return false;
		}

		return true;
	}

	// Carries OpenSSL's retransmission deadline over to our timer, as OpenSSL has none that fires
	// by itself. To be called after each step that may have sent a flight. False means the
	// connection was failed because of an implausible deadline.
	bool DtlsTransport::SetTimeout()
	{
		QV_ASSERT(this->ssl, "this->ssl is not set");
		QV_ASSERT(
		  this->state == DtlsState::CONNECTING || this->state == DtlsState::CONNECTED,
		  "invalid DTLS state");

		struct timeval dtlsTimeout
		{
			0, 0
		};

		// No DTLS timer running (no flight waiting for an answer).
		if (DTLSv1_get_timeout(this->ssl, static_cast<void*>(&dtlsTimeout)) == 0)
		{
			return true;
		}

		// Rounded down to whole milliseconds: 1 s and 600000 us give 1600, while 0 s and 400 us
		// give 0, which counts as due.
		const uint64_t timeoutMs = static_cast<uint64_t>(dtlsTimeout.tv_sec) * 1000u +
		                           static_cast<uint64_t>(dtlsTimeout.tv_usec) / 1000u;

		if (timeoutMs == 0u)
		{
			// The deadline has been reached, so the flight is resent at once instead of after a
			// timer of zero length.
			OnTimer(this->timer.get());

			return true;
		}
		else if (timeoutMs < kMaxDtlsTimeoutMs)
		{
			this->timer->Start(timeoutMs);

			return true;
		}

		QV_WARN_TAG(
		  dtls,
		  "DTLS timeout too high (%llums), resetting DLTS",
		  static_cast<unsigned long long>(timeoutMs));

		Fail();

		return false;
	}

	// Turns a finished handshake into a connected transport. It runs from CheckStatus() or, when
	// the fingerprint came later, from SetRemoteFingerprint(), so it runs when both are there.
	// Each failed step ends in Fail().
	bool DtlsTransport::ProcessHandshake()
	{
		QV_ASSERT(this->handshakeDone, "handshake not done yet");

		// Comes first, so that no keys are exported for a peer whose identity has not been
		// confirmed.
		if (!CheckRemoteFingerprint())
		{
			Fail();

			return false;
		}

		const auto srtpCryptoSuite = GetNegotiatedSrtpCryptoSuite();

		if (!srtpCryptoSuite.has_value())
		{
			QV_WARN_TAG(dtls, "SRTP crypto suite not negotiated");

			Fail();

			return false;
		}

		// Its result also covers the listener's refusal of the keys, so true means the transport
		// is connected.
		return ExtractSrtpKeys(srtpCryptoSuite.value());
	}

	// Hashes the peer's certificate with the algorithm the peer announced and compares the text.
	// On a match it also stores the certificate as PEM, which ExtractSrtpKeys() later hands to the
	// listener.
	bool DtlsTransport::CheckRemoteFingerprint()
	{
		QV_ASSERT(this->remoteFingerprint.has_value(), "remote fingerprint not set");

		// The "get1" variant returns a reference of our own, so each way out of this method has to
		// free it.
		X509* peerCertificate = SSL_get1_peer_certificate(this->ssl);

		if (!peerCertificate)
		{
			QV_WARN_TAG(dtls, "no certificate was provided by the peer");

			return false;
		}

		const auto* algorithm = FindAlgorithm(this->remoteFingerprint->algorithm);
		uint8_t binary[EVP_MAX_MD_SIZE];
		unsigned int size{ 0 };

		// The algorithm is tested first: for a value without a table entry it is null and must not
		// be dereferenced.
		if (
		  !algorithm || X509_digest(peerCertificate, algorithm->digest(), binary, &size) == 0 ||
		  size == 0u)
		{
			QV_ERROR("X509_digest() failed");

			X509_free(peerCertificate);

			return false;
		}

		const std::string computed = FormatFingerprint(binary, size);

		// Byte for byte: the announced value must be uppercase as RFC 8122 section 5 writes it.
		if (computed != this->remoteFingerprint->value)
		{
			QV_WARN_TAG(
			  dtls,
			  "fingerprint in the remote certificate (%s) does not match the announced one (%s)",
			  computed.c_str(),
			  this->remoteFingerprint->value.c_str());

			X509_free(peerCertificate);

			return false;
		}

		QV_DEBUG_TAG(dtls, "valid remote fingerprint");

		BIO* bio = BIO_new(BIO_s_mem());
		BUF_MEM* memory{ nullptr };

		if (!bio || PEM_write_bio_X509(bio, peerCertificate) == 0)
		{
			QV_OPENSSL_ERROR_("PEM_write_bio_X509() failed");

			BIO_free(bio);
			X509_free(peerCertificate);

			return false;
		}

		// Gives a view into the BIO without copying and without a terminating zero, so the length
		// has to be used with it.
		BIO_get_mem_ptr(bio, &memory);

		if (!memory || !memory->data || memory->length == 0u)
		{
			QV_OPENSSL_ERROR_("BIO_get_mem_ptr() failed");

			BIO_free(bio);
			X509_free(peerCertificate);

			return false;
		}

		// Copies the text, because the memory goes away with the BIO freed next.
		this->remoteCertificate.assign(memory->data, memory->length);

		BIO_free(bio);
		X509_free(peerCertificate);

		return true;
	}

	// Empty when the two sides agreed on no SRTP profile, as with a peer that does not offer the
	// DTLS extension for it. ProcessHandshake() treats that as a failure.
	std::optional<RTC::SrtpSession::CryptoSuite> DtlsTransport::GetNegotiatedSrtpCryptoSuite()
	{
		std::optional<RTC::SrtpSession::CryptoSuite> negotiatedSrtpCryptoSuite;
		const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(this->ssl);

		if (!profile)
		{
			return negotiatedSrtpCryptoSuite;
		}

		// OpenSSL negotiates only profiles of the context's list, which is this table.
		for (const auto& entry : DtlsTransport::srtpCryptoSuites)
		{
			if (std::strcmp(profile->name, entry.name) == 0)
			{
				negotiatedSrtpCryptoSuite = entry.cryptoSuite;

				QV_DEBUG_2TAGS(dtls, srtp, "chosen SRTP crypto suite: %s", entry.name);

				break;
			}
		}

		QV_ASSERT(
		  negotiatedSrtpCryptoSuite.has_value(), "chosen SRTP crypto suite is not an available one");

		return negotiatedSrtpCryptoSuite;
	}

	// Exports the key material, splits it by role, marks the transport connected and hands both
	// halves to the listener. Each half is a master key directly followed by its salt.
	bool DtlsTransport::ExtractSrtpKeys(RTC::SrtpSession::CryptoSuite srtpCryptoSuite)
	{
		const size_t keyLen      = RTC::SrtpSession::GetMasterKeyLength(srtpCryptoSuite);
		const size_t saltLen     = RTC::SrtpSession::GetMasterSaltLength(srtpCryptoSuite);
		// One direction's share. A 16-byte key with a 14-byte salt gives 30, so 60 bytes are
		// exported; 32 and 12 give 44, and 88 fill the buffer exactly.
		const size_t materialLen = keyLen + saltLen;
		uint8_t material[kMaxSrtpKeyingMaterialLength];
		uint8_t localKey[kMaxSrtpKeyingMaterialLength / 2u];
		uint8_t remoteKey[kMaxSrtpKeyingMaterialLength / 2u];

		// RFC 5764 section 4.2: client key, server key, client salt, server salt.
		const int ret = SSL_export_keying_material(
		  this->ssl,
		  material,
		  2u * materialLen,
		  kSrtpExporterLabel,
		  std::strlen(kSrtpExporterLabel),
		  nullptr,
		  0,
		  0);

		QV_ASSERT(ret != 0, "SSL_export_keying_material() failed");
		QV_ASSERT(this->localRole.has_value(), "no DTLS role set");

		// With a 16-byte key and a 14-byte salt the four parts start at offsets 0, 16, 32 and 46.
		// Both keys come before both salts, so they have to be put together again below.
		const uint8_t* clientKey  = material;
		const uint8_t* serverKey  = clientKey + keyLen;
		const uint8_t* clientSalt = serverKey + keyLen;
		const uint8_t* serverSalt = clientSalt + saltLen;

		// The local half protects what this side sends, the remote half opens what it receives. A
		// client therefore takes the client parts as local and a server the server parts; swapped,
		// neither side could decrypt the other.
		switch (this->localRole.value())
		{
			case Role::CLIENT:
			{
				std::memcpy(localKey, clientKey, keyLen);
				std::memcpy(localKey + keyLen, clientSalt, saltLen);
				std::memcpy(remoteKey, serverKey, keyLen);
				std::memcpy(remoteKey + keyLen, serverSalt, saltLen);

				break;
			}

			case Role::SERVER:
			{
				std::memcpy(localKey, serverKey, keyLen);
				std::memcpy(localKey + keyLen, serverSalt, saltLen);
				std::memcpy(remoteKey, clientKey, keyLen);
				std::memcpy(remoteKey + keyLen, clientSalt, saltLen);

				break;
			}

			default:
			{
				QV_ABORT("no DTLS role set");
			}
		}

		// Unlike a plain memset() on a buffer that is about to go out of scope, this cannot be
		// optimised away.
		OPENSSL_cleanse(material, sizeof(material));

		// Set before the call, so that the listener may already send application data from inside
		// it.
		this->state = DtlsState::CONNECTED;

		const bool taken = this->listener->OnDtlsTransportConnected(
		  this,
		  srtpCryptoSuite,
		  localKey,
		  materialLen,
		  remoteKey,
		  materialLen,
		  this->remoteCertificate);

		// The keys are wiped as soon as the listener returns, so it has to copy them during the
		// call.
		OPENSSL_cleanse(localKey, sizeof(localKey));
		OPENSSL_cleanse(remoteKey, sizeof(remoteKey));

		// The owner could not build its SRTP sessions: never stay connected without them.
		if (!taken)
		{
			QV_WARN_TAG(dtls, "SRTP keys not taken, DTLS failed");

			Fail();

			return false;
		}

		// Whatever the listener did from inside the call may have ended the connection.
		return this->state == DtlsState::CONNECTED;
	}

	// Runs when our timer expires, and directly from SetTimeout() when the deadline has already
	// passed.
	void DtlsTransport::OnTimer(TimerHandleInterface* /*timer*/)
	{
		// The timer is stopped when the handshake ends; a late expiry has nothing to resend.
		if (this->handshakeDone)
		{
			return;
		}

		ERR_clear_error();

		// Retransmits the last flight through the output BIO.
		const int ret = DTLSv1_handle_timeout(this->ssl);

		// The timeout was handled, and OpenSSL has set a longer deadline through onSslDtlsTimer(),
		// so our timer has to be armed again.
		if (ret == 1)
		{
			SetTimeout();
		}
		else if (ret < 0)
		{
			// OpenSSL gives up after too many timeouts in a row, among other errors; the peer is
			// then taken as unreachable.
			QV_WARN_TAG(dtls, "DTLSv1_handle_timeout() failed");

			Fail();
		}
		// 0: no DTLS timer was running.
	}

	// Called by OpenSSL in the middle of its own work. It logs progress and alerts and notes the
	// end of the handshake, but acts on nothing itself.
	void DtlsTransport::OnSslInfo(int where, int ret)
	{
		// Drops the low bits that tell the kind of event and keeps those that tell the role.
		const int w = where & ~SSL_ST_MASK;
		const char* role;

		if ((w & SSL_ST_CONNECT) != 0)
		{
			role = "client";
		}
		else if ((w & SSL_ST_ACCEPT) != 0)
		{
			role = "server";
		}
		else
		{
			role = "undefined";
		}

		if ((where & SSL_CB_LOOP) != 0)
		{
			QV_DEBUG_TAG(dtls, "[role:%s, action:'%s']", role, SSL_state_string_long(this->ssl));
		}
		else if ((where & SSL_CB_ALERT) != 0)
		{
			const char* alertType;

			// OpenSSL returns a one-letter string here, so its first character is enough to
			// decide.
			switch (*SSL_alert_type_string(ret))
			{
				case 'W':
				{
					alertType = "warning";

					break;
				}

				case 'F':
				{
					alertType = "fatal";

					break;
				}

				default:
				{
					alertType = "undefined";
				}
			}

			const char* alertDesc = SSL_alert_desc_string_long(ret);

			if ((where & SSL_CB_READ) != 0)
			{
				// A close-notify is the normal end of a connection and is logged quietly; any
				// other received alert is worth a warning.
				if (std::strcmp(alertType, "warning") == 0 && std::strcmp(alertDesc, "close notify") == 0)
				{
					QV_DEBUG_TAG(dtls, "received DTLS %s alert: %s", alertType, alertDesc);
				}
				else
				{
					QV_WARN_TAG(dtls, "received DTLS %s alert: %s", alertType, alertDesc);
				}
			}
			else if ((where & SSL_CB_WRITE) != 0)
			{
				QV_DEBUG_TAG(dtls, "sending DTLS %s alert: %s", alertType, alertDesc);
			}
			else
			{
				QV_DEBUG_TAG(dtls, "DTLS %s alert: %s", alertType, alertDesc);
			}
		}
		else if ((where & SSL_CB_EXIT) != 0)
		{
			// Zero means the handshake step failed, a negative value usually that it waits for
			// more data. A positive one is success and is not logged.
			if (ret == 0)
			{
				QV_DEBUG_TAG(dtls, "[role:%s, failed:'%s']", role, SSL_state_string_long(this->ssl));
			}
			else if (ret < 0)
			{
				QV_DEBUG_TAG(dtls, "role: %s, waiting:'%s']", role, SSL_state_string_long(this->ssl));
			}
		}
		else if ((where & SSL_CB_HANDSHAKE_START) != 0)
		{
			QV_DEBUG_TAG(dtls, "DTLS handshake start");
		}
		else if ((where & SSL_CB_HANDSHAKE_DONE) != 0)
		{
			QV_DEBUG_TAG(dtls, "DTLS handshake done");

			// Only a flag, because the SSL object is still busy in the call that led here.
			// CheckStatus() does the fingerprint check and key export after SSL_read() has
			// returned.
			this->handshakeDoneNow = true;
		}
	}
} // namespace RTC
