// Parses VP9 payload descriptors and picks the spatial and temporal layers each consumer gets.
// Receipt attaches a handler with the parsed values; Process then compares the packet's layers
// with the consumer's current and target ones and moves the current layers at points where the
// stream allows it. Packets are filtered but their descriptors are not rewritten, so the picture
// id manager serves to tell new pictures from old ones. Each layer change is recorded with its
// picture id, which lets a late packet be judged by the layers in force at its own picture instead
// of today's.
#define QV_CLASS "RTC::RTP::Codecs::VP9"

#include "RTC/RTP/Codecs/VP9.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			/* Static. */

			// Layer changes further back than this many picture ids are forgotten.
			static constexpr uint16_t LayerHistoryMaxDistance{ 1000 };

			/* Class methods. */

			std::unique_ptr<VP9::PayloadDescriptor> VP9::Parse(const uint8_t* data, size_t len)
			{
				return ParseOwned<PayloadDescriptor>(data, len, Parse);
			}

			// clang-format off
			/*
			 *      0 1 2 3 4 5 6 7
			 *     +-+-+-+-+-+-+-+-+
			 *     |I|P|L|F|B|E|V|Z| (REQUIRED)
			 *     +-+-+-+-+-+-+-+-+
			 * I:  |M| PICTURE ID  | (RECOMMENDED)
			 *     +-+-+-+-+-+-+-+-+
			 * M:  | EXTENDED PID  | (RECOMMENDED)
			 *     +-+-+-+-+-+-+-+-+
			 * L:  |  T  |U|  S  |D| (CONDITIONALLY RECOMMENDED)
			 *     +-+-+-+-+-+-+-+-+
			 *     |   TL0PICIDX   | (CONDITIONALLY REQUIRED, non-flexible mode)
			 *     +-+-+-+-+-+-+-+-+
			 *
			 * The reference indices (flexible mode) and the scalability structure (V) that may
			 * follow are not read.
			 */
			// clang-format on
			bool VP9::Parse(const uint8_t* data, size_t len, PayloadDescriptor& descriptor)
			{
				// Clears values from an earlier parse. The layer fields stay 0 when the L byte is
				// absent, which the key frame test at the end counts on.
				descriptor = PayloadDescriptor();

				if (data == nullptr || len == 0)
				{
					return false;
				}

				const uint8_t byte = data[0];

				descriptor.i = (byte >> 7) & 0x01;
				descriptor.p = (byte >> 6) & 0x01;
				descriptor.l = (byte >> 5) & 0x01;
				descriptor.f = (byte >> 4) & 0x01;
				descriptor.b = (byte >> 3) & 0x01;
				descriptor.e = (byte >> 2) & 0x01;
				descriptor.v = (byte >> 1) & 0x01;

				// Number of picture id bytes, 0 to 2. The fields after the id are located with it:
				// after a two-byte id the layer byte is data[3] and TL0PICIDX is data[4].
				size_t pictureIdLength = 0;

				if (descriptor.i)
				{
					if (len < 2)
					{
						return false;
					}

					if ((data[1] >> 7) & 0x01)
					{
						if (len < 3)
						{
							return false;
						}

						// The low 7 bits of the first byte are the high part of the id: 0x81 0x2C
						// gives 300.
						descriptor.pictureId            = static_cast<uint16_t>((data[1] & 0x7F) << 8 | data[2]);
						descriptor.hasTwoBytesPictureId = true;
						pictureIdLength                 = 2;
					}
					else
					{
						descriptor.pictureId           = data[1] & 0x7F;
						descriptor.hasOneBytePictureId = true;
						pictureIdLength                = 1;
					}

					descriptor.hasPictureId = true;
				}

				if (descriptor.l)
				{
					if (len < pictureIdLength + 2)
					{
						return false;
					}

					const uint8_t layers = data[pictureIdLength + 1];

					// Three bits of temporal layer, U, three bits of spatial layer, D. For example
					// 0x52 (0101 0010) is temporal layer 2, U set, spatial layer 1, D clear.
					descriptor.tlIndex              = (layers >> 5) & 0x07;
					descriptor.switchingUpPoint     = (layers >> 4) & 0x01;
					descriptor.slIndex              = (layers >> 1) & 0x07;
					descriptor.interLayerDependency = layers & 0x01;
					descriptor.hasSlIndex           = true;
					descriptor.hasTlIndex           = true;

					// One more byte in both modes: TL0PICIDX, or in flexible mode the first
					// reference index or payload byte.
					if (len < pictureIdLength + 3)
					{
						return false;
					}

					if (!descriptor.f)
					{
						descriptor.tl0PictureIndex    = data[pictureIdLength + 2];
						descriptor.hasTl0PictureIndex = true;
					}
				}

				// B limits this to the first packet of a layer frame, P clear means no
				// inter-picture prediction, and the layer must be the lowest. Later packets of the
				// same key frame therefore do not count as key frame packets.
				descriptor.isKeyFrame = descriptor.b && !descriptor.p && descriptor.slIndex == 0;

				return true;
			}

			void VP9::ProcessRtpPacket(RTC::RTP::Packet* packet)
			{
				PayloadDescriptor descriptor;

				if (!Parse(packet->GetPayload(), packet->GetPayloadLength(), descriptor))
				{
					// A packet whose descriptor cannot be parsed goes on without a handler.
					return;
				}

				packet->SetPayloadDescriptorHandler(MakePayloadDescriptorHandler<PayloadDescriptorHandler>(descriptor));
			}

			/* Instance methods. */

			void VP9::PayloadDescriptor::Dump(int indentation) const
			{
				QV_DUMP("%*s<VP9::PayloadDescriptor>", indentation * 2, "");
				QV_DUMP(
				  "%*s  i:%hhu|p:%hhu|l:%hhu|f:%hhu|b:%hhu|e:%hhu|v:%hhu",
				  indentation * 2,
				  "",
				  this->i,
				  this->p,
				  this->l,
				  this->f,
				  this->b,
				  this->e,
				  this->v);
				QV_DUMP("%*s  pictureId: %hu", indentation * 2, "", this->pictureId);
				QV_DUMP("%*s  slIndex: %hhu", indentation * 2, "", this->slIndex);
				QV_DUMP("%*s  tlIndex: %hhu", indentation * 2, "", this->tlIndex);
				QV_DUMP("%*s  tl0PictureIndex: %hhu", indentation * 2, "", this->tl0PictureIndex);
				QV_DUMP("%*s  interLayerDependency: %hhu", indentation * 2, "", this->interLayerDependency);
				QV_DUMP("%*s  switchingUpPoint: %hhu", indentation * 2, "", this->switchingUpPoint);
				QV_DUMP("%*s  isKeyFrame: %s", indentation * 2, "", this->isKeyFrame ? "true" : "false");
				QV_DUMP("%*s  hasPictureId: %s", indentation * 2, "", this->hasPictureId ? "true" : "false");
				QV_DUMP(
				  "%*s  hasOneBytePictureId: %s", indentation * 2, "", this->hasOneBytePictureId ? "true" : "false");
				QV_DUMP(
				  "%*s  hasTwoBytesPictureId: %s", indentation * 2, "", this->hasTwoBytesPictureId ? "true" : "false");
				QV_DUMP(
				  "%*s  hasTl0PictureIndex: %s", indentation * 2, "", this->hasTl0PictureIndex ? "true" : "false");
				QV_DUMP("%*s  hasSlIndex: %s", indentation * 2, "", this->hasSlIndex ? "true" : "false");
				QV_DUMP("%*s  hasTlIndex: %s", indentation * 2, "", this->hasTlIndex ? "true" : "false");
				QV_DUMP("%*s</VP9::PayloadDescriptor>", indentation * 2, "");
			}

			int16_t VP9::EncodingContext::GetSpatialLayerForPictureId(uint16_t pictureId) const
			{
				const int16_t layer = GetLayerForPictureId(this->spatialLayerHistory, pictureId);

				// -1 means the history has no later change to compare with, so the layer in use
				// now also held for that picture.
				return layer == -1 ? GetCurrentSpatialLayer() : layer;
			}

			int16_t VP9::EncodingContext::GetTemporalLayerForPictureId(uint16_t pictureId) const
			{
				const int16_t layer = GetLayerForPictureId(this->temporalLayerHistory, pictureId);

				return layer == -1 ? GetCurrentTemporalLayer() : layer;
			}

			void VP9::EncodingContext::AddLayerChange(LayerHistory& history, uint16_t pictureId, int16_t layer)
			{
				// Entries are in order of change, oldest first, so removal stops at the first one
				// near enough. For new id 1600 an entry at 500 is 1100 away and goes, while one at
				// 700 is 900 away and stays.
				while (!history.empty())
				{
					const uint16_t entryPictureId = history.front().pictureId;
					const uint16_t distance =
					  entryPictureId < pictureId
					    ? static_cast<uint16_t>(pictureId - entryPictureId)
					    : static_cast<uint16_t>(pictureId - entryPictureId + 32767);

					if (distance <= LayerHistoryMaxDistance)
					{
						break;
					}

					history.pop_front();
				}

				// The entry says that this layer applies from this picture on, until the picture
				// id of the entry after it.
				history.push_back({ pictureId, layer });
			}

			int16_t VP9::EncodingContext::GetLayerForPictureId(const LayerHistory& history, uint16_t pictureId)
			{
				// One entry alone has no successor to mark where its layer ended, so the caller
				// falls back to the current layer.
				if (history.size() < 2)
				{
					return -1;
				}

				// Finds the first change made after the picture and returns the layer set by the
				// change before it. With layer 0 from id 100 and layer 2 from id 200, picture 150
				// gets 0; picture 250 has no later change and gives -1. A picture older than the
				// whole history gets the oldest layer kept.
				for (size_t idx = 1; idx < history.size(); ++idx)
				{
					if (RTC::SeqManager<uint16_t, 15>::IsSeqHigherThan(history[idx].pictureId, pictureId))
					{
						return history[idx - 1].layer;
					}
				}

				return -1;
			}

			bool VP9::PayloadDescriptorHandler::Process(
			  RTC::RTP::Codecs::EncodingContext* encodingContext, RTC::RTP::Packet* /*packet*/, bool& marker)
			{
				// Unchecked cast: the context must be one created for VP9.
				auto* context          = static_cast<VP9::EncodingContext*>(encodingContext);
				const auto& descriptor = this->payloadDescriptor;
				const int16_t targetSpatialLayer  = context->GetTargetSpatialLayer();
				const int16_t targetTemporalLayer = context->GetTargetTemporalLayer();

				QV_ASSERT(targetSpatialLayer >= 0, "target spatial layer cannot be -1");
				QV_ASSERT(targetTemporalLayer >= 0, "target temporal layer cannot be -1");

				const uint8_t packetSpatialLayer  = GetSpatialLayer();
				const uint8_t packetTemporalLayer = GetTemporalLayer();

				// Layers are numbered from 0 and the context holds counts, so with 3 spatial
				// layers the indices 0 to 2 pass.
				if (
				  packetSpatialLayer >= context->GetSpatialLayers() ||
				  packetTemporalLayer >= context->GetTemporalLayers())
				{
					QV_WARN_TAG(rtp, "too high packet layers %hhu:%hhu", packetSpatialLayer, packetTemporalLayer);

					return false;
				}

				if (context->syncRequired && descriptor.hasPictureId)
				{
					// The id before this one becomes the sync point, so that the packet is not
					// taken for an old one just below.
					context->pictureIdManager.Sync(static_cast<uint16_t>(descriptor.pictureId - 1));
					context->syncRequired = false;
				}

				const int16_t currentSpatialLayer  = context->GetCurrentSpatialLayer();
				const int16_t currentTemporalLayer = context->GetCurrentTemporalLayer();
				// Layer changes are worked out in these two variables and stored in the context at
				// the very end. A packet refused on the way thus leaves the consumer's current
				// layers as they were.
				int16_t newSpatialLayer            = currentSpatialLayer;
				int16_t newTemporalLayer           = currentTemporalLayer;
				// Retransmitted or reordered packets of older pictures are judged with the
				// layers that were current when those pictures were sent.
				const bool isOldPacket =
				  descriptor.hasPictureId && RTC::SeqManager<uint16_t, 15>::IsSeqLowerThan(
				                               descriptor.pictureId, context->pictureIdManager.GetMaxInput());
				int16_t refSpatialLayer;
				int16_t refTemporalLayer;

				if (isOldPacket)
				{
					refSpatialLayer = context->GetSpatialLayerForPictureId(descriptor.pictureId);
				}
				else
				{
					if (targetSpatialLayer > currentSpatialLayer)
					{
						// Up only on a key frame.
						if (descriptor.isKeyFrame)
						{
							// Key frame packets are of spatial layer 0, so the switch comes before
							// the picture's higher layers arrive. Going from 0 to 2, this packet
							// is forwarded as layer 0, and layers 1 and 2 of the same picture then
							// pass too.
							newSpatialLayer  = targetSpatialLayer;
							// The temporal layer starts again from the base and climbs at later
							// switching-up points.
							newTemporalLayer = 0;
						}
					}
					else if (targetSpatialLayer < currentSpatialLayer)
					{
						// Down on a K-SVC key frame, else at the end of a frame of the target layer.
						if (context->IsKSvc() && descriptor.isKeyFrame)
						{
							newSpatialLayer  = targetSpatialLayer;
							newTemporalLayer = 0;
						}
						else if (packetSpatialLayer == targetSpatialLayer && descriptor.e)
						{
							// E marks the last packet of the layer frame. Waiting for it lets the
							// higher layer go on being forwarded until the target layer's frame is
							// complete.
							newSpatialLayer  = targetSpatialLayer;
							newTemporalLayer = 0;
						}
					}

					refSpatialLayer = newSpatialLayer;
				}

				// Before the first switch the reference is -1, and as both sides are compared as
				// int, packets of every layer are refused until a key frame comes.
				if (packetSpatialLayer > refSpatialLayer)
				{
					return false;
				}

				// In K-SVC the inter-predicted frames of other spatial layers are not forwarded.
				if (context->IsKSvc() && descriptor.p && packetSpatialLayer != refSpatialLayer)
				{
					return false;
				}

				if (isOldPacket)
				{
					refTemporalLayer = context->GetTemporalLayerForPictureId(descriptor.pictureId);
				}
				else
				{
					if (targetTemporalLayer > currentTemporalLayer)
					{
						// Up at a switching-up point at the start of a frame.
						if (
						  packetTemporalLayer > currentTemporalLayer &&
						  (currentTemporalLayer == -1 || descriptor.switchingUpPoint) && descriptor.b)
						{
							newTemporalLayer = packetTemporalLayer;
						}
					}
					else if (targetTemporalLayer < currentTemporalLayer)
					{
						// Down at the end of a frame of the target layer.
						if (packetTemporalLayer == targetTemporalLayer && descriptor.e)
						{
							newTemporalLayer = targetTemporalLayer;
						}
					}

					refTemporalLayer = newTemporalLayer;
				}

				if (packetTemporalLayer > refTemporalLayer)
				{
					return false;
				}

				// Layers above the chosen one are cut off, so the end of its frame is the last
				// this consumer sees of the picture, and the RTP marker has to move there.
				if (packetSpatialLayer == newSpatialLayer && descriptor.e)
				{
					marker = true;
				}

				if (descriptor.hasPictureId)
				{
					uint16_t pictureId;

					// Called for its effect on the manager's highest input, which the old packet
					// test reads next time; the renumbered id is not used. Refused packets return
					// earlier and do not advance it.
					context->pictureIdManager.Input(descriptor.pictureId, pictureId);
				}

				// Old packets do not get here with a changed value, as both variables are altered
				// only for new pictures. The history therefore grows in the order the changes
				// happen.
				if (newSpatialLayer != currentSpatialLayer)
				{
					EncodingContext::AddLayerChange(context->spatialLayerHistory, descriptor.pictureId, newSpatialLayer);
					context->SetCurrentSpatialLayer(newSpatialLayer);
				}

				// Recorded apart from the spatial change, since either can happen without the
				// other and each is looked up in its own history.
				if (newTemporalLayer != currentTemporalLayer)
				{
					EncodingContext::AddLayerChange(context->temporalLayerHistory, descriptor.pictureId, newTemporalLayer);
					context->SetCurrentTemporalLayer(newTemporalLayer);
				}

				return true;
			}
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC
