#ifndef QUORVENAL_BACKOFF_TIMER_HANDLE_INTERFACE_HPP
#define QUORVENAL_BACKOFF_TIMER_HANDLE_INTERFACE_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A labelled timer that restarts itself after each expiry, with a fixed timeout or one doubled
// per expiry, until its restarts are used up. Obtained from SharedInterface::CreateBackoffTimer().
class BackoffTimerHandleInterface
{
public:
	class Listener
	{
	public:
		virtual ~Listener() = default;

	public:
		// The listener may change `baseTimeoutMs` for the restart, or set `stop` to prevent it.
		virtual void OnBackoffTimer(
		  BackoffTimerHandleInterface* backoffTimer, uint64_t& baseTimeoutMs, bool& stop) = 0;
	};

	enum class BackoffAlgorithm : uint8_t
	{
		FIXED       = 0,
		EXPONENTIAL = 1
	};

	struct BackoffTimerHandleOptions
	{
		Listener* listener{ nullptr };
		std::string label;
		uint64_t baseTimeoutMs{ 0u };
		BackoffAlgorithm backoffAlgorithm{ BackoffAlgorithm::FIXED };
		std::optional<uint64_t> maxBackoffTimeoutMs;
		std::optional<uint64_t> maxRestarts;
	};

public:
	virtual ~BackoffTimerHandleInterface() = default;

public:
	virtual void Start()                                     = 0;
	virtual void Stop()                                      = 0;
	virtual void SetBaseTimeoutMs(uint64_t baseTimeoutMs)    = 0;
	virtual bool IsRunning() const                           = 0;
	virtual std::string GetLabel() const                     = 0;
	virtual std::optional<uint64_t> GetMaxRestarts() const   = 0;
	virtual std::size_t GetExpirationCount() const           = 0;
};

#endif
