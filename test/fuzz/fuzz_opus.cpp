// Opus TOC bytes: the parser on raw bytes, then a stream of packets through the receive side
// and one consumer's encoding context.
#include "RTC/RTP/Codecs/Opus.hpp"
#include "test/fuzz/CodecFuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	RTC::RTP::Codecs::Opus::PayloadDescriptor descriptor;

	RTC::RTP::Codecs::Opus::Parse(data, size, descriptor);

	RTC::RTP::Codecs::Opus::EncodingContext context({ 1, 1, false });

	CodecFuzz::RunPackets(data, size, &context, RTC::RTP::Codecs::Opus::ProcessRtpPacket);

	return 0;
}
