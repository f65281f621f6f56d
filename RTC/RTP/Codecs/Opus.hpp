#ifndef QUORVENAL_RTC_RTP_CODECS_OPUS_HPP
#define QUORVENAL_RTC_RTP_CODECS_OPUS_HPP

#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RTP/Codecs/BasicPayloadDescriptorHandler.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			// Opus (and multi-channel Opus): the TOC byte (RFC 6716 section 3.1) tells
			// discontinuous-transmission packets, which a consumer may ask not to get.
			class Opus
			{
			public:
				class PayloadDescriptor : public RTC::RTP::Codecs::PayloadDescriptor
				{
				public:
					void Dump(int indentation = 0) const override;

				public:
					uint8_t stereo{ 0 };
					uint8_t code{ 0 };
					bool isDtx{ false };
				};

				class EncodingContext : public RTC::RTP::Codecs::EncodingContext
				{
				public:
					explicit EncodingContext(const Params& contextParams)
					  : RTC::RTP::Codecs::EncodingContext(contextParams)
					{
					}

				public:
					void SyncRequired() override
					{
						this->syncRequired = true;
					}

				public:
					bool syncRequired{ false };
				};

				class PayloadDescriptorHandler : public BasicPayloadDescriptorHandler<PayloadDescriptor>
				{
				public:
					using BasicPayloadDescriptorHandler::BasicPayloadDescriptorHandler;

				public:
					bool Process(
					  RTC::RTP::Codecs::EncodingContext* encodingContext,
					  RTC::RTP::Packet* packet,
					  bool& marker) override;
					uint8_t GetTemporalLayer() const override
					{
						return 0u;
					}
					bool IsKeyFrame() const override
					{
						return false;
					}
				};

			public:
				// Reads the TOC byte of a payload; false when the payload is empty or malformed.
				static bool Parse(const uint8_t* data, size_t len, PayloadDescriptor& descriptor);
				static void ProcessRtpPacket(RTC::RTP::Packet* packet);
			};
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC

#endif
