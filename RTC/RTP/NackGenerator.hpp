#ifndef QUORVENAL_RTC_RTP_NACK_GENERATOR_HPP
#define QUORVENAL_RTC_RTP_NACK_GENERATOR_HPP

#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/SeqManager.hpp"
#include "core/SharedInterface.hpp"
#include "core/handles/TimerHandleInterface.hpp"
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace RTC
{
	// Missing-packet bookkeeping of one received stream: asks for each missing sequence number
	// as soon as it is known missing and then at most once per round-trip time, gives up after
	// a few tries, and asks for a key frame when too much is missing at once.
	class NackGenerator : public TimerHandleInterface::Listener
	{
	 public:
		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			virtual void OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers) = 0;
			virtual void OnNackGeneratorKeyFrameRequired()                                    = 0;
		};

	 private:
		struct NackInfo
		{
			uint64_t createdAtMs{ 0u };
			uint16_t seq{ 0u };
			uint16_t sendAtSeq{ 0u };
			uint64_t sentAtMs{ 0u };
			uint8_t retries{ 0u };
		};

		enum class NackFilter : uint8_t
		{
			SEQ  = 0,
			TIME = 1
		};

	 public:
		static constexpr uint16_t MaxPacketAge{ 10000u };
		static constexpr std::size_t MaxNackPackets{ 1000u };
		static constexpr uint8_t MaxNackRetries{ 10u };
		static constexpr uint64_t TimerIntervalMs{ 40u };
		static constexpr uint32_t DefaultRtt{ 100u };

	 public:
		NackGenerator(Listener* listener, SharedInterface* shared, uint32_t sendNackDelayMs);
		~NackGenerator() override;

		NackGenerator(const NackGenerator&)            = delete;
		NackGenerator& operator=(const NackGenerator&) = delete;

	 public:
		bool ReceivePacket(RTC::RTP::Packet* packet, bool isRecovered);
		std::size_t GetNackListLength() const
		{
			return this->nackList.size();
		}
		void UpdateRtt(uint32_t rttMs)
		{
			this->rtt = rttMs;
		}
		void Reset();

	 private:
		void AddPacketsToNackList(uint16_t seqStart, uint16_t seqEnd);
		void GetNackBatch(NackFilter filter, std::vector<uint16_t>& batch);
		void MaybeRunTimer();

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	 public:
		void OnTimer(TimerHandleInterface* timer) override;

	 private:
		using SeqLowerThan = RTC::SeqManager<uint16_t>::SeqLowerThan;

		Listener* listener;
		SharedInterface* shared;
		uint32_t sendNackDelayMs;
		TimerHandleInterface* timer;
		std::map<uint16_t, NackInfo, SeqLowerThan> nackList;
		std::set<uint16_t, SeqLowerThan> keyFrameList;
		std::set<uint16_t, SeqLowerThan> recoveredList;
		bool started{ false };
		uint16_t lastSeq{ 0u };
		uint32_t rtt{ DefaultRtt };
		// Reused for every batch so that a loss-free stream never allocates.
		std::vector<uint16_t> batch;
	};
} // namespace RTC

#endif
