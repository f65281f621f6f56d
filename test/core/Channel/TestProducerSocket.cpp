#include "core/Channel/ProducerSocket.hpp"
#include "core/DepLibUV.hpp"
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace
{
	class Listener : public Channel::ProducerSocket::Listener
	{
	public:
		void OnProducerSocketClosed(Channel::ProducerSocket* /*producerSocket*/) override
		{
			++this->closes;
		}

		size_t closes{ 0u };
	};
} // namespace

// The loop is torn down while the graceful shutdown still waits for a queued write (the reader
// never read): the leftover pipe is closed by the teardown, and the cancelled shutdown must not
// close it a second time.
TEST(ProducerSocketTest, TeardownDuringGracefulShutdownClosesThePipeOnce)
{
	DepLibUV::ClassInit();

	int fds[2];

	ASSERT_EQ(pipe(fds), 0);

	Listener listener;

	{
		Channel::ProducerSocket socket(fds[1], &listener);

		// More than the pipe holds: the rest is queued.
		const std::vector<uint8_t> data(1024 * 1024, 0x5A);

		socket.Write(data.data(), data.size());
		socket.Close();
	}

	DepLibUV::ClassDestroy();

	// The worker side of the pipe is closed: the reader sees what was written, then the end.
	std::vector<uint8_t> chunk(65536);
	ssize_t nread;

	while ((nread = read(fds[0], chunk.data(), chunk.size())) > 0)
	{
	}

	EXPECT_EQ(nread, 0);
	EXPECT_EQ(listener.closes, 0u);

	close(fds[0]);
}
