// VP8 payload descriptors: the parser on raw bytes, then a stream of packets through the
// receive side (picture id widening) and one consumer's encoding context. Besides the common
// invariants: every forwarded picture id is 15 bits, a forwarded packet is not above the
// current temporal layer. Picture id continuity is not checked: when picture ids jump by close
// to half their space, one value stands for two pictures half a cycle apart (seed
// "half_space_jumps"), and a check must follow the picture id manager's order of every packet,
// dropped ones included, to tell them apart.
#include "RTC/RTP/Codecs/VP8.hpp"
#include "test/fuzz/CodecFuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using VP8 = RTC::RTP::Codecs::VP8;

	VP8::Parse(data, size);

	VP8::EncodingContext context({ 1, 3, false });

	context.SetCurrentTemporalLayer(0);

	CodecFuzz::RunPackets(
	  data,
	  size,
	  &context,
	  true,
	  VP8::ProcessRtpPacket,
	  [&](RTC::RTP::Packet* packet, uint8_t /*control*/, bool forwarded)
	  {
		  const auto* handler =
		    static_cast<const VP8::PayloadDescriptorHandler*>(packet->GetPayloadDescriptorHandler());

		  if (!forwarded || !handler)
		  {
			  return;
		  }

		  const auto& descriptor = handler->GetPayloadDescriptor();

		  CodecFuzz::Check(
		    !descriptor.hasPictureId || descriptor.hasTwoBytesPictureId,
		    "forwarded picture ids are 15 bits");
		  CodecFuzz::Check(
		    context.GetCurrentSpatialLayer() == 0 &&
		      packet->GetTemporalLayer() <= context.GetCurrentTemporalLayer() &&
		      context.GetCurrentTemporalLayer() <= context.GetTargetTemporalLayer(),
		    "a forwarded packet is within the current layers");
	  });

	return 0;
}
