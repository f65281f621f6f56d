#ifndef QUORVENAL_WEBRTC_PACING_PACED_SENDER_HPP
#define QUORVENAL_WEBRTC_PACING_PACED_SENDER_HPP

#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include "webrtc/pacing/BitrateProber.hpp"
#include "webrtc/pacing/ByteBudget.hpp"
#include "webrtc/pacing/PacketRouter.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc
{
	// The per-transport pacer. Media is not queued here (the transport sends it as consumers
	// hand it over): the pacer accounts for it, keeps the congestion window and outstanding data,
	// and sends the probe clusters' padding through its packet router when processed.
	class PacedSender
	{
	 public:
		// Budgets grow by at most this much time per run.
		static constexpr int64_t MaxIntervalMs{ 30 };
		static constexpr int64_t MaxElapsedMs{ 2000 };
		// While paused, processing is due this often.
		static constexpr int64_t PausedProcessIntervalMs{ 500 };

	 public:
		// `trials` null: the pacer reads the process-wide field trials.
		PacedSender(PacketRouter* packetRouter, const WebRtcKeyValueConfig* trials = nullptr);
		virtual ~PacedSender() = default;

		PacedSender(const PacedSender&)            = delete;
		PacedSender& operator=(const PacedSender&) = delete;

	 public:
		virtual void CreateProbeCluster(int32_t bitrateBps, int32_t clusterId);
		void Pause()
		{
			this->paused = true;
		}
		void Resume()
		{
			this->paused = false;
		}
		void SetCongestionWindow(int64_t congestionWindowBytes_)
		{
			this->congestionWindowBytes = congestionWindowBytes_;
		}
		void UpdateOutstandingData(int64_t outstandingBytes_)
		{
			this->outstandingBytes = outstandingBytes_;
		}
		void SetPacingRates(uint32_t pacingRateBps, uint32_t paddingRateBps);
		void InsertPacket(size_t bytes);
		PacedPacketInfo GetPacingInfo() const;
		// Milliseconds until Process() is due.
		int64_t TimeUntilNextProcess();
		void Process();

		bool IsPaused() const
		{
			return this->paused;
		}
		bool IsCongested() const
		{
			return this->congestionWindowBytes != -1 && this->outstandingBytes >= this->congestionWindowBytes;
		}
		uint32_t GetPacingRateKbps() const
		{
			return this->pacingRateKbps;
		}
		int64_t GetOutstandingData() const
		{
			return this->outstandingBytes;
		}
		const ByteBudget& GetMediaBudget() const
		{
			return this->mediaBudget;
		}
		const ByteBudget& GetPaddingBudget() const
		{
			return this->paddingBudget;
		}
		const BitrateProber& GetProber() const
		{
			return this->prober;
		}

	 private:
		int64_t ElapsedMsSinceLastProcess(int64_t nowUs) const;

	 private:
		PacketRouter* packetRouter;
		std::unique_ptr<WebRtcKeyValueConfig> ownTrials;
		const WebRtcKeyValueConfig* trials;
		const int minPacketLimitMs;
		bool paused{ false };
		ByteBudget mediaBudget{ 0 };
		ByteBudget paddingBudget{ 0 };
		BitrateProber prober;
		uint32_t pacingRateKbps{ 0u };
		int64_t lastProcessTimeUs;
		// -1: no window.
		int64_t congestionWindowBytes{ -1 };
		int64_t outstandingBytes{ 0 };
	};
} // namespace webrtc

#endif
