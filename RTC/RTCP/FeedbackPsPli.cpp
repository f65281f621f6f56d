// Parses and prints PLI packets, which consist of the two headers alone, so writing and sizing are
// left to the base class.
#define QV_CLASS "RTC::RTCP::FeedbackPsPli"

#include "RTC/RTCP/FeedbackPsPli.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		FeedbackPsPliPacket* FeedbackPsPliPacket::Parse(const uint8_t* data, size_t len)
		{
			if (len < MinSize)
			{
				QV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			// The object refers to `data` rather than copying it, so the datagram must outlive the
			// packet.
			return new FeedbackPsPliPacket(reinterpret_cast<const CommonHeader*>(data));
		}

		/* Instance methods. */

		void FeedbackPsPliPacket::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackPsPliPacket>", indentation * 2, "");
			FeedbackPsPacket::Dump(indentation + 1);
			QV_DUMP("%*s</FeedbackPsPliPacket>", indentation * 2, "");
		}
	} // namespace RTCP
} // namespace RTC
