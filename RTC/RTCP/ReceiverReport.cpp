// Reads, copies, prints and writes a 24-byte report block through one pointer, which leads either
// into a received datagram or to the object's own storage. Parsing checks only the length; the
// accessors decode fields on demand.
#define QV_CLASS "RTC::RTCP::ReceiverReport"

#include "RTC/RTCP/ReceiverReport.hpp"
#include "core/Logger.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		ReceiverReport* ReceiverReport::Parse(const uint8_t* data, size_t len)
		{
			if (len < HeaderSize)
			{
				QV_WARN_TAG(rtcp, "not enough space for receiver report, packet discarded");

				return nullptr;
			}

			return new ReceiverReport(data);
		}

		/* Instance methods. */

		ReceiverReport::ReceiverReport(const ReceiverReport& other) : header(this->raw)
		{
			// Copied from `other.header`, not `other.raw`, which stays zero in a parsed report.
			// The copy no longer depends on the datagram's lifetime.
			std::memcpy(this->raw, other.header, HeaderSize);
		}

		void ReceiverReport::Dump(int indentation) const
		{
			QV_DUMP("%*s<ReceiverReport>", indentation * 2, "");
			QV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			QV_DUMP("%*s  fraction lost: %hhu", indentation * 2, "", GetFractionLost());
			QV_DUMP("%*s  total lost: %i", indentation * 2, "", GetTotalLost());
			QV_DUMP("%*s  last seq: %u", indentation * 2, "", GetLastSeq());
			QV_DUMP("%*s  jitter: %u", indentation * 2, "", GetJitter());
			QV_DUMP("%*s  lsr: %u", indentation * 2, "", GetLastSenderReport());
			QV_DUMP("%*s  dlsr: %u", indentation * 2, "", GetDelaySinceLastSenderReport());
			QV_DUMP("%*s</ReceiverReport>", indentation * 2, "");
		}

		size_t ReceiverReport::Serialize(uint8_t* buffer) const
		{
			// memmove allows `buffer` to overlap the block's present location.
			std::memmove(buffer, this->header, HeaderSize);

			return HeaderSize;
		}
	} // namespace RTCP
} // namespace RTC
