#ifndef QUORVENAL_RTC_SRTP_SESSION_HPP
#define QUORVENAL_RTC_SRTP_SESSION_HPP

#include <cstddef>
#include <cstdint>
#include <srtp2/srtp.h>

namespace RTC
{
	// One libsrtp session in one direction: inbound unprotects SRTP/SRTCP, outbound protects
	// RTP/RTCP. A session covers every SSRC of its direction.
	class SrtpSession
	{
	public:
		enum class Type : uint8_t
		{
			INBOUND  = 1,
			OUTBOUND = 2
		};

		// The same numbering is used on the channel.
		enum class CryptoSuite : uint8_t
		{
			AEAD_AES_256_GCM  = 0,
			AEAD_AES_128_GCM  = 1,
			AES128_CM_SHA1_80 = 2,
			AES128_CM_SHA1_32 = 3
		};

	public:
		// Size of the per-thread buffer that protected packets are written into.
		static constexpr size_t kEncryptBufferSize{ 65536 };
		// Room libsrtp may write behind an RTP packet: tag and MKI.
		static constexpr size_t kSrtpMaxTrailerLength{ SRTP_MAX_TRAILER_LEN };
		// Behind an RTCP packet it also writes the E flag and SRTCP index (RFC 3711 section 3.4).
		static constexpr size_t kSrtcpMaxTrailerLength{ SRTP_MAX_TRAILER_LEN + 4 };

	public:
		// Installs the libsrtp event handler; once per worker, after DepLibSRTP::ClassInit().
		static void ClassInit();
		// Lengths of the suite's master key and master salt; the key material is the key
		// followed by the salt (44, 28 or 30 bytes).
		static size_t GetMasterKeyLength(CryptoSuite cryptoSuite);
		static size_t GetMasterSaltLength(CryptoSuite cryptoSuite);
		static size_t GetKeyMaterialLength(CryptoSuite cryptoSuite)
		{
			return GetMasterKeyLength(cryptoSuite) + GetMasterSaltLength(cryptoSuite);
		}

	private:
		static void OnSrtpEvent(srtp_event_data_t* data);

	public:
		// `key` is the master key followed by the master salt; it is not kept. Throws
		// QuorvenalError when libsrtp refuses the session.
		SrtpSession(Type type, CryptoSuite cryptoSuite, const uint8_t* key, size_t keyLen);
		~SrtpSession();

		SrtpSession(const SrtpSession&)            = delete;
		SrtpSession& operator=(const SrtpSession&) = delete;

	public:
		// On success `data` points at this thread's encrypt buffer, which holds the protected
		// packet until the next Encrypt call of any session on the thread, and `len` is its
		// length. The input is not changed. False: the packet must be dropped.
		bool EncryptRtp(const uint8_t** data, size_t* len);
		bool EncryptRtcp(const uint8_t** data, size_t* len);
		// In place; on success `len` is the plain length. False: the packet must be dropped.
		bool DecryptSrtp(uint8_t* data, size_t* len);
		bool DecryptSrtcp(uint8_t* data, size_t* len);
		void RemoveStream(uint32_t ssrc);

	private:
		bool Protect(const uint8_t** data, size_t* len, bool rtcp);
		bool Unprotect(uint8_t* data, size_t* len, bool rtcp);

	private:
		srtp_t session{ nullptr };
	};
} // namespace RTC

#endif
