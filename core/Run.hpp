#ifndef QUORVENAL_RUN_HPP
#define QUORVENAL_RUN_HPP

// The worker's entry point: the program's main() calls it with descriptors 3 and 4; a host
// that embeds quorvenal-worker-core calls it on a thread of its own with read and write
// callbacks (callback mode, selected by a non-null channelReadFn). Returns the exit code.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef void* ChannelReadCtx;
	typedef void* ChannelWriteCtx;

	// Releases a message handed in by ChannelReadFn, once it has been dispatched.
	typedef void (*ChannelReadFreeFn)(uint8_t* message, uint32_t messageLen, size_t messageCtx);

	// Pulls one incoming message (a FlatBuffers Message without length prefix). Returns the
	// function that releases it, or NULL when no message is waiting. `handle` is the worker's
	// async handle: waking it (uv_async_send) from any thread makes the worker read again.
	typedef ChannelReadFreeFn (*ChannelReadFn)(
	  uint8_t** message, uint32_t* messageLen, size_t* messageCtx, const void* handle, ChannelReadCtx ctx);

	// Takes one outgoing message, size prefix included; the bytes are valid during the call only.
	typedef void (*ChannelWriteFn)(const uint8_t* message, uint32_t messageLen, ChannelWriteCtx ctx);

	int quorvenal_worker_run(
	  int argc,
	  char* argv[],
	  const char* version,
	  int consumerChannelFd,
	  int producerChannelFd,
	  ChannelReadFn channelReadFn,
	  ChannelReadCtx channelReadCtx,
	  ChannelWriteFn channelWriteFn,
	  ChannelWriteCtx channelWriteCtx);

#ifdef __cplusplus
}
#endif

#endif
