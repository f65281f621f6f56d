#ifndef QUORVENAL_RTC_RTCP_XR_RECEIVER_REFERENCE_TIME_HPP
#define QUORVENAL_RTC_RTCP_XR_RECEIVER_REFERENCE_TIME_HPP

#include "RTC/RTCP/ExtendedReportBlock.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Receiver reference time report block (RFC 3611 section 4.4):
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |     BT=4      |   reserved    |       block length = 2        |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |              NTP timestamp, most significant word             |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |             NTP timestamp, least significant word             |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class ReceiverReferenceTime : public ExtendedReportBlock
		{
		public:
			static constexpr size_t BodySize{ 8u };

		public:
			// `len`: the bytes left in the packet; needs 12.
			static ReceiverReferenceTime* Parse(const uint8_t* data, size_t len);

		public:
			ReceiverReferenceTime() : ExtendedReportBlock(Type::RRT), body(this->rawBody)
			{
			}
			explicit ReceiverReferenceTime(const uint8_t* data)
			  : ExtendedReportBlock(Type::RRT, data), body(const_cast<uint8_t*>(data) + CommonHeaderSize)
			{
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return CommonHeaderSize + BodySize;
			}

			uint32_t GetNtpSec() const
			{
				return Utils::Byte::Get4Bytes(this->body, 0);
			}
			void SetNtpSec(uint32_t ntpSec)
			{
				Utils::Byte::Set4Bytes(this->body, 0, ntpSec);
			}
			uint32_t GetNtpFrac() const
			{
				return Utils::Byte::Get4Bytes(this->body, 4);
			}
			void SetNtpFrac(uint32_t ntpFrac)
			{
				Utils::Byte::Set4Bytes(this->body, 4, ntpFrac);
			}

		private:
			// Into the datagram (parsed) or at rawBody (built).
			uint8_t* body{ nullptr };
			uint8_t rawBody[BodySize]{};
		};
	} // namespace RTCP
} // namespace RTC

#endif
