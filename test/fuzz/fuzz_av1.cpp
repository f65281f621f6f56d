// AV1: a stream of packets with the dependency descriptor through the receive side and one
// consumer's encoding context.
#include "RTC/RTP/Codecs/AV1.hpp"
#include "test/fuzz/CodecFuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure> structure;
	RTC::RTP::Codecs::AV1::EncodingContext context({ 3, 3, false });

	CodecFuzz::RunPackets(data, size, &context, [&structure](RTC::RTP::Packet* packet) {
		RTC::RTP::Codecs::AV1::ProcessRtpPacket(packet, structure);
	});

	return 0;
}
