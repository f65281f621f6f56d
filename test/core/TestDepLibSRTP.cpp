/*
 * Checks DepLibSRTP's error texts and that libsrtp stays up until its last user has shut it down.
 * The lifetime test reads no counter: CanCreateSession() tries to open a real session at several
 * points. Its init and destroy calls balance, so libsrtp is down again at the end.
 */
#include "core/DepLibSRTP.hpp"
#include "core/QuorvenalError.hpp"
#include "RTC/webrtc-transport/SrtpSession.hpp"
#include <gtest/gtest.h>
#include <srtp2/srtp.h>
#include <cstring>
#include <thread>

namespace
{
	// Whether libsrtp is up: a session can only be created while it is initialised.
	bool CanCreateSession()
	{
		srtp_policy_t policy;
		uint8_t key[SRTP_MAX_KEY_LEN]{};

		// Zeroed first because the two default calls below fill just the crypto parts, and
		// srtp_create() would read stack garbage in the other fields.
		std::memset(&policy, 0, sizeof(policy));
		srtp_crypto_policy_set_rtp_default(&policy.rtp);
		srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
		policy.ssrc.type = ssrc_any_inbound;
		policy.key       = key;

		srtp_t session{ nullptr };

		if (srtp_create(&session, &policy) != srtp_err_status_ok)
		{
			return false;
		}

		srtp_dealloc(session);

		return true;
	}
} // namespace

TEST(DepLibSRTPTest, ErrorTexts)
{
	EXPECT_STREQ(DepLibSRTP::GetErrorText(0), "nothing to report");
	EXPECT_STREQ(DepLibSRTP::GetErrorText(2), "unsupported parameter");
	EXPECT_STREQ(DepLibSRTP::GetErrorText(srtp_err_status_auth_fail), "authentication failure");
	EXPECT_STREQ(DepLibSRTP::GetErrorText(27), "packet index advanced, reset needed");
	EXPECT_STREQ(DepLibSRTP::GetErrorText(29), "unsupported cryptex operation");
	// 30 and -1 lie outside the codes that have a text and get the fallback.
	EXPECT_STREQ(DepLibSRTP::GetErrorText(30), "unknown libsrtp error");
	EXPECT_STREQ(DepLibSRTP::GetErrorText(-1), "unknown libsrtp error");
}

TEST(DepLibSRTPTest, InitialisedOnceAndShutDownAfterLastUser)
{
	DepLibSRTP::ClassInit();
	RTC::SrtpSession::ClassInit();

	std::thread second(
	  []()
	  {
		  DepLibSRTP::ClassInit();
		  RTC::SrtpSession::ClassInit();
	  });
	second.join();

	EXPECT_TRUE(CanCreateSession());

	DepLibSRTP::ClassDestroy();
	// Two threads initialised it, so the first destroy leaves one user and the library up; the
	// second takes it down.
	EXPECT_TRUE(CanCreateSession());

	DepLibSRTP::ClassDestroy();
	EXPECT_FALSE(CanCreateSession());

	// An unbalanced destroy changes nothing.
	DepLibSRTP::ClassDestroy();
	DepLibSRTP::ClassInit();
	EXPECT_TRUE(CanCreateSession());
	DepLibSRTP::ClassDestroy();
}
