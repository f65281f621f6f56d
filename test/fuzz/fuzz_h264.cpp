// H264: key-frame detection on raw bytes, then a stream of packets, with or without the
// dependency descriptor, through the receive side and one consumer's encoding context.
#include "RTC/RTP/Codecs/H264.hpp"
#include "test/fuzz/CodecFuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	RTC::RTP::Codecs::H264::IsKeyFrame(data, size);

	std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure> structure;
	RTC::RTP::Codecs::H264::EncodingContext context({ 1, 3, false });

	CodecFuzz::RunPackets(data, size, &context, [&structure](RTC::RTP::Packet* packet) {
		RTC::RTP::Codecs::H264::ProcessRtpPacket(packet, structure);
	});

	return 0;
}
