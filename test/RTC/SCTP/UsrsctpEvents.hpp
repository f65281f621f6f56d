#ifndef QUORVENAL_TEST_USRSCTP_EVENTS_HPP
#define QUORVENAL_TEST_USRSCTP_EVENTS_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <usrsctp.h>

namespace SctpTest
{
	// A libusrsctp notification as the tests name it: "up", "lost", "shutdown complete",
	// "shutdown", "incoming reset 1 2", "outgoing reset failed 3"; empty for the others. The
	// association id comes with "up".
	inline std::string UsrsctpEventText(const union sctp_notification* notification, sctp_assoc_t& assocId)
	{
		switch (notification->sn_header.sn_type)
		{
			case SCTP_ASSOC_CHANGE:
			{
				const auto& change = notification->sn_assoc_change;

				if (change.sac_state == SCTP_COMM_UP)
				{
					assocId = change.sac_assoc_id;

					return "up";
				}

				if (change.sac_state == SCTP_COMM_LOST)
				{
					return "lost";
				}

				if (change.sac_state == SCTP_SHUTDOWN_COMP)
				{
					return "shutdown complete";
				}

				return "";
			}

			case SCTP_STREAM_RESET_EVENT:
			{
				const auto& reset = notification->sn_strreset_event;
				const size_t count =
				  (reset.strreset_length - sizeof(struct sctp_stream_reset_event)) / sizeof(uint16_t);
				std::string text =
				  (reset.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) ? "incoming reset" : "outgoing reset";

				if (reset.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED))
				{
					text += " failed";
				}

				for (size_t i{ 0u }; i < count; ++i)
				{
					text += " " + std::to_string(reset.strreset_stream_list[i]);
				}

				return text;
			}

			case SCTP_SHUTDOWN_EVENT:
			{
				return "shutdown";
			}

			default:
			{
				return "";
			}
		}
	}
} // namespace SctpTest

#endif
