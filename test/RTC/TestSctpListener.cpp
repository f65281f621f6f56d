#include "RTC/SctpListener.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/DataChannelFixture.hpp"
#include <gtest/gtest.h>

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
	auto* second = MakeDataProducer("second", { Sctp, TestBodies::SctpStreamSpec{ 5u } });

	EXPECT_EQ(sctpListener.GetDataProducer(0u), nullptr);

	sctpListener.AddDataProducer(zero);
	sctpListener.AddDataProducer(first);

	try
	{
		sctpListener.AddDataProducer(second);
		ADD_FAILURE() << "no error";
	}
	catch (const QuorvenalError& error)
	{
		EXPECT_STREQ(error.what(), "streamId already exists in SCTP listener [streamId:5]");
	}

	EXPECT_EQ(sctpListener.GetDataProducer(0u), zero);
	EXPECT_EQ(sctpListener.GetDataProducer(5u), first);
	EXPECT_EQ(sctpListener.GetDataProducer(6u), nullptr);

	// Not in the table: no error.
	sctpListener.RemoveDataProducer(second);
	EXPECT_EQ(sctpListener.GetDataProducer(5u), first);

	sctpListener.RemoveDataProducer(first);
	EXPECT_EQ(sctpListener.GetDataProducer(5u), nullptr);
	EXPECT_EQ(sctpListener.GetDataProducer(0u), zero);

	sctpListener.AddDataProducer(second);
	EXPECT_EQ(sctpListener.GetDataProducer(5u), second);
}
