#ifndef QUORVENAL_RTC_RTP_PROBATION_GENERATOR_HPP
#define QUORVENAL_RTC_RTP_PROBATION_GENERATOR_HPP

#include "RTC/RTP/Packet.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>

namespace RTC
{
	namespace RTP
	{
		// Builds the padding packets that probe the available bandwidth: one packet of its own,
		// reused for every probe, with MID "probator" and room for the abs-send-time and
		// transport-wide sequence number that the transport writes when sending it.
		class ProbationGenerator
		{
		public:
			static constexpr size_t ProbationPacketMaxLength{ 1400u };
			static constexpr uint8_t PayloadType{ 127u };
			static constexpr uint32_t Ssrc{ 1234u };

		public:
			ProbationGenerator();
			ProbationGenerator(const ProbationGenerator&)            = delete;
			ProbationGenerator& operator=(const ProbationGenerator&) = delete;
			~ProbationGenerator();

		public:
			// The generator's packet with a zero payload so that its length is `len` rounded up to 4
			// bytes, within [min length, ProbationPacketMaxLength]. The caller must not keep it.
			Packet* GetNextPacket(size_t len);

			size_t GetProbationPacketMinLength() const
			{
				return this->probationPacketMinLength;
			}

		private:
			uint8_t probationPacketBuffer[ProbationPacketMaxLength];
			std::unique_ptr<Packet> probationPacket;
			size_t probationPacketMinLength{ 0u };
		};
	} // namespace RTP
} // namespace RTC

#endif
