// VP8 payload descriptors: the parser on raw bytes, then a stream of packets through the
// receive side (picture id widening) and one consumer's encoding context.
#include "RTC/RTP/Codecs/VP8.hpp"
#include "test/fuzz/CodecFuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	RTC::RTP::Codecs::VP8::Parse(data, size);

	RTC::RTP::Codecs::VP8::EncodingContext context({ 1, 3, false });

	context.SetCurrentTemporalLayer(0);

	CodecFuzz::RunPackets(data, size, &context, RTC::RTP::Codecs::VP8::ProcessRtpPacket);

	return 0;
}
