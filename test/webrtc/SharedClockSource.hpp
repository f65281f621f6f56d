#ifndef QUORVENAL_TEST_WEBRTC_SHARED_CLOCK_SOURCE_HPP
#define QUORVENAL_TEST_WEBRTC_SHARED_CLOCK_SOURCE_HPP

#include "core/SharedInterface.hpp"
#include "webrtc/system_wrappers/Clock.hpp"

// Makes the estimation code of this thread read the clock of a SharedInterface (a ManualShared
// in tests) for as long as it lives.
class SharedClockSource : public webrtc::ClockSourceInterface
{
 public:
	explicit SharedClockSource(SharedInterface* shared_)
	    : shared(shared_), previous(webrtc::clock::SetThreadSource(this))
	{
	}
	SharedClockSource(const SharedClockSource&)            = delete;
	SharedClockSource& operator=(const SharedClockSource&) = delete;
	~SharedClockSource() override
	{
		webrtc::clock::SetThreadSource(this->previous);
	}

 public:
	uint64_t GetTimeNs() override
	{
		return this->shared->GetTimeNs();
	}

 private:
	SharedInterface* shared;
	webrtc::ClockSourceInterface* previous;
};

#endif
