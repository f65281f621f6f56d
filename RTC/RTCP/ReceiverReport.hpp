#ifndef QUORVENAL_RTC_RTCP_RECEIVER_REPORT_HPP
#define QUORVENAL_RTC_RTCP_RECEIVER_REPORT_HPP

#include "RTC/SCTP/common/SmallBlockPool.hpp"
#include "core/Utils/Byte.hpp"
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace RTC
{
	namespace RTCP
	{
		// Report block of an SR or RR (RFC 3550 section 6.4.1):
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                 SSRC_n (SSRC of source being reported)        |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// | fraction lost |       cumulative number of packets lost       |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |           extended highest sequence number received           |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                      interarrival jitter                      |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                         last SR (LSR)                         |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                   delay since last SR (DLSR)                  |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class ReceiverReport : public RTC::SCTP::SmallBlockObject
		{
		public:
			static constexpr size_t HeaderSize{ 24u };
			// Range of the signed 24-bit cumulative number of packets lost.
			static constexpr int32_t MinTotalLost{ -0x800000 };
			static constexpr int32_t MaxTotalLost{ 0x7FFFFF };

		public:
			// Needs 24 bytes; otherwise logs and returns nullptr.
			static ReceiverReport* Parse(const uint8_t* data, size_t len);

		public:
			// A built report: own storage, all fields zero.
			ReceiverReport() : header(this->raw)
			{
			}
			// A parsed report: points at `data`, which must hold 24 bytes and outlive it.
			explicit ReceiverReport(const uint8_t* data) : header(const_cast<uint8_t*>(data))
			{
			}
			// Copies the 24 bytes into the new report's own storage.
			ReceiverReport(const ReceiverReport& other);
			ReceiverReport& operator=(const ReceiverReport&) = delete;
			~ReceiverReport()                                = default;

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
			uint8_t GetFractionLost() const
			{
				return Utils::Byte::Get1Byte(this->header, 4);
			}
			void SetFractionLost(uint8_t fractionLost)
			{
				Utils::Byte::Set1Byte(this->header, 4, fractionLost);
			}
			// Signed 24-bit on the wire, sign-extended.
			int32_t GetTotalLost() const
			{
				return Utils::Byte::Get3BytesSigned(this->header, 5);
			}
			// Clamped to the signed 24-bit range of the field (RFC 3550 6.4.1).
			void SetTotalLost(int32_t totalLost)
			{
				const int32_t clamped = std::clamp(totalLost, MinTotalLost, MaxTotalLost);

				Utils::Byte::Set3Bytes(this->header, 5, static_cast<uint32_t>(clamped) & 0x00FFFFFFu);
			}
			uint32_t GetLastSeq() const
			{
				return Utils::Byte::Get4Bytes(this->header, 8);
			}
			void SetLastSeq(uint32_t lastSeq)
			{
				Utils::Byte::Set4Bytes(this->header, 8, lastSeq);
			}
			uint32_t GetJitter() const
			{
				return Utils::Byte::Get4Bytes(this->header, 12);
			}
			void SetJitter(uint32_t jitter)
			{
				Utils::Byte::Set4Bytes(this->header, 12, jitter);
			}
			uint32_t GetLastSenderReport() const
			{
				return Utils::Byte::Get4Bytes(this->header, 16);
			}
			void SetLastSenderReport(uint32_t lsr)
			{
				Utils::Byte::Set4Bytes(this->header, 16, lsr);
			}
			uint32_t GetDelaySinceLastSenderReport() const
			{
				return Utils::Byte::Get4Bytes(this->header, 20);
			}
			void SetDelaySinceLastSenderReport(uint32_t dlsr)
			{
				Utils::Byte::Set4Bytes(this->header, 20, dlsr);
			}

		private:
			// Into the datagram (parsed) or at raw (built).
			uint8_t* header{ nullptr };
			uint8_t raw[HeaderSize]{};
		};
	} // namespace RTCP
} // namespace RTC

#endif
