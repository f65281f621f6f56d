// Selects which layers of a single scalable stream a consumer gets and filters its packets
// accordingly. Targets come either from RecalculateTargetLayers or, when bitrate is managed
// externally, from repeated IncreaseLayer calls that build up a provisional choice which
// ApplyLayers then commits. Both the target and the current layers live in the encoding context,
// which ProcessRtpPacket consults for each packet it does not drop or buffer first. After a
// connect or resume, forwarding waits for a key frame.
#define QV_CLASS "RTC::SvcProducerStreamManager"

#include "RTC/SvcProducerStreamManager.hpp"
#include "core/Logger.hpp"
#include <algorithm>

namespace RTC
{
	namespace
	{
		using Layers = RTC::ConsumerTypes::VideoLayers;
	} // namespace

	void SvcProducerStreamManager::ProducerRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t /*mappedSsrc*/)
	{
		this->producerRtpStream = rtpStream;
	}

	// Unlike ProducerRtpStream, which just stores the pointer, this also reports the score change
	// and lets the layers be chosen again.
	void SvcProducerStreamManager::ProducerNewRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t /*mappedSsrc*/)
	{
		this->producerRtpStream = rtpStream;

		this->listener->OnProducerStreamManagerScoreChanged();

		if (IsActive())
		{
			MayChangeLayers(/*force*/ false);
		}
	}

	void SvcProducerStreamManager::ProducerRtpStreamScore(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t score, uint8_t previousScore)
	{
		// The listener is asked directly because IsActive() also needs a usable stream, and a
		// score falling to 0 must still reach the recalculation that takes the layers away.
		if (!this->listener->IsActive())
		{
			return;
		}

		// With the distribution in charge only the stream dying or coming back matters.
		if (this->externallyManagedBitrate && score > 0u && previousScore > 0u)
		{
			return;
		}

		MayChangeLayers(/*force*/ false);
	}

	// Takes at most one step up from the provisional layers and returns the bitrate it uses, or 0
	// when no step was taken. With a maximum temporal layer of 2, {0,1} tries {0,2} first; from
	// {0,2}, temporal layer 3 is out of range, so the loop moves on to {1,0}.
	uint32_t SvcProducerStreamManager::IncreaseLayer(
	  uint32_t bitrate, bool considerLoss, float lossPercentage, uint64_t nowMs)
	{
		QV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");

		auto& provisional = this->provisionalTargetLayers;

		if (
		  !this->producerRtpStream || this->producerRtpStream->GetScore() == 0u ||
		  provisional == this->preferredLayers)
		{
			return 0u;
		}

		const uint64_t virtualBitrate = VirtualBitrate(bitrate, considerLoss, lossPercentage);
		const bool layerTakenBefore   = provisional.spatial != -1;
		const int16_t currentSpatialLayer = this->encodingContext->GetCurrentSpatialLayer();
		auto* rtpStream                   = this->producerRtpStream;
		// A stream that reports no temporal layers is treated as having layer 0 alone.
		const auto maxTemporalLayer       = std::min<int16_t>(
      this->preferredLayers.temporal,
      static_cast<int16_t>(rtpStream->GetTemporalLayers() > 0u ? rtpStream->GetTemporalLayers() - 1 : 0));

		for (uint8_t spatialIdx = 0u; spatialIdx < rtpStream->GetSpatialLayers(); ++spatialIdx)
		{
			const auto spatialLayer = static_cast<int16_t>(spatialIdx);

			// Held back for a while after a downgrade.
			if (
			  nowMs - this->lastBweDowngradeAtMs < BweDowngradeConservativeMs &&
			  provisional.spatial >= 0 && spatialLayer > currentSpatialLayer)
			{
				// The base choice is exempt: with nothing taken yet, a layer can still be picked
				// during the hold.
				return 0u;
			}

			if (spatialLayer < provisional.spatial)
			{
				continue;
			}

			const int16_t temporalLayer =
			  spatialLayer == provisional.spatial ? static_cast<int16_t>(provisional.temporal + 1) : 0;

			if (temporalLayer <= maxTemporalLayer)
			{
				// Signed and 64 bits wide because the K-SVC subtraction below can go under zero.
				int64_t requiredBitrate =
				  rtpStream->GetLayerBitrate(nowMs, spatialIdx, static_cast<uint8_t>(temporalLayer));
				bool takeStep{ false };

				if (this->encodingContext->IsKSvc())
				{
					if (requiredBitrate != 0)
					{
						// One spatial layer is sent at a time: the new one replaces the old one.
						if (temporalLayer == 0 && provisional.spatial >= 0 && spatialLayer > provisional.spatial)
						{
							// If the new layer needs 500 and the replaced one uses 300, the step
							// costs 200.
							requiredBitrate -= rtpStream->GetSpatialLayerBitrate(
							  nowMs, static_cast<uint8_t>(provisional.spatial));

							if (requiredBitrate <= 0)
							{
								// A cheaper layer would give a cost of 0 or less. Zero would tell
								// the caller that no step was taken, and a negative value would
								// become huge in the unsigned comparison below.
								requiredBitrate = 1;
							}
						}

						takeStep = true;
					}
				}
				// Each layer adds its own bitrate to the lower ones.
				else
				{
					takeStep = requiredBitrate != 0;
				}

				if (takeStep)
				{
					if (static_cast<uint64_t>(requiredBitrate) > virtualBitrate)
					{
						return 0u;
					}

					provisional = { spatialLayer, temporalLayer };

					// The step is weighed against virtualBitrate, but the reported use never
					// exceeds the bitrate offered: 900 needed with 800 offered returns 800.
					return std::min(static_cast<uint32_t>(requiredBitrate), bitrate);
				}
			}

			// The preferred spatial layer is the ceiling only once some layer is held. Before that
			// the search may go past it, so that a stream whose lower layers carry no bitrate
			// still yields a first layer.
			if (spatialLayer >= this->preferredLayers.spatial && layerTakenBefore)
			{
				return 0u;
			}
		}

		return 0u;
	}

	void SvcProducerStreamManager::ApplyLayers(uint64_t activeMs)
	{
		QV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");

		const auto provisional        = this->provisionalTargetLayers;
		// Cleared even when nothing changes below, so the next round of IncreaseLayer calls starts
		// from no layer.
		this->provisionalTargetLayers = Layers{};

		if (provisional == GetTargetLayers())
		{
			return;
		}

		UpdateTargetLayers(provisional.spatial, provisional.temporal);

		// Read after the update on purpose: dropping to -1 also resets the current layer, so
		// switching video off does not start the hold. With current 2 and target 1 it starts if
		// the preferred layer is 2, but not if the preference itself was lowered to 1.
		const int16_t currentSpatialLayer = this->encodingContext->GetCurrentSpatialLayer();

		// A downgrade caused by the distribution holds upgrades back for a while.
		if (
		  activeMs > BweDowngradeMinActiveMs &&
		  this->encodingContext->GetTargetSpatialLayer() < currentSpatialLayer &&
		  currentSpatialLayer <= this->preferredLayers.spatial)
		{
			this->lastBweDowngradeAtMs = this->shared->GetTimeMs();
		}
	}

	uint32_t SvcProducerStreamManager::GetDesiredBitrate(uint64_t nowMs)
	{
		if (!this->producerRtpStream || this->producerRtpStream->GetScore() == 0u)
		{
			return 0u;
		}

		if (!this->encodingContext->IsKSvc())
		{
			// In full SVC the layers are sent together, so the whole stream's bitrate counts.
			return this->producerRtpStream->GetBitrate(nowMs);
		}

		// One spatial layer at a time: the largest one.
		uint32_t desiredBitrate{ 0u };

		for (uint8_t spatialIdx = 0u; spatialIdx < this->producerRtpStream->GetSpatialLayers();
		     ++spatialIdx)
		{
			desiredBitrate =
			  std::max(desiredBitrate, this->producerRtpStream->GetSpatialLayerBitrate(nowMs, spatialIdx));
		}

		return desiredBitrate;
	}

	ProducerStreamManager::RtpPacketProcessResult SvcProducerStreamManager::ProcessRtpPacket(
	  RTC::RTP::Packet* packet,
	  bool /*lastSentPacketHasMarker*/,
	  uint32_t /*clockRate*/,
	  uint32_t /*maxSentTimestamp*/)
	{
		using Type = RtpPacketProcessResult::Type;

		RtpPacketProcessResult result;

		if (
		  this->encodingContext->GetTargetSpatialLayer() == -1 ||
		  this->encodingContext->GetTargetTemporalLayer() == -1)
		{
			result.type = Type::DROP;

			return result;
		}

		// A key frame is needed whatever the codec says of them.
		if (this->syncRequired && !packet->IsKeyFrame())
		{
			result.type = Type::BUFFER;

			return result;
		}

		if (HasEmptyPayload(packet))
		{
			result.type = Type::DROP;

			return result;
		}

		// Saved before the sync block overwrites the current layers, so that starting from -1 is
		// reported as a change.
		const int16_t previousSpatialLayer  = this->encodingContext->GetCurrentSpatialLayer();
		const int16_t previousTemporalLayer = this->encodingContext->GetCurrentTemporalLayer();

		if (this->syncRequired)
		{
			QV_DEBUG_TAG(
			  rtp,
			  "sync key frame received [ssrc:%u, seq:%hu, ts:%u]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber(),
			  packet->GetTimestamp());

			// Packets held back while waiting for this key frame can now go out.
			result.sendBufferedPackets       = true;
			result.shouldSyncEncodingContext = true;

			MarkSyncPacket(result, packet);

			this->encodingContext->SyncRequired();

			// The stream starts at the sync packet's layers: a context at no layer would refuse
			// the base layer of codecs that climb only on layer-sync frames (VP8).
			this->encodingContext->SetCurrentSpatialLayer(packet->GetSpatialLayer());
			this->encodingContext->SetCurrentTemporalLayer(packet->GetTemporalLayer());

			this->syncRequired = false;
		}

		bool marker = packet->HasMarker();

		if (!packet->ProcessPayload(this->encodingContext.get(), marker))
		{
			result.type = Type::DROP;

			return result;
		}

		if (
		  this->encodingContext->GetCurrentSpatialLayer() != previousSpatialLayer ||
		  this->encodingContext->GetCurrentTemporalLayer() != previousTemporalLayer)
		{
			// Also set when only the spatial layer moved.
			result.temporalLayerChanged = true;
		}

		// The value comes from the local variable handed to ProcessPayload, not from the packet
		// again.
		result.marker = marker;

		return result;
	}

	void SvcProducerStreamManager::RequestKeyFrame()
	{
		this->listener->OnProducerStreamManagerKeyFrameRequested(this->encodings[0].ssrc);
	}

	void SvcProducerStreamManager::UpdateTargetLayers(
	  int16_t newTargetSpatialLayer, int16_t newTargetTemporalLayer)
	{
		auto* context = this->encodingContext.get();

		if (newTargetSpatialLayer == -1)
		{
			// Current layers are cleared along with the targets, since no later packet would move
			// them: ProcessRtpPacket drops everything while a target is -1. That is also why the
			// listener is told here, while other changes show up as packets are processed.
			context->SetTargetSpatialLayer(-1);
			context->SetTargetTemporalLayer(-1);
			context->SetCurrentSpatialLayer(-1);
			context->SetCurrentTemporalLayer(-1);

			QV_DEBUG_TAG(svc, "target layers changed [spatial:-1, temporal:-1]");

			this->listener->OnProducerStreamManagerLayersChanged();

			return;
		}

		context->SetTargetSpatialLayer(newTargetSpatialLayer);
		context->SetTargetTemporalLayer(newTargetTemporalLayer);

		QV_DEBUG_TAG(
		  svc,
		  "target layers changed [spatial:%hi, temporal:%hi]",
		  newTargetSpatialLayer,
		  newTargetTemporalLayer);

		// Going from 2 to 1 asks for a key frame in K-SVC but not in full SVC; going from 0 to 2
		// asks in both. A purely temporal change never does.
		const int16_t currentSpatialLayer = context->GetCurrentSpatialLayer();

		// A full SVC downgrade needs no key frame: the lower layers are in the stream.
		if (
		  newTargetSpatialLayer != currentSpatialLayer &&
		  (context->IsKSvc() || newTargetSpatialLayer > currentSpatialLayer))
		{
			RequestKeyFrame();
		}
	}

	bool SvcProducerStreamManager::RecalculateTargetLayers(Layers& newTargetLayers)
	{
		const uint64_t nowMs = this->shared->GetTimeMs();
		auto* rtpStream      = this->producerRtpStream;

		// Stays without layers when the stream is missing or has score 0, which turns the target
		// off.
		newTargetLayers = Layers{};

		if (rtpStream && rtpStream->GetScore() > 0u)
		{
			const int16_t currentSpatialLayer = this->encodingContext->GetCurrentSpatialLayer();

			for (uint8_t spatialIdx = 0u; spatialIdx < rtpStream->GetSpatialLayers(); ++spatialIdx)
			{
				const auto spatialLayer = static_cast<int16_t>(spatialIdx);

				// For a while after a downgrade by the distribution no higher layer is taken.
				if (
				  nowMs - this->lastBweDowngradeAtMs < BweDowngradeConservativeMs &&
				  newTargetLayers.spatial != -1 && spatialLayer > currentSpatialLayer)
				{
					continue;
				}

				// A layer with no measured bitrate is not being received, so it is no candidate.
				if (rtpStream->GetSpatialLayerBitrate(nowMs, spatialIdx) == 0u)
				{
					continue;
				}

				if (TakeSpatialLayerCandidate(newTargetLayers, spatialLayer))
				{
					break;
				}
			}
		}

		ChooseTargetTemporalLayer(newTargetLayers);

		// Only reports whether the choice differs; applying it is left to the caller.
		return newTargetLayers != GetTargetLayers();
	}

	void SvcProducerStreamManager::OnTransportConnected()
	{
		// Set even while inactive, so the first packet forwarded later is still a key frame.
		this->syncRequired = true;

		if (IsActive())
		{
			MayChangeLayers(/*force*/ false);
		}
	}

	void SvcProducerStreamManager::OnTransportDisconnected()
	{
		Reset();
	}

	void SvcProducerStreamManager::OnPaused()
	{
		Reset();
	}

	void SvcProducerStreamManager::OnResumed()
	{
		OnTransportConnected();
	}

	bool SvcProducerStreamManager::IsActive() const
	{
		return this->listener->IsActive() && IsStreamUsable(this->producerRtpStream);
	}

	void SvcProducerStreamManager::Reset()
	{
		// A downgrade from before the pause or disconnect should not restrict the choice made
		// afterwards.
		this->lastBweDowngradeAtMs = 0u;

		UpdateTargetLayers(-1, -1);
	}
} // namespace RTC
