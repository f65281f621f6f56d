// Drives a ChannelSocket in callback mode from a single thread and checks replies, error mapping,
// size limits and the release of messages. Deliver queues frames in the CallbackHost and runs the
// loop once; the socket reads them, hands them to the Listener and writes its replies back to the
// host, where NextResponse collects them. Because all this happens on one thread, a reply is there
// as soon as Deliver returns, and an empty queue proves that nothing was sent.
#define QV_CLASS "Test::ChannelSocket"

#include "FBS/message_generated.h"
#include "core/Channel/ChannelNotification.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/QuorvenalError.hpp"
#include "test/core/Channel/CallbackHost.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include "test/host/WorkerHost.hpp"
#include <functional>
#include <memory>
#include <string>

namespace
{
	// A channel in callback mode on this thread's loop, with a listener whose handling each
	// test chooses.
	class ChannelSocketTest : public LoopFixture
	{
	protected:
		class Listener : public Channel::ChannelSocket::Listener
		{
		public:
			void HandleRequest(Channel::ChannelRequest* request) override
			{
				++this->requests;
				// May throw; the channel is expected to catch that and turn it into an error
				// reply.
				this->onRequest(request);
			}

			void HandleNotification(Channel::ChannelNotification* notification) override
			{
				// For the second message two have been handed out and one freed, so the check
				// below compares 1 with 2 - 1.
				this->events.push_back(notification->eventName);
				this->handlerIds.push_back(notification->handlerId);

				// Dispatched before being freed.
				EXPECT_EQ(this->host->freed, this->host->handedOut - 1u);
			}

			void OnChannelClosed(Channel::ChannelSocket* /*channel*/) override
			{
				++this->closes;
			}

			CallbackHost* host{ nullptr };
			// Accepts unless a test puts in its own behaviour.
			std::function<void(Channel::ChannelRequest*)> onRequest = [](Channel::ChannelRequest* r) { r->Accept(); };
			size_t requests{ 0u };
			std::vector<std::string> events;
			std::vector<std::string> handlerIds;
			size_t closes{ 0u };
		};

		void SetUp() override
		{
			LoopFixture::SetUp();

			// Set before any message can arrive, because HandleNotification reads the host's
			// counters through it.
			this->listener.host = &this->host;
			this->channel       = std::make_unique<Channel::ChannelSocket>(
        CallbackHost::Read, &this->host, CallbackHost::Write, &this->host);
			this->channel->SetListener(&this->listener);
		}

		void TearDown() override
		{
			// Some tests have closed the channel already, so Close has to bear a second call. It
			// comes before the loop is torn down because the channel's async handle belongs to
			// that loop.
			this->channel->Close();
			this->channel.reset();

			LoopFixture::TearDown();
		}

		// Queues frames and lets the worker side drain them.
		void Deliver(const std::vector<std::vector<uint8_t>>& frames)
		{
			for (const auto& frame : frames)
			{
				this->host.Push(frame);
			}

			// The host learns the handle from the first read; until then Push wakes nobody. libuv
			// may merge several sends into one wake-up, so the extra one does no harm.
			if (this->host.handle)
			{
				uv_async_send(this->host.handle);
			}

			// One pass without blocking; the channel must drain all queued frames in it, as the
			// tests with several frames expect.
			uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);
		}

		const FBS::Response::Response* NextResponse()
		{
			// A timeout of 0 never waits, so null means that no reply was written.
			auto message = this->host.Pop(0);

			if (!message)
			{
				return nullptr;
			}

			// The returned table points into these bytes. When the outer vector grows, the inner
			// ones are moved and keep their memory, so earlier responses stay readable.
			this->kept.push_back(std::move(*message));

			return FBS::Message::GetMessage(this->kept.back().data())->data_as_Response();
		}

		// The default method is one the channel knows, so the request reaches the listener, which
		// answers whatever the handler id.
		static std::vector<uint8_t> Request(uint32_t id, uint8_t method = 8)
		{
			return WorkerHost::BuildRequest(id, method, "h");
		}

		CallbackHost host;
		Listener listener;
		std::unique_ptr<Channel::ChannelSocket> channel;
		std::vector<std::vector<uint8_t>> kept;
	};
} // namespace

TEST_F(ChannelSocketTest, ThrownErrorsBecomeErrorReplies)
{
	struct Case
	{
		std::function<void()> thrower;
		const char* error;
		const char* reason;
	};

	// The first three throw through the macros, with the format filled in ("bad %d" and 1 give
	// "bad 1"). The last throws the base type directly with an empty text and is still reported as
	// "Error".
	const Case cases[] = {
		{ [] { QV_THROW_TYPE_ERROR("bad %d", 1); }, "TypeError", "bad 1" },
		{ [] { QV_THROW_NOT_FOUND_ERROR("no such thing"); }, "NotFoundError", "no such thing" },
		{ [] { QV_THROW_ERROR("failed"); }, "Error", "failed" },
		{ [] { throw QuorvenalError(""); }, "Error", "" },
	};

	uint32_t id{ 1u };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.reason);

		this->listener.onRequest = [&c](Channel::ChannelRequest*) { c.thrower(); };

		Deliver({ Request(id) });

		const auto* response = NextResponse();

		ASSERT_NE(response, nullptr);
		EXPECT_EQ(response->id(), id);
		EXPECT_FALSE(response->accepted());
		EXPECT_EQ(response->error()->str(), c.error);
		// Even an empty text is carried.
		ASSERT_NE(response->reason(), nullptr);
		EXPECT_EQ(response->reason()->str(), c.reason);
		// One request gets exactly one reply, even when its handler throws.
		EXPECT_EQ(NextResponse(), nullptr);

		++id;
	}
}

TEST_F(ChannelSocketTest, AcceptWithoutBodyCarriesNothingElse)
{
	Deliver({ Request(5) });

	const auto* response = NextResponse();

	ASSERT_NE(response, nullptr);
	EXPECT_EQ(response->id(), 5u);
	EXPECT_TRUE(response->accepted());
	// Body, error and reason are all absent, so the id and the accepted flag are the whole answer.
	EXPECT_EQ(response->body_type(), FBS::Response::ResponseBody::NONE);
	EXPECT_EQ(response->error(), nullptr);
	EXPECT_EQ(response->reason(), nullptr);
}

TEST_F(ChannelSocketTest, UnknownMethodReachesNoHandler)
{
	// 67 is the last known method, 68 the first unknown one and 255 the largest a byte can hold.
	// Just the third request may reach the listener.
	Deliver({ Request(1, 68), Request(2, 255), Request(3, 67) });

	EXPECT_EQ(this->listener.requests, 1u);

	// The refused requests are answered too, in the order in which they came.
	for (uint32_t id : { 1u, 2u })
	{
		const auto* response = NextResponse();

		ASSERT_NE(response, nullptr);
		EXPECT_EQ(response->id(), id);
		EXPECT_EQ(response->reason()->str(), "unknown method");
	}

	const auto* last = NextResponse();

	ASSERT_NE(last, nullptr);
	EXPECT_TRUE(last->accepted());
	EXPECT_STREQ(Channel::ChannelRequest::GetMethodName(67), "rtpObserver.removeProducer");
	EXPECT_STREQ(Channel::ChannelRequest::GetMethodName(0), "worker.dump");
	// The name lookup has the same upper edge: 67 has a name and 68 gives null, not a read past
	// the table.
	EXPECT_EQ(Channel::ChannelRequest::GetMethodName(68), nullptr);
}

TEST_F(ChannelSocketTest, CallbackMessagesAreFreedOnceAfterDispatch)
{
	// Nothing waiting: the first drain reads nothing and the loop waits for a wake-up.
	uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);
	// A lower bound, since how often an idle channel asks is not fixed; what counts is that
	// nothing was handed out.
	EXPECT_GE(this->host.readCalls, 1u);
	EXPECT_EQ(this->host.handedOut, 0u);

	Deliver({ WorkerHost::BuildNotification(2, "p1"), WorkerHost::BuildNotification(3, "d1") });

	EXPECT_EQ(this->listener.events, (std::vector<std::string>{ "producer.send", "dataProducer.send" }));
	EXPECT_EQ(this->listener.handlerIds, (std::vector<std::string>{ "p1", "d1" }));
	EXPECT_EQ(this->host.handedOut, 2u);
	// Equal to the number handed out, and Free counts only releases with the pointer and length
	// the read gave.
	EXPECT_EQ(this->host.freed, 2u);

	// A closed channel reads nothing more.
	this->channel->Close();
	// Its async handle is gone: queue without waking it.
	this->host.handle = nullptr;
	this->host.Push(Request(9));
	EXPECT_FALSE(this->channel->CallbackRead());
	// Still 2: the frame pushed after closing stays in the host's queue.
	EXPECT_EQ(this->host.handedOut, 2u);
}

TEST_F(ChannelSocketTest, SendDropsWhatThePeerCouldNotRead)
{
	const size_t limit = Channel::ChannelSocket::kMaxMessageLen;

	EXPECT_EQ(limit, 8388604u);

	// One byte more than allowed, so the same buffer serves both the accepted and the refused
	// send.
	std::vector<uint8_t> message(limit + 1, 0);
	// The limit covers the 4-byte prefix, so the prefix announces 8388604 - 4 = 8388600 bytes. Pop
	// gives back nothing if the two do not add up.
	const uint32_t prefix = static_cast<uint32_t>(limit - 4);

	std::memcpy(message.data(), &prefix, sizeof(prefix));

	EXPECT_TRUE(this->channel->Send(message.data(), static_cast<uint32_t>(limit)));
	EXPECT_FALSE(this->channel->Send(message.data(), static_cast<uint32_t>(limit + 1)));

	// One message came out of two sends, so the refused one was not written even in part.
	ASSERT_TRUE(this->host.Pop(0).has_value());
	EXPECT_FALSE(this->host.Pop(0).has_value());

	this->channel->Close();
	// Eight bytes are well within the limit; this send fails because the channel is closed.
	EXPECT_FALSE(this->channel->Send(message.data(), 8));
}

TEST_F(ChannelSocketTest, ResponseTooBigIsAnsweredWithAnError)
{
	// A dump whose ids add up to more than the channel carries.
	this->listener.onRequest = [](Channel::ChannelRequest* request)
	{
		// The builder is shared by all requests, so what is left in it after a failed reply could
		// end up in the next one.
		auto& builder = Channel::ChannelRequest::GetBufferBuilder();
		const std::string id(1000, 'x');
		// 8500 ids of 1000 characters are 8,500,000 bytes, above the limit of 8,388,604 even
		// before lengths and padding are added.
		std::vector<std::string> ids(8500, id);

		const auto handlers = FBS::Worker::CreateChannelMessageHandlers(
		  builder, builder.CreateVectorOfStrings({}), builder.CreateVectorOfStrings({}));
		const auto dump = FBS::Worker::CreateWorkerDumpResponse(
		  builder, 1, builder.CreateVectorOfStrings(ids), builder.CreateVectorOfStrings({}), handlers);

		request->Accept(FBS::Response::ResponseBody::Worker_WorkerDumpResponse, dump);
	};

	Deliver({ Request(77) });

	const auto* response = NextResponse();

	// The oversized reply is not dropped in silence: the host gets a short error with the same id,
	// so its request does not stay open.
	ASSERT_NE(response, nullptr);
	EXPECT_EQ(response->id(), 77u);
	EXPECT_FALSE(response->accepted());
	EXPECT_EQ(response->error()->str(), "Error");
	EXPECT_EQ(response->reason()->str(), "response too big");
	EXPECT_EQ(NextResponse(), nullptr);

	// The builder was cleared: the next reply is whole and small.
	this->listener.onRequest = [](Channel::ChannelRequest* request) { request->Accept(); };

	Deliver({ Request(78) });

	const auto* next = NextResponse();

	ASSERT_NE(next, nullptr);
	EXPECT_EQ(next->id(), 78u);
	EXPECT_TRUE(next->accepted());
	// An empty accept takes a few dozen bytes; anything left over from the large dump would go far
	// beyond 64.
	EXPECT_LT(this->kept.back().size(), 64u);
}

TEST_F(ChannelSocketTest, NotificationsBackToBackAreSeparateMessages)
{
	NotificationSender sender(this->channel.get());

	// Both go through the sender's one builder without a loop run in between, so the second would
	// carry the first if the builder were not cleared.
	sender.Emit("first", FBS::Notification::NotificationEvent::CONSUMER_PRODUCER_PAUSE);
	sender.Emit("second", FBS::Notification::NotificationEvent::CONSUMER_PRODUCER_RESUME);

	for (const auto& [id, event] : { std::pair{ "first", FBS::Notification::NotificationEvent::CONSUMER_PRODUCER_PAUSE },
	                                std::pair{ "second", FBS::Notification::NotificationEvent::CONSUMER_PRODUCER_RESUME } })
	{
		auto message = this->host.Pop(0);

		ASSERT_TRUE(message.has_value());

		const auto* notification = FBS::Message::GetMessage(message->data())->data_as_Notification();

		ASSERT_NE(notification, nullptr);
		EXPECT_EQ(notification->handler_id()->str(), id);
		EXPECT_EQ(notification->event(), event);
		EXPECT_EQ(notification->body_type(), FBS::Notification::NotificationBody::NONE);
	}

	// The builder is cleared after the last send too, not just before the next one.
	EXPECT_EQ(sender.GetBufferBuilder().GetSize(), 0u);
}

TEST_F(ChannelSocketTest, SecondReplyAborts)
{
	this->listener.onRequest = [](Channel::ChannelRequest* request)
	{
		request->Accept();
		request->Error("again");
	};

	// The death test runs the delivery in a child process, so the abort leaves this process and
	// its channel intact for TearDown. The first reply is allowed; the Error call after it trips
	// the assertion.
	EXPECT_DEATH(Deliver({ Request(1) }), "failed assertion `!this->replied`: request already replied");
}
