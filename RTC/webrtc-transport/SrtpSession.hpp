#ifndef QUORVENAL_RTC_SRTP_SESSION_HPP
#define QUORVENAL_RTC_SRTP_SESSION_HPP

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
		// Installs the libsrtp event handler; once per worker, after DepLibSRTP::ClassInit().
		static void ClassInit();

	private:
		static void OnSrtpEvent(srtp_event_data_t* data);
	};
} // namespace RTC

#endif
