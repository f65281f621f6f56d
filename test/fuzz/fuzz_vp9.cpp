// VP9 payload descriptors: the parser on raw bytes, then a stream of packets through the
// receive side and one consumer's encoding context (K-SVC for odd input sizes).
#include "RTC/RTP/Codecs/VP9.hpp"
#include "test/fuzz/CodecFuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	RTC::RTP::Codecs::VP9::Parse(data, size);

	RTC::RTP::Codecs::VP9::EncodingContext context({ 3, 3, (size & 1) != 0 });

	CodecFuzz::RunPackets(data, size, &context, RTC::RTP::Codecs::VP9::ProcessRtpPacket);

	return 0;
}
