/*
 * Runs active speaker and audio level observers in a worker that is driven over its channel, fed
 * with recorded loud and quiet audio. StartRoom sets up a router, a transport and three producers;
 * Talk then sends packets for a given time, and Sync hands back the messages that came since the
 * previous Sync. Reports and DominantSpeakers pick one observer's notifications out of those,
 * while WatchedBy and RtpObserverIds read the router's own view from its dump. One test follows
 * the notifications in real time, the other checks request errors and what closing or removing
 * leaves behind.
 */
#include "test/RTC/ObserverDataHostFixture.hpp"
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{
	// The two SSRCs must differ, since both producers sit on one transport, whose listener refuses
	// an SSRC that is already taken.
	constexpr uint32_t AliceSsrc{ 0x0A0A0001u };
	constexpr uint32_t BobSsrc{ 0x0B0B0001u };

	class RtpObserversOverChannelTest : public ObserverDataHostFixture
	{
	 protected:
		// Router "r1", direct transport "t1", audio producers "alice" and "bob" on it and a video
		// producer "camera".
		void StartRoom()
		{
			// The order is fixed: the router needs the worker, the transport names its router and
			// each producer names its transport.
			StartWorker();
			ExpectAccepted(CreateRouter("r1"));
			ExpectAccepted(CreateDirectTransport("r1", "t1"));
			ExpectAccepted(Produce("t1", AudioProduce(AliceSsrc, "a1"), "alice"));
			ExpectAccepted(Produce("t1", AudioProduce(BobSsrc, "b1"), "bob"));
			// Serves as the producer that observers must refuse because it is not audio.
			ExpectAccepted(Produce("t1", Road::VideoProduce(), "camera"));

			this->loud  = TestCodecs::LoadPackets("opus-audio-level-loud.pkts");
			this->quiet = TestCodecs::LoadPackets("opus-audio-level-quiet.pkts");
		}

		// The router dump's observers of each producer.
		std::map<std::string, std::set<std::string>> WatchedBy()
		{
			const auto reply = Request(Method::ROUTER_DUMP, "r1");
			std::map<std::string, std::set<std::string>> watched;

			for (const auto* entry :
			     *reply->Response()->body_as_Router_DumpResponse()->producer_id_rtp_observer_ids())
			{
				// The map entry is made in this inner loop, so a producer whose observer list is
				// empty does not appear at all. A test can therefore expect an empty map when
				// nothing is watched.
				for (const auto* observerId : *entry->values())
				{
					watched[entry->key()->str()].insert(observerId->str());
				}
			}

			return watched;
		}

		// Keeps the order of the dump, which is not sorted; the callers compare the size or a
		// single id.
		std::vector<std::string> RtpObserverIds()
		{
			const auto reply = Request(Method::ROUTER_DUMP, "r1");
			std::vector<std::string> ids;

			for (const auto* id : *reply->Response()->body_as_Router_DumpResponse()->rtp_observer_ids())
			{
				ids.push_back(id->str());
			}

			return ids;
		}

		// The "volumes" reports of one observer: "silence" or "id:volume ..." per event.
		static std::vector<std::string>
		Reports(const std::vector<Message>& messages, const std::string& observerId)
		{
			std::vector<std::string> reports;

			for (const auto& message : messages)
			{
				const auto* notification = message.Notification();

				// Notification() gives null for a message of another kind, so that has to be
				// tested before the handler id is read.
				if (!notification || notification->handler_id()->str() != observerId)
				{
					continue;
				}

				if (notification->event() == Event::AUDIOLEVELOBSERVER_SILENCE)
				{
					reports.emplace_back("silence");
				}
				else if (notification->event() == Event::AUDIOLEVELOBSERVER_VOLUMES)
				{
					std::string report;

					// Keeps the order in which the observer lists its volumes, so the text also
					// shows who is loudest: Alice at -8 before Bob at -36 gives "alice:-8
					// bob:-36".
					for (const auto* volume :
					     *notification->body_as_AudioLevelObserver_VolumesNotification()->volumes())
					{
						report += (report.empty() ? "" : " ") + volume->producer_id()->str() + ":" +
						          std::to_string(volume->volume());
					}

					reports.push_back(report);
				}
			}

			return reports;
		}

		// One id per notification in order of arrival. Repeats are kept, so a speaker announced
		// twice in a row makes the comparison fail.
		static std::vector<std::string>
		DominantSpeakers(const std::vector<Message>& messages, const std::string& observerId)
		{
			std::vector<std::string> ids;

			for (const auto* notification :
			     Notifications(messages, Event::ACTIVESPEAKEROBSERVER_DOMINANT_SPEAKER, observerId))
			{
				ids.push_back(notification->body_as_ActiveSpeakerObserver_DominantSpeakerNotification()
				                ->producer_id()
				                ->str());
			}

			return ids;
		}

		// StartRoom fills both. Talk gets pointers to them, so they have to outlive each call.
		Packets loud;
		Packets quiet;
	};
} // namespace

// Alice speaks loudly (about -9 dBov) and Bob quietly (-36 dBov), then the other way round: each
// active speaker observer announces each change once, whatever its producers' order; the audio
// level observer reports both, loudest first, and silence once when paused.
TEST_F(RtpObserversOverChannelTest, DominantSpeakerAndVolumes)
{
	StartRoom();

	struct SpeakerObserver
	{
		std::string id;
		std::vector<std::string> producers;
		// The ids expected over both talks together, in order.
		std::vector<std::string> dominant;
	};

	// The observer "alice-only" does not watch Bob, so it stays at one announcement even when
	// Alice turns quiet.
	const SpeakerObserver speakerObservers[] = {
		{ "alice-first", { "alice", "bob" }, { "alice", "bob" } },
		// Bob, first, is the one to beat; Alice beats him at the first run.
		{ "bob-first", { "bob", "alice" }, { "alice", "bob" } },
		{ "alice-only", { "alice" }, { "alice" } },
	};

	std::vector<std::string> observerIds;

	for (const auto& observer : speakerObservers)
	{
		ExpectAccepted(CreateActiveSpeakerObserver("r1", observer.id, std::nullopt));
		observerIds.push_back(observer.id);

		for (const auto& producerId : observer.producers)
		{
			ExpectAccepted(ObserverProducer(observer.id, Method::RTPOBSERVER_ADD_PRODUCER, producerId));
		}
	}

	// The threshold of -50 lies below Bob's quiet -36, so the quieter speaker is reported as well.
	ExpectAccepted(CreateAudioLevelObserver("r1", "volumes", 2u, -50, 250u));
	observerIds.emplace_back("volumes");
	ExpectAccepted(ObserverProducer("volumes", Method::RTPOBSERVER_ADD_PRODUCER, "alice"));
	ExpectAccepted(ObserverProducer("volumes", Method::RTPOBSERVER_ADD_PRODUCER, "bob"));

	// Every observer starts its first period with the talk.
	for (const auto& id : observerIds)
	{
		ExpectAccepted(Request(Method::RTPOBSERVER_PAUSE, id));
	}

	// The result is dropped on purpose: whatever was announced during the setup stays out of the
	// messages checked below.
	Sync();

	for (const auto& id : observerIds)
	{
		ExpectAccepted(Request(Method::RTPOBSERVER_RESUME, id));
	}

	// The same two streams go on in the second call with their levels swapped. Bob has to overtake
	// Alice within its 1600 ms for the expected "alice", "bob" sequence.
	Talk({ { "alice", AliceSsrc, &this->loud }, { "bob", BobSsrc, &this->quiet } }, 800ms);
	Talk({ { "alice", AliceSsrc, &this->quiet }, { "bob", BobSsrc, &this->loud } }, 1600ms);

	auto messages = Sync();

	for (const auto& observer : speakerObservers)
	{
		SCOPED_TRACE(observer.id);

		EXPECT_EQ(DominantSpeakers(messages, observer.id), observer.dominant);
	}

	const auto reports = Reports(messages, "volumes");

	// An ASSERT, because front() and back() need a non-empty vector. The reports in between are
	// not compared, since an interval around the swap can hold packets of both talks.
	ASSERT_GE(reports.size(), 4u);
	EXPECT_EQ(reports.front(), "alice:-8 bob:-36");
	EXPECT_EQ(reports.back(), "bob:-8 alice:-36");
	EXPECT_EQ(std::count(reports.begin(), reports.end(), "silence"), 0);

	// Pausing ends the streak at once; nothing comes while paused.
	ExpectAccepted(Request(Method::RTPOBSERVER_PAUSE, "volumes"));
	// The pause itself has to produce the one "silence"; the wait gives a second one, or a late
	// volume report, time to show up.
	std::this_thread::sleep_for(600ms);
	messages = Sync();

	EXPECT_EQ(Reports(messages, "volumes"), std::vector<std::string>{ "silence" });

	// Resumed, it reports the next interval's packets.
	ExpectAccepted(Request(Method::RTPOBSERVER_RESUME, "volumes"));
	// Bob does not talk here, so his name in the first report would mean that levels from before
	// the pause were kept.
	Talk({ { "alice", AliceSsrc, &this->loud } }, 400ms);
	messages = Sync();

	const auto resumed = Reports(messages, "volumes");

	// Only the first report is compared, as intervals after the talk may have nothing left to
	// report.
	ASSERT_FALSE(resumed.empty());
	EXPECT_EQ(resumed.front(), "alice:-8");
}

TEST_F(RtpObserversOverChannelTest, ObserverRequestsAndErrors)
{
	StartRoom();

	ExpectAccepted(CreateActiveSpeakerObserver("r1", "speakers", 300u));
	ExpectAccepted(CreateAudioLevelObserver("r1", "volumes", 3u, -60, 1000u));

	// Returns a function that builds the request body later, when the error case is run. The value
	// is captured by copy because the argument is gone by then.
	auto levelOptions = [](int8_t threshold)
	{
		return [threshold](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto options =
			  FBS::AudioLevelObserver::CreateAudioLevelObserverOptions(builder, 1u, threshold, 1000u);

			return FBS::Router::CreateCreateAudioLevelObserverRequestDirect(builder, "other", options)
			  .Union();
		};
	};
	// Captured by copy as well, so that c_str() still points to a living string when the body is
	// built.
	auto addProducer = [](const std::string& producerId)
	{
		return [producerId](flatbuffers::FlatBufferBuilder& builder) {
			return FBS::RtpObserver::CreateAddProducerRequestDirect(builder, producerId.c_str()).Union();
		};
	};
	auto observerId = [](const std::string& id)
	{
		return [id](flatbuffers::FlatBufferBuilder& builder)
		{ return FBS::Router::CreateCloseRtpObserverRequestDirect(builder, id.c_str()).Union(); };
	};

	// Has to come before the error cases, one of which adds Alice to this observer a second time.
	ExpectAccepted(ObserverProducer("speakers", Method::RTPOBSERVER_ADD_PRODUCER, "alice"));

	ExpectErrors({
	  { "a threshold above 0",
	    Method::ROUTER_CREATE_AUDIO_LEVEL_OBSERVER,
	    "r1",
	    Body::Router_CreateAudioLevelObserverRequest,
	    levelOptions(1),
	    "TypeError",
	    "invalid threshold value 1" },
	  { "an observer id taken",
	    Method::ROUTER_CREATE_ACTIVE_SPEAKER_OBSERVER,
	    "r1",
	    Body::Router_CreateActiveSpeakerObserverRequest,
	    [](flatbuffers::FlatBufferBuilder& builder) {
		    // The id belongs to an audio level observer, so both kinds of observer share one set
		    // of ids within the router.
		    return FBS::Router::CreateCreateActiveSpeakerObserverRequestDirect(builder, "volumes")
		      .Union();
	    },
	    "Error",
	    "an RtpObserver with same id already exists [method:router.createActiveSpeakerObserver]" },
	  { "an id another object has",
	    Method::ROUTER_CREATE_ACTIVE_SPEAKER_OBSERVER,
	    "r1",
	    Body::Router_CreateActiveSpeakerObserverRequest,
	    [](flatbuffers::FlatBufferBuilder& builder) {
		    // The id is free among the router's observers but not in the worker's channel, so
		    // another check refuses it, with another text.
		    return FBS::Router::CreateCreateActiveSpeakerObserverRequestDirect(builder, "t1").Union();
	    },
	    "Error",
	    "Channel request handler with ID t1 already exists" },
	  { "not an audio producer",
	    Method::RTPOBSERVER_ADD_PRODUCER,
	    "volumes",
	    Body::RtpObserver_AddProducerRequest,
	    addProducer("camera"),
	    "TypeError",
	    "not an audio Producer" },
	  { "not an audio producer, active speaker",
	    Method::RTPOBSERVER_ADD_PRODUCER,
	    "speakers",
	    Body::RtpObserver_AddProducerRequest,
	    addProducer("camera"),
	    "TypeError",
	    "not an audio Producer" },
	  { "a producer twice",
	    Method::RTPOBSERVER_ADD_PRODUCER,
	    "speakers",
	    Body::RtpObserver_AddProducerRequest,
	    addProducer("alice"),
	    "Error",
	    "Producer already in map" },
	  { "an unknown producer",
	    Method::RTPOBSERVER_ADD_PRODUCER,
	    "volumes",
	    Body::RtpObserver_AddProducerRequest,
	    addProducer("carol"),
	    "NotFoundError",
	    "Producer not found" },
	  { "an unknown observer",
	    Method::ROUTER_CLOSE_RTP_OBSERVER,
	    "r1",
	    Body::Router_CloseRtpObserverRequest,
	    observerId("nobody"),
	    "NotFoundError",
	    "RtpObserver not found [method:router.closeRtpObserver]" },
	  { "a router method to an observer",
	    Method::ROUTER_DUMP,
	    "speakers",
	    Body::NONE,
	    nullptr,
	    "Error",
	    "unknown method 'router.dump'" },
	});

	// The audio level observer takes the same producer twice.
	ExpectAccepted(ObserverProducer("volumes", Method::RTPOBSERVER_ADD_PRODUCER, "alice"));
	ExpectAccepted(ObserverProducer("volumes", Method::RTPOBSERVER_ADD_PRODUCER, "alice"));
	ExpectAccepted(ObserverProducer("volumes", Method::RTPOBSERVER_ADD_PRODUCER, "bob"));

	// Still two: the refused creations left no observer behind. The refused producers "camera" and
	// "carol" do not show up as watched either.
	EXPECT_EQ(RtpObserverIds().size(), 2u);
	EXPECT_EQ(
	  WatchedBy(),
	  (std::map<std::string, std::set<std::string>>{ { "alice", { "speakers", "volumes" } },
	                                                 { "bob", { "volumes" } } }));

	// A producer that closes leaves every observer; a removed one leaves one.
	ExpectAccepted(CloseProducer("t1", "bob"));
	ExpectAccepted(ObserverProducer("speakers", Method::RTPOBSERVER_REMOVE_PRODUCER, "alice"));
	// Removing a producer that is already gone is accepted, unlike adding one twice to this
	// observer.
	ExpectAccepted(ObserverProducer("speakers", Method::RTPOBSERVER_REMOVE_PRODUCER, "alice"));
	EXPECT_EQ(
	  WatchedBy(), (std::map<std::string, std::set<std::string>>{ { "alice", { "volumes" } } }));

	ExpectAccepted(CloseRtpObserver("r1", "volumes"));
	EXPECT_EQ(RtpObserverIds(), std::vector<std::string>{ "speakers" });
	// Only "volumes" still watched Alice, so closing it leaves no relation at all.
	EXPECT_TRUE(WatchedBy().empty());
	// The closed observer's id is gone from the channel too, so the request fails before it
	// reaches any observer.
	ExpectError(
	  Request(Method::RTPOBSERVER_PAUSE, "volumes"),
	  "NotFoundError",
	  "Channel request handler with ID volumes not found [method:rtpObserver.pause]");

	// Closing the router takes the remaining observer with it.
	ExpectAccepted(CloseRouter("r1"));
	// The id was never closed by a request of its own; its handler went with the router.
	ExpectError(
	  Request(Method::RTPOBSERVER_PAUSE, "speakers"),
	  "NotFoundError",
	  "Channel request handler with ID speakers not found [method:rtpObserver.pause]");
}
