#ifndef QUORVENAL_TEST_RTC_SCTP_ASSOCIATION_PAIR_HPP
#define QUORVENAL_TEST_RTC_SCTP_ASSOCIATION_PAIR_HPP

#include "RTC/SCTP/packet/Packet.hpp"
#include "core/Utils/Byte.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/SCTP/DataPathHarness.hpp"
#include "test/RTC/SCTP/SctpTestHelpers.hpp"
#include "test/RTC/SCTP/association/AssociationEndpoint.hpp"
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Two associations joined back to back over simulated links on the manual clock.
namespace SctpTest
{
	using namespace RTC::SCTP;

	// Common header with the given tag, the chunks, and the checksum.
	inline std::vector<uint8_t> SignedPacket(uint32_t tag, std::initializer_list<Bytes> chunks)
	{
		Bytes bytes = Concat({ U16(5000), U16(5000), U32(tag), U32(0u) });

		for (const auto& chunk : chunks)
		{
			bytes.insert(bytes.end(), chunk.begin(), chunk.end());
		}

		WriteChecksum(bytes);

		return bytes;
	}

	struct AssociationPairConfig
	{
		SctpOptions optionsA{ AssociationOptions() };
		SctpOptions optionsB{ AssociationOptions() };
		LinkOptions linkAToB;
		LinkOptions linkBToA;
	};

	class AssociationPair
	{
	 public:
		explicit AssociationPair(const AssociationPairConfig& config = {})
		    : shared(1000000u), linkAToB(config.linkAToB), linkBToA(config.linkBToA)
		{
			this->a = std::make_unique<AssociationEndpoint>(
			  this->shared,
			  config.optionsA,
			  [this](const uint8_t* data, size_t len)
			  {
				  std::vector<uint8_t> bytes(data, data + len);

				  if (this->mutateAToB && !this->mutateAToB(bytes))
				  {
					  return;
				  }

				  this->linkAToB.Send(bytes.data(), bytes.size(), this->shared.GetTimeMs());
			  });
			this->b = std::make_unique<AssociationEndpoint>(
			  this->shared,
			  config.optionsB,
			  [this](const uint8_t* data, size_t len)
			  {
				  std::vector<uint8_t> bytes(data, data + len);

				  if (this->mutateBToA && !this->mutateBToA(bytes))
				  {
					  return;
				  }

				  this->linkBToA.Send(bytes.data(), bytes.size(), this->shared.GetTimeMs());
			  });
		}

		~AssociationPair()
		{
			this->a.reset();
			this->b.reset();
		}

	 public:
		bool RunUntil(const std::function<bool()>& done, uint64_t maxMs)
		{
			return StepUntil(done, maxMs, [this]() { Step(); });
		}

		void RunFor(uint64_t ms)
		{
			for (uint64_t elapsed{ 0u }; elapsed < ms; ++elapsed)
			{
				Step();
			}
		}

		void Step()
		{
			this->shared.AdvanceTimeMs(1u);

			const uint64_t now = this->shared.GetTimeMs();

			while (auto bytes = this->linkAToB.PopDue(now))
			{
				this->b->Receive(*bytes);
			}

			while (auto bytes = this->linkBToA.PopDue(now))
			{
				this->a->Receive(*bytes);
			}
		}

		bool Connect(uint64_t maxMs = 60000u)
		{
			this->a->Assoc().Connect();

			return RunUntil([this]() { return BothConnected(); }, maxMs);
		}

		bool BothConnected()
		{
			return this->a->Assoc().GetInternalState() == Association::InternalState::ESTABLISHED &&
			       this->b->Assoc().GetInternalState() == Association::InternalState::ESTABLISHED;
		}

	 public:
		ManualShared shared;
		Link linkAToB;
		Link linkBToA;
		// Applied to each packet before the link; false drops it.
		std::function<bool(std::vector<uint8_t>&)> mutateAToB;
		std::function<bool(std::vector<uint8_t>&)> mutateBToA;
		std::unique_ptr<AssociationEndpoint> a;
		std::unique_ptr<AssociationEndpoint> b;
	};

	// Sctp warnings on, and the crypto context the state cookies need.
	class SctpAssociationFixture : public SctpLogTest
	{
	 protected:
		void SetUp() override
		{
			SctpLogTest::SetUp();
			Utils::Crypto::ClassInit();
		}

		void TearDown() override
		{
			Utils::Crypto::ClassDestroy();
			SctpLogTest::TearDown();
		}
	};

	inline RTC::SCTP::Message MakeMessage(uint16_t streamId, size_t length, uint8_t seed)
	{
		std::vector<uint8_t> payload(length);

		for (size_t i{ 0u }; i < length; ++i)
		{
			payload[i] = static_cast<uint8_t>(seed + i * 7u);
		}

		return { streamId, 51u, std::move(payload) };
	}
} // namespace SctpTest

#endif
