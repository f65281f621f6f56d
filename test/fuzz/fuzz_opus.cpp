// Opus TOC bytes: the parser on raw bytes, then a stream of packets through the receive side
// and one consumer's encoding context. Besides the common invariants (Opus forwards packets as
// received): DTX packets never reach a consumer that ignores DTX, every other packet does, and
// Opus has no layers and no key frames.
#include "RTC/RTP/Codecs/Opus.hpp"
#include "test/fuzz/CodecFuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using Opus = RTC::RTP::Codecs::Opus;

	Opus::PayloadDescriptor descriptor;

	Opus::Parse(data, size, descriptor);

	Opus::EncodingContext context({ 1, 1, false });

	CodecFuzz::RunPackets(
	  data,
	  size,
	  &context,
	  false,
	  Opus::ProcessRtpPacket,
	  [&context](RTC::RTP::Packet* packet, uint8_t /*control*/, bool forwarded)
	  {
		  const auto* handler =
		    static_cast<const Opus::PayloadDescriptorHandler*>(packet->GetPayloadDescriptorHandler());

		  if (!handler)
		  {
			  CodecFuzz::Check(forwarded, "a packet without a descriptor is forwarded");

			  return;
		  }

		  const bool isDtx = handler->GetPayloadDescriptor().isDtx;

		  CodecFuzz::Check(
		    forwarded == !(isDtx && context.GetIgnoreDtx()), "only ignored DTX is dropped");
		  CodecFuzz::Check(
		    packet->GetSpatialLayer() == 0 && packet->GetTemporalLayer() == 0 && !packet->IsKeyFrame(),
		    "Opus has no layers and no key frames");
	  });

	return 0;
}
