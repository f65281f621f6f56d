// Parses, copies, prints and writes the 24-byte sender block; a parsed report only points into the
// caller's buffer, while a copy owns its bytes and can outlive that buffer.
#define QV_CLASS "RTC::RTCP::SenderReport"

#include "RTC/RTCP/SenderReport.hpp"
#include "core/Logger.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		SenderReport* SenderReport::Parse(const uint8_t* data, size_t len)
		{
			if (len < HeaderSize)
			{
				QV_WARN_TAG(rtcp, "not enough space for sender report, packet discarded");

				return nullptr;
			}

			// Bytes past the first 24 are left unread.
			return new SenderReport(data);
		}

		/* Instance methods. */

		SenderReport::SenderReport(const SenderReport& other) : header(this->raw)
		{
			// Runs after the initializer has zeroed raw. A default copy would take over the
			// pointer and tie the new report to the other one's bytes.
			std::memcpy(this->raw, other.header, HeaderSize);
		}

		void SenderReport::Dump(int indentation) const
		{
			QV_DUMP("%*s<SenderReport>", indentation * 2, "");
			QV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			QV_DUMP("%*s  ntp sec: %u", indentation * 2, "", GetNtpSec());
			QV_DUMP("%*s  ntp frac: %u", indentation * 2, "", GetNtpFrac());
			QV_DUMP("%*s  rtp ts: %u", indentation * 2, "", GetRtpTs());
			QV_DUMP("%*s  packet count: %u", indentation * 2, "", GetPacketCount());
			QV_DUMP("%*s  octet count: %u", indentation * 2, "", GetOctetCount());
			QV_DUMP("%*s</SenderReport>", indentation * 2, "");
		}

		size_t SenderReport::Serialize(uint8_t* buffer) const
		{
			// memmove allows the target to overlap the bytes the report points at.
			std::memmove(buffer, this->header, HeaderSize);

			return HeaderSize;
		}
	} // namespace RTCP
} // namespace RTC
