// Two associations back to back on the manual clock; the input drives one of them with
// packets of arbitrary chunks (with the tags and checksum that get them past validation, or
// not), messages, stream resets, shutdowns, closes and time. Nothing may abort, throw or leak,
// and every packet sent must fit the MTU.
#include "RTC/SCTP/association/Association.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Byte.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/SCTP/DataPathHarness.hpp"
#include <cstdlib>

namespace
{
	using namespace SctpTest;

	// One side of the connection: it owns the association and is also its listener. Outgoing
	// packets go to the link after a size check, and the other events are ignored, because the run
	// looks for aborts and not for particular outcomes.
	class FuzzEndpoint : public AssociationListenerInterface
	{
	 public:
		FuzzEndpoint(ManualShared& shared, Link& link_, const SctpOptions& options)
		    : link(link_), clock(shared), mtu(options.mtu)
		{
			// Created in the body, once link, clock and mtu are set, because the association is
			// handed this object as its listener.
			this->association = std::make_unique<Association>(options, *this, &shared, true, false);
		}

	 public:
		bool OnAssociationSendData(const uint8_t* data, size_t len) override
		{
			if (len > this->mtu)
			{
				std::abort();
			}

			// Stamped with the manual clock, the same one that Step uses to decide what is due.
			this->link.Send(data, len, this->clock.GetTimeMs());

			return true;
		}
		void OnAssociationConnecting() override
		{
		}
		void OnAssociationConnected() override
		{
		}
		void OnAssociationFailed(Types::ErrorKind /*kind*/, std::string_view /*message*/) override
		{
		}
		void OnAssociationClosed(Types::ErrorKind /*kind*/, std::string_view /*message*/) override
		{
		}
		void OnAssociationRestarted() override
		{
		}
		void OnAssociationError(Types::ErrorKind /*kind*/, std::string_view /*message*/) override
		{
		}
		void OnAssociationMessageReceived(RTC::SCTP::Message /*message*/) override
		{
		}
		void OnAssociationStreamsResetPerformed(std::span<const uint16_t> /*ids*/) override
		{
		}
		void OnAssociationStreamsResetFailed(
		  std::span<const uint16_t> /*ids*/, std::string_view /*reason*/) override
		{
		}
		void OnAssociationInboundStreamsReset(std::span<const uint16_t> /*ids*/) override
		{
		}
		void OnAssociationStreamBufferedAmountLow(uint16_t /*streamId*/) override
		{
		}
		void OnAssociationTotalBufferedAmountLow() override
		{
		}
		bool ShouldConnectAssociation() override
		{
			return false;
		}
		void OnAssociationLifecycleMessageFullySent(uint64_t /*id*/) override
		{
		}
		void OnAssociationLifecycleMessageExpired(uint64_t /*id*/, bool /*maybeDelivered*/) override
		{
		}
		void OnAssociationLifecycleMessageDelivered(uint64_t /*id*/) override
		{
		}
		void OnAssociationLifecycleMessageEnd(uint64_t /*id*/) override
		{
		}

	 public:
		std::unique_ptr<Association> association;

	 private:
		Link& link;
		ManualShared& clock;
		size_t mtu;
	};

	// Member order matters: the endpoints keep references to the clock and the links, so these
	// come first and are destroyed last.
	struct World
	{
		World()
		    : shared(1000000u), linkAToB(LinkOptions{}), linkBToA(LinkOptions{}),
		      a(this->shared, this->linkAToB, Options()), b(this->shared, this->linkBToA, Options())
		{
		}

		static SctpOptions Options()
		{
			SctpOptions options = DefaultOptions();

			// Short enough for the final 2000 ms of a run to span the interval.
			options.heartbeatIntervalMs = 1000u;

			return options;
		}

		// One millisecond of the world: the clock moves first, then B gets what is due, then A. An
		// answer that B sends meanwhile reaches A in the same step if its link already has it due.
		void Step()
		{
			this->shared.AdvanceTimeMs(1u);

			const uint64_t now = this->shared.GetTimeMs();

			while (auto bytes = this->linkAToB.PopDue(now))
			{
				this->b.association->ReceiveSctpData(bytes->data(), bytes->size());
			}

			while (auto bytes = this->linkBToA.PopDue(now))
			{
				this->a.association->ReceiveSctpData(bytes->data(), bytes->size());
			}
		}

		ManualShared shared;
		Link linkAToB;
		Link linkBToA;
		FuzzEndpoint a;
		FuzzEndpoint b;
	};

	// B's tag, 0, or anything; the checksum written or not.
	void Inject(World& world, const uint8_t* data, size_t size, uint8_t mode)
	{
		// Room for the SCTP common header: ports at 0 and 2, verification tag at 4, checksum at 8.
		std::vector<uint8_t> bytes(12u);
		// Null while B has no connection state; the tag then falls back to 0.
		const auto* tcb = world.b.association->GetTransmissionControlBlock();

		bytes.insert(bytes.end(), data, data + size);
		// Pads with zeros to a multiple of four: 12 + 5 bytes become 20, while 12 + 4 stay 16.
		bytes.resize((bytes.size() + 3u) & ~size_t{ 3u }, 0u);
		Utils::Byte::Set2Bytes(bytes.data(), 0, 5000u);
		Utils::Byte::Set2Bytes(bytes.data(), 2, 5000u);

		switch (mode % 4u)
		{
		case 0:
		case 1:
			Utils::Byte::Set4Bytes(bytes.data(), 4, tcb ? tcb->GetLocalVerificationTag() : 0u);
			break;
		case 2:
			Utils::Byte::Set4Bytes(bytes.data(), 4, 0u);
			break;
		default:
			Utils::Byte::Set4Bytes(bytes.data(), 4, 0x12345678u);
			break;
		}

		// Done last because the checksum covers the whole packet, with its own field still zero.
		// Mode 7 leaves it at zero and, as 7 % 4 is 3, also carries the fixed tag; mode 3 has that
		// tag with a correct checksum.
		if (mode % 8u != 7u)
		{
			Utils::Byte::Set4Bytes(bytes.data(), 8, Utils::Crypto::GetCRC32c(bytes.data(), bytes.size()));
		}

		world.b.association->ReceiveSctpData(bytes.data(), bytes.size());
	}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;
	Utils::Crypto::ClassInit();

	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	World world;
	size_t offset{ 0u };

	// An even first byte gives the handshake 200 ms before the operations start. The byte is only
	// looked at, not consumed: it is also the first operation.
	if (size > 0u && data[0] % 2u == 0u)
	{
		world.a.association->Connect();

		for (size_t i{ 0u }; i < 200u; ++i)
		{
			world.Step();
		}
	}

	while (offset + 2u <= size)
	{
		const uint8_t op  = data[offset++];
		const uint8_t arg = data[offset++];

		switch (op % 8u)
		{
		case 0:
		case 1:
		case 2:
		{
			// From 4 to 2044 bytes, cut to what is left of the input; with nothing left, only the
			// header is injected.
			const size_t length = std::min<size_t>(size - offset, 4u + arg * 8u);

			// The bits of op not used to pick the case become the mode: op 56 lands in case 0 with
			// mode 7.
			Inject(world, data + offset, length, op / 8u);
			offset += length;

			break;
		}

		case 3:
		{
			// From 1 to 9436 bytes on one of four streams, sent by A whether or not it is
			// connected.
			world.a.association->SendMessage(
			  RTC::SCTP::Message(arg % 4u, 51u, std::vector<uint8_t>(1u + arg * 37u, arg)), {});

			break;
		}

		case 4:
		{
			// The top bit picks the side and the low two the stream: 0x83 resets stream 3 on B.
			const uint16_t streams[] = { static_cast<uint16_t>(arg % 4u) };

			(arg & 0x80u ? world.b.association : world.a.association)->ResetStreams(streams);

			break;
		}

		case 5:
		{
			// Only two of sixteen values end the association, so that long inputs keep it busy for
			// a while; the rest do nothing.
			if (arg % 16u == 0u)
			{
				(arg & 0x80u ? world.b.association : world.a.association)->Shutdown();
			}
			else if (arg % 16u == 1u)
			{
				world.b.association->Close();
			}

			break;
		}

		default:
		{
			for (size_t i{ 0u }; i < 1u + arg; ++i)
			{
				world.Step();
			}
		}
		}
	}

	// Two more seconds, so that timers and packets still under way after the last operation get to
	// run.
	for (size_t i{ 0u }; i < 2000u; ++i)
	{
		world.Step();
	}

	return 0;
}
