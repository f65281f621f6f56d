/*
 * Runs the worker as a child process, talks to it over its channel and checks its replies, its
 * output and its exit status. Most tests begin with StartWorker(), which consumes the start
 * notification, then exchange messages, and end with CloseWorker() or another way of ending the
 * process. Output is examined after the exit, when the worker can add nothing more. Tests for a
 * refused start create the host themselves, because no start notification comes then.
 */
#include "test/host/WorkerHost.hpp"
#include <csignal>
#include <cstring>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
	using Method = WorkerHost::Method;
	using Event  = WorkerHost::Event;

	class WorkerProcessTest : public ::testing::Test
	{
	protected:
		// Starts a worker and takes its start notification.
		std::unique_ptr<WorkerHost> StartWorker(std::vector<std::string> args = {})
		{
			WorkerHost::Options options;

			options.args = std::move(args);

			auto host = std::make_unique<WorkerHost>(QUORVENAL_WORKER_PATH, options);

			// EXPECT is used throughout this method because the ASSERT macros return without a
			// value and so cannot be used in a function that returns one.
			EXPECT_TRUE(host->Start());

			// The notification has to be taken here: tests that call ReadMessage() rely on the
			// next message being the answer to their own request.
			auto running = host->ReadMessage();

			EXPECT_TRUE(running.has_value());

			// A failed EXPECT does not stop the method, so the optional and the pointer are tested
			// again before they are used.
			if (running)
			{
				const auto* notification = running->Notification();

				EXPECT_NE(notification, nullptr);

				if (notification)
				{
					EXPECT_EQ(notification->event(), Event::WORKER_RUNNING);
					// The handler id carries the process id as decimal text: pid 4321 gives
					// "4321".
					EXPECT_EQ(notification->handler_id()->str(), std::to_string(host->GetPid()));
					EXPECT_EQ(notification->body_type(), FBS::Notification::NotificationBody::NONE);
				}
			}

			return host;
		}

		// Closes the worker with "worker.close" and checks that it ends cleanly.
		static void CloseWorker(WorkerHost& host)
		{
			// A notification gets no reply, so the end of the channel and the exit status are what
			// show that the close was carried out.
			host.SendNotification(Event::WORKER_CLOSE);

			EXPECT_TRUE(host.WaitChannelEnd());
			EXPECT_EQ(host.WaitExit(), 0);
		}

		// Checks a refused request: not accepted, with both an error type and a reason. A failing
		// ASSERT leaves only this helper, so the calling test goes on and still closes its worker.
		static void ExpectError(
		  const std::optional<WorkerHost::Message>& reply, const char* error, const std::string& reason)
		{
			ASSERT_TRUE(reply.has_value());

			const auto* response = reply->Response();

			ASSERT_NE(response, nullptr);
			EXPECT_FALSE(response->accepted());
			ASSERT_NE(response->error(), nullptr);
			EXPECT_EQ(response->error()->str(), error);
			ASSERT_NE(response->reason(), nullptr);
			EXPECT_EQ(response->reason()->str(), reason);
		}

		static bool Contains(const std::string& text, const std::string& part)
		{
			return text.find(part) != std::string::npos;
		}
	};
} // namespace

TEST_F(WorkerProcessTest, DumpAfterStartMatchesTheStartNotification)
{
	auto host = StartWorker();

	// Methods 0 to 6 are the Worker's whatever the handler id.
	const uint32_t id = host->SendRequest(Method::WORKER_DUMP, "whatever");
	const auto reply  = host->ReadResponse(id);

	ASSERT_TRUE(reply.has_value());

	const auto* response = reply->Response();

	ASSERT_NE(response, nullptr);
	EXPECT_TRUE(response->accepted());
	// An accepted response carries neither error nor reason; the fields are absent, not empty
	// strings.
	EXPECT_EQ(response->error(), nullptr);
	EXPECT_EQ(response->reason(), nullptr);

	const auto* dump = response->body_as_Worker_WorkerDumpResponse();

	ASSERT_NE(dump, nullptr);
	EXPECT_EQ(dump->pid(), static_cast<uint32_t>(host->GetPid()));
	// The lists must be present even when empty, as they are read here without a null check.
	EXPECT_EQ(dump->web_rtc_server_ids()->size(), 0u);
	EXPECT_EQ(dump->router_ids()->size(), 0u);
	// The Worker answers this very request, yet it is not listed as a handler: the lists are empty
	// while there is no router or server.
	EXPECT_EQ(dump->channel_message_handlers()->channel_request_handlers()->size(), 0u);
	EXPECT_EQ(dump->channel_message_handlers()->channel_notification_handlers()->size(), 0u);

	CloseWorker(*host);
}

TEST_F(WorkerProcessTest, ResourceUsage)
{
	auto host = StartWorker();

	const uint32_t id = host->SendRequest(Method::WORKER_GET_RESOURCE_USAGE);
	const auto reply  = host->ReadResponse(id);

	ASSERT_TRUE(reply.has_value());
	// The body is read only once the response is known to be accepted.
	ASSERT_TRUE(reply->Response()->accepted());

	const auto* usage = reply->Response()->body_as_Worker_ResourceUsageResponse();

	ASSERT_NE(usage, nullptr);
	EXPECT_GT(usage->max_rss(), 0u);
	EXPECT_GT(usage->minor_page_faults(), 0u);

	CloseWorker(*host);
}

TEST_F(WorkerProcessTest, UpdateSettings)
{
	auto host = StartWorker();

	// Sends one settings update and returns its reply. A missing argument leaves its field out of
	// the request, while an empty vector sends a list with no entries; the worker treats the two
	// differently.
	auto update = [&](std::optional<std::string> level, std::optional<std::vector<std::string>> tags)
	{
		return host->ReadResponse(host->SendRequest(
		  Method::WORKER_UPDATE_SETTINGS,
		  "",
		  FBS::Request::RequestBody::Worker_UpdateSettingsRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  {
			  // The string and the vector are built before the table, since FlatBuffers does not
			  // allow them to be created while a table is open. A default offset is zero, which
			  // makes the generated function omit the field.
			  const auto levelOffset =
			    level ? builder.CreateString(*level) : flatbuffers::Offset<flatbuffers::String>();
			  const auto tagsOffset = tags ? builder.CreateVectorOfStrings(*tags)
			                               : flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>>();

			  return FBS::Worker::CreateUpdateSettingsRequest(builder, levelOffset, tagsOffset).Union();
		  }));
	};

	// The level is given in upper case and is printed in lower case below. The "info" tag is what
	// lets the configuration printout through.
	auto accepted = update("DEBUG", std::vector<std::string>{ "info", "rtp" });

	ASSERT_TRUE(accepted.has_value());
	EXPECT_TRUE(accepted->Response()->accepted());

	// An invalid level fails and leaves the tags as they were.
	ExpectError(update("verbose", std::vector<std::string>{}), "TypeError", "invalid value 'verbose' for logLevel");

	// Nothing given: nothing changes; the configuration is printed again.
	accepted = update(std::nullopt, std::nullopt);
	ASSERT_TRUE(accepted.has_value());
	EXPECT_TRUE(accepted->Response()->accepted());

	// An empty list turns every tag off, so this last print is not shown.
	accepted = update(std::nullopt, std::vector<std::string>{});
	ASSERT_TRUE(accepted.has_value());
	EXPECT_TRUE(accepted->Response()->accepted());

	CloseWorker(*host);

	const std::string out = host->Stdout();
	// This line has to occur at least twice: after the first update and after the one that gave
	// nothing. Had the refused update applied its empty list, the second printout would be
	// missing.
	const std::string line = "Settings::Settings::PrintConfiguration() |   logTags: info,rtp\n";
	const size_t first     = out.find(line);

	ASSERT_NE(first, std::string::npos) << out;
	// Searching from one past the first match finds the next occurrence instead of the same one.
	EXPECT_NE(out.find(line, first + 1), std::string::npos) << out;
	EXPECT_TRUE(Contains(out, "Settings::Settings::PrintConfiguration() |   logLevel: debug\n"));
	// An empty tag list would be printed as this text, so its absence shows that the last update
	// silenced its own printout.
	EXPECT_FALSE(Contains(out, "logTags: \n"));
}

TEST_F(WorkerProcessTest, ErrorReplies)
{
	// One refused request and the answer expected for it. The body maker is null where the body
	// type is NONE, and the reason also labels the case in failure output.
	struct Case
	{
		Method method;
		std::string handlerId;
		FBS::Request::RequestBody bodyType;
		WorkerHost::BodyMaker body;
		const char* error;
		std::string reason;
	};

	// Returns a body maker for the given type. The type passed here must equal the one sent with
	// the request, because the receiver reads the union by that type.
	auto routerBody = [](FBS::Request::RequestBody type)
	{
		return [type](flatbuffers::FlatBufferBuilder& builder) -> flatbuffers::Offset<void>
		{
			// The create and close requests share this id, so the second create below collides
			// with the first.
			const auto id = builder.CreateString("r1");

			if (type == FBS::Request::RequestBody::Worker_CloseRouterRequest)
			{
				return FBS::Worker::CreateCloseRouterRequest(builder, id).Union();
			}

			return FBS::Worker::CreateCreateRouterRequest(builder, id).Union();
		};
	};

	auto serverBody = [](flatbuffers::FlatBufferBuilder& builder)
	{
		return FBS::Worker::CreateCloseWebRtcServerRequest(builder, builder.CreateString("s1")).Union();
	};

	// The first two cases fail on the handler id in the request, and an empty id leaves two spaces
	// in the message. The last two reach the Worker, which does not find the id given in the body.
	// Every reason ends with the method name.
	const std::vector<Case> cases = {
		{ Method::ROUTER_DUMP,
		  "nope",
		  FBS::Request::RequestBody::NONE,
		  nullptr,
		  "NotFoundError",
		  "Channel request handler with ID nope not found [method:router.dump]" },
		{ Method::RTPOBSERVER_REMOVE_PRODUCER,
		  "",
		  FBS::Request::RequestBody::NONE,
		  nullptr,
		  "NotFoundError",
		  "Channel request handler with ID  not found [method:rtpObserver.removeProducer]" },
		{ Method::WORKER_CLOSE_ROUTER,
		  "",
		  FBS::Request::RequestBody::Worker_CloseRouterRequest,
		  routerBody(FBS::Request::RequestBody::Worker_CloseRouterRequest),
		  "NotFoundError",
		  "Router not found [method:worker.closeRouter]" },
		{ Method::WORKER_CLOSE_WEBRTC_SERVER,
		  "",
		  FBS::Request::RequestBody::Worker_CloseWebRtcServerRequest,
		  serverBody,
		  "NotFoundError",
		  "WebRtcServer not found [method:worker.closeWebRtcServer]" },
	};

	// One worker serves all the cases, so each refusal must leave it able to answer the next
	// request.
	auto host = StartWorker();

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.reason);

		ExpectError(host->ReadResponse(host->SendRequest(c.method, c.handlerId, c.bodyType, c.body)), c.error, c.reason);
	}

	// A second router under a taken id is refused.
	auto createRouter = [&]()
	{
		return host->ReadResponse(host->SendRequest(
		  Method::WORKER_CREATE_ROUTER,
		  "",
		  FBS::Request::RequestBody::Worker_CreateRouterRequest,
		  routerBody(FBS::Request::RequestBody::Worker_CreateRouterRequest)));
	};

	// This create is accepted although closing "r1" was refused before: the failed close left
	// nothing behind under that id.
	const auto created = createRouter();

	ASSERT_TRUE(created.has_value());
	EXPECT_TRUE(created->Response()->accepted());
	ExpectError(createRouter(), "Error", "a Router with same routerId already exists [method:worker.createRouter]");

	CloseWorker(*host);

	EXPECT_TRUE(Contains(
	  host->Stderr(),
	  "Worker::Worker::HandleRequest() | throwing QuorvenalNotFoundError: Channel request handler with ID nope not found [method:router.dump]\n"));
}

TEST_F(WorkerProcessTest, UnknownMethodIsAnsweredOnce)
{
	auto host = StartWorker();

	// Both numbers are sent raw, as neither is a method the worker knows.
	const uint32_t unknownId = host->SendRawMethodRequest(200);
	const uint32_t lastId    = host->SendRawMethodRequest(68);
	const uint32_t dumpId    = host->SendRequest(Method::WORKER_DUMP);

	// ReadMessage() takes the next message whatever its id, so the order of the replies is checked
	// as well. If the first request were answered twice, the reply to the second would arrive
	// where the dump is expected.
	ExpectError(host->ReadMessage(), "Error", "unknown method");
	ExpectError(host->ReadMessage(), "Error", "unknown method");

	const auto dump = host->ReadMessage();

	ASSERT_TRUE(dump.has_value());
	ASSERT_NE(dump->Response(), nullptr);
	EXPECT_EQ(dump->Response()->id(), dumpId);
	EXPECT_TRUE(dump->Response()->accepted());

	CloseWorker(*host);

	// Exactly the three replies, in order.
	EXPECT_TRUE(host->pending.empty());
	// Request ids grow with each request sent.
	EXPECT_LT(unknownId, lastId);
	EXPECT_TRUE(Contains(
	  host->Stderr(),
	  "Channel::ChannelRequest::ChannelRequest() | throwing QuorvenalError: unknown method '200'\n"));
}

TEST_F(WorkerProcessTest, FailingNotificationsAreLoggedNotAnswered)
{
	auto host = StartWorker();

	// Two different failures: an event number the worker does not know, and a known event for a
	// handler that does not exist.
	host->SendRawEventNotification(9, "w");
	host->SendNotification(Event::PRODUCER_SEND, "p1");

	// A message without body: discarded.
	{
		flatbuffers::FlatBufferBuilder builder;

		// The size prefix makes this a complete frame, so it gets past the framing and fails only
		// when its content is looked at.
		builder.FinishSizePrefixed(FBS::Message::CreateMessage(builder));
		host->SendBytes(builder.GetBufferPointer(), builder.GetSize());
	}

	// The dump acts as a barrier. Messages are handled in order, so once its reply is here the
	// three earlier ones have been dealt with.
	const uint32_t dumpId = host->SendRequest(Method::WORKER_DUMP);
	const auto reply      = host->ReadMessage();

	// The dump reply is the next message: nothing answered the notifications.
	ASSERT_TRUE(reply.has_value());
	ASSERT_NE(reply->Response(), nullptr);
	EXPECT_EQ(reply->Response()->id(), dumpId);

	CloseWorker(*host);

	const std::string err = host->Stderr();

	EXPECT_TRUE(Contains(err, "notification failed: unknown event '9'\n")) << err;
	EXPECT_TRUE(Contains(err, "notification failed: Channel notification handler with ID p1 not found\n")) << err;
	EXPECT_TRUE(Contains(err, "discarding wrong Channel data\n")) << err;
}

TEST_F(WorkerProcessTest, FramesSplitAcrossWritesAndJoinedInOne)
{
	auto host = StartWorker();

	std::vector<uint8_t> stream;

	for (uint32_t id : { 101u, 102u, 103u })
	{
		// BuildRequest() yields a complete frame with its length prefix, and the ids are chosen
		// here so that each reply can be told apart.
		const auto frame = WorkerHost::BuildRequest(id, static_cast<uint8_t>(Method::WORKER_DUMP), "");

		stream.insert(stream.end(), frame.begin(), frame.end());
	}

	// Two whole frames and half of the third in one write, then the rest in pieces of 3 bytes,
	// the first piece cutting the length prefix.
	const size_t firstLen = stream.size() - stream.size() / 6;

	// The three frames have the same length, so a sixth of the stream is half a frame. With frames
	// of 48 bytes, 144 - 24 = 120 bytes go out first: two frames and 24 bytes of the third.
	ASSERT_TRUE(host->SendBytes(stream.data(), firstLen));

	// Both complete frames must be answered while the third is still unfinished; the worker may
	// not wait for more input.
	for (uint32_t id : { 101u, 102u })
	{
		const auto reply = host->ReadMessage();

		ASSERT_TRUE(reply.has_value());
		EXPECT_EQ(reply->Response()->id(), id);
	}

	for (size_t pos = firstLen; pos < stream.size(); pos += 3)
	{
		// The last piece may be shorter than 3 bytes, hence the minimum.
		host->SendBytes(stream.data() + pos, std::min<size_t>(3, stream.size() - pos));
		// The pause gives the worker time to read a piece by itself before the next one joins it
		// in the pipe.
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}

	const auto third = host->ReadMessage();

	ASSERT_TRUE(third.has_value());
	EXPECT_EQ(third->Response()->id(), 103u);

	// Byte by byte from the start of a frame.
	const auto frame = WorkerHost::BuildRequest(104, static_cast<uint8_t>(Method::WORKER_DUMP), "");

	for (uint8_t byte : frame)
	{
		// There is no pause here, so the worker may receive single bytes or short runs of them.
		// Either way the frame has to come out whole.
		host->SendBytes(&byte, 1);
	}

	const auto fourth = host->ReadMessage();

	ASSERT_TRUE(fourth.has_value());
	EXPECT_EQ(fourth->Response()->id(), 104u);

	CloseWorker(*host);
}

TEST_F(WorkerProcessTest, FramesBehindCloseAreNotDelivered)
{
	auto host = StartWorker();

	auto stream        = WorkerHost::BuildNotification(static_cast<uint8_t>(Event::WORKER_CLOSE), "");
	const auto dumpReq = WorkerHost::BuildRequest(7, static_cast<uint8_t>(Method::WORKER_DUMP), "");

	// Both frames go out in one write, so the request can already be in the worker's buffer when
	// it handles the close.
	stream.insert(stream.end(), dumpReq.begin(), dumpReq.end());
	host->SendBytes(stream.data(), stream.size());

	EXPECT_TRUE(host->WaitChannelEnd());
	// Waiting for the end of the channel first makes this check final: a reply to request 7 can no
	// longer come.
	EXPECT_TRUE(host->pending.empty());
	EXPECT_EQ(host->WaitExit(), 0);
}

TEST_F(WorkerProcessTest, OversizeIncomingFrameClosesTheChannel)
{
	auto host = StartWorker();

	// A length that can never fit the 8 MiB read buffer, then more bytes than it holds.
	std::vector<uint8_t> frame(8388608 + 4096, 0);
	// The length leaves out its own 4-byte prefix, so the frame would need 8388608 + 4 = 8388612
	// bytes, 4 more than the buffer holds.
	const uint32_t len = 8388608;

	std::memcpy(frame.data(), &len, sizeof(len));

	// The write fails part way once the worker has closed its end.
	host->SendBytes(frame.data(), frame.size());

	EXPECT_TRUE(host->WaitChannelEnd());
	// The worker ends as if the host had closed the channel, with status 0, and not as a crash.
	EXPECT_EQ(host->WaitExit(), 0);

	const std::string err = host->Stderr();

	EXPECT_TRUE(Contains(err, "no available space in the buffer\n")) << err;
	EXPECT_TRUE(Contains(err, "read error, closing the pipe: ")) << err;
	EXPECT_TRUE(Contains(err, "Worker::Worker::OnChannelClosed() | channel remotely closed, closing myself\n")) << err;
}

TEST_F(WorkerProcessTest, HostClosingTheChannelEndsTheWorker)
{
	auto host = StartWorker();

	// Only the writing side is closed. The reading side stays open so that the worker's own end of
	// the channel can still be observed.
	host->CloseWriting();

	EXPECT_TRUE(host->WaitChannelEnd());
	EXPECT_EQ(host->WaitExit(), 0);
	EXPECT_TRUE(Contains(host->Stderr(), "channel remotely closed, closing myself\n"));
}

TEST_F(WorkerProcessTest, FailedWriteEndsTheWorker)
{
	auto host = StartWorker();

	// The reply cannot be written: the worker must neither die of SIGPIPE nor run on deaf.
	host->CloseReading();
	host->SendRequest(Method::WORKER_DUMP);

	// With the reading side closed there is no channel end to wait for, so the exit is the only
	// sign. Death by a signal would not give status 0.
	EXPECT_EQ(host->WaitExit(), 0);

	const std::string err = host->Stderr();

	EXPECT_TRUE(Contains(err, "write error, closing the pipe: ")) << err;
	EXPECT_TRUE(Contains(err, "channel remotely closed, closing myself\n")) << err;
}

TEST_F(WorkerProcessTest, SignalsEndTheWorker)
{
	// Each signal gets a fresh worker, since the one before has ended.
	for (int signum : { SIGTERM, SIGINT })
	{
		SCOPED_TRACE(signum);

		auto host = StartWorker();

		// A request in flight does not hold the worker back.
		host->SendRequest(Method::WORKER_DUMP);
		host->Signal(signum);

		// Whether the dump is answered depends on timing, so nothing is checked about its reply.
		EXPECT_TRUE(host->WaitChannelEnd());
		// Status 0 shows that the signal was handled as an orderly close; its default action would
		// have killed the process.
		EXPECT_EQ(host->WaitExit(), 0);
	}
}

TEST_F(WorkerProcessTest, SettingsErrorExitsWith42)
{
	struct Case
	{
		std::vector<std::string> args;
		std::string reason;
	};

	// Each case breaks one rule: an unknown option, a bad value, a missing value, a pair of ports
	// in the wrong order (30000 above 20000), and a certificate without its key. The missing value
	// is reported under the short option name, 'l'.
	const std::vector<Case> cases = {
		{ { "--foo=1" }, "unknown long option given as argument" },
		{ { "--logLevel=verbose" }, "invalid value 'verbose' for logLevel" },
		{ { "--logLevel" }, "missing value in command line argument in option 'l'" },
		{ { "--rtcMinPort=30000", "--rtcMaxPort=20000" }, "rtcMaxPort cannot be less than rtcMinPort" },
		{ { "--dtlsCertificateFile=/nonexistent" }, "missing dtlsPrivateKeyFile" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.reason);

		WorkerHost::Options options;

		options.args = c.args;

		WorkerHost host(QUORVENAL_WORKER_PATH, options);

		// Starting succeeds even here, because the process is launched before it looks at its
		// arguments. The refusal shows only in its exit status and output.
		ASSERT_TRUE(host.Start());

		// Nothing is written on the channel.
		EXPECT_TRUE(host.WaitChannelEnd());
		EXPECT_TRUE(host.pending.empty());
		EXPECT_EQ(host.WaitExit(), 42);

		const std::string err = host.Stderr();

		EXPECT_TRUE(Contains(err, "quorvenal-worker::quorvenal_worker_run() | settings error: " + c.reason + "\n"))
		  << err;
	}
}

TEST_F(WorkerProcessTest, NoVersionExitsWith41BeforeAnything)
{
	WorkerHost::Options options;

	// Takes away the version that the options otherwise carry, which is what makes the worker
	// refuse to run.
	options.version.reset();

	WorkerHost host(QUORVENAL_WORKER_PATH, options);

	ASSERT_TRUE(host.Start());

	EXPECT_TRUE(host.WaitChannelEnd());
	EXPECT_TRUE(host.pending.empty());
	EXPECT_EQ(host.WaitExit(), 41);
	// The whole output is compared, not searched, so any other line logged before the exit would
	// fail the test.
	EXPECT_EQ(host.Stderr(), "quorvenal-worker::main() | you don't seem to be my real father!\n");
	EXPECT_EQ(host.Stdout(), "");
}
