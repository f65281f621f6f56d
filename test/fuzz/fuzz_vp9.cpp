// VP9 payload descriptors: the parser on raw bytes, then a stream of packets through the
// receive side and one consumer's encoding context (K-SVC for odd input sizes). Besides the
// common invariants (VP9 forwards picture ids as received): a forwarded packet is within the
// context's layers, and a new picture is not above the current ones.
#include "RTC/RTP/Codecs/VP9.hpp"
#include "test/fuzz/CodecFuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using VP9 = RTC::RTP::Codecs::VP9;

	VP9::Parse(data, size);

	VP9::EncodingContext context({ 3, 3, (size & 1) != 0 });

	CodecFuzz::RunPackets(
	  data,
	  size,
	  &context,
	  false,
	  VP9::ProcessRtpPacket,
	  [&context](RTC::RTP::Packet* packet, uint8_t /*control*/, bool forwarded)
	  {
		  if (!forwarded || !packet->GetPayloadDescriptorHandler())
		  {
			  return;
		  }

		  CodecFuzz::Check(
		    packet->GetSpatialLayer() < context.GetSpatialLayers() &&
		      packet->GetTemporalLayer() < context.GetTemporalLayers(),
		    "a forwarded packet is within the context's layers");

		  const auto* handler =
		    static_cast<const VP9::PayloadDescriptorHandler*>(packet->GetPayloadDescriptorHandler());
		  const auto& descriptor = handler->GetPayloadDescriptor();

		  // Older pictures are judged by the layers of their time; the newest by the current.
		  if (descriptor.hasPictureId && descriptor.pictureId == context.pictureIdManager.GetMaxInput())
		  {
			  CodecFuzz::Check(
			    packet->GetSpatialLayer() <= context.GetCurrentSpatialLayer() &&
			      packet->GetTemporalLayer() <= context.GetCurrentTemporalLayer(),
			    "a new picture is not above the current layers");
		  }
	  });

	return 0;
}
