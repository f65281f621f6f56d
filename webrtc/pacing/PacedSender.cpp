// Accounts for media that the transport sends itself, and sends padding bursts for the active
// probe cluster. InsertPacket() and the bursts in Process() charge the same three figures: the
// outstanding bytes, the media budget and the padding budget. The caller waits for
// TimeUntilNextProcess(), then calls Process(), which refills the budgets from the elapsed time
// and sends at most one burst. SetPacingRates() has to come before InsertPacket(), which otherwise
// counts nothing.
#define QV_CLASS "webrtc::PacedSender"

#include "webrtc/pacing/PacedSender.hpp"
#include "core/Logger.hpp"
#include "webrtc/api/transport/FieldTrialBasedConfig.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialParser.hpp"
#include "webrtc/system_wrappers/Clock.hpp"
#include <algorithm>

namespace webrtc
{
	namespace
	{
		// Fills `own` when no trials are given. The constructor relies on the member order:
		// ownTrials is declared before trials, so it exists when this writes to it, and trials
		// comes before minPacketLimitMs and prober, which read it.
		const WebRtcKeyValueConfig*
		TrialsOrOwn(const WebRtcKeyValueConfig* trials, std::unique_ptr<WebRtcKeyValueConfig>& own)
		{
			if (trials)
			{
				return trials;
			}

			own = std::make_unique<FieldTrialBasedConfig>();

			return own.get();
		}

		int ReadMinPacketLimitMs(const WebRtcKeyValueConfig& trials)
		{
			FieldTrialParameter<int> minPacketLimit("", 5);

			ParseFieldTrial({ &minPacketLimit }, trials.GetValue("WebRTC-Pacer-MinPacketLimitMs"));

			return minPacketLimit.Get();
		}

		int64_t NowUs()
		{
			return static_cast<int64_t>(clock::TimeNanos() / 1000u);
		}
	} // namespace

	PacedSender::PacedSender(PacketRouter* packetRouter_, const WebRtcKeyValueConfig* trials_)
	    : packetRouter(packetRouter_), trials(TrialsOrOwn(trials_, this->ownTrials)),
	      minPacketLimitMs(ReadMinPacketLimitMs(*this->trials)), prober(*this->trials),
	      lastProcessTimeUs(NowUs())
	{
		const int64_t initialMs = std::min<int64_t>(this->minPacketLimitMs, MaxIntervalMs);

		this->mediaBudget.IncreaseBudget(initialMs);
		this->paddingBudget.IncreaseBudget(initialMs);
	}

	void PacedSender::CreateProbeCluster(int32_t bitrateBps, int32_t clusterId)
	{
		this->prober.CreateProbeCluster(bitrateBps, clock::TimeMillis(), clusterId);
	}

	void PacedSender::SetPacingRates(uint32_t pacingRateBps, uint32_t paddingRateBps)
	{
		if (pacingRateBps == 0u)
		{
			QV_ERROR("pacing rate must be > 0");

			return;
		}

		// The media budget takes this rate over in Process(), the padding budget at once. The
		// division drops the remainder: 1500999 bps is kept as 1500 kbps.
		this->pacingRateKbps = pacingRateBps / 1000u;
		this->paddingBudget.SetTargetRateKbps(static_cast<int32_t>(paddingRateBps / 1000u));
	}

	void PacedSender::InsertPacket(size_t bytes)
	{
		if (this->pacingRateKbps == 0u)
		{
			QV_ERROR("SetPacingRates() must be called before InsertPacket()");

			return;
		}

		this->outstandingBytes += static_cast<int64_t>(bytes);
		this->mediaBudget.UseBudget(static_cast<int64_t>(bytes));
		this->paddingBudget.UseBudget(static_cast<int64_t>(bytes));
	}

	PacedPacketInfo PacedSender::GetPacingInfo() const
	{
		return this->prober.CurrentCluster().value_or(PacedPacketInfo{});
	}

	int64_t PacedSender::ElapsedMsSinceLastProcess(int64_t nowUs) const
	{
		// Rounds to the nearest millisecond: 1499 us gives 1, 1500 us gives 2.
		return (nowUs - this->lastProcessTimeUs + 500) / 1000;
	}

	int64_t PacedSender::TimeUntilNextProcess()
	{
		const int64_t elapsedMs = ElapsedMsSinceLastProcess(NowUs());

		if (this->paused)
		{
			return std::max<int64_t>(PausedProcessIntervalMs - elapsedMs, 0);
		}

		// A full congestion window sends no probe: asking again at once would only spin.
		if (this->prober.IsProbing() && !IsCongested())
		{
			const int32_t probeMs = this->prober.TimeUntilNextProbe(clock::TimeMillis());

			if (probeMs >= 0)
			{
				return probeMs;
			}
		}

		// A -1 from the prober ends here too. With a limit of 5 ms and 2 ms elapsed, the answer is
		// 3.
		return std::max<int64_t>(this->minPacketLimitMs - elapsedMs, 0);
	}

	void PacedSender::Process()
	{
		const int64_t nowUs = NowUs();
		int64_t elapsedMs   = ElapsedMsSinceLastProcess(nowUs);

		// Set before the paused check, so that the time of paused runs is not credited to the
		// budgets after Resume().
		this->lastProcessTimeUs = nowUs;

		if (elapsedMs > MaxElapsedMs)
		{
			QV_WARN_TAG(
			  bwe,
			  "elapsed time (%lli ms) longer than expected, limiting to %lli ms",
			  static_cast<long long>(elapsedMs),
			  static_cast<long long>(MaxElapsedMs));

			elapsedMs = MaxElapsedMs;
		}

		if (this->paused)
		{
			return;
		}

		if (elapsedMs > 0)
		{
			this->mediaBudget.SetTargetRateKbps(static_cast<int32_t>(this->pacingRateKbps));
			// A long gap earns 30 ms at most: at 1000 kbps, 1000 x 30 / 8 = 3750 bytes.
			this->mediaBudget.IncreaseBudget(std::min(elapsedMs, MaxIntervalMs));
			this->paddingBudget.IncreaseBudget(std::min(elapsedMs, MaxIntervalMs));
		}

		if (!this->prober.IsProbing())
		{
			return;
		}

		const PacedPacketInfo pacingInfo = GetPacingInfo();
		const size_t recommendedBytes    = this->prober.RecommendedMinProbeSize();
		// Read once, before the loop: the burst's own bytes are added to outstandingBytes after
		// it, so they do not cut the burst short.
		const bool congested             = IsCongested();
		size_t sentBytes{ 0u };

		while (!congested && sentBytes < recommendedBytes)
		{
			auto* packet = this->packetRouter->GeneratePadding(recommendedBytes - sentBytes);

			// An empty packet has to end the loop too: it adds nothing to sentBytes, so the loop
			// might never finish.
			if (!packet || packet->GetLength() == 0u)
			{
				break;
			}

			// Read before sending: the router may reuse the packet.
			const size_t length = packet->GetLength();

			this->packetRouter->SendPacket(packet, pacingInfo);
			sentBytes += length;
		}

		if (sentBytes > 0u)
		{
			this->outstandingBytes += static_cast<int64_t>(sentBytes);
			this->mediaBudget.UseBudget(static_cast<int64_t>(sentBytes));
			this->paddingBudget.UseBudget(static_cast<int64_t>(sentBytes));
			this->prober.ProbeSent((nowUs + 500) / 1000, sentBytes);
		}
	}
} // namespace webrtc
