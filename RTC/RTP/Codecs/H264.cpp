// Attaches frame and layer information to each H264 packet and later decides, per consumer,
// whether the packet is forwarded. ProcessRtpPacket fills a descriptor from the dependency
// descriptor or, failing that, from the NAL unit types, and stores it in a handler on the packet.
// The handler's Process then compares the packet's temporal layer with the consumer's target and
// updates the layers kept in the encoding context.
#define QV_CLASS "RTC::RTP::Codecs::H264"

#include "RTC/RTP/Codecs/H264.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Byte.hpp"

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			/* Static. */

			static constexpr uint8_t NalTypeSps{ 7 };
			static constexpr uint8_t NalTypeStapA{ 24 };
			static constexpr uint8_t NalTypeFuA{ 28 };
			static constexpr uint8_t NalTypeFuB{ 29 };

			/* Class methods. */

			// clang-format off
			/*
			 * NAL unit header: |F|NRI|  Type   |
			 *
			 * STAP-A (RFC 6184 section 5.7.1): header, then units of
			 *   | NALU size (16 bits) | NALU header | NALU data ... |
			 * FU-A / FU-B (section 5.8): FU indicator, then FU header
			 *   |S|E|R|  Type   |
			 */
			// clang-format on
			bool H264::IsKeyFrame(const uint8_t* data, size_t len)
			{
				// Two bytes are needed because the fragment case reads data[1].
				if (data == nullptr || len < 2)
				{
					return false;
				}

				const uint8_t nalType = data[0] & 0x1F;

				switch (nalType)
				{
					case NalTypeSps:
					{
						return true;
					}

					case NalTypeStapA:
					{
						size_t offset    = 1;
						size_t remaining = len - 1;

						// Three bytes hold a unit's size and its NAL header, so the reads below
						// stay inside the payload. Each pass advances by at least 2, even for a
						// size of 0, so the loop ends. A first unit of size 5 moves the offset
						// from 1 to 8.
						while (remaining >= 3)
						{
							if ((data[offset + 2] & 0x1F) == NalTypeSps)
							{
								return true;
							}

							const size_t naluSize = Utils::Byte::Get2Bytes(data, offset);

							if (remaining < naluSize + 2)
							{
								break;
							}

							offset += naluSize + 2;
							remaining -= naluSize + 2;
						}

						return false;
					}

					case NalTypeFuA:
					case NalTypeFuB:
					{
						// Every fragment repeats the NAL type, but only the first has the start
						// bit: an FU header of 0x87 counts as a key frame, 0x07 does not.
						const bool startBit = (data[1] & 0x80) != 0;

						return startBit && (data[1] & 0x1F) == NalTypeSps;
					}

					default:
					{
						return false;
					}
				}
			}

			void H264::ProcessRtpPacket(
			  RTC::RTP::Packet* packet,
			  std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure>&
			    templateDependencyStructure)
			{
				PayloadDescriptor descriptor;
				std::unique_ptr<DependencyDescriptor> dependencyDescriptor;

				// When this fails the layers stay 0, so Process never drops the packet for its
				// temporal layer. When it succeeds, a key frame is a packet that carries a
				// template structure, and the payload is not inspected.
				if (packet->ReadDependencyDescriptor(dependencyDescriptor, templateDependencyStructure))
				{
					descriptor.startOfFrame  = dependencyDescriptor->startOfFrame;
					descriptor.endOfFrame    = dependencyDescriptor->endOfFrame;
					descriptor.spatialLayer  = dependencyDescriptor->spatialLayer;
					descriptor.temporalLayer = dependencyDescriptor->temporalLayer;
					descriptor.isKeyFrame    = dependencyDescriptor->isKeyFrame;
				}
				else
				{
					descriptor.isKeyFrame = IsKeyFrame(packet->GetPayload(), packet->GetPayloadLength());
				}

				packet->SetPayloadDescriptorHandler(MakePayloadDescriptorHandler<PayloadDescriptorHandler>(descriptor));
			}

			/* Instance methods. */

			void H264::PayloadDescriptor::Dump(int indentation) const
			{
				QV_DUMP("%*s<H264::PayloadDescriptor>", indentation * 2, "");
				QV_DUMP(
				  "%*s  startOfFrame:%hhu|endOfFrame:%hhu", indentation * 2, "", this->startOfFrame, this->endOfFrame);
				QV_DUMP("%*s  spatialLayer:%hhu", indentation * 2, "", this->spatialLayer);
				QV_DUMP("%*s  temporalLayer:%hhu", indentation * 2, "", this->temporalLayer);
				QV_DUMP("%*s  isKeyFrame: %s", indentation * 2, "", this->isKeyFrame ? "true" : "false");
				QV_DUMP("%*s</H264::PayloadDescriptor>", indentation * 2, "");
			}

			// Returns false to drop the packet, and does so before changing the context.
			bool H264::PayloadDescriptorHandler::Process(
			  RTC::RTP::Codecs::EncodingContext* context, RTC::RTP::Packet* /*packet*/, bool& /*marker*/)
			{
				const int16_t targetTemporalLayer = context->GetTargetTemporalLayer();

				QV_ASSERT(targetTemporalLayer >= 0, "target temporal layer cannot be -1");

				if (this->payloadDescriptor.temporalLayer > targetTemporalLayer)
				{
					return false;
				}

				context->SetCurrentSpatialLayer(0);

				// The current layer rises only when a packet of that layer passes, so it shows
				// what was really forwarded and not just what is wanted.
				if (context->GetCurrentTemporalLayer() < this->payloadDescriptor.temporalLayer)
				{
					context->SetCurrentTemporalLayer(this->payloadDescriptor.temporalLayer);
				}

				// Follows a lowered target: with current 2, target 1 and a packet of layer 0, the
				// step above changes nothing and this one sets the current layer to 1.
				if (context->GetCurrentTemporalLayer() > targetTemporalLayer)
				{
					context->SetCurrentTemporalLayer(targetTemporalLayer);
				}

				return true;
			}
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC
