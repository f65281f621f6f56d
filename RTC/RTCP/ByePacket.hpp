#ifndef QUORVENAL_RTC_RTCP_BYE_PACKET_HPP
#define QUORVENAL_RTC_RTCP_BYE_PACKET_HPP

#include "RTC/RTCP/Packet.hpp"
#include <string>
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// BYE packet (RFC 3550 section 6.6):
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |V=2|P|    SC   |   PT=BYE=203  |             length            |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                           SSRC/CSRC                           |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// :                              ...                              :
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |     length    |               reason for leaving            ... (opt)
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class ByePacket : public Packet
		{
		public:
			// Logs and returns nullptr when the SSRC list is cut inside an SSRC.
			static ByePacket* Parse(const uint8_t* data, size_t len);

		public:
			ByePacket() : Packet(Type::BYE)
			{
			}
			explicit ByePacket(const CommonHeader* commonHeader) : Packet(commonHeader)
			{
			}

		public:
			void AddSsrc(uint32_t ssrc)
			{
				this->ssrcs.push_back(ssrc);
			}
			const std::vector<uint32_t>& GetSsrcs() const
			{
				return this->ssrcs;
			}
			// At most 255 bytes go on the wire.
			void SetReason(const std::string& reason_)
			{
				this->reason = reason_.substr(0, 255u);
			}
			const std::string& GetReason() const
			{
				return this->reason;
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			uint8_t GetCount() const override
			{
				return static_cast<uint8_t>(this->ssrcs.size());
			}
			size_t GetSize() const override;

		private:
			std::vector<uint32_t> ssrcs;
			std::string reason;
		};
	} // namespace RTCP
} // namespace RTC

#endif
