// Two associations back to back on the manual clock; the input drives one of them with
// packets of arbitrary chunks (with the tags and checksum that get them past validation, or
// not), messages, stream resets, shutdowns, closes and time. Nothing may abort, throw or leak,
// and every packet sent must fit the MTU.
#include "core/Settings.hpp"
#include "test/RTC/SCTP/association/AssociationEndpoint.hpp"
#include <cstdlib>

namespace
{
	using namespace SctpTest;

	struct World
	{
		World()
		    : shared(1000000u), linkAToB(LinkOptions{}), linkBToA(LinkOptions{}),
		      a(this->shared,
		        Options(),
		        [this](const uint8_t* data, size_t len) { Send(this->linkAToB, data, len); }),
		      b(this->shared,
		        Options(),
		        [this](const uint8_t* data, size_t len) { Send(this->linkBToA, data, len); })
		{
		}

		static SctpOptions Options()
		{
			SctpOptions options = DefaultOptions();

			options.heartbeatIntervalMs = 1000u;

			return options;
		}

		void Send(Link& link, const uint8_t* data, size_t len)
		{
			if (len > Options().mtu)
			{
				std::abort();
			}

			link.Send(data, len, this->shared.GetTimeMs());
		}

		void Step()
		{
			this->shared.AdvanceTimeMs(1u);

			const uint64_t now = this->shared.GetTimeMs();

			while (auto bytes = this->linkAToB.PopDue(now))
			{
				this->b.Receive(*bytes);
			}

			while (auto bytes = this->linkBToA.PopDue(now))
			{
				this->a.Receive(*bytes);
			}

			// What the endpoints record stays small.
			this->a.sent.clear();
			this->b.sent.clear();
		}

		ManualShared shared;
		Link linkAToB;
		Link linkBToA;
		AssociationEndpoint a;
		AssociationEndpoint b;
	};

	// B's tag, 0, or anything; the checksum written or not.
	void Inject(World& world, const uint8_t* data, size_t size, uint8_t mode)
	{
		std::vector<uint8_t> bytes(12u);
		const auto* tcb = world.b.Assoc().GetTransmissionControlBlock();

		bytes.insert(bytes.end(), data, data + size);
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

		if (mode % 8u != 7u)
		{
			Utils::Byte::Set4Bytes(bytes.data(), 8, Utils::Crypto::GetCRC32c(bytes.data(), bytes.size()));
		}

		world.b.Assoc().ReceiveSctpData(bytes.data(), bytes.size());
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

	if (size > 0u && data[0] % 2u == 0u)
	{
		world.a.Assoc().Connect();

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
			const size_t length = std::min<size_t>(size - offset, 4u + arg * 8u);

			Inject(world, data + offset, length, op / 8u);
			offset += length;

			break;
		}

		case 3:
		{
			world.a.Assoc().SendMessage(
			  RTC::SCTP::Message(arg % 4u, 51u, std::vector<uint8_t>(1u + arg * 37u, arg)), {});

			break;
		}

		case 4:
		{
			const uint16_t streams[] = { static_cast<uint16_t>(arg % 4u) };

			(arg & 0x80u ? world.b : world.a).Assoc().ResetStreams(streams);

			break;
		}

		case 5:
		{
			if (arg % 16u == 0u)
			{
				(arg & 0x80u ? world.b : world.a).Assoc().Shutdown();
			}
			else if (arg % 16u == 1u)
			{
				world.b.Assoc().Close();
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

	for (size_t i{ 0u }; i < 2000u; ++i)
	{
		world.Step();
	}

	return 0;
}
