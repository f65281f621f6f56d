/*
 * Defines how AV1 packets are described and filtered by layer. The static entry point turns a
 * packet's dependency descriptor into a PayloadDescriptor held by a handler, and the handler
 * judges the packet against the layers kept in an EncodingContext. Facts about the packet stay in
 * the descriptor and selection state in the context, so one packet can be judged against several
 * contexts.
 */
#ifndef QUORVENAL_RTC_RTP_CODECS_AV1_HPP
#define QUORVENAL_RTC_RTP_CODECS_AV1_HPP

#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RTP/Codecs/BasicPayloadDescriptorHandler.hpp"
#include <cstdint>
#include <memory>
#include <optional>

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			// AV1: frame boundaries and layers from the dependency descriptor header extension,
			// spatial and temporal layer selection per consumer.
			class AV1
			{
			public:
				class PayloadDescriptor : public RTC::RTP::Codecs::PayloadDescriptor
				{
				public:
					// Carries the two layer limits that Encode() applies to the dependency
					// descriptor.
					class Encoder : public RTC::RTP::Codecs::PayloadDescriptor::Encoder
					{
					public:
						Encoder(uint32_t encoderMaxSpatialLayer, uint32_t encoderMaxTemporalLayer)
						  : maxSpatialLayer(encoderMaxSpatialLayer), maxTemporalLayer(encoderMaxTemporalLayer)
						{
						}

					public:
						uint32_t maxSpatialLayer{ 0 };
						uint32_t maxTemporalLayer{ 0 };
					};

				public:
					// The pointer must not be null: the initializers read the fields through it
					// before taking it over.
					explicit PayloadDescriptor(std::unique_ptr<DependencyDescriptor> descriptor);

				public:
					void Dump(int indentation = 0) const override;

				public:
					// This and the next five fields are copies made at construction; later changes
					// to the dependency descriptor do not reach them.
					bool startOfFrame{ false };
					bool endOfFrame{ false };
					uint16_t frameNumber{ 0 };
					uint8_t spatialLayer{ 0 };
					uint8_t temporalLayer{ 0 };
					bool isKeyFrame{ false };
					// Has to stay declared after the fields above. Members are initialized in
					// declaration order, and the constructor moves the pointer in here; declared
					// earlier, it would leave the others reading through an emptied pointer.
					std::unique_ptr<DependencyDescriptor> dependencyDescriptor;
					// Left empty by the constructor; GetEncoder() returns nullptr as long as it
					// is.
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
					bool syncRequired{ false };
				};

				// Owns the descriptor of one packet and answers for its layers.
				class PayloadDescriptorHandler : public BasicPayloadDescriptorHandler<PayloadDescriptor>
				{
				public:
					// The descriptor is built in place: moving one with an empty encoder makes g++ 12
					// warn (-Wmaybe-uninitialized at -Os) about the encoder it does not hold.
					explicit PayloadDescriptorHandler(std::unique_ptr<DependencyDescriptor> dependencyDescriptor)
					  : BasicPayloadDescriptorHandler(std::in_place, std::move(dependencyDescriptor))
					{
					}

				public:
					// Returns false when the packet is to be dropped; the context and the marker
					// then stay unchanged.
					bool Process(
					  RTC::RTP::Codecs::EncodingContext* encodingContext,
					  RTC::RTP::Packet* packet,
					  bool& marker) override;
					void UpdateListener(RTC::RTP::Packet* packet) override;
					std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetEncoder() const override;
					// Does nothing for a null encoder. Otherwise it changes the dependency
					// descriptor, not the layer values returned below.
					void Encode(
					  RTC::RTP::Packet* packet, const RTC::RTP::Codecs::PayloadDescriptor::Encoder* encoder) override;
					uint8_t GetSpatialLayer() const override
					{
						return this->payloadDescriptor.spatialLayer;
					}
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
				static void ProcessRtpPacket(
				  RTC::RTP::Packet* packet,
				  std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure>&
				    templateDependencyStructure);
			};
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC

#endif
