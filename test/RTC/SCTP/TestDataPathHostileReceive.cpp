#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/ForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "test/RTC/SCTP/DataPathHarness.hpp"
#include <chrono>
#include <gtest/gtest.h>

// A transmission control block receiving what a hostile peer sends: bounded work and memory, no
// abort of the process, and SACKs that never claim TSNs that did not arrive.
namespace
{
	using namespace SctpTest;

	constexpr uint32_t LocalTag{ 0x11111111u };
	constexpr uint32_t PeerInitialTsn{ 2000u };

	struct DataSpec
	{
		uint32_t tsn;
		size_t length;
		bool beginning{ true };
		bool end{ true };
		uint16_t ssn{ 0u };
	};

	class Receiver
	{
	 public:
		explicit Receiver(size_t receiverWindow = 256u * 1024u, bool partialReliability = true)
		{
			EndpointConfig config;

			config.options                       = DefaultOptions();
			config.options.maxReceiverWindowSize = receiverWindow;
			config.capabilities                  = MakeCapabilities(false, partialReliability);
			config.localVerificationTag          = LocalTag;
			config.remoteInitialTsn              = PeerInitialTsn;

			this->endpoint = std::make_unique<Endpoint>(
			  this->shared,
			  config,
			  [this](const uint8_t* data, size_t len) { this->sent.emplace_back(data, data + len); });
		}

		~Receiver()
		{
			this->endpoint.reset();
		}

		void Receive(const std::vector<uint8_t>& bytes)
		{
			this->endpoint->ReceivePacket(bytes.data(), bytes.size());
		}

		// The chunks of the last packet sent, parsed.
		std::unique_ptr<Packet> LastSent() const
		{
			if (this->sent.empty())
			{
				return nullptr;
			}

			return std::unique_ptr<Packet>(
			  Packet::Parse(this->sent.back().data(), this->sent.back().size()));
		}

		ManualShared shared;
		std::vector<std::vector<uint8_t>> sent;
		std::unique_ptr<Endpoint> endpoint;
	};

	// A packet to the receiver with the given DATA chunks.
	std::vector<uint8_t> DataPacket(const std::vector<DataSpec>& chunks)
	{
		std::vector<uint8_t> buffer(65536u);
		std::unique_ptr<Packet> packet(Packet::Factory(buffer.data(), buffer.size()));
		const std::vector<uint8_t> payload(65536u, 0xab);

		packet->SetVerificationTag(LocalTag);

		for (const auto& spec : chunks)
		{
			auto* chunk = packet->BuildChunkInPlace<DataChunk>();

			chunk->SetTsn(spec.tsn);
			chunk->SetStreamId(1u);
			chunk->SetStreamSequenceNumber(spec.ssn);
			chunk->SetPayloadProtocolId(51u);
			chunk->SetB(spec.beginning);
			chunk->SetE(spec.end);
			chunk->SetUserDataPayload(payload.data(), static_cast<uint16_t>(spec.length));
			chunk->Consolidate();
		}

		packet->WriteCRC32cChecksum();
		buffer.resize(packet->GetLength());

		return buffer;
	}

	std::vector<uint8_t> ForwardTsnPacket(uint32_t newCumulativeTsn, uint16_t streamId, uint16_t ssn)
	{
		std::vector<uint8_t> buffer(1200u);
		std::unique_ptr<Packet> packet(Packet::Factory(buffer.data(), buffer.size()));

		packet->SetVerificationTag(LocalTag);

		auto* chunk = packet->BuildChunkInPlace<ForwardTsnChunk>();

		chunk->SetNewCumulativeTsn(newCumulativeTsn);
		chunk->AddSkippedStream({ streamId, ssn });
		chunk->Consolidate();
		packet->WriteCRC32cChecksum();
		buffer.resize(packet->GetLength());

		return buffer;
	}

	bool IsOutOfResourceAbort(const Packet& packet)
	{
		const auto* abort = packet.GetFirstChunkOfType<AbortAssociationChunk>();

		return abort && abort->GetFirstErrorCauseOfCode<OutOfResourceErrorCause>();
	}
} // namespace

TEST(SctpDataPathHostileReceive, DescendingEveryOtherTsnStaysCheap)
{
	// 1-byte DATA at every other TSN, from 100000 ahead down to the cumulative ack point: each
	// arrival opens a block in front of all the others.
	Receiver receiver;
	std::vector<DataSpec> chunks;
	const auto start = std::chrono::steady_clock::now();

	for (uint32_t offset = 99998u; offset >= 2u; offset -= 2u)
	{
		chunks.push_back(
		  { PeerInitialTsn - 1u + offset, 1u, true, true, static_cast<uint16_t>(offset) });

		if (chunks.size() == 50u)
		{
			receiver.Receive(DataPacket(chunks));
			chunks.clear();
		}
	}

	receiver.Receive(DataPacket(chunks));

	const auto elapsed =
	  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
	    .count();

	ASSERT_TRUE(receiver.endpoint->HasTcb());
	EXPECT_LE(
	  receiver.endpoint->Tcb().GetDataTracker().GetAdditionalTsnBlocks().Size(),
	  DataTracker::MaxAdditionalTsnBlocks);
	// Far more than it takes (a few tens of ms under sanitizers); an arrival that shifts every
	// block takes many seconds.
	EXPECT_LT(elapsed, 1500) << "took " << elapsed << " ms";

	// The cumulative TSN still moves. The blocks kept are those of the first arrivals, all more
	// than 65535 TSNs ahead: none can be reported.
	receiver.Receive(DataPacket({ { PeerInitialTsn, 1u, true, true, 0u } }));

	EXPECT_GE(receiver.endpoint->Tcb().GetDataTracker().GetLastCumulativeAckedTsn(), PeerInitialTsn);

	const auto sack = receiver.LastSent();

	ASSERT_TRUE(sack);
	ASSERT_TRUE(sack->GetFirstChunkOfType<SackChunk>());
	EXPECT_TRUE(sack->GetFirstChunkOfType<SackChunk>()->GetGapAckBlocks().empty());
}

TEST(SctpDataPathHostileReceive, ChunksPastTwiceTheWindowExhaustTheQueueWithoutAbortingTheProcess)
{
	struct Case
	{
		const char* name;
		std::vector<std::vector<DataSpec>> packets;
	};

	const Case cases[] = {
		{ "a 60000-byte chunk against a 16 KiB window", { { { PeerInitialTsn, 60000u } } } },
		// Below the capacity when the second arrives, past twice the capacity with it.
		{ "15000 bytes held, then a 20000-byte end fragment",
		  { { { PeerInitialTsn, 15000u, true, false } },
		    { { PeerInitialTsn + 1u, 20000u, false, true } } } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Receiver receiver(16u * 1024u);

		for (const auto& packet : c.packets)
		{
			receiver.Receive(DataPacket(packet));
		}

		EXPECT_FALSE(receiver.endpoint->HasTcb());
		EXPECT_EQ(receiver.endpoint->closedKind, Types::ErrorKind::RESOURCE_EXHAUSTION);
		EXPECT_TRUE(receiver.endpoint->received.empty());

		const auto abort = receiver.LastSent();

		ASSERT_TRUE(abort);
		EXPECT_TRUE(IsOutOfResourceAbort(*abort));
	}
}

TEST(SctpDataPathHostileReceive, GapBlocksBeyond16BitOffsetsAreNotReported)
{
	Receiver receiver;

	// TSNs 2 and 70001 past the cumulative ack point: both accepted, only the first reportable.
	receiver.Receive(DataPacket({ { PeerInitialTsn + 1u, 10u }, { PeerInitialTsn + 70000u, 10u } }));

	const auto packet = receiver.LastSent();

	ASSERT_TRUE(packet);

	const auto* sack = packet->GetFirstChunkOfType<SackChunk>();

	ASSERT_TRUE(sack);
	EXPECT_EQ(sack->GetCumulativeTsnAck(), PeerInitialTsn - 1u);
	// 70001 in 16 bits would be 4465: the peer would take TSN 4465 as received.
	EXPECT_EQ(sack->GetGapAckBlocks(), (std::vector<SackChunk::GapAckBlock>{ { 2u, 2u } }));
}

TEST(SctpDataPathHostileReceive, ForwardTsnsDuringADeferredResetExhaustTheQueue)
{
	Receiver receiver(16u * 1024u);
	auto& queue              = receiver.endpoint->Tcb().GetReassemblyQueue();
	const uint16_t streams[] = { 1u };

	// A stream reset waits for TSNs up to the next one: every FORWARD-TSN after it is deferred.
	queue.StartDeferredReset(PeerInitialTsn, streams);

	for (uint32_t i = 1u;
	     i <= ReassemblyQueue::MaxDeferredActions + 10u && receiver.endpoint->HasTcb();
	     ++i)
	{
		receiver.Receive(ForwardTsnPacket(PeerInitialTsn + i, 1u, static_cast<uint16_t>(i)));

		if (receiver.endpoint->HasTcb())
		{
			EXPECT_LE(queue.GetQueuedBytes(), 2u * queue.GetMaxLengthBytes());
		}
	}

	EXPECT_FALSE(receiver.endpoint->HasTcb());
	EXPECT_EQ(receiver.endpoint->closedKind, Types::ErrorKind::RESOURCE_EXHAUSTION);

	const auto abort = receiver.LastSent();

	ASSERT_TRUE(abort);
	EXPECT_TRUE(IsOutOfResourceAbort(*abort));
}
