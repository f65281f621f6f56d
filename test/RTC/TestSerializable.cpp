/*
 * Tests the base class for objects that live in a caller's buffer: its length bounds, moving
 * between buffers, cloning, padding and listeners. Blob adds only a count of live objects, and the
 * fixture provides two 32-byte buffers plus a listener that records each release. Most tests set a
 * length first, since a new object has length 0 and that is too little to clone.
 */
#include "RTC/Serializable.hpp"
#include "core/QuorvenalError.hpp"
#include <gtest/gtest.h>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
	// A minimal wire object: its length is whatever the test sets.
	class Blob : public RTC::Serializable
	{
	public:
		// Shared by all tests in the process, so tests compare it with an earlier reading.
		static inline int liveObjects{ 0 };

	public:
		Blob(uint8_t* blobBuffer, size_t blobBufferLength) : RTC::Serializable(blobBuffer, blobBufferLength)
		{
			++liveObjects;
		}

		~Blob() override
		{
			--liveObjects;
		}

		void Dump(int /*indentation*/) const override
		{
		}

		Blob* Clone(uint8_t* cloneBuffer, size_t cloneBufferLength) const override
		{
			auto* clone = new Blob(cloneBuffer, cloneBufferLength);

			// Throws if the clone's buffer is too small or the source is empty. Clone has no
			// cleanup of its own, so the new object must already be deleted when the error gets
			// here.
			CloneInto(clone);

			return clone;
		}
	};

	// The pointers are kept for comparison only; a release recorded during destruction names an
	// object that is gone afterwards.
	struct Release
	{
		const RTC::Serializable* object;
		const uint8_t* buffer;
	};

	class SerializableTest : public ::testing::Test
	{
	protected:
		SerializableTest()
		  : listener(
		      [this](const RTC::Serializable* object, uint8_t* buffer)
		      { this->releases.push_back({ object, buffer }); })
		{
			// Byte i holds i + 1, so no byte is zero and copied data stands out from the zeroed
			// buffer2.
			for (size_t i = 0; i < sizeof(this->buffer1); ++i)
			{
				this->buffer1[i] = static_cast<uint8_t>(i + 1);
			}
		}

		uint8_t buffer1[32];
		uint8_t buffer2[32]{};
		std::vector<Release> releases;
		RTC::Serializable::BufferReleasedListener listener;
	};
} // namespace

TEST_F(SerializableTest, NewObjectIsEmpty)
{
	Blob blob(buffer1, sizeof(buffer1));

	EXPECT_EQ(blob.GetBuffer(), buffer1);
	EXPECT_EQ(blob.GetBufferLength(), 32u);
	EXPECT_EQ(blob.GetLength(), 0u);
	EXPECT_EQ(blob.GetAvailableLength(), 32u);
}

TEST_F(SerializableTest, SetLengthChecksBounds)
{
	Blob blob(buffer1, sizeof(buffer1));

	blob.SetLength(32);
	EXPECT_EQ(blob.GetLength(), 32u);
	EXPECT_EQ(blob.GetAvailableLength(), 0u);

	try
	{
		blob.SetLength(33);
		FAIL() << "expected QuorvenalTypeError";
	}
	catch (const QuorvenalTypeError& error)
	{
		EXPECT_STREQ(
		  error.what(), "length (33 bytes) is larger than internal buffer maximum length (32 bytes)");
	}

	try
	{
		// Length 0 is only the starting state; it cannot be set again.
		blob.SetLength(0);
		FAIL() << "expected QuorvenalTypeError";
	}
	catch (const QuorvenalTypeError& error)
	{
		EXPECT_STREQ(error.what(), "length cannot be 0");
	}

	EXPECT_EQ(blob.GetLength(), 32u);
}

TEST_F(SerializableTest, SetBufferLengthNotBelowLength)
{
	Blob blob(buffer1, sizeof(buffer1));

	blob.SetLength(10);

	try
	{
		blob.SetBufferLength(9);
		FAIL() << "expected QuorvenalTypeError";
	}
	catch (const QuorvenalTypeError& error)
	{
		EXPECT_STREQ(error.what(), "buffer length (9 bytes) is lower than current length (10 bytes)");
	}

	// Equal to the current length is the lowest size allowed, leaving 10 - 10 = 0 bytes available.
	blob.SetBufferLength(10);
	EXPECT_EQ(blob.GetBufferLength(), 10u);
	EXPECT_EQ(blob.GetAvailableLength(), 0u);

	Blob empty(buffer2, sizeof(buffer2));

	// 0 is not below this object's length of 0, so the refusal needs a rule besides the
	// comparison.
	EXPECT_THROW(empty.SetBufferLength(0), QuorvenalTypeError);
}

TEST_F(SerializableTest, SerializeMovesBytesAndReleasesOldBuffer)
{
	{
		// The inner block ends the object's life early, so the release made by its destructor can
		// be checked.
		Blob blob(buffer1, sizeof(buffer1));

		blob.SetLength(20);
		blob.SetBufferReleasedListener(&listener);

		// One byte too few: nothing moves.
		EXPECT_THROW(blob.Serialize(buffer2, 19), QuorvenalTypeError);
		EXPECT_EQ(blob.GetBuffer(), buffer1);
		EXPECT_TRUE(releases.empty());

		// Into the same buffer: no release.
		blob.Serialize(buffer1, sizeof(buffer1));
		EXPECT_TRUE(releases.empty());

		blob.Serialize(buffer2, 20);
		EXPECT_EQ(blob.GetBuffer(), buffer2);
		EXPECT_EQ(blob.GetBufferLength(), 20u);
		EXPECT_EQ(blob.GetAvailableLength(), 0u);
		EXPECT_EQ(std::memcmp(buffer1, buffer2, 20), 0);
		// buffer1 holds 21 here, so a zero shows that just 20 bytes were copied.
		EXPECT_EQ(buffer2[20], 0u);
		ASSERT_EQ(releases.size(), 1u);
		EXPECT_EQ(releases[0].object, &blob);
		EXPECT_EQ(releases[0].buffer, buffer1);
	}

	// Destruction releases the current buffer.
	ASSERT_EQ(releases.size(), 2u);
	EXPECT_EQ(releases[1].buffer, buffer2);
}

TEST_F(SerializableTest, SerializeHandlesOverlappingBuffers)
{
	Blob blob(buffer1, sizeof(buffer1));

	blob.SetLength(16);
	// Bytes 0 to 15 move to 4 to 19, overlapping by 12. A plain forward copy would overwrite byte
	// 4 before reading it and leave 1 instead of 5 in byte 8.
	blob.Serialize(buffer1 + 4, 28);

	for (uint8_t i = 0; i < 16; ++i)
	{
		EXPECT_EQ(buffer1[4 + i], i + 1) << "byte " << int{ i };
	}
}

TEST_F(SerializableTest, SetBufferReleasesOnlyOnChange)
{
	Blob blob(buffer1, sizeof(buffer1));

	blob.SetBufferReleasedListener(&listener);
	blob.SetBuffer(buffer1);
	EXPECT_TRUE(releases.empty());

	blob.SetBuffer(buffer2);
	ASSERT_EQ(releases.size(), 1u);
	EXPECT_EQ(releases[0].buffer, buffer1);

	// Without this the destructor would report buffer2 as well.
	blob.SetBufferReleasedListener(nullptr);
}

TEST_F(SerializableTest, CloneCopiesBytes)
{
	Blob blob(buffer1, sizeof(buffer1));

	blob.SetLength(12);

	// The caller owns the clone and deletes it, while the bytes stay in the fixture's buffer2.
	Blob* clone = blob.Clone(buffer2, 12);

	EXPECT_EQ(clone->GetBuffer(), buffer2);
	EXPECT_EQ(clone->GetLength(), 12u);
	EXPECT_EQ(std::memcmp(buffer1, buffer2, 12), 0);

	delete clone;
}

TEST_F(SerializableTest, FailedCloneLeavesNoObject)
{
	Blob blob(buffer1, sizeof(buffer1));

	blob.SetLength(12);

	const int before = Blob::liveObjects;

	try
	{
		blob.Clone(buffer2, 11);
		FAIL() << "expected QuorvenalTypeError";
	}
	catch (const QuorvenalTypeError& error)
	{
		EXPECT_STREQ(error.what(), "bufferLength (11 bytes) is lower than current length (12 bytes)");
	}

	EXPECT_EQ(Blob::liveObjects, before);

	// A source of length 0 cannot make a valid clone either.
	Blob empty(buffer1, sizeof(buffer1));

	EXPECT_THROW(empty.Clone(buffer2, sizeof(buffer2)), QuorvenalTypeError);
	// The extra one is empty itself, not a leftover clone.
	EXPECT_EQ(Blob::liveObjects, before + 1);
}

TEST_F(SerializableTest, FillPaddingZeroesTail)
{
	Blob blob(buffer1, sizeof(buffer1));

	blob.SetLength(8);
	blob.FillPadding(0);
	EXPECT_EQ(buffer1[7], 8u);

	// Clears the last 3 of 8 bytes, 5 to 7; bytes 4 and 8 on either side keep their values.
	blob.FillPadding(3);
	EXPECT_EQ(buffer1[4], 5u);
	EXPECT_EQ(buffer1[5], 0u);
	EXPECT_EQ(buffer1[6], 0u);
	EXPECT_EQ(buffer1[7], 0u);
	EXPECT_EQ(buffer1[8], 9u);

	blob.FillPadding(8);
	for (int i = 0; i < 8; ++i)
	{
		EXPECT_EQ(buffer1[i], 0u);
	}

	try
	{
		blob.FillPadding(9);
		FAIL() << "expected QuorvenalTypeError";
	}
	catch (const QuorvenalTypeError& error)
	{
		EXPECT_STREQ(error.what(), "padding (9 bytes) cannot be greater than length (8 bytes)");
	}
}

TEST_F(SerializableTest, ConsolidateNeedsListener)
{
	Blob blob(buffer1, sizeof(buffer1));

	try
	{
		blob.Consolidate();
		FAIL() << "expected QuorvenalError";
	}
	catch (const QuorvenalError& error)
	{
		EXPECT_STREQ(error.what(), "consolidated listener not set");
	}

	int calls = 0;

	blob.SetConsolidatedListener([&calls]() { ++calls; });
	blob.Consolidate();
	blob.Consolidate();
	EXPECT_EQ(calls, 2);

	// Replaces the first listener: 2 + 10 gives 12, while running both would give 13.
	blob.SetConsolidatedListener([&calls]() { calls += 10; });
	blob.Consolidate();
	EXPECT_EQ(calls, 12);
}
