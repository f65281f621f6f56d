#ifndef QUORVENAL_RTC_RTP_HEADER_EXTENSION_IDS_HPP
#define QUORVENAL_RTC_RTP_HEADER_EXTENSION_IDS_HPP

#include "RTC/RtpHeaderExtensionType.hpp"
#include <cstdint>

namespace RTC
{
	namespace RTP
	{
		// The negotiated header-extension id of each kind, 0 when the kind is not negotiated. A plain
		// value, copied whole.
		struct HeaderExtensionIds
		{
			uint8_t mid{ 0u };
			uint8_t rid{ 0u };
			uint8_t rrid{ 0u };
			uint8_t absSendTime{ 0u };
			uint8_t transportWideCc01{ 0u };
			uint8_t ssrcAudioLevel{ 0u };
			uint8_t dependencyDescriptor{ 0u };
			uint8_t videoOrientation{ 0u };
			uint8_t kind9{ 0u };
			uint8_t absCaptureTime{ 0u };
			uint8_t playoutDelay{ 0u };
			uint8_t packetId{ 0u };

			// The id of a kind; 0 for a value outside 1..12.
			uint8_t Get(RtpHeaderExtensionType type) const
			{
				const uint8_t* id = Field(*this, type);

				return id ? *id : 0u;
			}

			// Sets the id of a kind; a value outside 1..12 is ignored.
			void Set(RtpHeaderExtensionType type, uint8_t id)
			{
				if (uint8_t* field = Field(*this, type))
				{
					*field = id;
				}
			}

		private:
			template<typename Self>
			static auto Field(Self& self, RtpHeaderExtensionType type) -> decltype(&self.mid)
			{
				switch (type)
				{
					case RtpHeaderExtensionType::MID:
						return &self.mid;
					case RtpHeaderExtensionType::RID:
						return &self.rid;
					case RtpHeaderExtensionType::RRID:
						return &self.rrid;
					case RtpHeaderExtensionType::ABS_SEND_TIME:
						return &self.absSendTime;
					case RtpHeaderExtensionType::TRANSPORT_WIDE_CC_01:
						return &self.transportWideCc01;
					case RtpHeaderExtensionType::SSRC_AUDIO_LEVEL:
						return &self.ssrcAudioLevel;
					case RtpHeaderExtensionType::DEPENDENCY_DESCRIPTOR:
						return &self.dependencyDescriptor;
					case RtpHeaderExtensionType::VIDEO_ORIENTATION:
						return &self.videoOrientation;
					case RtpHeaderExtensionType::KIND_9:
						return &self.kind9;
					case RtpHeaderExtensionType::ABS_CAPTURE_TIME:
						return &self.absCaptureTime;
					case RtpHeaderExtensionType::PLAYOUT_DELAY:
						return &self.playoutDelay;
					case RtpHeaderExtensionType::PACKET_ID:
						return &self.packetId;
				}

				return nullptr;
			}
		};
	} // namespace RTP
} // namespace RTC

#endif
