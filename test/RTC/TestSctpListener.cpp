/*
 * Exercises the table that maps an SCTP stream id to one data producer, through adds, lookups,
 * removals and dumps. The fixture's MakeDataProducer supplies the producers, and lookups are
 * compared by pointer. The dump is checked by reading the finished FlatBuffer back into a
 * std::map.
 */
#include "RTC/SctpListener.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/DataChannelFixture.hpp"
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace
{
	class SctpListenerTest : public DataChannelFixture
	{
	};
} // namespace

// One data producer per stream id, stream 0 included; a stream is free again once its data
// producer is removed.
TEST_F(SctpListenerTest, StreamIds)
{
	RTC::SctpListener sctpListener;
	auto* zero   = MakeDataProducer("zero", { Sctp, TestBodies::SctpStreamSpec{ 0u } });
	auto* first  = MakeDataProducer("first", { Sctp, TestBodies::SctpStreamSpec{ 5u } });
	// Shares stream 5 with first, so it is refused now and accepted near the end, once first has
	// been removed.
	auto* second = MakeDataProducer("second", { Sctp, TestBodies::SctpStreamSpec{ 5u } });

	EXPECT_EQ(sctpListener.GetDataProducer(0u), nullptr);

	sctpListener.AddDataProducer(zero);
	sctpListener.AddDataProducer(first);

	try
	{
		sctpListener.AddDataProducer(second);
		// Records the failure without leaving the test, so the lookups below still run.
		ADD_FAILURE() << "no error";
	}
	catch (const QuorvenalError& error)
	{
		EXPECT_STREQ(error.what(), "streamId already exists in SCTP listener [streamId:5]");
	}

	// The refused add must not have replaced first on stream 5.
	EXPECT_EQ(sctpListener.GetDataProducer(0u), zero);
	EXPECT_EQ(sctpListener.GetDataProducer(5u), first);
	EXPECT_EQ(sctpListener.GetDataProducer(6u), nullptr);

	// Not in the table: no error.
	sctpListener.RemoveDataProducer(second);
	// Both producers carry stream 5, so removal has to match the producer and not just its stream
	// id.
	EXPECT_EQ(sctpListener.GetDataProducer(5u), first);

	sctpListener.RemoveDataProducer(first);
	EXPECT_EQ(sctpListener.GetDataProducer(5u), nullptr);
	EXPECT_EQ(sctpListener.GetDataProducer(0u), zero);

	sctpListener.AddDataProducer(second);
	EXPECT_EQ(sctpListener.GetDataProducer(5u), second);
}

// The dump lists each stream with its data producer; an empty table is still written.
TEST_F(SctpListenerTest, Dump)
{
	RTC::SctpListener sctpListener;

	auto dump = [&sctpListener]()
	{
		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(sctpListener.FillBuffer(builder));

		const auto* table =
		  flatbuffers::GetRoot<FBS::Transport::SctpListenerDump>(builder.GetBufferPointer());
		std::map<uint16_t, std::string> entries;

		EXPECT_NE(table->stream_id_table(), nullptr);

		for (const auto* entry : *table->stream_id_table())
		{
			// str() copies the text, which lets the map outlive the builder destroyed when the
			// lambda returns.
			entries[entry->key()] = entry->value()->str();
		}

		return entries;
	};

	EXPECT_TRUE(dump().empty());

	sctpListener.AddDataProducer(
	  MakeDataProducer("zero", { Sctp, TestBodies::SctpStreamSpec{ 0u } }));
	sctpListener.AddDataProducer(
	  MakeDataProducer("nine", { Sctp, TestBodies::SctpStreamSpec{ 9u } }));

	EXPECT_EQ(dump(), (std::map<uint16_t, std::string>{ { 0u, "zero" }, { 9u, "nine" } }));
}
