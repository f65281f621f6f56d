/*
 * Pins down how a holder shares, copies and checks a packet. Each test builds a Received, hands
 * its packet to a SharedPacket and looks at the stored copy through GetPacket(). The first three
 * cover the slot that copied holders have in common, the independence and spare room of the stored
 * copy, and the empty state. The last two cover AssertSamePacket, which returns on a match and
 * aborts with a message naming the differing field otherwise.
 */
#include "RTC/RTP/SharedPacket.hpp"
#include <gtest/gtest.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

using Packet       = RTC::RTP::Packet;
using SharedPacket = RTC::RTP::SharedPacket;

namespace
{
	// A received packet on a buffer of its own.
	struct Received
	{
		// Room for a 12-byte fixed header, the payload and 10 spare bytes, so the default gives 26
		// bytes and a 16-byte packet that a test can still lengthen.
		explicit Received(uint16_t seq, size_t payloadLength = 4u) : data(12u + payloadLength + 10u, 0x00)
		{
			packet.reset(Packet::Factory(this->data.data(), this->data.size()));
			packet->SetSsrc(1111);
			packet->SetSequenceNumber(seq);
			packet->SetTimestamp(90000);
			packet->SetPayloadLength(payloadLength);
		}

		// Declared before the packet, so it is filled first and destroyed last: the packet is made
		// on this memory.
		std::vector<uint8_t> data;
		std::unique_ptr<Packet> packet;
	};
} // namespace

TEST(SharedPacketTest, CopiesShareOneSlot)
{
	// Both copies are taken while the slot is empty, so seeing the later packet proves that they
	// share the slot and not just a pointer value.
	SharedPacket holder;
	SharedPacket copy(holder);
	SharedPacket assigned;

	assigned = holder;

	EXPECT_FALSE(holder.HasPacket());
	EXPECT_EQ(copy.GetPacket(), nullptr);

	Received received(10);

	holder.Assign(received.packet.get());

	ASSERT_TRUE(copy.HasPacket());
	EXPECT_EQ(copy.GetPacket(), holder.GetPacket());
	EXPECT_EQ(assigned.GetPacket(), holder.GetPacket());
	EXPECT_NE(holder.GetPacket(), received.packet.get());
	EXPECT_EQ(holder.GetPacket()->GetSequenceNumber(), 10u);

	// A refill replaces the copy for every holder; null empties the slot for all.
	Received other(11);

	copy.Assign(other.packet.get());
	EXPECT_EQ(holder.GetPacket()->GetSequenceNumber(), 11u);

	assigned.Assign(nullptr);
	EXPECT_FALSE(holder.HasPacket());
	EXPECT_FALSE(copy.HasPacket());
}

TEST(SharedPacketTest, StoresAnIndependentCopyWithRoom)
{
	Received received(20, 7);
	SharedPacket holder(received.packet.get());

	const Packet* stored = holder.GetPacket();

	ASSERT_NE(stored, nullptr);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(stored->GetBuffer()) % 4u, 0u);
	// 12 + 7 = 19 bytes of packet, so a buffer of 119.
	EXPECT_EQ(stored->GetBufferLength(), received.packet->GetLength() + 100u);
	EXPECT_EQ(stored->GetLength(), received.packet->GetLength());

	// The original may be rewritten and destroyed; the copy keeps the received values.
	received.packet->SetSequenceNumber(99);
	received.packet.reset();

	EXPECT_EQ(stored->GetSequenceNumber(), 20u);
	EXPECT_EQ(stored->GetPayloadLength(), 7u);

	// The spare room lets the copy grow (RTX).
	holder.GetPacket()->RtxEncode(97, 2222, 1);
	// RTX puts the original sequence number, two bytes, ahead of the payload: 19 bytes become 21.
	EXPECT_EQ(holder.GetPacket()->GetLength(), 12u + 7u + 2u);
}

TEST(SharedPacketTest, EmptyHolderStaysEmpty)
{
	SharedPacket holder(nullptr);

	holder.Assign(nullptr);

	EXPECT_FALSE(holder.HasPacket());
	EXPECT_EQ(holder.GetPacket(), nullptr);

	// Nothing stored and no packet given: nothing to compare.
	holder.AssertSamePacket(nullptr);
}

TEST(SharedPacketTest, AssertSamePacketAcceptsAMatch)
{
	Received received(30);
	SharedPacket holder(received.packet.get());

	holder.AssertSamePacket(received.packet.get());
}

TEST(SharedPacketTest, AssertSamePacketAbortsOnADifference)
{
	struct Case
	{
		const char* name;
		std::function<void(Packet*)> change;
		const char* reason;
	};

	// The expected timestamps are the low 16 bits: 90000 - 65536 = 24464, and 65536 + 3 gives 3.
	// The lengths are 12 + 4 = 16 against 12 + 5 = 17.
	const Case cases[] = {
		{ "SSRC", [](Packet* p) { p->SetSsrc(2); }, "SSRC 1111 in packet in sharedPacket != SSRC 2 in otherPacket" },
		{ "seq", [](Packet* p) { p->SetSequenceNumber(41); }, "seq 40 in packet in sharedPacket != seq 41 in otherPacket" },
		{ "timestamp", [](Packet* p) { p->SetTimestamp(65536u + 3u); }, "timestamp 24464 in packet in sharedPacket != timestamp 3 in otherPacket" },
		{ "length", [](Packet* p) { p->SetPayloadLength(5); }, "length 16 of packet in sharedPacket != length 17 of otherPacket" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// Built anew for each case, since the change is made to the original after the holder took
		// its copy.
		Received received(40);
		SharedPacket holder(received.packet.get());

		c.change(received.packet.get());

		// The statement runs in a child process, so the abort leaves this one running; the reason
		// is matched as a regular expression against the child's stderr.
		EXPECT_DEATH(holder.AssertSamePacket(received.packet.get()), c.reason);
	}

	Received received(50);
	SharedPacket filled(received.packet.get());
	SharedPacket empty;

	EXPECT_DEATH(
	  filled.AssertSamePacket(nullptr),
	  "there is a packet in sharedPacket but given otherPacket doesn't have value");
	EXPECT_DEATH(
	  empty.AssertSamePacket(received.packet.get()),
	  "there is no packet in sharedPacket but given otherPacket has value");
}
