// Attaches a layer-aware handler to packets that carry a readable dependency descriptor, then
// decides per encoding context whether such a packet is forwarded. Process() compares the packet's
// layers with the context's current and target layers, switches only at suitable packets and
// returns false for a drop. The current layers live in the context and carry the decision from one
// packet to the next, so packets must be processed in sending order. Encode() separately narrows
// the descriptor's active decode targets.
#define QV_CLASS "RTC::RTP::Codecs::AV1"

#include "RTC/RTP/Codecs/AV1.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			/* Class methods. */

			void AV1::ProcessRtpPacket(
			  RTC::RTP::Packet* packet,
			  std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure>&
			    templateDependencyStructure)
			{
				std::unique_ptr<DependencyDescriptor> dependencyDescriptor;

				// The structure is passed by reference, so whatever the read leaves in it stays
				// with the caller. When the read fails, no handler is set here.
				if (!packet->ReadDependencyDescriptor(dependencyDescriptor, templateDependencyStructure))
				{
					return;
				}

				packet->SetPayloadDescriptorHandler(
				  MakePayloadDescriptorHandler<PayloadDescriptorHandler>(std::move(dependencyDescriptor)));
			}

			/* Instance methods. */

			AV1::PayloadDescriptor::PayloadDescriptor(std::unique_ptr<DependencyDescriptor> descriptor)
			  : startOfFrame(descriptor->startOfFrame), endOfFrame(descriptor->endOfFrame),
			    frameNumber(descriptor->frameNumber), spatialLayer(descriptor->spatialLayer),
			    temporalLayer(descriptor->temporalLayer), isKeyFrame(descriptor->isKeyFrame),
			    dependencyDescriptor(std::move(descriptor))
			{
			}

			void AV1::PayloadDescriptor::Dump(int indentation) const
			{
				QV_DUMP("%*s<AV1::PayloadDescriptor>", indentation * 2, "");
				this->dependencyDescriptor->Dump(indentation + 1);
				QV_DUMP("%*s</AV1::PayloadDescriptor>", indentation * 2, "");
			}

			bool AV1::PayloadDescriptorHandler::Process(
			  RTC::RTP::Codecs::EncodingContext* context, RTC::RTP::Packet* /*packet*/, bool& marker)
			{
				const int16_t targetSpatialLayer  = context->GetTargetSpatialLayer();
				const int16_t targetTemporalLayer = context->GetTargetTemporalLayer();

				// The choice below relies on real targets, so a context without them must not get
				// this far.
				QV_ASSERT(targetSpatialLayer >= 0, "target spatial layer cannot be -1");
				QV_ASSERT(targetTemporalLayer >= 0, "target temporal layer cannot be -1");

				const uint8_t packetSpatialLayer  = GetSpatialLayer();
				const uint8_t packetTemporalLayer = GetTemporalLayer();
				const bool endOfFrame             = this->payloadDescriptor.endOfFrame;

				// Layers count from 0: with 3 spatial layers, 2 is the highest accepted.
				if (
				  packetSpatialLayer >= context->GetSpatialLayers() ||
				  packetTemporalLayer >= context->GetTemporalLayers())
				{
					QV_WARN_TAG(rtp, "too high packet layers %hhu:%hhu", packetSpatialLayer, packetTemporalLayer);

					return false;
				}

				// Switches are worked out in local copies and stored only at the end, so a dropped
				// packet leaves the context as it was.
				const int16_t currentSpatialLayer  = context->GetCurrentSpatialLayer();
				const int16_t currentTemporalLayer = context->GetCurrentTemporalLayer();
				int16_t newSpatialLayer            = currentSpatialLayer;
				int16_t newTemporalLayer           = currentTemporalLayer;

				if (targetSpatialLayer > currentSpatialLayer)
				{
					// Up only on a key frame.
					if (this->payloadDescriptor.isKeyFrame)
					{
						newSpatialLayer  = targetSpatialLayer;
						// The temporal layer starts over at 0 and climbs again with later packets.
						// With current and target both 2, a key frame of temporal layer 0 stores
						// 0; the next packet of layer 1 then raises it to 1.
						newTemporalLayer = 0;
					}
				}
				else if (targetSpatialLayer < currentSpatialLayer)
				{
					// Down at the end of a frame of the target layer.
					if (packetSpatialLayer == targetSpatialLayer && endOfFrame)
					{
						// Until this packet, layers up to the old one keep passing, so the frame
						// in progress is not cut off.
						newSpatialLayer  = targetSpatialLayer;
						newTemporalLayer = 0;
					}
				}

				// With a current layer of -1 this drops every packet until a key frame raises it.
				if (packetSpatialLayer > newSpatialLayer)
				{
					return false;
				}

				// Compares with the stored layer, not with the 0 a spatial switch may just have
				// set.
				if (targetTemporalLayer > currentTemporalLayer)
				{
					// Also above the target: the next downward switch brings it back.
					if (packetTemporalLayer > currentTemporalLayer)
					{
						newTemporalLayer = packetTemporalLayer;
					}
				}
				else if (targetTemporalLayer < currentTemporalLayer)
				{
					// Waits for the end of a frame of the target layer; until then the higher
					// temporal layers still pass.
					if (packetTemporalLayer == targetTemporalLayer && endOfFrame)
					{
						newTemporalLayer = packetTemporalLayer;
					}
				}

				if (packetTemporalLayer > newTemporalLayer)
				{
					return false;
				}

				// Packets of higher spatial layers are dropped, so the last packet of the highest
				// layer kept has to close the picture. The marker is only ever raised here, not
				// cleared.
				if (packetSpatialLayer == newSpatialLayer && endOfFrame)
				{
					marker = true;
				}

				context->SetCurrentSpatialLayer(newSpatialLayer);
				context->SetCurrentTemporalLayer(newTemporalLayer);

				return true;
			}

			void AV1::PayloadDescriptorHandler::UpdateListener(RTC::RTP::Packet* packet)
			{
				this->payloadDescriptor.dependencyDescriptor->SetListener(packet);
			}

			std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> AV1::PayloadDescriptorHandler::GetEncoder() const
			{
				if (!this->payloadDescriptor.encoder.has_value())
				{
					return nullptr;
				}

				// A copy, so the result does not depend on the lifetime of this handler.
				return std::make_unique<PayloadDescriptor::Encoder>(this->payloadDescriptor.encoder.value());
			}

			void AV1::PayloadDescriptorHandler::Encode(
			  RTC::RTP::Packet* /*packet*/, const RTC::RTP::Codecs::PayloadDescriptor::Encoder* encoder)
			{
				if (!encoder)
				{
					return;
				}

				// Unchecked cast: the encoder must be the AV1 one, as GetEncoder() of this class
				// returns.
				const auto* av1Encoder = static_cast<const PayloadDescriptor::Encoder*>(encoder);

				this->payloadDescriptor.dependencyDescriptor->UpdateActiveDecodeTargets(
				  av1Encoder->maxSpatialLayer, av1Encoder->maxTemporalLayer);
			}
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC
