#ifndef QUORVENAL_RTC_RTP_CODECS_H264_HPP
#define QUORVENAL_RTC_RTP_CODECS_H264_HPP

#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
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
			// H264 (RFC 6184): frame and layer information from the dependency descriptor when
			// the packet carries one, else key frames from the NAL unit types.
			class H264
			{
			public:
				class PayloadDescriptor : public RTC::RTP::Codecs::PayloadDescriptor
				{
				public:
					void Dump(int indentation = 0) const override;

				public:
					uint8_t startOfFrame{ 0 };
					uint8_t endOfFrame{ 0 };
					uint8_t spatialLayer{ 0 };
					uint8_t temporalLayer{ 0 };
					bool isKeyFrame{ false };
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
					}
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
						return this->payloadDescriptor.temporalLayer;
					}
					bool IsKeyFrame() const override
					{
						return this->payloadDescriptor.isKeyFrame;
					}
				};

			public:
				// Whether the payload starts (or carries) a sequence parameter set.
				static bool IsKeyFrame(const uint8_t* data, size_t len);
				static void ProcessRtpPacket(
				  RTC::RTP::Packet* packet,
				  std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure>&
				    templateDependencyStructure);
			};
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC

#endif
