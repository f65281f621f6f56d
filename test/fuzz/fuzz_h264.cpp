// H264: key-frame detection on raw bytes, then a stream of packets, with or without the
// dependency descriptor, through the receive side and one consumer's encoding context.
// Besides the common invariants (H264 forwards packets as received): a forwarded packet is not
// above the target temporal layer, and the current temporal layer never exceeds the target.
#include "RTC/RTP/Codecs/H264.hpp"
#include "test/fuzz/CodecFuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	RTC::RTP::Codecs::H264::IsKeyFrame(data, size);

	std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure> structure;
	RTC::RTP::Codecs::H264::EncodingContext context({ 1, 3, false });

	CodecFuzz::RunPackets(
	  data,
	  size,
	  &context,
	  false,
	  [&structure](RTC::RTP::Packet* packet)
	  { RTC::RTP::Codecs::H264::ProcessRtpPacket(packet, structure); },
	  [&context](RTC::RTP::Packet* packet, uint8_t /*control*/, bool forwarded)
	  {
		  if (!forwarded || !packet->GetPayloadDescriptorHandler())
		  {
			  return;
		  }

		  CodecFuzz::Check(
		    packet->GetTemporalLayer() <= context.GetTargetTemporalLayer() &&
		      context.GetCurrentTemporalLayer() <= context.GetTargetTemporalLayer(),
		    "a forwarded packet is within the target temporal layer");
	  });

	return 0;
}
