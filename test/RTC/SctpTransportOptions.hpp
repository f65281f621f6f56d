/*
 * Turns a plain struct of SCTP settings into a FlatBuffers table of transport options with SCTP
 * enabled. A test changes the fields it cares about and leaves the others at their defaults.
 */
#ifndef QUORVENAL_TEST_SCTP_TRANSPORT_OPTIONS_HPP
#define QUORVENAL_TEST_SCTP_TRANSPORT_OPTIONS_HPP

#include "FBS/transport_generated.h"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>

namespace TestBodies
{
	// The SCTP part of a transport's options as a host gives it.
	struct SctpTransportSpec
	{
		uint32_t maxMessageSize{ 262144u };
		uint32_t sendBufferSize{ 1048576u };
		uint32_t perStreamSendQueueLimit{ 1048576u };
		uint32_t receiverWindowSize{ 1048576u };
		uint32_t bufferedAmountLowThreshold{ 0u };
		bool isDataChannel{ true };
	};

	inline flatbuffers::Offset<FBS::Transport::Options>
	BuildSctpTransportOptions(flatbuffers::FlatBufferBuilder& builder, const SctpTransportSpec& spec)
	{
		// Opens the table: until Finish, nothing else may be built in the same builder, because
		// FlatBuffers does not allow nesting.
		FBS::Transport::OptionsBuilder b(builder);

		b.add_direct(false);
		b.add_enable_sctp(true);
		// One limit serves both directions.
		b.add_max_send_message_size(spec.maxMessageSize);
		b.add_max_receive_message_size(spec.maxMessageSize);
		b.add_max_send_buffer_size(spec.sendBufferSize);
		b.add_per_stream_send_queue_limit(spec.perStreamSendQueueLimit);
		b.add_max_receiver_window_size(spec.receiverWindowSize);
		b.add_default_stream_buffered_amount_low_threshold(spec.bufferedAmountLowThreshold);
		b.add_is_data_channel(spec.isDataChannel);

		return b.Finish();
	}
} // namespace TestBodies

#endif
