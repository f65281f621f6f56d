/*
 * Checks the registry that maps ids to request and notification handlers: lookup, clashes, removal
 * and its serialized listing. The tests share a fixture with a fresh registrator and two handlers,
 * and look at the result both through the getters and through GetDump, which reads back what
 * FillBuffer wrote. The listing order is part of what is checked, so a change of the container's
 * order would break these tests.
 */
#include <functional>
#include "core/Channel/ChannelMessageRegistrator.hpp"
#include "core/QuorvenalError.hpp"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
	// The handlers do nothing because they are never called here; the tests compare their
	// addresses.
	class Handler : public Channel::ChannelSocket::RequestHandler,
	                public Channel::ChannelSocket::NotificationHandler
	{
	public:
		void HandleRequest(Channel::ChannelRequest* /*request*/) override
		{
		}
		void HandleNotification(Channel::ChannelNotification* /*notification*/) override
		{
		}
	};

	class ChannelMessageRegistratorTest : public ::testing::Test
	{
	protected:
		struct Dump
		{
			std::vector<std::string> requestIds;
			std::vector<std::string> notificationIds;
		};

		// Copies the ids into strings because the table points into the local builder, whose
		// memory is gone after the return. Both vectors are dereferenced unchecked, so FillBuffer
		// has to write them even when they are empty.
		Dump GetDump()
		{
			flatbuffers::FlatBufferBuilder builder;

			builder.Finish(this->registrator.FillBuffer(builder));

			const auto* table = flatbuffers::GetRoot<FBS::Worker::ChannelMessageHandlers>(builder.GetBufferPointer());
			Dump dump;

			for (const auto* id : *table->channel_request_handlers())
			{
				dump.requestIds.push_back(id->str());
			}

			for (const auto* id : *table->channel_notification_handlers())
			{
				dump.notificationIds.push_back(id->str());
			}

			return dump;
		}

		// The failure line is reached only if the call returns normally. An exception of another
		// type is not caught here and fails the test by itself.
		static void ExpectThrows(const std::function<void()>& call, const std::string& text)
		{
			try
			{
				call();
				ADD_FAILURE() << "no error";
			}
			catch (const QuorvenalError& error)
			{
				// Compares the characters and not the pointers, since one side is a std::string.
				EXPECT_EQ(error.what(), text);
			}
		}

		Channel::ChannelMessageRegistrator registrator;
		Handler a;
		Handler b;
	};
} // namespace

TEST_F(ChannelMessageRegistratorTest, EmptyDumpHasTwoEmptyVectors)
{
	const auto dump = GetDump();

	EXPECT_TRUE(dump.requestIds.empty());
	EXPECT_TRUE(dump.notificationIds.empty());
}

TEST_F(ChannelMessageRegistratorTest, RegistersAndFindsByKind)
{
	this->registrator.RegisterHandler("r1", &this->a, &this->a);
	// A null handler takes no entry of its kind, which is why "t1" is still free for
	// notifications.
	this->registrator.RegisterHandler("t1", &this->b, nullptr);
	// The maps are separate: the same id may take the other kind later.
	this->registrator.RegisterHandler("t1", nullptr, &this->a);

	EXPECT_EQ(this->registrator.GetChannelRequestHandler("r1"), &this->a);
	EXPECT_EQ(this->registrator.GetChannelNotificationHandler("r1"), &this->a);
	EXPECT_EQ(this->registrator.GetChannelRequestHandler("t1"), &this->b);
	EXPECT_EQ(this->registrator.GetChannelNotificationHandler("t1"), &this->a);
	// An unknown id gives null and is no error.
	EXPECT_EQ(this->registrator.GetChannelRequestHandler("x"), nullptr);
	EXPECT_EQ(this->registrator.GetChannelNotificationHandler("x"), nullptr);

	const auto dump = GetDump();

	EXPECT_EQ(dump.requestIds, (std::vector<std::string>{ "r1", "t1" }));
	EXPECT_EQ(dump.notificationIds, (std::vector<std::string>{ "r1", "t1" }));
}

TEST_F(ChannelMessageRegistratorTest, TakenIdLeavesTheRegistryAsItWas)
{
	this->registrator.RegisterHandler("a", nullptr, &this->a);
	this->registrator.RegisterHandler("b", &this->b, nullptr);

	// Only the notification side of "a" is taken. The request side is free, yet it must stay empty
	// after the throw: a registration goes in whole or not at all.
	ExpectThrows(
	  [this] { this->registrator.RegisterHandler("a", &this->b, &this->b); },
	  "Channel notification handler with ID a already exists");
	EXPECT_EQ(this->registrator.GetChannelRequestHandler("a"), nullptr);
	EXPECT_EQ(this->registrator.GetChannelNotificationHandler("a"), &this->a);

	// The same the other way round, with the request side taken, so neither order of checking may
	// leave half an entry.
	ExpectThrows(
	  [this] { this->registrator.RegisterHandler("b", &this->a, &this->a); },
	  "Channel request handler with ID b already exists");
	EXPECT_EQ(this->registrator.GetChannelRequestHandler("b"), &this->b);
	EXPECT_EQ(this->registrator.GetChannelNotificationHandler("b"), nullptr);
}

TEST_F(ChannelMessageRegistratorTest, UnregisterRemovesBothKinds)
{
	for (const char* id : { "1", "2", "3" })
	{
		this->registrator.RegisterHandler(id, &this->a, &this->b);
	}

	this->registrator.UnregisterHandler("1");
	// Removing an id that was never registered is ignored and leaves the other entries alone.
	this->registrator.UnregisterHandler("never");

	EXPECT_EQ(this->registrator.GetChannelRequestHandler("1"), nullptr);
	EXPECT_EQ(this->registrator.GetChannelNotificationHandler("1"), nullptr);

	// The last entry moved into the gap.
	const auto dump = GetDump();

	// The order was 1, 2, 3; taking out the first puts "3" in its place and leaves "2" where it
	// was.
	EXPECT_EQ(dump.requestIds, (std::vector<std::string>{ "3", "2" }));
	EXPECT_EQ(dump.notificationIds, (std::vector<std::string>{ "3", "2" }));

	// Freed ids can be taken again.
	EXPECT_NO_THROW(this->registrator.RegisterHandler("1", &this->a, &this->a));
}
