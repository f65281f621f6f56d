// Compiles against the core target's usage requirements only: its source headers, the
// generated FlatBuffers headers and the libraries' headers.

#include "FBS/message_generated.h"
#include "RTC/RTP/Packet.hpp"
#include "core/Run.hpp"

int main()
{
	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(FBS::Message::CreateMessage(builder));

	return RTC::RTP::Packet::IsRtp(builder.GetBufferPointer(), builder.GetSize()) &&
	           &quorvenal_worker_run != nullptr
	         ? 0
	         : 1;
}
