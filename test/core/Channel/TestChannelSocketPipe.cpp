#include "core/Channel/ChannelSocket.hpp"
#include "core/DepLibUV.hpp"
#include "test/host/WorkerHost.hpp"
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace
{
	// Records what the channel reports and what a send looks like at that moment.
	class Listener : public Channel::ChannelSocket::Listener
	{
	public:
		void HandleRequest(Channel::ChannelRequest* /*request*/) override
		{
		}

		void HandleNotification(Channel::ChannelNotification* /*notification*/) override
		{
		}

		void OnChannelClosed(Channel::ChannelSocket* channel) override
		{
			++this->closes;

			const auto frame = WorkerHost::BuildNotification(0, "late");

			this->lateSendResult = channel->Send(frame.data(), static_cast<uint32_t>(frame.size()));

			channel->Close();
		}

		size_t closes{ 0u };
		bool lateSendResult{ true };
	};
} // namespace

TEST(ChannelSocketPipeTest, SendReportsTheDropOnceTheWritingPipeFailed)
{
	// The write must fail with EPIPE rather than kill the test.
	std::signal(SIGPIPE, SIG_IGN);

	DepLibUV::ClassInit();

	int fromHost[2];
	int toHost[2];

	ASSERT_EQ(pipe(fromHost), 0);
	ASSERT_EQ(pipe(toHost), 0);

	// The host stopped reading.
	close(toHost[0]);

	Listener listener;
	auto channel = std::make_unique<Channel::ChannelSocket>(fromHost[0], toHost[1]);

	channel->SetListener(&listener);

	const auto frame = WorkerHost::BuildNotification(0, "first");

	// Queued: the failure is only known once the loop runs.
	EXPECT_TRUE(channel->Send(frame.data(), static_cast<uint32_t>(frame.size())));

	DepLibUV::RunLoop();

	EXPECT_EQ(listener.closes, 1u);
	// The writing pipe is gone before the channel: what is sent then does not go out.
	EXPECT_FALSE(listener.lateSendResult);

	channel.reset();
	close(fromHost[1]);

	DepLibUV::ClassDestroy();
}
