/*
 * Sends real signals to the test process and checks how many calls the listener gets and with
 * which number. The signal is raised before the loop runs, and is delivered to the listener from
 * within RunLoop(). The listener ends the loop by deleting the handle once enough calls have come,
 * so a missing call would leave the loop waiting.
 */
#include "core/QuorvenalError.hpp"
#include "core/handles/SignalHandle.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include <csignal>
#include <unistd.h>
#include <vector>

namespace
{
	class SignalHandleTest : public LoopFixture
	{
	protected:
		class Listener : public SignalHandle::Listener
		{
		public:
			void OnSignal(SignalHandle* signalHandle, int signum) override
			{
				this->signals.push_back(signum);

				if (this->deleteOnSignal)
				{
					delete signalHandle;
				}
				else if (this->signals.size() >= this->expected)
				{
					// Stop watching so the loop can end.
					delete signalHandle;
				}
			}

			std::vector<int> signals;
			size_t expected{ 1u };
			bool deleteOnSignal{ false };
		};

		Listener listener;
	};
} // namespace

TEST_F(SignalHandleTest, TellsTheListener)
{
	// On the heap, because the listener deletes it from inside the callback.
	auto* signalHandle = new SignalHandle(&this->listener);

	signalHandle->AddSignal(SIGUSR1, "USR1");
	signalHandle->AddSignal(SIGUSR2, "USR2");

	this->listener.expected = 1u;

	::kill(::getpid(), SIGUSR2);
	RunLoop();

	EXPECT_EQ(this->listener.signals, (std::vector<int>{ SIGUSR2 }));
}

TEST_F(SignalHandleTest, SameSignalTwiceCallsTwice)
{
	auto* signalHandle = new SignalHandle(&this->listener);

	signalHandle->AddSignal(SIGUSR1, "USR1");
	signalHandle->AddSignal(SIGUSR1, "USR1");

	// One kill() must reach both registrations, so the handle has to live until the second call.
	this->listener.expected = 2u;

	::kill(::getpid(), SIGUSR1);
	RunLoop();

	EXPECT_EQ(this->listener.signals, (std::vector<int>{ SIGUSR1, SIGUSR1 }));
}

TEST_F(SignalHandleTest, DeletingInsideCallbackStopsFurtherCalls)
{
	auto* signalHandle = new SignalHandle(&this->listener);

	signalHandle->AddSignal(SIGUSR1, "USR1");
	signalHandle->AddSignal(SIGUSR1, "USR1");

	this->listener.deleteOnSignal = true;

	::kill(::getpid(), SIGUSR1);
	RunLoop();

	// The second registration was still to be called when the handle went away.
	EXPECT_EQ(this->listener.signals, (std::vector<int>{ SIGUSR1 }));
}

TEST_F(SignalHandleTest, InvalidSignalThrows)
{
	SignalHandle signalHandle(&this->listener);

	EXPECT_THROW(signalHandle.AddSignal(-1, "BAD"), QuorvenalError);
}
