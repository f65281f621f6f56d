#define QV_CLASS "RTC::SrtpSession"

#include "RTC/webrtc-transport/SrtpSession.hpp"
#include "core/DepLibSRTP.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/Byte.hpp"
#include <climits>
#include <cstring>
#include <memory>

namespace
{
	struct SuiteEntry
	{
		RTC::SrtpSession::CryptoSuite cryptoSuite;
		srtp_profile_t profile;
		size_t masterKeyLength;
		size_t masterSaltLength;
	};

	// clang-format off
	constexpr SuiteEntry kSuites[] =
	{
		{ RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM,  srtp_profile_aead_aes_256_gcm,  32u, 12u },
		{ RTC::SrtpSession::CryptoSuite::AEAD_AES_128_GCM,  srtp_profile_aead_aes_128_gcm,  16u, 12u },
		{ RTC::SrtpSession::CryptoSuite::AES128_CM_SHA1_80, srtp_profile_aes128_cm_sha1_80, 16u, 14u },
		{ RTC::SrtpSession::CryptoSuite::AES128_CM_SHA1_32, srtp_profile_aes128_cm_sha1_32, 16u, 14u }
	};
	// clang-format on

	const SuiteEntry* FindSuite(RTC::SrtpSession::CryptoSuite cryptoSuite)
	{
		for (const auto& entry : kSuites)
		{
			if (entry.cryptoSuite == cryptoSuite)
			{
				return &entry;
			}
		}

		return nullptr;
	}

	// Shared by every outbound session of the thread. A heap block of exactly the announced size,
	// so that the sanitizer build catches any write behind it.
	uint8_t* GetEncryptBuffer()
	{
		thread_local const std::unique_ptr<uint8_t[]> buffer(
		  new uint8_t[RTC::SrtpSession::kEncryptBufferSize]);

		return buffer.get();
	}
} // namespace

namespace RTC
{
	/* Class methods. */

	void SrtpSession::ClassInit()
	{
		// The handler is process-wide in libsrtp; every worker installs the same function.
		const srtp_err_status_t err =
		  srtp_install_event_handler(static_cast<srtp_event_handler_func_t*>(OnSrtpEvent));

		if (err != srtp_err_status_ok)
		{
			QV_THROW_ERROR("srtp_install_event_handler() failed: %s", DepLibSRTP::GetErrorText(err));
		}
	}

	size_t SrtpSession::GetMasterKeyLength(CryptoSuite cryptoSuite)
	{
		const auto* entry = FindSuite(cryptoSuite);

		QV_ASSERT(entry, "unknown SRTP crypto suite");

		return entry->masterKeyLength;
	}

	size_t SrtpSession::GetMasterSaltLength(CryptoSuite cryptoSuite)
	{
		const auto* entry = FindSuite(cryptoSuite);

		QV_ASSERT(entry, "unknown SRTP crypto suite");

		return entry->masterSaltLength;
	}

	void SrtpSession::OnSrtpEvent(srtp_event_data_t* data)
	{
		switch (data->event)
		{
			case event_ssrc_collision:
			{
				QV_WARN_TAG(srtp, "SSRC collision occurred");

				break;
			}

			case event_key_soft_limit:
			{
				QV_WARN_TAG(srtp, "stream reached the soft key usage limit and will expire soon");

				break;
			}

			case event_key_hard_limit:
			{
				QV_WARN_TAG(srtp, "stream reached the hard key usage limit and has expired");

				break;
			}

			case event_packet_index_limit:
			{
				QV_WARN_TAG(srtp, "stream reached the hard packet limit (2^48 packets)");

				break;
			}
		}
	}

	/* Instance methods. */

	SrtpSession::SrtpSession(Type type, CryptoSuite cryptoSuite, const uint8_t* key, size_t keyLen)
	{
		const auto* suite = FindSuite(cryptoSuite);

		if (!suite)
		{
			QV_ABORT("unknown SRTP crypto suite");
		}

		// libsrtp 2 takes the policy as a plain struct: only the profile and the session creation
		// can fail, and a bad window size surfaces in srtp_create().
		srtp_policy_t policy;

		std::memset(&policy, 0, sizeof(policy));

		switch (type)
		{
			case Type::INBOUND:
			{
				policy.ssrc.type = ssrc_any_inbound;

				break;
			}

			case Type::OUTBOUND:
			{
				policy.ssrc.type = ssrc_any_outbound;

				break;
			}

			default:
			{
				QV_ABORT("unknown SRTP session type");
			}
		}

		srtp_err_status_t err =
		  srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, suite->profile);

		if (err == srtp_err_status_ok)
		{
			err = srtp_crypto_policy_set_from_profile_for_rtcp(&policy.rtcp, suite->profile);
		}

		if (err != srtp_err_status_ok)
		{
			QV_THROW_ERROR("srtp_policy_set_profile() failed: %s", DepLibSRTP::GetErrorText(err));
		}

		const size_t masterKeyLen  = suite->masterKeyLength;
		const size_t masterSaltLen = suite->masterSaltLength;

		QV_ASSERT(
		  keyLen == masterKeyLen + masterSaltLen,
		  "given keyLen does not match profile master key + salt length");

		// Master key followed by master salt, no MKI. libsrtp only reads it and keeps no pointer to
		// it after srtp_create().
		policy.key = const_cast<uint8_t*>(key);
		// Retransmissions (NACK answered without RTX) repeat packet indexes.
		policy.allow_repeat_tx = 1;
		policy.window_size     = 1024;

		err = srtp_create(&this->session, &policy);

		if (err != srtp_err_status_ok)
		{
			this->session = nullptr;

			QV_THROW_ERROR("srtp_create() failed: %s", DepLibSRTP::GetErrorText(err));
		}
	}

	SrtpSession::~SrtpSession()
	{
		if (this->session)
		{
			const srtp_err_status_t err = srtp_dealloc(this->session);

			if (err != srtp_err_status_ok)
			{
				QV_ABORT("srtp_dealloc() failed: %s", DepLibSRTP::GetErrorText(err));
			}
		}
	}

	bool SrtpSession::EncryptRtp(const uint8_t** data, size_t* len)
	{
		return Protect(data, len, false);
	}

	bool SrtpSession::EncryptRtcp(const uint8_t** data, size_t* len)
	{
		return Protect(data, len, true);
	}

	bool SrtpSession::DecryptSrtp(uint8_t* data, size_t* len)
	{
		return Unprotect(data, len, false);
	}

	bool SrtpSession::DecryptSrtcp(uint8_t* data, size_t* len)
	{
		return Unprotect(data, len, true);
	}

	bool SrtpSession::Protect(const uint8_t** data, size_t* len, bool rtcp)
	{
		// libsrtp 2 protects in place and may write up to its whole maximum trailer behind the
		// packet, which for SRTCP also holds the E flag and index.
		const size_t maxTrailerLength = rtcp ? kSrtcpMaxTrailerLength : kSrtpMaxTrailerLength;

		if (*len > kEncryptBufferSize - maxTrailerLength)
		{
			QV_WARN_TAG(
			  srtp, "cannot encrypt %s packet, size too big (%zu bytes)", rtcp ? "RTCP" : "RTP", *len);

			return false;
		}

		uint8_t* buffer  = GetEncryptBuffer();
		int encryptedLen = static_cast<int>(*len);

		// The caller may hand in the buffer's own content; an empty packet may come without one.
		if (*len > 0u)
		{
			std::memmove(buffer, *data, *len);
		}

		const srtp_err_status_t err = rtcp ? srtp_protect_rtcp(this->session, buffer, &encryptedLen)
		                                   : srtp_protect(this->session, buffer, &encryptedLen);

		if (err != srtp_err_status_ok)
		{
			QV_WARN_TAG(
			  srtp, "srtp_protect%s() failed: %s", rtcp ? "_rtcp" : "", DepLibSRTP::GetErrorText(err));

			return false;
		}

		*data = buffer;
		*len  = static_cast<size_t>(encryptedLen);

		return true;
	}

	bool SrtpSession::Unprotect(uint8_t* data, size_t* len, bool rtcp)
	{
		// libsrtp counts in int.
		srtp_err_status_t err = srtp_err_status_bad_param;
		int plainLen          = static_cast<int>(*len);

		if (*len <= static_cast<size_t>(INT_MAX))
		{
			err = rtcp ? srtp_unprotect_rtcp(this->session, data, &plainLen)
			           : srtp_unprotect(this->session, data, &plainLen);
		}

		if (err != srtp_err_status_ok)
		{
			QV_DEBUG_TAG(
			  srtp, "srtp_unprotect%s() failed: %s", rtcp ? "_rtcp" : "", DepLibSRTP::GetErrorText(err));

			return false;
		}

		*len = static_cast<size_t>(plainLen);

		return true;
	}

	void SrtpSession::RemoveStream(uint32_t ssrc)
	{
		// libsrtp takes the SSRC in network byte order.
		uint8_t bytes[4];
		uint32_t networkSsrc;

		Utils::Byte::Set4Bytes(bytes, 0, ssrc);
		std::memcpy(&networkSsrc, bytes, sizeof(networkSsrc));

		// A stream that libsrtp has not created yet (no packet of that SSRC so far) is not an error.
		srtp_remove_stream(this->session, networkSsrc);
	}
} // namespace RTC
