// VP8 payload descriptors: the parser on raw bytes, then a stream of packets through the
// receive side (picture id widening) and one consumer's encoding context. Besides the common
// invariants: every forwarded picture id is 15 bits, a forwarded packet is not above the
// current temporal layer, and between syncs each picture keeps one picture id (and each
// TL0PICIDX one value) and newer pictures get newer ids, in the order in which the picture id
// manager reads the picture ids of every packet, dropped ones included.
#include "RTC/RTP/Codecs/VP8.hpp"
#include "test/fuzz/CodecFuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using VP8 = RTC::RTP::Codecs::VP8;

	VP8::Parse(data, size);

	VP8::EncodingContext context({ 1, 3, false });
	CodecFuzz::IdMapping<15> pictureIds;
	CodecFuzz::IdMapping<8> tl0PictureIndexes;
	bool syncPending{ false };

	context.SetCurrentTemporalLayer(0);

	CodecFuzz::RunPackets(
	  data,
	  size,
	  &context,
	  true,
	  VP8::ProcessRtpPacket,
	  [&](RTC::RTP::Packet* packet, uint8_t control, bool forwarded)
	  {
		  // A sync asked for re-bases the numbering at the first packet with both numbers.
		  if (syncPending || (control & 0x10))
		  {
			  syncPending = context.syncRequired;

			  if (!syncPending)
			  {
				  pictureIds.Reset();
				  tl0PictureIndexes.Reset();
			  }
		  }

		  const auto* handler =
		    static_cast<const VP8::PayloadDescriptorHandler*>(packet->GetPayloadDescriptorHandler());

		  if (!handler)
		  {
			  return;
		  }

		  const auto& descriptor = handler->GetPayloadDescriptor();

		  // Every picture id reaches its manager, forwarded or not. Which TL0PICIDX values reach
		  // theirs depends on the path taken, so that order is the manager's own; so is the
		  // picture ids' until the manager has numbered one (its first input sets its order).
		  if (descriptor.hasPictureId)
		  {
			  pictureIds.See(descriptor.pictureId);

			  if (!pictureIds.HasOutputs())
			  {
				  pictureIds.Follow(context.pictureIdManager.GetMaxInput());
			  }
		  }

		  tl0PictureIndexes.Follow(context.tl0PictureIndexManager.GetMaxInput());

		  if (!forwarded)
		  {
			  return;
		  }

		  CodecFuzz::Check(
		    !descriptor.hasPictureId || descriptor.hasTwoBytesPictureId,
		    "forwarded picture ids are 15 bits");
		  CodecFuzz::Check(
		    context.GetCurrentSpatialLayer() == 0 &&
		      packet->GetTemporalLayer() <= context.GetCurrentTemporalLayer() &&
		      context.GetCurrentTemporalLayer() <= context.GetTargetTemporalLayer(),
		    "a forwarded packet is within the current layers");

		  if (descriptor.encoder.has_value())
		  {
			  pictureIds.Add(descriptor.pictureId, descriptor.encoder->pictureId);
			  tl0PictureIndexes.Add(descriptor.tl0PictureIndex, descriptor.encoder->tl0PictureIndex);
		  }
	  });

	return 0;
}
