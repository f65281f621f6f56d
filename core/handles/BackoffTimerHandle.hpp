#ifndef QUORVENAL_BACKOFF_TIMER_HANDLE_HPP
#define QUORVENAL_BACKOFF_TIMER_HANDLE_HPP

#include "core/handles/BackoffTimerHandleInterface.hpp"
#include "core/handles/TimerHandleInterface.hpp"
#include <limits>

class SharedInterface;

class BackoffTimerHandle : public BackoffTimerHandleInterface, public TimerHandleInterface::Listener
{
public:
	static constexpr uint64_t kMaxTimeoutMs{ static_cast<uint64_t>(
		std::numeric_limits<int64_t>::max()) };

public:
	// The underlying one-shot timer comes from `shared`, so that the back-off timer runs on
	// whatever clock and loop that service stands for.
	BackoffTimerHandle(SharedInterface* shared, const BackoffTimerHandleOptions& options);
	~BackoffTimerHandle() override;

	BackoffTimerHandle(const BackoffTimerHandle&)            = delete;
	BackoffTimerHandle& operator=(const BackoffTimerHandle&) = delete;

public:
	void Start() override;
	void Stop() override;
	void SetBaseTimeoutMs(uint64_t newBaseTimeoutMs) override;

	bool IsRunning() const override
	{
		return this->isRunning;
	}

	std::string GetLabel() const override
	{
		return this->label;
	}

	std::optional<uint64_t> GetMaxRestarts() const override
	{
		return this->maxRestarts;
	}

	std::size_t GetExpirationCount() const override
	{
		return static_cast<std::size_t>(this->expirationCount);
	}

	// The timeout of the restart that follows the current expiry.
	uint64_t ComputeNextTimeoutMs() const;

	/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
public:
	void OnTimer(TimerHandleInterface* timer) override;

private:
	BackoffTimerHandleInterface::Listener* listener{ nullptr };
	std::string label;
	uint64_t baseTimeoutMs{ 0u };
	BackoffAlgorithm backoffAlgorithm{ BackoffAlgorithm::FIXED };
	std::optional<uint64_t> maxBackoffTimeoutMs;
	std::optional<uint64_t> maxRestarts;
	TimerHandleInterface* timer{ nullptr };
	bool isRunning{ false };
	uint64_t expirationCount{ 0u };
};

#endif
