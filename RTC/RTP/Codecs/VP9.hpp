#ifndef QUORVENAL_RTC_RTP_CODECS_VP9_HPP
#define QUORVENAL_RTC_RTP_CODECS_VP9_HPP

#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RTP/Codecs/BasicPayloadDescriptorHandler.hpp"
#include "RTC/RTP/SeqManager.hpp"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			// VP9 payload descriptor (RFC 9628 section 4.2): spatial and temporal layer
			// selection per consumer. Picture ids are forwarded as received.
			class VP9
			{
			public:
				class PayloadDescriptor : public RTC::RTP::Codecs::PayloadDescriptor
				{
				public:
					void Dump(int indentation = 0) const override;

				public:
					uint8_t i{ 0 };
					uint8_t p{ 0 };
					uint8_t l{ 0 };
					uint8_t f{ 0 };
					uint8_t b{ 0 };
					uint8_t e{ 0 };
					uint8_t v{ 0 };
					uint16_t pictureId{ 0 };
					uint8_t slIndex{ 0 };
					uint8_t tlIndex{ 0 };
					uint8_t tl0PictureIndex{ 0 };
					uint8_t switchingUpPoint{ 0 };
					uint8_t interLayerDependency{ 0 };
					bool isKeyFrame{ false };
					bool hasPictureId{ false };
					bool hasOneBytePictureId{ false };
					bool hasTwoBytesPictureId{ false };
					bool hasTl0PictureIndex{ false };
					bool hasSlIndex{ false };
					bool hasTlIndex{ false };
				};

				class EncodingContext : public RTC::RTP::Codecs::EncodingContext
				{
				public:
					struct LayerChange
					{
						uint16_t pictureId;
						int16_t layer;
					};

					using LayerHistory = std::deque<LayerChange>;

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
					// The layer that was current when the picture was sent; the current layer
					// when the history does not know the picture.
					int16_t GetSpatialLayerForPictureId(uint16_t pictureId) const;
					int16_t GetTemporalLayerForPictureId(uint16_t pictureId) const;
					// Appends a change, first pruning changes 1001 or more picture ids behind.
					static void AddLayerChange(LayerHistory& history, uint16_t pictureId, int16_t layer);
					// -1 when the picture is not older than the last change.
					static int16_t GetLayerForPictureId(const LayerHistory& history, uint16_t pictureId);

				public:
					RTC::SeqManager<uint16_t, 15> pictureIdManager;
					bool syncRequired{ false };
					LayerHistory spatialLayerHistory;
					LayerHistory temporalLayerHistory;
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
					uint8_t GetSpatialLayer() const override
					{
						return this->payloadDescriptor.hasSlIndex ? this->payloadDescriptor.slIndex : 0u;
					}
					uint8_t GetTemporalLayer() const override
					{
						return this->payloadDescriptor.hasTlIndex ? this->payloadDescriptor.tlIndex : 0u;
					}
					bool IsKeyFrame() const override
					{
						return this->payloadDescriptor.isKeyFrame;
					}
				};

			public:
				static std::unique_ptr<PayloadDescriptor> Parse(const uint8_t* data, size_t len);
				// Fills `descriptor`; false when the bytes are not a whole descriptor.
				static bool Parse(const uint8_t* data, size_t len, PayloadDescriptor& descriptor);
				static void ProcessRtpPacket(RTC::RTP::Packet* packet);
			};
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC

#endif
