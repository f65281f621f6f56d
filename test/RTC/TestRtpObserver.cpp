/*
 * Exercises the RtpObserver base class through a subclass that logs the calls it gets. A driver
 * hands requests straight to the observer; the base handles them and calls the subclass, and the
 * fixture's router keeps the relation between producers and observers. After each step the tests
 * compare the outcome, the log and the state of the base or the router. The steps of one table
 * share one observer and build on each other, so their order counts.
 */
#include "RTC/RtpObserver.hpp"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/RtpObserverFixture.hpp"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
	// Records what the base asks of its subclass; refuses producers whose id starts with "x".
	class RecordingObserver : public RTC::RtpObserver
	{
	 public:
		RecordingObserver(SharedInterface* shared_, const std::string& id_, Listener* listener_)
		    : RTC::RtpObserver(shared_, id_, listener_)
		{
			// Registered here and unregistered in the destructor under the same id, so the
			// registrator does not keep a pointer to a destroyed observer.
			this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, nullptr);
		}
		~RecordingObserver() override
		{
			this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);
		}

	 public:
		void AddProducer(RTC::Producer* producer) override
		{
			// The refusal comes before the log entry, so a refused producer leaves no trace in
			// calls. front() needs a non-empty id.
			if (producer->GetId().front() == 'x')
			{
				throw QuorvenalTypeError("refused");
			}

			this->calls.push_back("add " + producer->GetId());
		}
		void RemoveProducer(RTC::Producer* producer) override
		{
			this->calls.push_back("remove " + producer->GetId());
		}
		void ReceiveRtpPacket(RTC::Producer* /*producer*/, RTC::RTP::Packet* /*packet*/) override
		{
		}
		void ProducerPaused(RTC::Producer* /*producer*/) override
		{
		}
		void ProducerResumed(RTC::Producer* /*producer*/) override
		{
		}

	 protected:
		// Logs the call and keeps no state: the paused flag that IsPaused() reports belongs to the
		// base.
		void Paused() override
		{
			this->calls.emplace_back("paused");
		}
		void Resumed() override
		{
			this->calls.emplace_back("resumed");
		}

	 public:
		// Not cleared between steps, so each expectation lists the whole history and an extra call
		// shows up at once.
		std::vector<std::string> calls;
	};

	class RtpObserverTest : public RtpObserverFixture
	{
	};
} // namespace

// Pause and resume reach the subclass on transitions only; every request is accepted.
TEST_F(RtpObserverTest, PauseAndResumeTransitions)
{
	// The fixture takes over the observer; the plain pointer returned is for looking at it and
	// must not be deleted here.
	auto* observer =
	  AddObserver(std::make_unique<RecordingObserver>(this->shared.get(), "observer", &this->router));

	struct Step
	{
		Method method;
		bool paused;
		std::vector<std::string> calls;
	};

	// A new observer is not paused, so the first resume changes nothing and logs nothing. The
	// second pause still expects a single "paused", because the log is compared as a whole.
	const Step steps[] = {
		{ Method::RTPOBSERVER_RESUME, false, {} },
		{ Method::RTPOBSERVER_PAUSE, true, { "paused" } },
		{ Method::RTPOBSERVER_PAUSE, true, { "paused" } },
		{ Method::RTPOBSERVER_RESUME, false, { "paused", "resumed" } },
		{ Method::RTPOBSERVER_RESUME, false, { "paused", "resumed" } },
	};

	for (const auto& step : steps)
	{
		SCOPED_TRACE(ChannelDriver::MethodName(step.method));

		EXPECT_EQ(
		  ChannelDriver::Outcome(this->driver->Request(observer, "observer", step.method)), "accepted");
		EXPECT_EQ(observer->IsPaused(), step.paused);
		EXPECT_EQ(observer->calls, step.calls);
	}
}

// The router relates a producer only once the subclass took it; a failed request changes
// nothing.
TEST_F(RtpObserverTest, AddAndRemoveProducer)
{
	auto* observer =
	  AddObserver(std::make_unique<RecordingObserver>(this->shared.get(), "observer", &this->router));
	auto* alice  = MakeAudioProducer("alice");
	auto* xavier = MakeAudioProducer("xavier");

	struct Step
	{
		Method method;
		std::string producerId;
		std::string outcome;
		std::vector<std::string> calls;
		// Producers whose set in the router holds the observer after the step.
		std::set<RTC::Producer*> related;
	};

	// No producer "bob" is made, so its lookup fails before the subclass is asked. The producer
	// "xavier" exists but is refused by the subclass, and so must not be related to the observer.
	const Step steps[] = {
		{ Method::RTPOBSERVER_ADD_PRODUCER, "bob", "NotFoundError: Producer not found", {}, {} },
		{ Method::RTPOBSERVER_ADD_PRODUCER, "xavier", "TypeError: refused", {}, {} },
		{ Method::RTPOBSERVER_ADD_PRODUCER, "alice", "accepted", { "add alice" }, { alice } },
		{ Method::RTPOBSERVER_REMOVE_PRODUCER,
		  "bob",
		  "NotFoundError: Producer not found",
		  { "add alice" },
		  { alice } },
		// Not watched: the subclass decides what that means.
		{ Method::RTPOBSERVER_REMOVE_PRODUCER,
		  "xavier",
		  "accepted",
		  { "add alice", "remove xavier" },
		  { alice } },
		{ Method::RTPOBSERVER_REMOVE_PRODUCER,
		  "alice",
		  "accepted",
		  { "add alice", "remove xavier", "remove alice" },
		  {} },
	};

	for (const auto& step : steps)
	{
		SCOPED_TRACE(ChannelDriver::MethodName(step.method) + " " + step.producerId);

		EXPECT_EQ(Request(observer, step.method, step.producerId), step.outcome);
		EXPECT_EQ(observer->calls, step.calls);

		std::set<RTC::Producer*> related;

		// The bracket lookup gives an empty set for a producer the router has not related yet,
		// which counts as not watched.
		for (auto* producer : { alice, xavier })
		{
			if (this->router.observers[producer].count(observer) != 0u)
			{
				related.insert(producer);
			}
		}

		EXPECT_EQ(related, step.related);
	}
}

TEST_F(RtpObserverTest, RequestErrors)
{
	auto* observer =
	  AddObserver(std::make_unique<RecordingObserver>(this->shared.get(), "observer", &this->router));

	// The request is sent without a body, so there is no producerId to read.
	EXPECT_EQ(
	  ChannelDriver::Outcome(
	    this->driver->Request(observer, "observer", Method::RTPOBSERVER_ADD_PRODUCER)),
	  "TypeError: missing producerId");
	// The method belongs to another kind of object; the base must answer with an error that names
	// it.
	EXPECT_EQ(
	  ChannelDriver::Outcome(this->driver->Request(observer, "observer", Method::PRODUCER_DUMP)),
	  "Error: unknown method 'producer.dump'");
	// Both requests fail in the base, before the subclass is called.
	EXPECT_TRUE(observer->calls.empty());
}
