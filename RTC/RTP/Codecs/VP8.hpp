#ifndef QUORVENAL_RTC_RTP_CODECS_VP8_HPP
#define QUORVENAL_RTC_RTP_CODECS_VP8_HPP

#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RTP/Codecs/BasicPayloadDescriptorHandler.hpp"
#include "RTC/RTP/SeqManager.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			// VP8 payload descriptor (RFC 7741 section 4.2): temporal-layer thinning and
			// per-consumer picture id and TL0PICIDX renumbering.
			class VP8
			{
			public:
				class PayloadDescriptor : public RTC::RTP::Codecs::PayloadDescriptor
				{
				public:
					class Encoder : public RTC::RTP::Codecs::PayloadDescriptor::Encoder
					{
					public:
						Encoder(uint16_t encoderPictureId, uint8_t encoderTl0PictureIndex)
						  : pictureId(encoderPictureId), tl0PictureIndex(encoderTl0PictureIndex)
						{
						}

					public:
						uint16_t pictureId{ 0 };
						uint8_t tl0PictureIndex{ 0 };
					};

				public:
					void Dump(int indentation = 0) const override;
					// Writes the picture id and TL0PICIDX into the descriptor at `data`, in the
					// form (one or two bytes) that this descriptor has.
					void Encode(uint8_t* data, uint16_t pictureId, uint8_t tl0PictureIndex) const;

				public:
					// Header bytes read by the parser.
					uint8_t length{ 0 };
					uint8_t extended{ 0 };
					uint8_t nonReference{ 0 };
					uint8_t start{ 0 };
					uint8_t partitionIndex{ 0 };
					uint8_t i{ 0 };
					uint8_t l{ 0 };
					uint8_t t{ 0 };
					uint8_t k{ 0 };
					uint16_t pictureId{ 0 };
					uint8_t tl0PictureIndex{ 0 };
					uint8_t tlIndex{ 0 };
					uint8_t y{ 0 };
					uint8_t keyIndex{ 0 };
					bool isKeyFrame{ false };
					bool hasPictureId{ false };
					bool hasOneBytePictureId{ false };
					bool hasTwoBytesPictureId{ false };
					bool hasTl0PictureIndex{ false };
					bool hasTlIndex{ false };
					// The values last written for a consumer.
					std::optional<Encoder> encoder;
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
					RTC::SeqManager<uint16_t, 15> pictureIdManager;
					RTC::SeqManager<uint8_t> tl0PictureIndexManager;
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
					std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetEncoder() const override;
					void Encode(
					  RTC::RTP::Packet* packet, const RTC::RTP::Codecs::PayloadDescriptor::Encoder* encoder) override;
					void Restore(RTC::RTP::Packet* packet) override;
					uint8_t GetTemporalLayer() const override
					{
						return this->payloadDescriptor.hasTlIndex ? this->payloadDescriptor.tlIndex : 0u;
					}
					bool IsKeyFrame() const override
					{
						return this->payloadDescriptor.isKeyFrame;
					}
				private:
					// Payload of the packet when it still holds this descriptor, else null.
					uint8_t* GetDescriptorBytes(RTC::RTP::Packet* packet) const;
				};

			public:
				static std::unique_ptr<PayloadDescriptor> Parse(const uint8_t* data, size_t len);
				// Fills `descriptor`; false when the bytes are not a whole descriptor.
				static bool Parse(const uint8_t* data, size_t len, PayloadDescriptor& descriptor);
				// Receive side: attaches a handler and widens a 7-bit picture id to 15 bits.
				static void ProcessRtpPacket(RTC::RTP::Packet* packet);
			};
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC

#endif
