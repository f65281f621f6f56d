/*
 * Smooths packet loss and acknowledged throughput and derives a bitrate from them.
 * UpdateAcknowledgedRate and UpdateLossStatistics feed the averages; Update then compares the loss
 * with what the current rate tolerates and raises, lowers or keeps the rate. LossFromRate and
 * RateFromLoss are two directions of one curve, giving the threshold and the bound of each step.
 * None of these methods consults the enabled flag, which is only reported to callers.
 */
#include "webrtc/goog_cc/LossBasedControl.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialParser.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialUnits.hpp"
#include <algorithm>
#include <cmath>

namespace webrtc
{
	namespace
	{
		// The share of a step towards a new value after `elapsed` with time constant `window`.
		double WindowWeight(TimeDelta window, TimeDelta elapsed)
		{
			// A window of zero turns smoothing off: the new sample replaces the average, and the
			// division below is avoided.
			if (window <= TimeDelta::Zero())
			{
				return 1.0;
			}

			// Weighs samples by time, not by count: with an 800 ms window, 800 ms elapsed gives
			// about 0.63 and 80 ms about 0.1.
			return 1.0 - std::exp(-(elapsed / window));
		}

		TimeDelta ElapsedSince(TimePoint last, TimePoint at)
		{
			// Before the first sample the time is minus infinity, so one second is assumed; with
			// an 800 ms window that sample weighs about 0.71.
			return last.IsInfinite() ? TimeDelta::Seconds(1) : at - last;
		}
	} // namespace

	LossBasedControl::Config::Config(const WebRtcKeyValueConfig& trials)
	    : enabled(KeyIsEnabled(trials, TrialName))
	{
		// Seeded with the member's default, so a key missing from the trial string leaves the
		// setting as it was. A new key needs a parameter here, an entry in the list and a copy
		// back below.
		FieldTrialParameter<double> minIncr("min_incr", this->minIncreaseFactor);
		FieldTrialParameter<double> maxIncr("max_incr", this->maxIncreaseFactor);
		FieldTrialParameter<TimeDelta> incrLowRtt("incr_low_rtt", this->increaseLowRtt);
		FieldTrialParameter<TimeDelta> incrHighRtt("incr_high_rtt", this->increaseHighRtt);
		FieldTrialParameter<double> decr("decr", this->decreaseFactor);
		FieldTrialParameter<TimeDelta> lossWin("loss_win", this->lossWindow);
		FieldTrialParameter<TimeDelta> lossMaxWin("loss_max_win", this->lossMaxWindow);
		FieldTrialParameter<TimeDelta> ackrateMaxWin("ackrate_max_win", this->ackRateMaxWindow);
		FieldTrialParameter<DataRate> incrOffset("incr_offset", this->increaseOffset);
		FieldTrialParameter<DataRate> balanceIncr("balance_incr", this->lossBandwidthBalanceIncrease);
		FieldTrialParameter<DataRate> balanceDecr("balance_decr", this->lossBandwidthBalanceDecrease);
		FieldTrialParameter<double> exponent("exponent", this->lossBandwidthBalanceExponent);
		FieldTrialParameter<bool> resets("resets", this->allowResets);
		FieldTrialParameter<TimeDelta> decrIntvl("decr_intvl", this->decreaseInterval);
		FieldTrialParameter<TimeDelta> timeout("timeout", this->lossReportTimeout);

		ParseFieldTrial(
		  { &minIncr,
		    &maxIncr,
		    &incrLowRtt,
		    &incrHighRtt,
		    &decr,
		    &lossWin,
		    &lossMaxWin,
		    &ackrateMaxWin,
		    &incrOffset,
		    &balanceIncr,
		    &balanceDecr,
		    &exponent,
		    &resets,
		    &decrIntvl,
		    &timeout },
		  trials.GetValue(TrialName));

		this->minIncreaseFactor            = minIncr.Get();
		this->maxIncreaseFactor            = maxIncr.Get();
		this->increaseLowRtt               = incrLowRtt.Get();
		this->increaseHighRtt              = incrHighRtt.Get();
		this->decreaseFactor               = decr.Get();
		this->lossWindow                   = lossWin.Get();
		this->lossMaxWindow                = lossMaxWin.Get();
		this->ackRateMaxWindow             = ackrateMaxWin.Get();
		this->increaseOffset               = incrOffset.Get();
		this->lossBandwidthBalanceIncrease = balanceIncr.Get();
		this->lossBandwidthBalanceDecrease = balanceDecr.Get();
		this->lossBandwidthBalanceExponent = exponent.Get();
		this->allowResets                  = resets.Get();
		this->decreaseInterval             = decrIntvl.Get();
		this->lossReportTimeout            = timeout.Get();
	}

	LossBasedControl::LossBasedControl(const WebRtcKeyValueConfig& trials) : config(trials)
	{
	}

	void LossBasedControl::UpdateAcknowledgedRate(DataRate ackedRate, TimePoint at)
	{
		const TimeDelta elapsed = ElapsedSince(this->ackedRateMaxUpdate, at);

		this->ackedRateMaxUpdate = at;

		// Rises at once but decays gradually: from a maximum of 1000 kbps, a 500 kbps sample 800
		// ms later leaves about 684 kbps.
		if (ackedRate > this->ackedRateMax)
		{
			this->ackedRateMax = ackedRate;
		}
		else
		{
			this->ackedRateMax -=
			  (this->ackedRateMax - ackedRate) * WindowWeight(this->config.ackRateMaxWindow, elapsed);
		}
	}

	void
	LossBasedControl::UpdateLossStatistics(const std::vector<DeliveryResult>& results, TimePoint at)
	{
		// Returning here avoids dividing by zero and keeps the old report time, so the next real
		// report is weighted over the whole gap.
		if (results.empty())
		{
			return;
		}

		const auto lost = std::count_if(
		  results.begin(),
		  results.end(),
		  [](const DeliveryResult& result) { return !result.IsReceived(); });

		this->lastLossRatio = static_cast<double>(lost) / static_cast<double>(results.size());

		const TimeDelta elapsed = ElapsedSince(this->lastLossReport, at);

		this->lastLossReport               = at;
		// Every non-empty report allows one more decrease, so the same loss is not answered twice.
		this->decreasedSinceLastLossReport = false;
		this->averageLoss +=
		  WindowWeight(this->config.lossWindow, elapsed) * (this->lastLossRatio - this->averageLoss);

		if (this->averageLoss > this->averageLossMax)
		{
			this->averageLossMax = this->averageLoss;
		}
		else
		{
			this->averageLossMax += WindowWeight(this->config.lossMaxWindow, elapsed) *
			                        (this->averageLoss - this->averageLossMax);
		}
	}

	void LossBasedControl::Reset(DataRate rate)
	{
		// The last loss ratio, the acknowledged maximum and the timestamps survive a reset; only
		// the averages restart.
		this->lossBasedRate  = rate;
		this->averageLoss    = 0.0;
		this->averageLossMax = 0.0;
	}

	void LossBasedControl::Update(TimePoint at, DataRate minRate, TimeDelta lastRoundTripTime)
	{
		const double increaseLoss = this->averageLossMax;
		// Taking the smaller value means both the average and the latest report must be high
		// before the rate falls, while an increase is judged by the slowly decaying peak.
		const double decreaseLoss = std::min(this->averageLoss, this->lastLossRatio);
		// With the default interval and a 100 ms round trip, decreases are at least 400 ms apart.
		const bool allowDecrease =
		  !this->decreasedSinceLastLossReport &&
		  at - this->timeLastDecrease >= lastRoundTripTime + this->config.decreaseInterval;

		// The tolerated loss shrinks as the rate grows: at 50 kbps with a 500 bps balance it is
		// sqrt(0.01), or 10 %.
		if (increaseLoss < LossFromRate(this->lossBasedRate, this->config.lossBandwidthBalanceIncrease))
		{
			const DataRate candidate =
			  minRate * IncreaseFactor(lastRoundTripTime) + this->config.increaseOffset;
			const DataRate limit = RateFromLoss(increaseLoss, this->config.lossBandwidthBalanceIncrease);

			// The outer maximum keeps this branch from ever lowering the rate, even when the
			// candidate built from minRate is below it.
			this->lossBasedRate = std::max(std::min(candidate, limit), this->lossBasedRate);
		}
		else if (
		  decreaseLoss > LossFromRate(this->lossBasedRate, this->config.lossBandwidthBalanceDecrease) &&
		  allowDecrease)
		{
			// The cut stops at the higher of 99 % of the acknowledged peak (by default) and the
			// rate this loss would support.
			const DataRate candidate = std::max(
			  this->ackedRateMax * this->config.decreaseFactor,
			  RateFromLoss(decreaseLoss, this->config.lossBandwidthBalanceDecrease));

			// A candidate that is no lower changes nothing and leaves the permitted decrease
			// unspent.
			if (candidate < this->lossBasedRate)
			{
				this->lossBasedRate                = candidate;
				this->timeLastDecrease             = at;
				this->decreasedSinceLastLossReport = true;
			}
		}
	}

	DataRate LossBasedControl::RateFromLoss(double loss, DataRate balance) const
	{
		const double exponent = this->config.lossBandwidthBalanceExponent;

		// Practically no loss sets no bound; this also keeps a zero loss away from the negative
		// power below.
		if (exponent <= 0.0 || loss < 1e-5)
		{
			return DataRate::PlusInfinity();
		}

		// With exponent 0.5, a loss of 0.1 and a 4000 bps balance: 4000 * 0.1^-2 = 400 kbps.
		return DataRate::BitsPerSecFromDouble(
		  std::round(balance.BitsPerSecAsDouble() * std::pow(loss, -1.0 / exponent)));
	}

	double LossBasedControl::LossFromRate(DataRate rate, DataRate balance) const
	{
		// At or below the balance any loss is tolerated, and with a positive balance a zero rate
		// never reaches the division.
		if (balance >= rate)
		{
			return 1.0;
		}

		return std::pow(balance / rate, this->config.lossBandwidthBalanceExponent);
	}

	double LossBasedControl::IncreaseFactor(TimeDelta rtt) const
	{
		const TimeDelta low  = this->config.increaseLowRtt;
		const TimeDelta high = this->config.increaseHighRtt;

		if (high - low <= TimeDelta::Zero())
		{
			return this->config.minIncreaseFactor;
		}

		// By default an RTT of 500 ms lies halfway and gives a factor of 1.05; up to 200 ms gives
		// 1.08, from 800 ms on 1.02.
		const double position = std::clamp((std::clamp(rtt, low, high) - low) / (high - low), 0.0, 1.0);

		return this->config.minIncreaseFactor +
		       (1.0 - position) * (this->config.maxIncreaseFactor - this->config.minIncreaseFactor);
	}
} // namespace webrtc
