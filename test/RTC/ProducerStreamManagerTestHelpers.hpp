/*
 * Plays the consumer's part towards a stream manager: it counts the notifications, keeps the key
 * frame requests, and answers IsActive from a flag the test controls.
 */
#ifndef QUORVENAL_TEST_PRODUCER_STREAM_MANAGER_TEST_HELPERS_HPP
#define QUORVENAL_TEST_PRODUCER_STREAM_MANAGER_TEST_HELPERS_HPP

#include "RTC/ProducerStreamManager.hpp"
#include <cstdint>
#include <vector>

// What a stream manager tells its consumer.
class RecordingManagerListener : public RTC::ProducerStreamManager::Listener
{
 public:
	bool IsActive() const override
	{
		return this->active;
	}
	void OnProducerStreamManagerKeyFrameRequested(uint32_t mappedSsrc) override
	{
		this->keyFrameRequests.push_back(mappedSsrc);
	}
	void OnProducerStreamManagerNeedBitrateChange() override
	{
		++this->needBitrateChange;
	}
	void OnProducerStreamManagerLayersChanged() override
	{
		++this->layersChanged;
	}
	void OnProducerStreamManagerTargetSpatialLayerChanged() override
	{
		++this->targetSpatialLayerChanged;
	}
	void OnProducerStreamManagerScoreChanged() override
	{
		++this->scoreChanged;
	}

 public:
	// Read on each IsActive call, so a test can flip it midway.
	bool active{ true };
	// Oldest first with repeats kept, which shows both the order and the number of requests.
	std::vector<uint32_t> keyFrameRequests;
	size_t needBitrateChange{ 0u };
	size_t layersChanged{ 0u };
	size_t targetSpatialLayerChanged{ 0u };
	size_t scoreChanged{ 0u };
};

#endif
