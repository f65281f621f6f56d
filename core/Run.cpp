#define QV_CLASS "quorvenal-worker"

#include "core/Run.hpp"
#include "core/DepLibUV.hpp"
#include "core/Logger.hpp"

extern "C" int quorvenal_worker_run(
  int /*argc*/,
  char* /*argv*/[],
  const char* version,
  int /*consumerChannelFd*/,
  int /*producerChannelFd*/,
  ChannelReadFn /*channelReadFn*/,
  ChannelReadCtx /*channelReadCtx*/,
  ChannelWriteFn /*channelWriteFn*/,
  ChannelWriteCtx /*channelWriteCtx*/)
{
	DepLibUV::ClassInit();

	QV_DEBUG_TAG(info, "starting quorvenal-worker process [version:%s]", version);

	DepLibUV::ClassDestroy();

	return 0;
}
