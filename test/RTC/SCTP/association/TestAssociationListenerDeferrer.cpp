#include "RTC/SCTP/association/AssociationListenerDeferrer.hpp"
#include "test/RTC/SCTP/RecordingListener.hpp"
#include <functional>
#include <gtest/gtest.h>

namespace
{
	using namespace RTC::SCTP;

	// Records like RecordingListener, and may call back into the deferrer from a deferred
	// callback, as a transport calls back into its association.
	class ReentrantListener : public SctpTest::RecordingListener
	{
	 public:
		void OnAssociationConnected() override
		{
			SctpTest::RecordingListener::OnAssociationConnected();

			if (this->onConnected)
			{
				this->onConnected();
			}
		}

		std::function<void()> onConnected;
	};
} // namespace

TEST(AssociationListenerDeferrer, DefersUntilTheOperationEndsInOrder)
{
	ReentrantListener listener;
	AssociationListenerDeferrer deferrer(listener);

	{
		auto scope = deferrer.SetReady();
		const uint8_t packet[4]{};

		deferrer.OnAssociationConnecting();
		// Immediate ones go through during the operation.
		EXPECT_TRUE(deferrer.OnAssociationSendData(packet, sizeof(packet)));
		deferrer.OnAssociationLifecycleMessageEnd(3u);
		deferrer.OnAssociationMessageReceived({ 1u, 51u, { 1, 2, 3 } });
		deferrer.OnAssociationError(Types::ErrorKind::PARSE_FAILED, "bad");

		const uint16_t ids[] = { 1u, 2u };

		deferrer.OnAssociationStreamsResetFailed(ids, "DENIED");
		deferrer.OnAssociationStreamBufferedAmountLow(4u);

		EXPECT_EQ(listener.events, (std::vector<std::string>{ "SendData 4", "End 3" }));
		EXPECT_TRUE(deferrer.IsReady());
	}

	EXPECT_FALSE(deferrer.IsReady());
	EXPECT_EQ(
	  listener.events,
	  (std::vector<std::string>{ "SendData 4",
	                             "End 3",
	                             "Connecting",
	                             "Message 3",
	                             "Error bad",
	                             "StreamsResetFailed 2 DENIED",
	                             "StreamBufferedAmountLow 4" }));
}

TEST(AssociationListenerDeferrer, ANestedOperationDeliversBeforeTheOuterGoesOn)
{
	ReentrantListener listener;
	AssociationListenerDeferrer deferrer(listener);

	// The transport sends a message from OnAssociationConnected: that operation's events come
	// before the next event of the outer one.
	listener.onConnected = [&]()
	{
		auto scope = deferrer.SetReady();

		deferrer.OnAssociationError(Types::ErrorKind::WRONG_SEQUENCE, "nested");
	};

	{
		auto scope = deferrer.SetReady();

		deferrer.OnAssociationConnected();
		deferrer.OnAssociationTotalBufferedAmountLow();
	}

	EXPECT_EQ(
	  listener.events,
	  (std::vector<std::string>{ "Connected", "Error nested", "TotalBufferedAmountLow" }));

	// An operation that raises nothing leaves nothing behind.
	listener.events.clear();
	listener.onConnected = nullptr;
	{
		auto scope = deferrer.SetReady();
	}
	EXPECT_TRUE(listener.events.empty());
}

TEST(AssociationListenerDeferrerDeathTest, MisuseAbortsTheProcess)
{
	SctpTest::RecordingListener listener;
	AssociationListenerDeferrer deferrer(listener);

	EXPECT_DEATH(deferrer.OnAssociationError(Types::ErrorKind::PARSE_FAILED, "x"), "not ready");
	EXPECT_DEATH(
	  {
		  auto outer = deferrer.SetReady();
		  auto inner = deferrer.SetReady();
	  },
	  "already ready");
}
