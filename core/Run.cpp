// Runs one worker from start to exit code on the calling thread. It creates the loop, the channel
// and the shared objects, parses the settings, initialises the libraries, and then blocks in the
// Worker constructor until the worker has closed. Bad settings take a short path that closes the
// channel, drains the loop and returns 42. On both paths the loop is destroyed before shared and
// channel are deleted.
#define QV_CLASS "quorvenal-worker"

#include "core/Run.hpp"
#include "RTC/webrtc-transport/DtlsTransport.hpp"
#include "RTC/webrtc-transport/SrtpSession.hpp"
#include "core/Channel/ChannelMessageRegistrator.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/DepLibSRTP.hpp"
#include "core/DepLibUV.hpp"
#include "core/DepLibWebRTC.hpp"
#include "core/DepOpenSSL.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "core/Shared.hpp"
#include "core/Utils/Crypto.hpp"
#include "core/Worker.hpp"
#include <csignal>

namespace
{
	constexpr int kExitCodeOk{ 0 };
	constexpr int kExitCodeSettingsError{ 42 };

	// A write to a pipe or socket whose reader is gone must fail with EPIPE rather than kill the
	// process. A handler that an embedding host installed is left alone.
	void IgnoreSigPipe()
	{
		struct sigaction current{};

		// With a null new action sigaction() only reports the current one, so nothing changes
		// unless the default is in place.
		if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
		{
			struct sigaction ignore{};

			ignore.sa_handler = SIG_IGN;
			sigemptyset(&ignore.sa_mask);
			sigaction(SIGPIPE, &ignore, nullptr);
		}
	}
} // namespace

extern "C" int quorvenal_worker_run(
  int argc,
  char* argv[],
  const char* version,
  int consumerChannelFd,
  int producerChannelFd,
  ChannelReadFn channelReadFn,
  ChannelReadCtx channelReadCtx,
  ChannelWriteFn channelWriteFn,
  ChannelWriteCtx channelWriteCtx)
{
	IgnoreSigPipe();

	DepLibUV::ClassInit();

	Channel::ChannelSocket* channel{ nullptr };

	if (channelReadFn)
	{
		channel = new Channel::ChannelSocket(channelReadFn, channelReadCtx, channelWriteFn, channelWriteCtx);
	}
	else
	{
		channel = new Channel::ChannelSocket(consumerChannelFd, producerChannelFd);
	}

	auto* notificationSender        = new NotificationSender(channel);
	auto* channelMessageRegistrator = new Channel::ChannelMessageRegistrator();
	auto* shared                    = new Shared(channelMessageRegistrator, notificationSender);

	try
	{
		Settings::SetConfiguration(argc, argv);
	}
	catch (const QuorvenalTypeError& error)
	{
		// A logLevel option parsed before the bad one already decides whether this line is
		// written.
		QV_ERROR("settings error: %s", error.what());

		channel->Close();
		// Gives pending close callbacks their turn, and returns once nothing active is left in the
		// loop.
		DepLibUV::RunLoop();
		DepLibUV::ClassDestroy();

		delete shared;
		delete channel;

		return kExitCodeSettingsError;
	}

	QV_DEBUG_TAG(info, "starting quorvenal-worker process [version:%s]", version);

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	QV_DEBUG_TAG(info, "little-endian CPU detected");
#else
	QV_DEBUG_TAG(info, "big-endian CPU detected");
#endif

	QV_DEBUG_TAG(info, "%zu bits architecture detected", sizeof(void*) * 8u);

	Settings::PrintConfiguration();
	DepLibUV::PrintVersion();

	DepOpenSSL::ClassInit();
	DepLibSRTP::ClassInit();
	DepLibWebRTC::ClassInit();
	Utils::Crypto::ClassInit();
	RTC::DtlsTransport::ClassInit();
	RTC::SrtpSession::ClassInit();

	QV_DEBUG_TAG(info, "creating Worker instance");

	{
		// Runs the loop until the worker has closed.
		Worker worker(channel, shared);

		QV_DEBUG_TAG(info, "Worker instance terminated");

		// The Worker's destructor runs at the closing brace, after these calls, so it must not
		// rely on the loop or the libraries. The loop goes last and still exists while the others
		// shut down.
		DepLibSRTP::ClassDestroy();
		Utils::Crypto::ClassDestroy();
		RTC::DtlsTransport::ClassDestroy();
		DepLibUV::ClassDestroy();
	}

	delete shared;
	delete channel;

	return kExitCodeOk;
}
