/*
 * Runs two workers in one process, each on a thread of its own, and exchanges messages with them
 * through their in-process hosts. The test waits for both to report running, matches dump replies
 * to requests by id, sends the close notification and joins the threads. Then it checks exit
 * codes, that the messages handed out were freed, and that the descriptors were left alone.
 */
#include "core/Run.hpp"
#include "test/core/Channel/CallbackHost.hpp"
#include "test/host/WorkerHost.hpp"
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

TEST(RunCallbackModeTest, TwoWorkersOnTwoThreads)
{
	int fds[2];

	ASSERT_EQ(pipe(fds), 0);

	InProcessWorker first(fds[0]);
	InProcessWorker second(fds[1]);

	// Both are running at once before either closes.
	for (auto* worker : { &first, &second })
	{
		const auto running = worker->host.Pop();

		ASSERT_TRUE(running.has_value());

		const auto* notification = FBS::Message::GetMessage(running->data())->data_as_Notification();

		ASSERT_NE(notification, nullptr);
		EXPECT_EQ(notification->event(), FBS::Notification::NotificationEvent::WORKER_RUNNING);
		// Both workers live in this process, so they report the same pid.
		EXPECT_EQ(notification->handler_id()->str(), std::to_string(getpid()));
	}

	uint32_t id{ 1u };

	// The first worker comes up twice, with ids 1 and 3: two dumps plus the close make the 3
	// messages expected of it below, against 2 for the second.
	for (auto* worker : { &first, &second, &first })
	{
		worker->host.Push(WorkerHost::BuildRequest(id, static_cast<uint8_t>(FBS::Request::RequestMethod::WORKER_DUMP), ""));

		const auto reply = worker->host.Pop();

		ASSERT_TRUE(reply.has_value());

		const auto* response = FBS::Message::GetMessage(reply->data())->data_as_Response();

		ASSERT_NE(response, nullptr);
		EXPECT_EQ(response->id(), id);
		ASSERT_TRUE(response->accepted());
		EXPECT_EQ(response->body_as_Worker_WorkerDumpResponse()->pid(), static_cast<uint32_t>(getpid()));

		++id;
	}

	for (auto* worker : { &first, &second })
	{
		worker->host.Push(
		  WorkerHost::BuildNotification(static_cast<uint8_t>(FBS::Notification::NotificationEvent::WORKER_CLOSE), ""));
	}

	// The counters and exit codes are read after the joins, when the worker threads can no longer
	// change them.
	first.thread.join();
	second.thread.join();

	// Dumps and the close, each freed once.
	EXPECT_EQ(first.host.handedOut, 3u);
	EXPECT_EQ(second.host.handedOut, 2u);

	for (auto* worker : { &first, &second })
	{
		EXPECT_EQ(worker->exitCode, 0);
		EXPECT_EQ(worker->host.freed, worker->host.handedOut);
		// Nothing after the dumps.
		EXPECT_FALSE(worker->host.Pop(0).has_value());
	}

	// The descriptors are untouched: still open and blocking.
	for (int fd : fds)
	{
		const int flags = fcntl(fd, F_GETFL);

		ASSERT_NE(flags, -1);
		EXPECT_EQ(flags & O_NONBLOCK, 0);
	}

	ASSERT_EQ(write(fds[1], "x", 1), 1);

	char byte{ 0 };

	EXPECT_EQ(read(fds[0], &byte, 1), 1);

	close(fds[0]);
	close(fds[1]);
}
