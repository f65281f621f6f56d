#include "RTC/ActiveSpeakerObserver.hpp"
#include "test/RTC/RtpObserverFixture.hpp"
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace
{
	using Speaker = RTC::ActiveSpeakerObserver::Speaker;

	class ActiveSpeakerObserverTest : public RtpObserverFixture
	{
	 protected:
		RTC::ActiveSpeakerObserver* MakeObserver(std::optional<uint16_t> interval = std::nullopt)
		{
			flatbuffers::FlatBufferBuilder builder;

			if (interval)
			{
				builder.Finish(
				  FBS::ActiveSpeakerObserver::CreateActiveSpeakerObserverOptions(builder, *interval));
			}

			const auto* options =
			  interval ? flatbuffers::GetRoot<FBS::ActiveSpeakerObserver::ActiveSpeakerObserverOptions>(
			               builder.GetBufferPointer())
			           : nullptr;

			return AddObserver(std::make_unique<RTC::ActiveSpeakerObserver>(
			  this->shared.get(), "speakers", &this->router, options));
		}
	};
} // namespace

// The dominant speaker from real Opus packets with audio levels (about -9 dBov loud, -36 dBov
// quiet), sent every 20 ms: each change is announced once.
TEST_F(ActiveSpeakerObserverTest, DominantSpeakerFromAudioLevels)
{
	enum class Voice
	{
		NONE,
		LOUD,
		QUIET
	};

	struct Phase
	{
		Voice alice;
		Voice bob;
		uint64_t durationMs;
	};

	struct Case
	{
		const char* name;
		std::vector<std::string> order;
		std::vector<Phase> phases;
		std::vector<std::string> dominant;
	};

	const Case cases[] = {
		{ "the louder one, first in map order",
		  { "alice", "bob" },
		  { { Voice::LOUD, Voice::QUIET, 2000u } },
		  { "alice" } },
		// Bob, first, is the one to beat and would be chosen; Alice beats him at once.
		{ "the louder one, second in map order",
		  { "bob", "alice" },
		  { { Voice::LOUD, Voice::QUIET, 2000u } },
		  { "alice" } },
		{ "a speaker change",
		  { "alice", "bob" },
		  { { Voice::LOUD, Voice::QUIET, 1000u }, { Voice::QUIET, Voice::LOUD, 2000u } },
		  { "alice", "bob" } },
		{ "a change and back",
		  { "alice", "bob" },
		  { { Voice::LOUD, Voice::QUIET, 1000u },
		    { Voice::QUIET, Voice::LOUD, 2000u },
		    { Voice::LOUD, Voice::QUIET, 2000u } },
		  { "alice", "bob", "alice" } },
		{ "two equally loud: the first stays",
		  { "alice", "bob" },
		  { { Voice::LOUD, Voice::LOUD, 3000u } },
		  { "alice" } },
		{ "both quiet", { "bob", "alice" }, { { Voice::QUIET, Voice::QUIET, 2000u } }, { "bob" } },
		{ "one who speaks up after silence",
		  { "alice", "bob" },
		  { { Voice::NONE, Voice::NONE, 1000u }, { Voice::NONE, Voice::LOUD, 2000u } },
		  { "alice", "bob" } },
		{ "a single producer that never sends levels",
		  { "alice" },
		  { { Voice::NONE, Voice::NONE, 2000u } },
		  { "alice" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Reset();

		auto* observer     = MakeObserver();
		const auto watched = Watch(observer, c.order);
		auto find          = [&](const std::string& id)
		{
			for (auto* producer : watched)
			{
				if (producer->GetId() == id)
				{
					return producer;
				}
			}

			return static_cast<RTC::Producer*>(nullptr);
		};
		auto packets = [&](Voice voice) -> const Packets* {
			return voice == Voice::LOUD ? &this->loud : voice == Voice::QUIET ? &this->quiet : nullptr;
		};

		for (const auto& phase : c.phases)
		{
			std::vector<Talker> talkers{ { find("alice"), packets(phase.alice) } };

			if (auto* bob = find("bob"))
			{
				talkers.push_back({ bob, packets(phase.bob) });
			}

			Talk(talkers, phase.durationMs);
		}

		EXPECT_EQ(DominantSpeakers(), c.dominant);
		EXPECT_EQ(observer->GetDominantProducerId(), c.dominant.back());
	}
}

// Absent or 0 gives 100 ms; values are kept within 100..5000 ms.
TEST_F(ActiveSpeakerObserverTest, Interval)
{
	struct Case
	{
		std::optional<uint16_t> given;
		uint16_t interval;
	};

	const Case cases[] = { { std::nullopt, 100u }, { 0u, 100u },     { 99u, 100u },   { 100u, 100u },
		                     { 1234u, 1234u },       { 5000u, 5000u }, { 7000u, 5000u } };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.given ? std::to_string(*c.given) : "absent");

		Reset();

		auto* observer = MakeObserver(c.given);

		EXPECT_EQ(observer->GetInterval(), c.interval);

		Watch(observer, { "alice" });

		// The first run announces the only producer.
		this->shared->AdvanceTimeMs(c.interval - 1u);
		EXPECT_TRUE(DominantSpeakers().empty());
		this->shared->AdvanceTimeMs(1u);
		EXPECT_EQ(DominantSpeakers(), std::vector<std::string>{ "alice" });
	}
}

// Removing the dominant producer (its closing, or the request) runs the step at once.
TEST_F(ActiveSpeakerObserverTest, RemovingTheDominantProducer)
{
	auto* observer = MakeObserver();
	auto watched   = Watch(observer, { "alice", "bob", "carol" });

	Talk(
	  { { watched[0], &this->loud }, { watched[1], &this->quiet }, { watched[2], &this->quiet } },
	  1000u);
	ASSERT_EQ(DominantSpeakers(), std::vector<std::string>{ "alice" });

	// Another one than the dominant: nothing happens.
	EXPECT_EQ(Request(observer, Method::RTPOBSERVER_REMOVE_PRODUCER, "carol"), "accepted");
	EXPECT_EQ(DominantSpeakers(), std::vector<std::string>{ "alice" });
	// One not watched.
	EXPECT_EQ(Request(observer, Method::RTPOBSERVER_REMOVE_PRODUCER, "carol"), "accepted");

	// Without a dominant speaker, the first left in map order is chosen at once, no timer run.
	this->router.CloseProducer(watched[0]);
	EXPECT_EQ(DominantSpeakers(), (std::vector<std::string>{ "alice", "bob" }));
	EXPECT_EQ(observer->GetSpeaker(watched[0]), nullptr);

	EXPECT_EQ(Request(observer, Method::RTPOBSERVER_REMOVE_PRODUCER, "bob"), "accepted");
	EXPECT_EQ(observer->GetDominantProducerId(), "");

	this->shared->AdvanceTimeMs(1000u);
	EXPECT_EQ(DominantSpeakers(), (std::vector<std::string>{ "alice", "bob" }));
}

// While paused the observer ignores packets and its timer stands; a speaker idle for over an
// hour (it can only be after such a pause) is no challenger until its producer resumes.
TEST_F(ActiveSpeakerObserverTest, PauseAndIdleSpeakers)
{
	auto* observer = MakeObserver();
	auto watched   = Watch(observer, { "alice", "bob" });
	auto* alice    = watched[0];
	auto* bob      = watched[1];

	Talk({ { alice, &this->loud }, { bob, &this->quiet } }, 1000u);
	ASSERT_EQ(DominantSpeakers(), std::vector<std::string>{ "alice" });

	EXPECT_EQ(Request(observer, Method::RTPOBSERVER_PAUSE), "accepted");

	const uint64_t bobLastLevel = observer->GetSpeaker(bob)->GetLastLevelChangeTime();

	Talk({ { alice, &this->quiet }, { bob, &this->loud } }, 2000u);
	EXPECT_EQ(observer->GetSpeaker(bob)->GetLastLevelChangeTime(), bobLastLevel);
	EXPECT_EQ(DominantSpeakers(), std::vector<std::string>{ "alice" });

	this->shared->AdvanceTimeMs(3600000u);
	EXPECT_EQ(Request(observer, Method::RTPOBSERVER_RESUME), "accepted");

	// The first run after the pause marks Bob paused (Alice, dominant, gets silence instead).
	this->shared->AdvanceTimeMs(observer->GetInterval());
	EXPECT_TRUE(observer->GetSpeaker(bob)->paused);

	Talk({ { alice, &this->quiet }, { bob, &this->loud } }, 2000u);
	EXPECT_TRUE(observer->GetSpeaker(bob)->paused);
	EXPECT_FALSE(observer->GetSpeaker(alice)->paused);
	EXPECT_EQ(DominantSpeakers(), std::vector<std::string>{ "alice" });

	// Resuming the producer makes Bob a challenger again.
	EXPECT_EQ(ProducerRequest(bob, Method::PRODUCER_PAUSE), "accepted");
	EXPECT_EQ(ProducerRequest(bob, Method::PRODUCER_RESUME), "accepted");
	EXPECT_FALSE(observer->GetSpeaker(bob)->paused);

	Talk({ { alice, &this->quiet }, { bob, &this->loud } }, 2000u);
	EXPECT_EQ(DominantSpeakers(), (std::vector<std::string>{ "alice", "bob" }));
}

// A producer added while paused starts as a paused speaker.
TEST_F(ActiveSpeakerObserverTest, PausedProducerIsNoChallenger)
{
	auto* observer = MakeObserver();
	auto* alice    = MakeAudioProducer("alice");
	auto* bob      = MakeAudioProducer("bob");

	EXPECT_EQ(ProducerRequest(bob, Method::PRODUCER_PAUSE), "accepted");
	EXPECT_EQ(Request(observer, Method::RTPOBSERVER_ADD_PRODUCER, "alice"), "accepted");
	EXPECT_EQ(Request(observer, Method::RTPOBSERVER_ADD_PRODUCER, "bob"), "accepted");
	EXPECT_TRUE(observer->GetSpeaker(bob)->paused);

	Talk({ { alice, &this->quiet }, { bob, &this->loud } }, 2000u);
	EXPECT_EQ(DominantSpeakers(), std::vector<std::string>{ "alice" });
}

TEST_F(ActiveSpeakerObserverTest, AddProducerErrors)
{
	auto* observer = MakeObserver();

	MakeVideoProducer("camera");
	MakeAudioProducer("alice");

	EXPECT_EQ(
	  Request(observer, Method::RTPOBSERVER_ADD_PRODUCER, "camera"),
	  "TypeError: not an audio Producer");
	EXPECT_EQ(
	  Request(observer, Method::RTPOBSERVER_ADD_PRODUCER, "nobody"),
	  "NotFoundError: Producer not found");
	EXPECT_EQ(Request(observer, Method::RTPOBSERVER_ADD_PRODUCER, "alice"), "accepted");
	EXPECT_EQ(
	  Request(observer, Method::RTPOBSERVER_ADD_PRODUCER, "alice"), "Error: Producer already in map");
	EXPECT_EQ(this->router.observers[this->router.producers["camera"]].size(), 0u);
	EXPECT_EQ(this->router.observers[this->router.producers["alice"]].size(), 1u);
}

// The request handler lives as long as the observer.
TEST_F(ActiveSpeakerObserverTest, RegistersItsId)
{
	auto* observer = MakeObserver();

	EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("speakers"), observer);
	EXPECT_EQ(this->shared->registrator.GetChannelNotificationHandler("speakers"), nullptr);
	EXPECT_THROW(MakeObserver(), QuorvenalError);
	EXPECT_EQ(this->shared->GetActiveTimerCount(), 1u);

	CloseObserver(observer);

	EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("speakers"), nullptr);
	EXPECT_EQ(this->shared->GetActiveTimerCount(), 0u);
}

// The level history: one 20 ms slot per elapsed slot (1 to 50), the noise floor and the
// immediates derived from them.
TEST(ActiveSpeakerObserverSpeakerTest, LevelsAndImmediates)
{
	struct Level
	{
		uint32_t level;
		// After the speaker's creation.
		uint64_t atMs;
	};

	struct Case
	{
		const char* name;
		std::vector<Level> levels;
		uint8_t minLevel;
		// The first immediates, most recent first; the rest are 0.
		std::vector<uint8_t> immediates;
	};

	const Case cases[] = {
		{ "100 ms apart fill five slots each",
		  { { 20u, 100u }, { 100u, 200u } },
		  20u,
		  { 10u, 10u, 10u, 10u, 10u } },
		{ "within one slot: still one slot", { { 20u, 0u }, { 100u, 5u } }, 20u, { 10u } },
		{ "a gap of 2 s fills every slot",
		  { { 20u, 0u }, { 100u, 2000u } },
		  20u,
		  std::vector<uint8_t>(50u, 10u) },
		{ "levels are capped at 127", { { 20u, 0u }, { 300u, 20u } }, 20u, { 12u } },
		// A level must be 10 above the floor to count.
		{ "at the floor nothing counts", { { 60u, 0u }, { 69u, 20u }, { 70u, 40u } }, 60u, { 7u } },
		{ "silence never moves the floor", { { 50u, 0u }, { 0u, 20u }, { 70u, 40u } }, 50u, { 7u } },
		{ "a lower level lowers the floor at once", { { 50u, 0u }, { 30u, 20u } }, 30u, { 0u, 5u } },
		// A floor of 118 or more wraps the threshold below 0: every level counts.
		{ "a floor of 120 counts itself", { { 120u, 0u } }, 120u, { 12u } },
		{ "a floor of 117 does not", { { 117u, 0u } }, 117u, {} },
		{ "a level from the past is ignored", { { 50u, 40u }, { 90u, 30u } }, 50u, {} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		constexpr uint64_t CreatedMs{ 1000u };
		Speaker speaker(CreatedMs);

		for (const auto& level : c.levels)
		{
			speaker.AddLevel(level.level, CreatedMs + level.atMs);
		}

		speaker.UpdateActivityScores();

		std::vector<uint8_t> expected = c.immediates;

		expected.resize(Speaker::ImmediatesCount, 0u);

		EXPECT_EQ(speaker.GetMinLevel(), c.minLevel);
		EXPECT_EQ(
		  std::vector<uint8_t>(speaker.GetImmediates().begin(), speaker.GetImmediates().end()),
		  expected);
	}
}

// After 750 levels above the floor, the floor rises to the geometric mean of itself and the
// lowest of them.
TEST(ActiveSpeakerObserverSpeakerTest, NoiseFloorWindow)
{
	Speaker speaker(0u);

	speaker.AddLevel(16u, 20u);

	for (uint64_t i = 0u; i < 749u; ++i)
	{
		speaker.AddLevel(i == 100u ? 64u : 90u, 40u + 20u * i);
	}

	EXPECT_EQ(speaker.GetMinLevel(), 16u);

	speaker.AddLevel(100u, 40u + 20u * 749u);

	// sqrt(16 x 64).
	EXPECT_EQ(speaker.GetMinLevel(), 32u);
}

// Scores start at 1e-10 and are recomputed only from changed inputs.
TEST(ActiveSpeakerObserverSpeakerTest, ActivityScores)
{
	Speaker speaker(0u);

	for (uint8_t interval = 0u; interval < 3u; ++interval)
	{
		EXPECT_DOUBLE_EQ(speaker.GetActivityScore(interval), 1e-10);
	}

	// Loud enough above a floor of 10 to fill one immediate of 11 and, with five of them, one
	// medium of 5 and the long value 1.
	speaker.AddLevel(10u, 0u);
	speaker.AddLevel(110u, 100u);
	speaker.UpdateActivityScores();

	// C(13, 11) = 78: 13 ln(0.5) + ln(78) - ln(0.78) + 11 x 0.78.
	EXPECT_NEAR(speaker.GetActivityScore(0u), 4.17426, 1e-4);
	// 5 ln(0.5) - ln(24) + 5 x 24.
	EXPECT_NEAR(speaker.GetActivityScore(1u), 113.3562, 1e-4);
	// ln(0.5) x 10 + ln(10) - ln(47) + 47.
	EXPECT_NEAR(speaker.GetActivityScore(2u), 38.5210, 1e-4);

	EXPECT_DEATH(speaker.GetActivityScore(3u), "interval is invalid");
}
