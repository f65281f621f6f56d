/*
 * Runs both reassembly implementations through the same cases, then the interleaved one alone
 * through message numbers that wrap. Each Fragment is turned by Data() into a received record and
 * given to AddData, and completed messages come back through a callback into `delivered`, in
 * hand-over order. The value AddData returns is checked as the change in held bytes: positive when
 * a fragment is kept, negative when held ones leave, zero when nothing changes. SetUp() replaces
 * the streams and clears `delivered`, so tests that loop over cases call it again for each round.
 */
#include "RTC/SCTP/rx/InterleavedReassemblyStreams.hpp"
#include "RTC/SCTP/rx/TraditionalReassemblyStreams.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace
{
	using namespace RTC::SCTP;
	using SkippedStream = AnyForwardTsnChunk::SkippedStream;

	// One message as the callback reported it. The callback gets the TSNs as a span, which owns
	// nothing, so they are copied here to stay valid after the call.
	struct Delivered
	{
		std::vector<int64_t> tsns;
		uint16_t streamId;
		std::vector<uint8_t> payload;
	};

	// Filled by position, so the member order matters: { 2, 3, false, false, 0, 1 } is TSN 2 with
	// 3 bytes, neither beginning nor end, number 0, FSN 1. The defaults describe an ordered
	// fragment on stream 1.
	struct Fragment
	{
		int64_t tsn;
		size_t length;
		bool beginning;
		bool end;
		// SSN for DATA, MID for I-DATA.
		uint32_t number;
		uint32_t fsn{ 0u };
		bool unordered{ false };
		uint16_t streamId{ 1u };
	};

	// Puts the number in the field the variant uses and leaves the other one 0. Each payload byte
	// holds the low 8 bits of the TSN, so a reassembled payload shows which fragments it was
	// joined from and in what order.
	UserData Data(const Fragment& f, bool interleaved)
	{
		return { f.streamId,
			       interleaved ? uint16_t{ 0u } : static_cast<uint16_t>(f.number),
			       interleaved ? f.number : 0u,
			       f.fsn,
			       51u,
			       std::vector<uint8_t>(f.length, static_cast<uint8_t>(f.tsn)),
			       f.beginning,
			       f.end,
			       f.unordered };
	}

	class ReassemblyStreamsTest : public ::testing::TestWithParam<bool>
	{
	 protected:
		// Google Test calls this before each test. Tests also call it directly to drop held
		// fragments and expected numbers.
		void SetUp() override
		{
			this->delivered.clear();

			auto onMessage = [this](std::span<const int64_t> tsns, RTC::SCTP::Message message)
			{
				// Braces evaluate left to right, so the stream id is read before the payload is
				// moved out.
				this->delivered.push_back(
				  { { tsns.begin(), tsns.end() }, message.GetStreamId(), std::move(message.GetPayload()) });
			};

			if (Interleaved())
			{
				this->streams = std::make_unique<InterleavedReassemblyStreams>(onMessage);
			}
			else
			{
				this->streams = std::make_unique<TraditionalReassemblyStreams>(onMessage);
			}
		}

		bool Interleaved() const
		{
			return GetParam();
		}

		// Returns the change in held bytes for this one fragment.
		int64_t Add(const Fragment& fragment)
		{
			return this->streams->AddData(fragment.tsn, Data(fragment, Interleaved()));
		}

		std::vector<int64_t> AddAll(const std::vector<Fragment>& fragments)
		{
			std::vector<int64_t> results;

			for (const auto& fragment : fragments)
			{
				results.push_back(Add(fragment));
			}

			return results;
		}

		std::unique_ptr<ReassemblyStreamsInterface> streams;
		std::vector<Delivered> delivered;
	};
} // namespace

TEST_P(ReassemblyStreamsTest, AssemblesFragmentsIntoOneMessage)
{
	for (const bool unordered : { true, false })
	{
		SCOPED_TRACE(unordered ? "unordered" : "ordered");
		// The second round uses TSNs 1 to 4 and number 0 again, which streams that had already
		// delivered them could not take as new.
		SetUp();

		// 1, 3, 2 and 1 bytes; FSN 0 to 3 with I-DATA.
		const auto results = AddAll({ { 1, 1, true, false, 0, 0, unordered },
		                              { 2, 3, false, false, 0, 1, unordered },
		                              { 3, 2, false, false, 0, 2, unordered },
		                              { 4, 1, false, true, 0, 3, unordered } });

		// The last fragment gives -6, not -7: it completes the message, so the 1 + 3 + 2 held
		// bytes leave and its own byte is never counted as held.
		EXPECT_EQ(results, (std::vector<int64_t>{ 1, 3, 2, -6 }));
		ASSERT_EQ(this->delivered.size(), 1u);
		EXPECT_EQ(this->delivered[0].tsns, (std::vector<int64_t>{ 1, 2, 3, 4 }));
		EXPECT_EQ(this->delivered[0].payload, (std::vector<uint8_t>{ 1, 2, 2, 2, 3, 3, 4 }));
	}
}

TEST_P(ReassemblyStreamsTest, OrderedMessagesWaitForTheGap)
{
	// A single-fragment message at the next number goes at once; a later one waits.
	EXPECT_EQ(Add({ 1, 5, true, true, 0 }), 0);
	EXPECT_EQ(Add({ 3, 4, true, true, 2 }), 4);
	EXPECT_EQ(this->delivered.size(), 1u);
	// The gap is filled: both leave.
	EXPECT_EQ(Add({ 2, 3, true, true, 1 }), -4);
	// The -4 above is the held message alone, as the 3 arriving bytes pass straight through. Each
	// message gets its own callback, in number order.
	ASSERT_EQ(this->delivered.size(), 3u);
	EXPECT_EQ(this->delivered[1].tsns, (std::vector<int64_t>{ 2 }));
	EXPECT_EQ(this->delivered[2].tsns, (std::vector<int64_t>{ 3 }));
	// The same TSN again changes nothing.
	EXPECT_EQ(Add({ 5, 2, true, false, 4, 0 }), 2);
	EXPECT_EQ(Add({ 5, 2, true, false, 4, 0 }), 0);
}

TEST_P(ReassemblyStreamsTest, ForwardTsnReleasesSkippedMessages)
{
	struct Case
	{
		const char* name;
		std::vector<Fragment> fragments;
		int64_t newCumulativeTsn;
		std::vector<SkippedStream> skipped;
		// Counts the bytes that stop being held, whether they are dropped or delivered because the
		// skip unblocked them.
		size_t expectedReleased;
		size_t expectedDelivered;
	};

	const bool i     = Interleaved();
	// Builds the entry in the form that fits the variant. The DATA form has no unordered flag and
	// a 16-bit number.
	const auto entry = [i](bool unordered, uint32_t number)
	{
		return i ? SkippedStream(unordered, 1u, number)
		         : SkippedStream(1u, static_cast<uint16_t>(number));
	};

	// In the second case one entry for number 2 also covers 0 and 1, so 1 + 2 + 3 = 6 bytes go. In
	// the last one, message 3 lies beyond both the skipped number and the new cumulative TSN, so
	// it stays held and 0 is returned.
	const Case cases[] = {
		{ "message 0 waiting for a fragment",
		  { { 1, 1, true, false, 0, 0 }, { 2, 5, false, false, 0, 1 } },
		  3,
		  { entry(false, 0) },
		  6u,
		  0u },
		{ "messages 0 to 2 partly received",
		  { { 1, 1, true, false, 0, 0 }, { 4, 2, true, false, 1, 0 }, { 7, 3, false, true, 2, 1 } },
		  8,
		  { entry(false, 2) },
		  6u,
		  0u },
		// After skipping message 0, message 1 (complete, held) is delivered.
		{ "skip the blocking message", { { 3, 4, true, true, 1 } }, 2, { entry(false, 0) }, 4u, 1u },
		{ "behind everything", { { 5, 4, true, false, 3, 0 } }, 1, { entry(false, 0) }, 0u, 0u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		SetUp();

		AddAll(c.fragments);

		EXPECT_EQ(this->streams->HandleForwardTsn(c.newCumulativeTsn, c.skipped), c.expectedReleased);
		EXPECT_EQ(this->delivered.size(), c.expectedDelivered);
	}

	// After skipping message 0, message 1 at once.
	SetUp();

	// Needs a name because the span below only points at it.
	const SkippedStream skipZero = entry(false, 0);

	// Nothing was held, so nothing is released, but the next expected number still moves to 1.
	EXPECT_EQ(this->streams->HandleForwardTsn(1, std::span(&skipZero, 1)), 0u);
	EXPECT_EQ(Add({ 2, 1, true, true, 1 }), 0);
	ASSERT_EQ(this->delivered.size(), 1u);
	EXPECT_EQ(this->delivered[0].tsns, (std::vector<int64_t>{ 2 }));
}

TEST_P(ReassemblyStreamsTest, AHeldFragmentBeforeTheNextNumberDoesNotBlockTheStream)
{
	// Message 0 delivered; then a stray fragment numbered 0, then 2 before 1.
	EXPECT_EQ(Add({ 1, 1, true, true, 0 }), 0);
	// Number 1 is expected by now, so this fragment adds nothing to the held bytes.
	EXPECT_EQ(Add({ 2, 7, true, false, 0, 0 }), 0);
	Add({ 4, 1, true, true, 2 });
	Add({ 3, 1, true, true, 1 });

	ASSERT_EQ(this->delivered.size(), 3u);
	EXPECT_EQ(this->delivered[2].tsns, (std::vector<int64_t>{ 4 }));
}

TEST_P(ReassemblyStreamsTest, NumbersAreUnwrappedAroundTheNextExpectedOne)
{
	// Fragments far ahead, then further still, must not move where the next expected message
	// lands.
	const uint32_t far = Interleaved() ? 0x60000000u : 30000u;

	Add({ 10, 1, true, false, far, 0 });
	// Twice the distance is more than half the number range (60000 of 65536 for an SSN). If
	// numbers were unwrapped around the last one seen, the 0 that follows would land one cycle
	// later, at 65536, and message 0 would wait forever.
	Add({ 11, 1, true, false, 2 * far, 0 });
	Add({ 1, 2, true, false, 0, 0 });
	Add({ 2, 2, false, true, 0, 1 });

	ASSERT_EQ(this->delivered.size(), 1u);
	EXPECT_EQ(this->delivered[0].tsns, (std::vector<int64_t>{ 1, 2 }));
}

TEST_P(ReassemblyStreamsTest, ResetStreamCountersStartsNumberingAgain)
{
	const uint16_t resetStreams[] = { 1u };

	Add({ 1, 1, true, true, 0 });
	Add({ 2, 1, true, true, 1 });
	this->streams->ResetStreamCounters(resetStreams);
	// Only message numbers start again; TSNs go on. Without the reset, 2 would be expected and
	// this 0 would count as old.
	EXPECT_EQ(Add({ 3, 1, true, true, 0 }), 0);
	EXPECT_EQ(this->delivered.size(), 3u);
}

// Gives each instance a readable suffix, which Google Test requires to be unique and free of
// special characters.
std::string StreamsName(const ::testing::TestParamInfo<bool>& param)
{
	return param.param ? "Interleaved" : "Traditional";
}

INSTANTIATE_TEST_SUITE_P(
  DataAndIData, ReassemblyStreamsTest, ::testing::Values(false, true), StreamsName);

TEST(InterleavedReassemblyStreams, MidsOfOneStreamInterleaveAndWrap)
{
	// Declared before the streams because their callback refers to it.
	std::vector<Delivered> delivered;
	InterleavedReassemblyStreams streams(
	  [&](std::span<const int64_t> tsns, RTC::SCTP::Message message)
	  {
		  delivered.push_back(
		    { { tsns.begin(), tsns.end() }, message.GetStreamId(), std::move(message.GetPayload()) });
	  });

	// Ordered: MID 0 without its FSN 1 (1, ?, 1 bytes... then 2 and 1), MID 1 (1 byte), MID 2
	// (2 and 1 bytes); the late 3-byte FSN 1 delivers all three.
	const auto add = [&](const Fragment& f) { return streams.AddData(f.tsn, Data(f, true)); };

	add({ 1, 1, true, false, 0, 0 });
	add({ 3, 2, false, false, 0, 2 });
	add({ 4, 1, false, true, 0, 3 });
	add({ 5, 1, true, true, 1 });
	add({ 6, 2, true, false, 2, 0 });
	add({ 7, 1, false, true, 2, 1 });
	// The 8 bytes that leave are 1 + 2 + 1 of MID 0, 1 of MID 1 and 2 + 1 of MID 2. The 3 bytes
	// arriving now were never held.
	EXPECT_EQ(add({ 2, 3, false, false, 0, 1 }), -8);
	ASSERT_EQ(delivered.size(), 3u);
	// TSNs are listed in fragment order, although TSN 2 came last.
	EXPECT_EQ(delivered[0].tsns, (std::vector<int64_t>{ 1, 2, 3, 4 }));

	// Unordered MIDs on both sides of 2^32, fragments interleaved, on two streams.
	delivered.clear();
	add({ 10, 1, true, false, 0xffffffffu, 0, true, 1 });
	add({ 11, 1, true, false, 0u, 0, true, 1 });
	add({ 12, 1, true, false, 0xfffffffeu, 0, true, 2 });
	add({ 13, 1, false, true, 0u, 1, true, 1 });
	add({ 14, 1, false, true, 0xffffffffu, 1, true, 1 });
	add({ 15, 1, false, true, 0xfffffffeu, 1, true, 2 });

	// Unordered messages leave as soon as they are complete, whatever their MID: MID 0 ends with
	// TSN 13, before MID 0xffffffff ends with TSN 14.
	ASSERT_EQ(delivered.size(), 3u);
	EXPECT_EQ(delivered[0].tsns, (std::vector<int64_t>{ 11, 13 }));
	EXPECT_EQ(delivered[1].tsns, (std::vector<int64_t>{ 10, 14 }));
	EXPECT_EQ(delivered[2].tsns, (std::vector<int64_t>{ 12, 15 }));
}
