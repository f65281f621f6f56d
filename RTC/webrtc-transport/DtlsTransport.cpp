#define QV_CLASS "RTC::DtlsTransport"

#include "RTC/webrtc-transport/DtlsTransport.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Crypto.hpp"
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
	constexpr const char* kCipherList{
		"DEFAULT:!NULL:!aNULL:!SHA256:!SHA384:!aECDH:!AESGCM+AES256:!aPSK"
	};

	struct AlgorithmEntry
	{
		RTC::DtlsTransport::FingerprintAlgorithm algorithm;
		const char* name;
		const EVP_MD* (*digest)();
	};

	const AlgorithmEntry kAlgorithms[] = {
		{ RTC::DtlsTransport::FingerprintAlgorithm::SHA1, "sha-1", EVP_sha1 },
		{ RTC::DtlsTransport::FingerprintAlgorithm::SHA224, "sha-224", EVP_sha224 },
		{ RTC::DtlsTransport::FingerprintAlgorithm::SHA256, "sha-256", EVP_sha256 },
		{ RTC::DtlsTransport::FingerprintAlgorithm::SHA384, "sha-384", EVP_sha384 },
		{ RTC::DtlsTransport::FingerprintAlgorithm::SHA512, "sha-512", EVP_sha512 },
	};

	// The peer's certificate is checked against the announced fingerprint after the handshake.
	int onSslCertificateVerify(int /*preverifyOk*/, X509_STORE_CTX* /*ctx*/)
	{
		return 1;
	}

	void onSslInfo(const SSL* ssl, int where, int ret)
	{
		auto* dtlsTransport = static_cast<RTC::DtlsTransport*>(SSL_get_ex_data(ssl, 0));

		if (dtlsTransport)
		{
			dtlsTransport->OnSslInfo(where, ret);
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

		DtlsTransport::CreateSslCtx();
		DtlsTransport::GenerateFingerprints();
	}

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

	const char* DtlsTransport::GetFingerprintAlgorithmString(FingerprintAlgorithm algorithm)
	{
		for (const auto& entry : kAlgorithms)
		{
			if (entry.algorithm == algorithm)
			{
				return entry.name;
			}
		}

		return "";
	}

	DtlsTransport::FingerprintAlgorithm DtlsTransport::FingerprintAlgorithmFromChannel(uint8_t value)
	{
		if (value > 4u)
		{
			return FingerprintAlgorithm::SHA1;
		}

		return static_cast<FingerprintAlgorithm>(value + 1u);
	}

	uint8_t DtlsTransport::FingerprintAlgorithmToChannel(FingerprintAlgorithm algorithm)
	{
		const auto value = static_cast<uint8_t>(algorithm);

		if (value < 1u || value > 5u)
		{
			return 0u;
		}

		return value - 1u;
	}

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
		const std::string subject =
		  "quorvenal" + std::to_string(Utils::Crypto::GetRandomUInt(uint32_t{ 100000 }, uint32_t{ 999999 }));
		const auto* subjectText = reinterpret_cast<const unsigned char*>(subject.c_str());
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

		ASN1_INTEGER_set(
		  X509_get_serialNumber(DtlsTransport::certificate),
		  static_cast<long>(Utils::Crypto::GetRandomUInt(uint32_t{ 1000000 }, uint32_t{ 9999999 })));

		X509_gmtime_adj(X509_getm_notBefore(DtlsTransport::certificate), -kCertificateValiditySeconds);
		X509_gmtime_adj(X509_getm_notAfter(DtlsTransport::certificate), kCertificateValiditySeconds);

		if (X509_set_pubkey(DtlsTransport::certificate, DtlsTransport::privateKey) == 0)
		{
			QV_OPENSSL_ERROR_("X509_set_pubkey() failed");

			goto error;
		}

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

		if (X509_sign(DtlsTransport::certificate, DtlsTransport::privateKey, EVP_sha256()) == 0)
		{
			QV_OPENSSL_ERROR_("X509_sign() failed");

			goto error;
		}

		return;

	error:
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
			const int err = errno;

			QV_ERROR("error reading DTLS certificate file: %s", std::strerror(err));

			goto error;
		}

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

		if (SSL_CTX_check_private_key(DtlsTransport::sslCtx) == 0)
		{
			QV_OPENSSL_ERROR_("SSL_CTX_check_private_key() failed");

			goto error;
		}

		SSL_CTX_set_options(
		  DtlsTransport::sslCtx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET | SSL_OP_NO_QUERY_MTU);
		SSL_CTX_set_session_cache_mode(DtlsTransport::sslCtx, SSL_SESS_CACHE_OFF);
		SSL_CTX_set_verify_depth(DtlsTransport::sslCtx, kVerifyDepth);
		SSL_CTX_set_verify(
		  DtlsTransport::sslCtx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, onSslCertificateVerify);
		SSL_CTX_set_info_callback(DtlsTransport::sslCtx, onSslInfo);

		if (SSL_CTX_set_cipher_list(DtlsTransport::sslCtx, kCipherList) == 0)
		{
			QV_OPENSSL_ERROR_("SSL_CTX_set_cipher_list() failed");

			goto error;
		}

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
		if (DtlsTransport::sslCtx)
		{
			SSL_CTX_free(DtlsTransport::sslCtx);
			DtlsTransport::sslCtx = nullptr;
		}

		QV_THROW_ERROR("SSL context creation failed");
	}

	void DtlsTransport::GenerateFingerprints()
	{
		static const char* kHex = "0123456789ABCDEF";

		DtlsTransport::localFingerprints.clear();

		for (const auto& entry : kAlgorithms)
		{
			uint8_t binary[EVP_MAX_MD_SIZE];
			unsigned int size{ 0 };

			if (
			  X509_digest(DtlsTransport::certificate, entry.digest(), binary, &size) == 0 || size == 0u)
			{
				QV_ERROR("X509_digest() failed");

				QV_THROW_ERROR("Fingerprints generation failed");
			}

			std::string value;

			value.reserve(size * 3u);

			for (unsigned int i = 0; i < size; ++i)
			{
				if (i > 0u)
				{
					value += ':';
				}

				value += kHex[binary[i] >> 4];
				value += kHex[binary[i] & 0x0F];
			}

			QV_DEBUG_TAG(dtls, "%-7s fingerprint: %s", entry.name, value.c_str());

			DtlsTransport::localFingerprints.push_back({ entry.algorithm, std::move(value) });
		}
	}

	/* Instance methods. */

	void DtlsTransport::OnSslInfo(int where, int ret)
	{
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

			this->handshakeDoneNow = true;
		}
	}
} // namespace RTC
