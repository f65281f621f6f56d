#include "test/webrtc/MapKeyValueConfig.hpp"
#include "webrtc/goog_cc/ProbeController.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace
{
	using webrtc::ProbeClusterRequest;
	using webrtc::ProbeController;
	using State = ProbeController::State;

	const MapKeyValueConfig NoTrials;

	std::vector<int64_t> Rates(const std::vector<ProbeClusterRequest>& probes)
	{
		std::vector<int64_t> rates;

		for (const auto& probe : probes)
		{
			rates.push_back(probe.rate.bps());
		}

		return rates;
	}
} // namespace

TEST(ProbeController, ExponentialProbing)
{
	ProbeController controller(&NoTrials);
	const auto probes = controller.ConfigureRates(30000, 300000, -1, 1000);

	ASSERT_EQ(probes.size(), 2u);
	EXPECT_EQ(Rates(probes), (std::vector<int64_t>{ 900000, 1800000 }));

	for (size_t i = 0u; i < probes.size(); ++i)
	{
		EXPECT_EQ(probes[i].cluster_id, static_cast<int32_t>(i + 1u));
		EXPECT_EQ(probes[i].duration.ms(), 15);
		EXPECT_EQ(probes[i].min_probes, 5);
		EXPECT_EQ(probes[i].at.ms(), 1000);
	}

	EXPECT_EQ(controller.GetState(), State::kWaitingForProbingResult);
	EXPECT_EQ(controller.GetMinRateToProbeFurther(), 1260000);

	// Not above 0.7 of the highest probe: no further step; above: twice the result.
	EXPECT_TRUE(controller.OnEstimate(1260000, 1100).empty());

	const auto further = controller.OnEstimate(1300000, 1200);

	EXPECT_EQ(Rates(further), (std::vector<int64_t>{ 2600000 }));
	EXPECT_EQ(further[0].cluster_id, 3);
	EXPECT_EQ(controller.GetMinRateToProbeFurther(), 1820000);

	// No result within 1 s ends it.
	EXPECT_TRUE(controller.Process(2200).empty());
	EXPECT_EQ(controller.GetState(), State::kWaitingForProbingResult);
	EXPECT_TRUE(controller.Process(2201).empty());
	EXPECT_EQ(controller.GetState(), State::kProbingDone);
	EXPECT_TRUE(controller.OnEstimate(5000000, 2300).empty());
}

TEST(ProbeController, Caps)
{
	struct Case
	{
		const char* name;
		MapKeyValueConfig trials;
		int64_t startBps;
		int64_t maxBps;
		// Set after the first probing, then the estimate moves above the further threshold.
		int64_t allocatedBps;
		std::vector<int64_t> firstRates;
		State afterFirst;
	};

	const Case cases[] = {
		{ "5 Mbps without a maximum", {}, 3000000, -1, 0, { 5000000, 5000000 }, State::kProbingDone },
		{ "the maximum", {}, 300000, 1000000, 0, { 900000, 1000000 }, State::kProbingDone },
		{ "huge scale factors saturate",
		  { { "WebRTC-Bwe-InitialProbing", "p1:1e30,p2" } },
		  300000,
		  -1,
		  0,
		  { 5000000 },
		  State::kProbingDone },
		// The requests carry 32-bit rates: saturated, not wrapped.
		{ "rates beyond 32 bits",
		  {},
		  int64_t{ 1 } << 36,
		  int64_t{ 1 } << 40,
		  0,
		  { std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max() },
		  State::kWaitingForProbingResult },
		{ "second probe left out",
		  { { "WebRTC-Bwe-InitialProbing", "p1:2,p2" } },
		  300000,
		  -1,
		  0,
		  { 600000 },
		  State::kWaitingForProbingResult },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		ProbeController controller(&c.trials);
		const auto probes = controller.ConfigureRates(30000, c.startBps, c.maxBps, 0);

		EXPECT_EQ(Rates(probes), c.firstRates);
		EXPECT_EQ(controller.GetState(), c.afterFirst);
	}

	// With a max total allocated rate of 1 Mbps no probe exceeds 2 Mbps, unless capping is off.
	for (const bool capped : { true, false })
	{
		SCOPED_TRACE(capped ? "capped by allocation" : "capping disabled");

		const MapKeyValueConfig trials =
		  capped ? MapKeyValueConfig{} : MapKeyValueConfig{ { "WebRTC-BweCappedProbing", "Disabled" } };
		ProbeController controller(&trials);

		controller.ConfigureRates(30000, 300000, -1, 0);
		controller.OnMaxAllocatedRate(1000000, 10);

		const auto further = controller.OnEstimate(1500000, 20);

		EXPECT_EQ(Rates(further), (std::vector<int64_t>{ capped ? 2000000 : 3000000 }));
		EXPECT_EQ(
		  controller.GetState(), capped ? State::kProbingDone : State::kWaitingForProbingResult);
	}
}

TEST(ProbeController, ProbesWhenDone)
{
	ProbeController controller(&NoTrials);

	controller.ConfigureRates(30000, 300000, 2000000, 0);
	controller.Process(2000);
	ASSERT_EQ(controller.GetState(), State::kProbingDone);
	controller.OnEstimate(1000000, 2000);

	// A raised maximum above the estimate.
	EXPECT_EQ(
	  Rates(controller.ConfigureRates(30000, -1, 3000000, 2100)), (std::vector<int64_t>{ 3000000 }));
	EXPECT_TRUE(controller.ConfigureRates(30000, -1, 3000000, 2200).empty());

	// A grown allocation above the estimate: once per value.
	EXPECT_EQ(
	  Rates(controller.OnMaxAllocatedRate(1500000, 2300)),
	  (std::vector<int64_t>{ 1500000, 3000000 }));
	EXPECT_TRUE(controller.OnMaxAllocatedRate(1500000, 2400).empty());

	// Periodic probes in ALR, every 5 s, when enabled.
	controller.SetAlrStart(3000);
	EXPECT_TRUE(controller.Process(8000).empty());
	controller.EnableAlrProbing(true);
	EXPECT_TRUE(controller.Process(7999).empty());
	EXPECT_EQ(Rates(controller.Process(8000)), (std::vector<int64_t>{ 2000000 }));
	// Probing further: waiting for the result again.
	EXPECT_EQ(controller.GetState(), State::kWaitingForProbingResult);
}

TEST(ProbeController, RecoveryAfterALargeDrop)
{
	struct Case
	{
		const char* name;
		MapKeyValueConfig trials;
		bool inAlr;
		int64_t requestMs;
		std::vector<int64_t> rates;
	};

	const Case cases[] = {
		{ "in ALR, within 5 s", {}, true, 14000, { 850000 } },
		{ "in ALR, 5 s later", {}, true, 17600, {} },
		{ "not in ALR", {}, false, 14000, {} },
		{ "rapid recovery",
		  { { "WebRTC-BweRapidRecoveryExperiment", "Enabled" } },
		  false,
		  14000,
		  { 850000 } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		ProbeController controller(&c.trials);

		// (Drop probes are at least 5 s apart, counted from time 0.)
		controller.ConfigureRates(30000, 300000, -1, 10000);
		controller.Process(12000);
		controller.OnEstimate(1000000, 12100);
		// Below 66 % of the previous estimate: a large drop.
		controller.OnEstimate(600000, 12500);

		if (c.inAlr)
		{
			controller.SetAlrStart(12300);
		}

		EXPECT_EQ(Rates(controller.RequestProbe(c.requestMs)), c.rates);
		// Not again within 5 s.
		EXPECT_TRUE(controller.RequestProbe(c.requestMs + 100).empty());
	}

	// A drop to 70 % only is no large drop.
	ProbeController controller(&NoTrials);

	controller.ConfigureRates(30000, 300000, -1, 10000);
	controller.Process(12000);
	controller.SetAlrStart(12300);
	controller.OnEstimate(1000000, 12100);
	controller.OnEstimate(700000, 12500);
	EXPECT_TRUE(controller.RequestProbe(14000).empty());
}

TEST(ProbeController, Availability)
{
	ProbeController controller(&NoTrials);
	webrtc::AvailabilityChange change;

	// Unavailable at start: no probing until it becomes available.
	change.at        = webrtc::TimePoint::Millis(10);
	change.available = false;
	EXPECT_TRUE(controller.OnAvailability(change).empty());
	EXPECT_TRUE(controller.ConfigureRates(30000, 300000, -1, 20).empty());
	EXPECT_EQ(controller.GetState(), State::kInit);

	change.at        = webrtc::TimePoint::Millis(30);
	change.available = true;

	const auto probes = controller.OnAvailability(change);

	EXPECT_EQ(Rates(probes), (std::vector<int64_t>{ 900000, 1800000 }));
	EXPECT_EQ(probes[0].at.ms(), 30);

	// Lost while waiting for a result: done.
	change.available = false;
	controller.OnAvailability(change);
	EXPECT_EQ(controller.GetState(), State::kProbingDone);
	EXPECT_EQ(controller.GetMinRateToProbeFurther(), 0);
}
