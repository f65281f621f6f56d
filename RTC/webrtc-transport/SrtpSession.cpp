#define QV_CLASS "RTC::SrtpSession"

#include "RTC/webrtc-transport/SrtpSession.hpp"
#include "core/DepLibSRTP.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"

namespace RTC
{
	void SrtpSession::ClassInit()
	{
		// The handler is process-wide in libsrtp; every worker installs the same function.
		const srtp_err_status_t err = srtp_install_event_handler(static_cast<srtp_event_handler_func_t*>(OnSrtpEvent));

		if (err != srtp_err_status_ok)
		{
			QV_THROW_ERROR("srtp_install_event_handler() failed: %s", DepLibSRTP::GetErrorText(err));
		}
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
} // namespace RTC
