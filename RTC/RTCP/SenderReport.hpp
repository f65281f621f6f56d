#ifndef QUORVENAL_RTC_RTCP_SENDER_REPORT_HPP
#define QUORVENAL_RTC_RTCP_SENDER_REPORT_HPP

#include "RTC/SCTP/common/SmallBlockPool.hpp"
#include "core/Utils/Byte.hpp"
#include <cstddef>
#include <cstdint>

namespace RTC
{
	namespace RTCP
	{
		// Sender information block of an SR (RFC 3550 section 6.4.1):
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                         SSRC of sender                        |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |              NTP timestamp, most significant word             |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |             NTP timestamp, least significant word             |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                         RTP timestamp                         |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                     sender's packet count                     |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                      sender's octet count                     |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class SenderReport : public RTC::SCTP::SmallBlockObject
		{
		public:
			static constexpr size_t HeaderSize{ 24u };

		public:
			// Needs 24 bytes; otherwise logs and returns nullptr.
			static SenderReport* Parse(const uint8_t* data, size_t len);

		public:
			// A built report: own storage, all fields zero.
			SenderReport() : header(this->raw)
			{
			}
			// A parsed report: points at `data`, which must hold 24 bytes and outlive it.
			explicit SenderReport(const uint8_t* data) : header(const_cast<uint8_t*>(data))
			{
			}
			// Copies the 24 bytes into the new report's own storage.
			SenderReport(const SenderReport& other);
			SenderReport& operator=(const SenderReport&) = delete;
			~SenderReport()                              = default;

		public:
			void Dump(int indentation = 0) const;
			size_t Serialize(uint8_t* buffer) const;
			size_t GetSize() const
			{
				return HeaderSize;
			}

			uint32_t GetSsrc() const
			{
				return Utils::Byte::Get4Bytes(this->header, 0);
			}
			void SetSsrc(uint32_t ssrc)
			{
				Utils::Byte::Set4Bytes(this->header, 0, ssrc);
			}
			uint32_t GetNtpSec() const
			{
				return Utils::Byte::Get4Bytes(this->header, 4);
			}
			void SetNtpSec(uint32_t ntpSec)
			{
				Utils::Byte::Set4Bytes(this->header, 4, ntpSec);
			}
			uint32_t GetNtpFrac() const
			{
				return Utils::Byte::Get4Bytes(this->header, 8);
			}
			void SetNtpFrac(uint32_t ntpFrac)
			{
				Utils::Byte::Set4Bytes(this->header, 8, ntpFrac);
			}
			uint32_t GetRtpTs() const
			{
				return Utils::Byte::Get4Bytes(this->header, 12);
			}
			void SetRtpTs(uint32_t rtpTs)
			{
				Utils::Byte::Set4Bytes(this->header, 12, rtpTs);
			}
			uint32_t GetPacketCount() const
			{
				return Utils::Byte::Get4Bytes(this->header, 16);
			}
			void SetPacketCount(uint32_t packetCount)
			{
				Utils::Byte::Set4Bytes(this->header, 16, packetCount);
			}
			uint32_t GetOctetCount() const
			{
				return Utils::Byte::Get4Bytes(this->header, 20);
			}
			void SetOctetCount(uint32_t octetCount)
			{
				Utils::Byte::Set4Bytes(this->header, 20, octetCount);
			}

		private:
			// Into the datagram (parsed) or at raw (built).
			uint8_t* header{ nullptr };
			uint8_t raw[HeaderSize]{};
		};
	} // namespace RTCP
} // namespace RTC

#endif
