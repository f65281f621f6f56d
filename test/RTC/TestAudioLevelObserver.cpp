#include "RTC/AudioLevelObserver.hpp"
#include "test/RTC/RtpObserverFixture.hpp"
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace
{
	struct Options
	{
		uint16_t maxEntries{ 10u };
		int8_t threshold{ -127 };
		uint16_t interval{ 1000u };
	};

	class AudioLevelObserverTest : public RtpObserverFixture
	{
	 protected:
		RTC::AudioLevelObserver* MakeObserver(std::optional<Options> options = Options{})
		{
			flatbuffers::FlatBufferBuilder builder;

			if (options)
			{
				builder.Finish(FBS::AudioLevelObserver::CreateAudioLevelObserverOptions(
				  builder, options->maxEntries, options->threshold, options->interval));
			}

			const auto* table =
			  options ? flatbuffers::GetRoot<FBS::AudioLevelObserver::AudioLevelObserverOptions>(
			              builder.GetBufferPointer())
			          : nullptr;

			return AddObserver(std::make_unique<RTC::AudioLevelObserver>(
			  this->shared.get(), "levels", &this->router, table));
		}

		// The constructor's error text, "" when it succeeded.
		std::string ConstructionError(const Options& options)
		{
			try
			{
				MakeObserver(options);
			}
			catch (const QuorvenalTypeError& error)
			{
				return error.what();
			}

			return "";
		}

		// Packets of the captured file with their audio level replaced.
		void SendLevels(RTC::Producer* producer, const std::vector<uint8_t>& levels)
		{
			for (const auto level : levels)
			{
				auto bytes = this->quiet.front();

				// The extension's one byte (voice flag and level) follows the 12-byte header, the
				// 4-byte extension header and its own 1-byte header.
				bytes[17] = level;

				Send(producer, { bytes });
			}
		}

		// The reports so far, one line each: "silence", or "volumes" and "id:volume" entries.
		std::vector<std::string> Reports() const
		{
			std::vector<std::string> reports;

			for (const auto& message : this->channel->messages)
			{
				const auto* notification = FBS::Message::GetMessage(message.data())->data_as_Notification();

				if (!notification)
				{
					continue;
				}

				if (notification->event() == Event::AUDIOLEVELOBSERVER_SILENCE)
				{
					EXPECT_EQ(notification->body_type(), FBS::Notification::NotificationBody::NONE);

					reports.emplace_back("silence");
				}
				else if (notification->event() == Event::AUDIOLEVELOBSERVER_VOLUMES)
				{
					std::string report = "volumes";

					for (const auto* volume :
					     *notification->body_as_AudioLevelObserver_VolumesNotification()->volumes())
					{
						report += " " + volume->producer_id()->str() + ":" + std::to_string(volume->volume());
					}

					reports.push_back(report);
				}
			}

			return reports;
		}
	};
} // namespace

TEST_F(AudioLevelObserverTest, OptionsAndThreshold)
{
	struct Case
	{
		const char* name;
		std::optional<Options> options;
		std::string error;
		uint16_t maxEntries;
		int8_t threshold;
		uint16_t interval;
	};

	const Case cases[] = {
		{ "absent", std::nullopt, "", 0u, 0, 250u },
		{ "zeros", Options{ 0u, 0, 0u }, "", 0u, 0, 250u },
		{ "below the shortest interval", Options{ 3u, -127, 249u }, "", 3u, -127, 250u },
		{ "the shortest interval", Options{ 3u, -40, 250u }, "", 3u, -40, 250u },
		{ "the longest interval", Options{ 3u, -40, 5000u }, "", 3u, -40, 5000u },
		{ "above the longest interval", Options{ 3u, -40, 5001u }, "", 3u, -40, 5000u },
		{ "a threshold above 0", Options{ 3u, 1, 1000u }, "invalid threshold value 1", 0u, 0, 0u },
		{ "the highest threshold",
		  Options{ 3u, 127, 1000u },
		  "invalid threshold value 127",
		  0u,
		  0,
		  0u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Reset();

		if (!c.error.empty())
		{
			EXPECT_EQ(ConstructionError(*c.options), c.error);
			EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("levels"), nullptr);
			EXPECT_EQ(this->shared->GetActiveTimerCount(), 0u);

			continue;
		}

		auto* observer = MakeObserver(c.options);

		EXPECT_EQ(observer->GetMaxEntries(), c.maxEntries);
		EXPECT_EQ(observer->GetThreshold(), c.threshold);
		EXPECT_EQ(observer->GetInterval(), c.interval);
		EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("levels"), observer);
	}
}

// Each interval: the average of each producer's levels (integer division) with at least ten
// packets, at or above the threshold, loudest first, at most maxEntries; silence once after
// volumes.
TEST_F(AudioLevelObserverTest, Reports)
{
	using Levels = std::vector<uint8_t>;

	struct Interval
	{
		// Per producer, in the order they were added.
		std::vector<Levels> levels;
	};

	struct Case
	{
		const char* name;
		std::optional<Options> options;
		std::vector<std::string> producers;
		std::vector<Interval> intervals;
		std::vector<std::string> reports;
	};

	const Levels ten20(10u, 20u);
	const Levels ten10(10u, 10u);
	const Levels ten30(10u, 30u);

	const Case cases[] = {
		{ "without options only 0 dBov qualifies, and no entry is listed",
		  std::nullopt,
		  { "alice", "bob" },
		  { { { Levels(10u, 0u), Levels(10u, 1u) } } },
		  { "volumes" } },
		{ "nine packets are not enough, and their sums restart",
		  Options{},
		  { "alice" },
		  { { { Levels(9u, 20u) } }, { { Levels(9u, 20u) } } },
		  {} },
		{ "ten packets are",
		  Options{},
		  { "alice" },
		  { { { Levels(9u, 20u) } }, { { ten20 } } },
		  { "volumes alice:-20" } },
		{ "the average is an integer division",
		  Options{},
		  { "alice" },
		  { { { Levels{ 10u, 10u, 10u, 10u, 10u, 11u, 11u, 11u, 11u, 11u } } } },
		  { "volumes alice:-10" } },
		{ "the threshold counts itself",
		  Options{ 10u, -30, 1000u },
		  { "alice", "bob" },
		  { { { ten30, Levels(10u, 31u) } } },
		  { "volumes alice:-30" } },
		{ "loudest first, at most maxEntries",
		  Options{ 2u, -127, 1000u },
		  { "alice", "bob", "carol" },
		  { { { ten30, ten10, ten20 } } },
		  { "volumes bob:-10 carol:-20" } },
		{ "of equal volumes the one added last first",
		  Options{},
		  { "alice", "bob" },
		  { { { ten10, ten10 } } },
		  { "volumes bob:-10 alice:-10" } },
		{ "the extension's voice flag is not looked at",
		  Options{},
		  { "alice" },
		  { { { Levels(10u, 0x80u | 20u) } } },
		  { "volumes alice:-20" } },
		{ "silence once after volumes",
		  Options{},
		  { "alice" },
		  { { { ten10 } }, { { Levels{} } }, { { Levels{} } }, { { ten20 } }, { { Levels{} } } },
		  { "volumes alice:-10", "silence", "volumes alice:-20", "silence" } },
		{ "never loud enough: no silence either",
		  Options{ 10u, -20, 1000u },
		  { "alice" },
		  { { { ten30 } }, { { ten30 } } },
		  {} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Reset();

		auto* observer = MakeObserver(c.options);
		auto watched   = Watch(observer, c.producers);

		for (const auto& interval : c.intervals)
		{
			for (size_t i = 0u; i < watched.size(); ++i)
			{
				SendLevels(watched[i], interval.levels.at(i));
			}

			this->shared->AdvanceTimeMs(observer->GetInterval());
		}

		EXPECT_EQ(Reports(), c.reports);
	}
}

// Real Opus packets with audio levels (about -9 and -36 dBov), every 20 ms.
TEST_F(AudioLevelObserverTest, RealAudioLevels)
{
	struct Case
	{
		int8_t threshold;
		std::vector<std::string> reports;
	};

	const Case cases[] = {
		{ -127, { "volumes alice:-8 bob:-36", "volumes alice:-8 bob:-36" } },
		{ -20, { "volumes alice:-8", "volumes alice:-8" } },
		{ -5, {} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::to_string(c.threshold));

		Reset();

		auto* observer = MakeObserver(Options{ 10u, c.threshold, 500u });
		auto watched   = Watch(observer, { "bob", "alice" });

		Talk({ { watched[0], &this->quiet }, { watched[1], &this->loud } }, 1000u);

		EXPECT_EQ(Reports(), c.reports);
	}
}

// A 16-bit sum of levels wraps after 517 packets of the quietest level: many quiet packets in
// one interval must still average quiet, not loud.
TEST_F(AudioLevelObserverTest, ManyQuietPacketsInOneIntervalStayQuiet)
{
	struct Case
	{
		int8_t threshold;
		std::vector<std::string> reports;
	};

	// 2040 real packets at levels 36 and 37 sum to 74240, which a 16-bit sum holds as 8704
	// (average 4, "volume -4").
	const Case cases[] = {
		{ -127, { "volumes alice:-36" } },
		{ -20, {} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::to_string(c.threshold));

		Reset();

		auto* observer = MakeObserver(Options{ 10u, c.threshold, 5000u });
		auto* alice    = Watch(observer, { "alice" }).front();

		for (size_t i = 0u; i < 40u * this->quiet.size(); ++i)
		{
			Send(alice, this->quiet);
		}

		this->shared->AdvanceTimeMs(5000u);

		EXPECT_EQ(Reports(), c.reports);
	}

	// The quietest level, 127, in as many packets as a 16-bit sum can hold and one more.
	Reset();

	auto* observer = MakeObserver(Options{ 10u, -127, 5000u });
	auto* alice    = Watch(observer, { "alice" }).front();

	SendLevels(alice, std::vector<uint8_t>(517u, 127u));
	this->shared->AdvanceTimeMs(5000u);

	EXPECT_EQ(Reports(), std::vector<std::string>{ "volumes alice:-127" });
}

// Pausing the observer ends a streak of volumes at once and ignores packets until resumed;
// resuming reports nothing before the next interval.
TEST_F(AudioLevelObserverTest, PauseAndResume)
{
	auto* observer = MakeObserver();
	auto* alice    = Watch(observer, { "alice" }).front();

	SendLevels(alice, std::vector<uint8_t>(10u, 10u));
	this->shared->AdvanceTimeMs(1000u);
	ASSERT_EQ(Reports(), std::vector<std::string>{ "volumes alice:-10" });

	// Half an interval's packets, dropped by the pause.
	SendLevels(alice, std::vector<uint8_t>(5u, 10u));

	EXPECT_EQ(Request(observer, Method::RTPOBSERVER_PAUSE), "accepted");
	EXPECT_EQ(Reports(), (std::vector<std::string>{ "volumes alice:-10", "silence" }));
	EXPECT_EQ(Request(observer, Method::RTPOBSERVER_PAUSE), "accepted");

	SendLevels(alice, std::vector<uint8_t>(10u, 10u));
	this->shared->AdvanceTimeMs(3000u);

	EXPECT_EQ(Request(observer, Method::RTPOBSERVER_RESUME), "accepted");
	EXPECT_EQ(Reports().size(), 2u);

	SendLevels(alice, std::vector<uint8_t>(5u, 10u));
	this->shared->AdvanceTimeMs(1000u);
	EXPECT_EQ(Reports().size(), 2u);

	SendLevels(alice, std::vector<uint8_t>(10u, 10u));
	this->shared->AdvanceTimeMs(1000u);
	EXPECT_EQ(
	  Reports(), (std::vector<std::string>{ "volumes alice:-10", "silence", "volumes alice:-10" }));
}

// A paused producer has no record (its packets would not count); it gets an empty one back when
// it resumes.
TEST_F(AudioLevelObserverTest, ProducerPauseAndResume)
{
	auto* observer = MakeObserver();
	auto watched   = Watch(observer, { "alice", "bob" });

	SendLevels(watched[0], std::vector<uint8_t>(5u, 10u));
	SendLevels(watched[1], std::vector<uint8_t>(10u, 20u));

	EXPECT_EQ(ProducerRequest(watched[0], Method::PRODUCER_PAUSE), "accepted");
	// Not forwarded while paused.
	SendLevels(watched[0], std::vector<uint8_t>(10u, 10u));
	EXPECT_EQ(ProducerRequest(watched[0], Method::PRODUCER_RESUME), "accepted");

	// The five before the pause are gone.
	SendLevels(watched[0], std::vector<uint8_t>(5u, 10u));
	this->shared->AdvanceTimeMs(1000u);

	EXPECT_EQ(Reports(), std::vector<std::string>{ "volumes bob:-20" });
}

// Adding a producer twice keeps its sums; removing it (or its closing) drops it.
TEST_F(AudioLevelObserverTest, AddAndRemoveProducers)
{
	auto* observer = MakeObserver();
	auto watched   = Watch(observer, { "alice", "bob" });

	MakeVideoProducer("camera");

	SendLevels(watched[0], std::vector<uint8_t>(5u, 10u));
	EXPECT_EQ(Request(observer, Method::RTPOBSERVER_ADD_PRODUCER, "alice"), "accepted");
	SendLevels(watched[0], std::vector<uint8_t>(5u, 10u));
	SendLevels(watched[1], std::vector<uint8_t>(10u, 20u));

	EXPECT_EQ(
	  Request(observer, Method::RTPOBSERVER_ADD_PRODUCER, "camera"),
	  "TypeError: not an audio Producer");
	EXPECT_EQ(
	  Request(observer, Method::RTPOBSERVER_ADD_PRODUCER, "nobody"),
	  "NotFoundError: Producer not found");

	this->shared->AdvanceTimeMs(1000u);
	EXPECT_EQ(Reports(), std::vector<std::string>{ "volumes alice:-10 bob:-20" });

	EXPECT_EQ(Request(observer, Method::RTPOBSERVER_REMOVE_PRODUCER, "alice"), "accepted");
	this->router.CloseProducer(watched[1]);

	SendLevels(watched[0], std::vector<uint8_t>(10u, 10u));
	SendLevels(watched[1], std::vector<uint8_t>(10u, 10u));
	this->shared->AdvanceTimeMs(1000u);

	EXPECT_EQ(Reports(), (std::vector<std::string>{ "volumes alice:-10 bob:-20", "silence" }));
}
