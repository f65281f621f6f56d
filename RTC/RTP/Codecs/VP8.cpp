// Parses VP8 payload descriptors and rewrites them separately for each consumer. On receipt the
// descriptor is read, a short picture id is widened in the packet and a handler holding the parsed
// values is attached. Process then decides per consumer whether to forward, renumbers the ids
// through the managers in that consumer's context, writes them into the packet and remembers them
// in the descriptor. As packet clones share the handler, those remembered values are overwritten
// by the next consumer, so GetEncoder has to be called before that; its copy later lets Encode
// repeat the same ids, while Restore puts the received ones back.
#define QV_CLASS "RTC::RTP::Codecs::VP8"

#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			/* Class methods. */

			std::unique_ptr<VP8::PayloadDescriptor> VP8::Parse(const uint8_t* data, size_t len)
			{
				return ParseOwned<PayloadDescriptor>(data, len, Parse);
			}

			// clang-format off
			/*
			 *       0 1 2 3 4 5 6 7
			 *      +-+-+-+-+-+-+-+-+
			 *      |X|R|N|S|R| PID | (REQUIRED)
			 *      +-+-+-+-+-+-+-+-+
			 * X:   |I|L|T|K| RSV   | (OPTIONAL)
			 *      +-+-+-+-+-+-+-+-+
			 * I:   |M| PictureID   | (OPTIONAL)
			 *      +-+-+-+-+-+-+-+-+
			 *      |   PictureID   | (when M)
			 *      +-+-+-+-+-+-+-+-+
			 * L:   |   TL0PICIDX   | (OPTIONAL)
			 *      +-+-+-+-+-+-+-+-+
			 * T/K: |TID|Y| KEYIDX  | (OPTIONAL)
			 *      +-+-+-+-+-+-+-+-+
			 */
			// clang-format on
			bool VP8::Parse(const uint8_t* data, size_t len, PayloadDescriptor& descriptor)
			{
				// Clears what an earlier parse left in the caller's object. After a false return
				// the fields read so far stay set, so the result must not be used then.
				descriptor = PayloadDescriptor();

				if (data == nullptr || len == 0)
				{
					return false;
				}

				size_t offset = 0;
				uint8_t byte  = data[offset];

				descriptor.extended       = (byte >> 7) & 0x01;
				descriptor.nonReference   = (byte >> 5) & 0x01;
				descriptor.start          = (byte >> 4) & 0x01;
				descriptor.partitionIndex = byte & 0x07;

				if (descriptor.extended)
				{
					// Steps to the next byte and checks that it exists before it is read. With
					// offset going from 0 to 1, a one-byte payload that sets X fails here, because
					// 1 < 2. The optional fields below use the same pattern.
					if (len < ++offset + 1)
					{
						return false;
					}

					byte = data[offset];

					descriptor.i = (byte >> 7) & 0x01;
					descriptor.l = (byte >> 6) & 0x01;
					descriptor.t = (byte >> 5) & 0x01;
					descriptor.k = (byte >> 4) & 0x01;
				}

				// Without the X byte the I, L, T and K flags are still 0, so the optional fields
				// are skipped and the descriptor is one byte long.
				if (descriptor.i)
				{
					if (len < ++offset + 1)
					{
						return false;
					}

					byte = data[offset];

					if ((byte >> 7) & 0x01)
					{
						if (len < ++offset + 1)
						{
							return false;
						}

						// The M bit is masked off and the other 7 bits become the high part: bytes
						// 0x81 0x2C give 0x012C, which is 300.
						descriptor.pictureId            = static_cast<uint16_t>((byte & 0x7F) << 8 | data[offset]);
						descriptor.hasTwoBytesPictureId = true;
					}
					else
					{
						descriptor.pictureId           = byte & 0x7F;
						descriptor.hasOneBytePictureId = true;
					}

					descriptor.hasPictureId = true;
				}

				if (descriptor.l)
				{
					if (len < ++offset + 1)
					{
						return false;
					}

					descriptor.tl0PictureIndex    = data[offset];
					descriptor.hasTl0PictureIndex = true;
				}

				// T and K share one byte, so it is stepped over once even when both are set.
				if (descriptor.t || descriptor.k)
				{
					if (len < ++offset + 1)
					{
						return false;
					}

					byte = data[offset];

					// RFC 7741 section 4.2: TID and Y are meaningful only with T; a byte that is
					// there for KEYIDX alone carries no temporal layer.
					if (descriptor.t)
					{
						descriptor.tlIndex    = (byte >> 6) & 0x03;
						descriptor.y          = (byte >> 5) & 0x01;
						descriptor.hasTlIndex = true;
					}

					descriptor.keyIndex = byte & 0x1F;
				}

				// offset is the index of the last byte read, hence the plus one. The longest form
				// has six bytes (required, X, two for the picture id, TL0PICIDX, TID/KEYIDX), so
				// the cast loses nothing.
				descriptor.length = static_cast<uint8_t>(offset + 1);

				// The VP8 payload header's P bit (RFC 6386 section 9.1) is 0 on key frames; it is
				// only there at the start of partition 0.
				if (len > descriptor.length && descriptor.start && descriptor.partitionIndex == 0 &&
				    (data[descriptor.length] & 0x01) == 0)
				{
					descriptor.isKeyFrame = true;
				}

				return true;
			}

			void VP8::ProcessRtpPacket(RTC::RTP::Packet* packet)
			{
				PayloadDescriptor descriptor;

				if (!Parse(packet->GetPayload(), packet->GetPayloadLength(), descriptor))
				{
					return;
				}

				// Every forwarded picture id is 15 bits: a 7-bit one is widened in place, the
				// inserted byte holding M = 1 and high bits 0 in front of the original byte.
				if (descriptor.hasOneBytePictureId)
				{
					// Widening makes the payload one byte longer, and that byte must fit in the
					// buffer; padding is left out of the sum. When it does not fit, the packet
					// keeps its bytes and gets no handler.
					if (packet->GetLength() - packet->GetPaddingLength() + 1 > packet->GetBufferLength())
					{
						QV_WARN_TAG(rtp, "no room to widen the picture id, ignoring payload descriptor");

						return;
					}

					// Index 2 is where the picture id starts, after the required byte and the X
					// byte. A payload starting 0x90 0x80 0x05 becomes 0x90 0x80 0x80 0x05, which
					// still reads as picture id 5.
					packet->ShiftPayload(2, 1);
					packet->GetPayload()[2] = 0x80;

					// The parsed values must follow the new layout before the handler takes them:
					// Encode picks the one or two byte form by these flags, and the length check
					// before a rewrite uses length.
					descriptor.hasOneBytePictureId  = false;
					descriptor.hasTwoBytesPictureId = true;
					++descriptor.length;
				}

				packet->SetPayloadDescriptorHandler(MakePayloadDescriptorHandler<PayloadDescriptorHandler>(descriptor));
			}

			/* Instance methods. */

			void VP8::PayloadDescriptor::Dump(int indentation) const
			{
				QV_DUMP("%*s<VP8::PayloadDescriptor>", indentation * 2, "");
				QV_DUMP("%*s  i:%hhu|l:%hhu|t:%hhu|k:%hhu", indentation * 2, "", this->i, this->l, this->t, this->k);
				QV_DUMP("%*s  extended: %hhu", indentation * 2, "", this->extended);
				QV_DUMP("%*s  nonReference: %hhu", indentation * 2, "", this->nonReference);
				QV_DUMP("%*s  start: %hhu", indentation * 2, "", this->start);
				QV_DUMP("%*s  partitionIndex: %hhu", indentation * 2, "", this->partitionIndex);
				QV_DUMP("%*s  pictureId: %hu", indentation * 2, "", this->pictureId);
				QV_DUMP("%*s  tl0PictureIndex: %hhu", indentation * 2, "", this->tl0PictureIndex);
				QV_DUMP("%*s  tlIndex: %hhu", indentation * 2, "", this->tlIndex);
				QV_DUMP("%*s  y: %hhu", indentation * 2, "", this->y);
				QV_DUMP("%*s  keyIndex: %hhu", indentation * 2, "", this->keyIndex);
				QV_DUMP("%*s  isKeyFrame: %s", indentation * 2, "", this->isKeyFrame ? "true" : "false");
				QV_DUMP("%*s  hasPictureId: %s", indentation * 2, "", this->hasPictureId ? "true" : "false");
				QV_DUMP(
				  "%*s  hasOneBytePictureId: %s", indentation * 2, "", this->hasOneBytePictureId ? "true" : "false");
				QV_DUMP(
				  "%*s  hasTwoBytesPictureId: %s", indentation * 2, "", this->hasTwoBytesPictureId ? "true" : "false");
				QV_DUMP(
				  "%*s  hasTl0PictureIndex: %s", indentation * 2, "", this->hasTl0PictureIndex ? "true" : "false");
				QV_DUMP("%*s  hasTlIndex: %s", indentation * 2, "", this->hasTlIndex ? "true" : "false");
				QV_DUMP("%*s</VP8::PayloadDescriptor>", indentation * 2, "");
			}

			void VP8::PayloadDescriptor::Encode(uint8_t* data, uint16_t newPictureId, uint8_t newTl0PictureIndex) const
			{
				QV_ASSERT(data != nullptr, "data is nullptr");

				if (!this->extended)
				{
					return;
				}

				// Skips the required byte and the X byte, which are left as received. The rest is
				// written in the order the parser reads it, so the offset moves on only for fields
				// that are present.
				size_t offset = 2;

				if (this->i)
				{
					if (this->hasTwoBytesPictureId)
					{
						// Sets M again in front of the upper 7 bits: id 0x1234 is written as 0x92
						// 0x34.
						data[offset++] = static_cast<uint8_t>(0x80 | ((newPictureId >> 8) & 0x7F));
						data[offset++] = static_cast<uint8_t>(newPictureId & 0xFF);
					}
					else
					{
						if (newPictureId >= 128)
						{
							QV_DEBUG_TAG(rtp, "casting pictureId value to one byte");
						}

						data[offset++] = static_cast<uint8_t>(newPictureId & 0xFF);
					}
				}

				if (this->l)
				{
					data[offset] = newTl0PictureIndex;
				}
			}

			bool VP8::PayloadDescriptorHandler::Process(
			  RTC::RTP::Codecs::EncodingContext* encodingContext, RTC::RTP::Packet* packet, bool& /*marker*/)
			{
				// The cast is unchecked, so the caller must pass a context created for VP8.
				auto* context            = static_cast<VP8::EncodingContext*>(encodingContext);
				auto& descriptor         = this->payloadDescriptor;
				const int16_t targetTemporalLayer = context->GetTargetTemporalLayer();

				QV_ASSERT(targetTemporalLayer >= 0, "target temporal layer cannot be -1");

				// A pending sync waits for a packet that has both indices, because the two
				// managers are synced together.
				if (context->syncRequired && descriptor.hasPictureId && descriptor.hasTl0PictureIndex)
				{
					// Syncing to the value just before this packet's makes this picture the next
					// one in line instead of one already seen. The casts bring the int result of
					// the subtraction back to the field's width, so a TL0PICIDX of 0 gives 255.
					context->pictureIdManager.Sync(static_cast<uint16_t>(descriptor.pictureId - 1));
					context->tl0PictureIndexManager.Sync(static_cast<uint8_t>(descriptor.tl0PictureIndex - 1));
					context->syncRequired = false;
				}

				// Drop new pictures of layers above the target, or of layers above the current
				// one when they are not a layer sync point, closing their ids up. Older
				// (retransmitted) pictures are judged by the managers below.
				if (
				  descriptor.hasPictureId && descriptor.hasTlIndex && descriptor.hasTl0PictureIndex &&
				  !RTC::SeqManager<uint16_t, 15>::IsSeqLowerThan(
				    descriptor.pictureId, context->pictureIdManager.GetMaxInput()))
				{
					// With target 2 and current 0, a picture with TID 1 or 2 is dropped unless its
					// Y bit is set, as it may depend on pictures this consumer did not get.
					if (
					  descriptor.tlIndex > targetTemporalLayer ||
					  (descriptor.tlIndex > context->GetCurrentTemporalLayer() && !descriptor.y))
					{
						context->pictureIdManager.Drop(descriptor.pictureId);

						// TL0PICIDX counts base layer pictures, so it is closed up only when one
						// of those is dropped. As the target is at least 0, a TID of 0 gets here
						// only while the current layer is still below 0 and Y is clear.
						if (descriptor.tlIndex == 0)
						{
							context->tl0PictureIndexManager.Drop(descriptor.tl0PictureIndex);
						}

						return false;
					}
				}

				uint16_t pictureId{ 0 };
				uint8_t tl0PictureIndex{ 0 };

				// Input stores the renumbered id in its second argument; a false result means the
				// picture is not to be forwarded.
				if (descriptor.hasPictureId && !context->pictureIdManager.Input(descriptor.pictureId, pictureId))
				{
					return false;
				}

				if (
				  descriptor.hasTl0PictureIndex &&
				  !context->tl0PictureIndexManager.Input(descriptor.tl0PictureIndex, tl0PictureIndex))
				{
					return false;
				}

				context->SetCurrentSpatialLayer(0);

				// Layer changes happen on packets of exactly the target layer.
				if (descriptor.hasTlIndex)
				{
					// With target 2 and current 0, a forwarded packet with TID 1 leaves the
					// current layer at 0 and one with TID 2 raises it to 2.
					if (descriptor.tlIndex == targetTemporalLayer)
					{
						context->SetCurrentTemporalLayer(descriptor.tlIndex);
					}
				}
				else
				{
					// A stream without temporal layer indices counts as base layer, which matches
					// the 0 that GetTemporalLayer reports for it.
					context->SetCurrentTemporalLayer(0);
				}

				// A lowered target takes effect at once.
				if (context->GetCurrentTemporalLayer() > targetTemporalLayer)
				{
					context->SetCurrentTemporalLayer(targetTemporalLayer);
				}

				// Older pictures skipped the layer test near the top, so their layer is compared
				// here, after the current layer has been updated.
				if (GetTemporalLayer() > context->GetCurrentTemporalLayer())
				{
					return false;
				}

				if (descriptor.hasPictureId && descriptor.hasTl0PictureIndex)
				{
					// Kept even if the write below is refused because the payload is too short.
					// Both values are needed, as Encode writes whichever of the two fields the
					// descriptor has.
					descriptor.encoder.emplace(pictureId, tl0PictureIndex);

					if (auto* data = GetDescriptorBytes(packet))
					{
						descriptor.Encode(data, pictureId, tl0PictureIndex);
					}
				}

				return true;
			}

			std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> VP8::PayloadDescriptorHandler::GetEncoder() const
			{
				if (!this->payloadDescriptor.encoder.has_value())
				{
					return nullptr;
				}

				// Hands out a copy, so a later Process call for another consumer does not change
				// the values stored with this one's packet.
				return std::make_unique<PayloadDescriptor::Encoder>(this->payloadDescriptor.encoder.value());
			}

			void VP8::PayloadDescriptorHandler::Encode(
			  RTC::RTP::Packet* packet, const RTC::RTP::Codecs::PayloadDescriptor::Encoder* encoder)
			{
				// GetEncoder returns null until Process has renumbered the packet, so null means
				// there is nothing to write.
				if (!encoder)
				{
					return;
				}

				const auto* vp8Encoder = static_cast<const PayloadDescriptor::Encoder*>(encoder);

				if (auto* data = GetDescriptorBytes(packet))
				{
					this->payloadDescriptor.Encode(data, vp8Encoder->pictureId, vp8Encoder->tl0PictureIndex);
				}
			}

			void VP8::PayloadDescriptorHandler::Restore(RTC::RTP::Packet* packet)
			{
				const auto& descriptor = this->payloadDescriptor;

				// Process rewrites the packet under this same condition, so without both fields
				// there is nothing to undo.
				if (!descriptor.hasPictureId || !descriptor.hasTl0PictureIndex)
				{
					return;
				}

				if (auto* data = GetDescriptorBytes(packet))
				{
					descriptor.Encode(data, descriptor.pictureId, descriptor.tl0PictureIndex);
				}
			}

			uint8_t* VP8::PayloadDescriptorHandler::GetDescriptorBytes(RTC::RTP::Packet* packet) const
			{
				// The handler outlives changes to the payload, so the length is compared again
				// before each write; otherwise Encode could write past the end of a shortened
				// payload.
				if (packet->GetPayloadLength() < this->payloadDescriptor.length)
				{
					QV_WARN_TAG(rtp, "payload shorter than its descriptor, not rewriting it");

					return nullptr;
				}

				return packet->GetPayload();
			}
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC
