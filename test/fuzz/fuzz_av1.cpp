// AV1: a stream of packets with the dependency descriptor through the receive side and one
// consumer's encoding context. Besides the common invariants (AV1 forwards packets as
// received): a forwarded packet is within the context's layers and not above the current
// ones, and its layers are within the counts of the stream's template dependency structure.
#include "RTC/RTP/Codecs/AV1.hpp"
#include "test/fuzz/CodecFuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using AV1 = RTC::RTP::Codecs::AV1;

	std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure> structure;
	AV1::EncodingContext context({ 3, 3, false });

	CodecFuzz::RunPackets(
	  data,
	  size,
	  &context,
	  false,
	  [&structure](RTC::RTP::Packet* packet) { AV1::ProcessRtpPacket(packet, structure); },
	  [&](RTC::RTP::Packet* packet, uint8_t /*control*/, bool forwarded)
	  {
		  if (!packet->GetPayloadDescriptorHandler())
		  {
			  return;
		  }

		  // A packet with a descriptor was parsed against a structure whose counts hold it.
		  CodecFuzz::Check(
		    structure && packet->GetSpatialLayer() <= structure->spatialLayers &&
		      packet->GetTemporalLayer() <= structure->temporalLayers,
		    "a descriptor's layers are within the structure's counts");

		  if (!forwarded)
		  {
			  return;
		  }

		  CodecFuzz::Check(
		    packet->GetSpatialLayer() < context.GetSpatialLayers() &&
		      packet->GetTemporalLayer() < context.GetTemporalLayers(),
		    "a forwarded packet is within the context's layers");
		  CodecFuzz::Check(
		    packet->GetSpatialLayer() <= context.GetCurrentSpatialLayer() &&
		      packet->GetTemporalLayer() <= context.GetCurrentTemporalLayer(),
		    "a forwarded packet is not above the current layers");
	  });

	return 0;
}
