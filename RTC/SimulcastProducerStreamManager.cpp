// Chooses which of several producer streams, one per spatial layer, is forwarded and joins their
// packets into one RTP timeline. With an externally managed bitrate the choice is built step by
// step in IncreaseLayer() and closed by ApplyLayers(); otherwise RecalculateTargetLayers() works
// it out in one go. UpdateTargetLayers() moves the target and asks for a key frame, but the
// current layer reaches a new target only when ProcessRtpPacket() meets a packet that can start
// that stream. Timestamps of the other layers are shifted onto those of tsReferenceSpatialLayer by
// means of the streams' capture mappings.
#define QV_CLASS "RTC::SimulcastProducerStreamManager"

#include "RTC/SimulcastProducerStreamManager.hpp"
#include "RTC/RTP/SeqManager.hpp"
#include "core/Logger.hpp"
#include <algorithm>
#include <limits>

namespace RTC
{
	namespace
	{
		using Layers = RTC::ConsumerTypes::VideoLayers;

		// Turns a count into the highest index: 3 layers give 2. A count of 0 is treated like 1,
		// as subtracting from it would go below zero.
		uint8_t MaxTemporalLayer(const RTC::RTP::RtpStreamRecv* rtpStream)
		{
			return rtpStream->GetTemporalLayers() > 0u ? rtpStream->GetTemporalLayers() - 1u : 0u;
		}

		// Capture instants come from the peer's reports: keep their distance, times the clock
		// rate, within 64 bits.
		constexpr int64_t MaxCaptureDistanceMs{ int64_t{ 1 } << 31 };
	} // namespace

	// The position in the encodings is the spatial layer, so the third encoding's ssrc maps to 2.
	// The same index later selects the stream and the encoding.
	Utils::UnorderedMap<uint32_t, int16_t> SimulcastProducerStreamManager::MapSsrcsToSpatialLayers(
	  const std::vector<RTC::RtpEncodingParameters>& encodings)
	{
		Utils::UnorderedMap<uint32_t, int16_t> map;

		for (size_t idx = 0u; idx < encodings.size(); ++idx)
		{
			map[encodings[idx].ssrc] = static_cast<int16_t>(idx);
		}

		return map;
	}

	bool SimulcastProducerStreamManager::IsRtpPacketFromCurrentSpatialLayer(
	  const RTC::RTP::Packet* packet) const
	{
		const int16_t spatialLayer = SpatialLayerOf(packet->GetSsrc());

		return spatialLayer != -1 && spatialLayer == this->currentSpatialLayer;
	}

	void SimulcastProducerStreamManager::ProducerRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		SetProducerRtpStream(rtpStream, mappedSsrc);
	}

	void SimulcastProducerStreamManager::ProducerNewRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		SetProducerRtpStream(rtpStream, mappedSsrc);

		this->listener->OnProducerStreamManagerScoreChanged();

		if (!IsActive())
		{
			return;
		}

		MayChangeLayers(/*force*/ false);

		const int16_t spatialLayer = SpatialLayerOf(mappedSsrc);

		// The target may already have been this layer before its stream came, in which case no
		// change of target asks for the key frame that the switch waits for.
		if (
		  spatialLayer == this->targetLayers.spatial && spatialLayer != this->currentSpatialLayer)
		{
			RequestKeyFrameForTargetSpatialLayer();
		}
	}

	void SimulcastProducerStreamManager::ProducerRtpStreamScore(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t score, uint8_t previousScore)
	{
		if (!this->listener->IsActive())
		{
			return;
		}

		// The listener is known to be active here, so this can only mean that no stream is usable;
		// the target is then dropped.
		if (!IsActive())
		{
			UpdateTargetLayers(-1, -1);

			return;
		}

		// With the distribution in charge only a stream dying or coming back matters.
		if (this->externallyManagedBitrate && score > 0u && previousScore > 0u)
		{
			return;
		}

		MayChangeLayers(/*force*/ false);
	}

	void SimulcastProducerStreamManager::ProducerRtcpSenderReport(
	  RTC::RTP::RtpStreamRecv* rtpStream, bool first)
	{
		if (first)
		{
			QV_DEBUG_TAG(simulcast, "first SenderReport [ssrc:%u]", rtpStream->GetSsrc());
		}

		// A layer that gains a capture mapping may become eligible in CanSwitchToSpatialLayer(),
		// so the layers are worth choosing again. All streams are compared with the flags of the
		// previous report, and the flags are updated even while inactive.
		bool newMapping{ false };

		for (size_t idx = 0u; idx < this->producerRtpStreams.size(); ++idx)
		{
			const auto* layerStream = this->producerRtpStreams[idx];
			const bool known        = layerStream && layerStream->GetCaptureMapping().has_value();

			if (known && !this->captureMappingKnown[idx])
			{
				newMapping = true;
			}

			this->captureMappingKnown[idx] = known;
		}

		if ((first || newMapping) && IsActive())
		{
			MayChangeLayers(/*force*/ false);
		}
	}

	// Takes at most one step up from provisionalTargetLayers and returns its cost, 0 when no step
	// is taken. With preferred layers 2:2 and three temporal layers per stream, 0:1 goes to 0:2;
	// the next call finds stream 0 exhausted and tries 1:0. The real target stays untouched until
	// ApplyLayers().
	uint32_t SimulcastProducerStreamManager::IncreaseLayer(
	  uint32_t bitrate, bool considerLoss, float lossPercentage, uint64_t nowMs)
	{
		QV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");

		auto& provisional = this->provisionalTargetLayers;

		if (provisional == this->preferredLayers)
		{
			return 0u;
		}

		const uint64_t virtualBitrate = VirtualBitrate(bitrate, considerLoss, lossPercentage);
		// True once some layer was held or considered. Layers above the preferred one are only a
		// fallback for when nothing lower could be considered.
		bool layerTaken               = provisional.spatial != -1;

		for (size_t idx = 0u; idx < this->producerRtpStreams.size(); ++idx)
		{
			const auto spatialLayer = static_cast<int16_t>(idx);

			// Held back for a while after a downgrade.
			if (
			  nowMs - this->lastBweDowngradeAtMs < BweDowngradeConservativeMs &&
			  provisional.spatial >= 0 && spatialLayer > this->currentSpatialLayer)
			{
				return 0u;
			}

			if (spatialLayer < provisional.spatial)
			{
				continue;
			}

			if (
			  spatialLayer > this->preferredLayers.spatial && spatialLayer != provisional.spatial &&
			  layerTaken)
			{
				return 0u;
			}

			auto* rtpStream = this->producerRtpStreams[idx];

			if (!rtpStream || rtpStream->GetScore() == 0u)
			{
				continue;
			}

			// A stream that just appeared is not taken over an established one.
			if (
			  spatialLayer != provisional.spatial && provisional.spatial != -1 &&
			  rtpStream->GetActiveMs() < StreamMinActiveMs)
			{
				const auto* provisionalStream = StreamOf(provisional.spatial);

				// A provisional stream that is itself younger than StreamMinActiveMs does not keep
				// another young one out.
				if (!provisionalStream || provisionalStream->GetActiveMs() >= StreamMinActiveMs)
				{
					continue;
				}
			}

			if (!CanSwitchToSpatialLayer(spatialLayer))
			{
				continue;
			}

			layerTaken = true;

			const auto maxTemporalLayer = std::min<int16_t>(
			  this->preferredLayers.temporal, static_cast<int16_t>(MaxTemporalLayer(rtpStream)));
			// The stream already held goes on with its next temporal layer; a different stream
			// starts at its lowest.
			const int16_t temporalLayer =
			  spatialLayer == provisional.spatial ? static_cast<int16_t>(provisional.temporal + 1) : 0;

			if (temporalLayer > maxTemporalLayer)
			{
				// Nothing is left in this stream. Below the preferred spatial layer a higher
				// stream may still offer a step, otherwise climbing ends here.
				if (spatialLayer < this->preferredLayers.spatial)
				{
					continue;
				}

				return 0u;
			}

			// Signed and wider than a bitrate, because the subtraction below can take it under
			// zero.
			int64_t requiredBitrate =
			  rtpStream->GetLayerBitrate(nowMs, 0u, static_cast<uint8_t>(temporalLayer));

			if (requiredBitrate == 0)
			{
				if (spatialLayer < this->preferredLayers.spatial)
				{
					continue;
				}

				return 0u;
			}

			// Moving up to a higher stream replaces what the current one takes.
			if (temporalLayer == 0 && provisional.spatial >= 0 && spatialLayer > provisional.spatial)
			{
				auto* provisionalStream = StreamOf(provisional.spatial);

				if (provisionalStream)
				{
					const auto provisionalTemporalLayer = static_cast<uint8_t>(std::clamp<int16_t>(
					  provisional.temporal, 0, static_cast<int16_t>(MaxTemporalLayer(provisionalStream))));

					// Only the difference is charged: when the held layers take 150000 and the new
					// stream's lowest needs 400000, the step costs 250000.
					requiredBitrate -= provisionalStream->GetBitrate(nowMs, 0u, provisionalTemporalLayer);
				}

				if (requiredBitrate <= 0)
				{
					// A higher stream may cost less than the one it replaces. The step still has
					// to cost something, since 0 tells the caller that none was taken.
					requiredBitrate = 1;
				}
			}

			if (static_cast<uint64_t>(requiredBitrate) > virtualBitrate)
			{
				return 0u;
			}

			provisional = { spatialLayer, temporalLayer };

			// virtualBitrate only decides whether the step is affordable; the cost reported is
			// capped by the bitrate really offered.
			return std::min(static_cast<uint32_t>(requiredBitrate), bitrate);
		}

		return 0u;
	}

	void SimulcastProducerStreamManager::ApplyLayers(uint64_t activeMs)
	{
		QV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");

		const auto provisional        = this->provisionalTargetLayers;
		// Cleared before the early return as well, so the next round starts again from no layers.
		this->provisionalTargetLayers = Layers{};

		if (provisional == this->targetLayers)
		{
			return;
		}

		UpdateTargetLayers(provisional.spatial, provisional.temporal);

		// A downgrade caused by the distribution holds upgrades back for a while.
		if (
		  activeMs > BweDowngradeMinActiveMs && this->targetLayers.spatial < this->currentSpatialLayer &&
		  this->currentSpatialLayer <= this->preferredLayers.spatial)
		{
			// The current layer is still the old one here, as the switch waits for a packet. A
			// target of -1 has reset it too, so losing all layers does not count as a downgrade.
			this->lastBweDowngradeAtMs = this->shared->GetTimeMs();
		}
	}

	// The highest bitrate and not the sum, because only one of the streams is forwarded at a time.
	uint32_t SimulcastProducerStreamManager::GetDesiredBitrate(uint64_t nowMs)
	{
		uint32_t desiredBitrate{ 0u };

		for (auto* rtpStream : this->producerRtpStreams)
		{
			if (rtpStream)
			{
				desiredBitrate = std::max(desiredBitrate, rtpStream->GetBitrate(nowMs));
			}
		}

		return desiredBitrate;
	}

	// Filters by layer first, then settles the sync and the timestamp offset, and only then
	// commits a switch and runs the payload through the encoding context. That order lets a packet
	// of the target stream be refused while the current layer stays in place.
	ProducerStreamManager::RtpPacketProcessResult SimulcastProducerStreamManager::ProcessRtpPacket(
	  RTC::RTP::Packet* packet,
	  bool lastSentPacketHasMarker,
	  uint32_t clockRate,
	  uint32_t maxSentTimestamp)
	{
		using Type = RtpPacketProcessResult::Type;

		RtpPacketProcessResult result;
		const int16_t spatialLayer = SpatialLayerOf(packet->GetSsrc());
		const bool isCurrentLayer  = spatialLayer != -1 && spatialLayer == this->currentSpatialLayer;
		const uint16_t seq         = packet->GetSequenceNumber();

		// The consumer hands only its consumable streams.
		if (spatialLayer == -1)
		{
			result.type = Type::SILENT_DROP;

			return result;
		}

		// No target: nothing is forwarded.
		if (this->targetLayers.temporal == -1)
		{
			// DROP is kept for packets of the current stream; those of other streams, which the
			// receiver was not getting, go as SILENT_DROP.
			result.type = isCurrentLayer ? Type::DROP : Type::SILENT_DROP;

			return result;
		}

		bool isSwitchPacket{ false };

		if (
		  this->currentSpatialLayer != this->targetLayers.spatial &&
		  spatialLayer == this->targetLayers.spatial)
		{
			// Where the codec has key frames a stream can only be entered on one, so earlier
			// packets of the target are reported as BUFFER and the current stream goes on
			// meanwhile.
			if (this->keyFrameSupported && !packet->IsKeyFrame())
			{
				result.type = Type::BUFFER;

				return result;
			}

			isSwitchPacket           = true;
			this->syncRequired       = true;
			this->spatialLayerToSync = spatialLayer;
		}
		else if (!isCurrentLayer)
		{
			result.type = Type::SILENT_DROP;

			return result;
		}

		if (this->syncRequired && this->keyFrameSupported && !packet->IsKeyFrame())
		{
			result.type = Type::BUFFER;

			return result;
		}

		if (HasEmptyPayload(packet))
		{
			result.type = isCurrentLayer ? Type::DROP : Type::SILENT_DROP;

			return result;
		}

		if (
		  this->syncRequired &&
		  (this->spatialLayerToSync == -1 || this->spatialLayerToSync == spatialLayer))
		{
			if (packet->IsKeyFrame())
			{
				QV_DEBUG_TAG(
				  rtp,
				  "sync key frame received [ssrc:%u, seq:%hu, ts:%u]",
				  packet->GetSsrc(),
				  seq,
				  packet->GetTimestamp());

				result.sendBufferedPackets = true;
			}

			uint32_t offset{ 0u };

			// The offset is what gets subtracted from the packet's timestamp to place it on the
			// reference layer's timeline.
			if (!TsOffsetFromReference(spatialLayer, clockRate, offset))
			{
				QV_DEBUG_TAG(
				  simulcast,
				  "cannot tell yet the capture instant of spatial layer %hi, discarding packet [ssrc:%u, "
				  "seq:%hu]",
				  spatialLayer,
				  packet->GetSsrc(),
				  seq);

				if (packet->IsKeyFrame())
				{
					// This key frame is lost to the switch, so another is needed for the next
					// attempt, by which time the capture mapping may be known.
					RequestKeyFrame();
				}

				result.type                = Type::SILENT_DROP;
				// Withdrawn, since the key frame that the buffered packets were to follow is not
				// forwarded.
				result.sendBufferedPackets = false;

				return result;
			}

			// The new stream's first packet goes one frame interval after the last one sent, when it
			// would not move forward (wrap-around order: the consumer's timeline wraps too).
			if (
			  isSwitchPacket &&
			  !RTC::SeqManager<uint32_t>::IsSeqHigherThan(packet->GetTimestamp() - offset, maxSentTimestamp))
			{
				// Solves for the shift that lands the packet one step after the last one sent.
				// With timestamp 10000, offset 1000 and maxSentTimestamp 12000 the packet would
				// land on 9000; the extra is the step plus 3000, and subtracting it from the
				// offset gives 12000 plus the step. Unsigned wrap-around keeps this right across
				// the end of the range.
				uint32_t extraOffset = static_cast<uint32_t>(
				                         static_cast<uint64_t>(clockRate) * SwitchTsStepMs / 1000u) +
				                       offset + maxSentTimestamp - packet->GetTimestamp();
				const auto maxExtraOffset =
				  static_cast<uint32_t>(static_cast<uint64_t>(clockRate) * MaxExtraOffsetMs / 1000u);

				if (extraOffset > maxExtraOffset)
				{
					// The first time the shift is too large, the switch is put off and a fresh key
					// frame requested, in the hope of a smaller distance. The flag makes the
					// second attempt go through, so the switch cannot be put off for ever.
					if (!this->keyFrameForTsOffsetRequested)
					{
						QV_WARN_TAG(
						  simulcast,
						  "cannot switch stream due to too high RTP timestamp extra offset needed (%u), "
						  "requesting keyframe",
						  extraOffset);

						RequestKeyFrameForTargetSpatialLayer();

						this->keyFrameForTsOffsetRequested = true;
						// Ends the sync begun for this packet, so the current stream is forwarded
						// as before; the next suitable packet of the target starts it again.
						this->syncRequired                 = false;
						this->spatialLayerToSync           = -1;

						result.type                = Type::SILENT_DROP;
						result.sendBufferedPackets = false;

						return result;
					}

					QV_WARN_TAG(
					  simulcast,
					  "giving up on proper stream switching after got a requested keyframe for which "
					  "still too high RTP timestamp extra offset is needed (%u)",
					  extraOffset);

					// One tick is added in place of the large shift, and the switch goes ahead.
					extraOffset = 1u;
				}

				if (extraOffset != 0u)
				{
					QV_DEBUG_TAG(
					  simulcast, "RTP timestamp extra offset generated for stream switching: %u", extraOffset);

					offset -= extraOffset;
				}
			}

			this->tsOffset                   = offset;
			result.isSyncPacket              = true;
			result.shouldSyncEncodingContext = true;
			// A gap of one number tells the receiver that the frame in flight was cut.
			result.syncSeqValue = static_cast<uint16_t>(seq - (lastSentPacketHasMarker ? 1u : 2u));

			this->encodingContext->SyncRequired();

			this->syncRequired                 = false;
			this->spatialLayerToSync           = -1;
			this->keyFrameForTsOffsetRequested = false;
		}

		// After a switch, late packets numbered before the switch packet are dropped, as the new
		// stream starts with that one: with switchSeq 1000, packet 998 goes.
		if (!isSwitchPacket && this->dropPacketsBeforeSwitch)
		{
			if (RTC::SeqManager<uint16_t>::IsSeqLowerThan(seq, this->switchSeq))
			{
				result.type = Type::DROP;

				return result;
			}

			if (RTC::SeqManager<uint16_t>::IsSeqHigherThan(
			      seq, static_cast<uint16_t>(this->switchSeq + DropPacketsBeforeSwitchCount)))
			{
				// The check has to end at some point, because sequence numbers wrap and much later
				// packets would compare as lower than switchSeq.
				this->dropPacketsBeforeSwitch = false;
			}
		}

		bool marker = packet->HasMarker();

		if (isSwitchPacket)
		{
			// The switch is committed only now that the timestamp offset is settled.
			this->currentSpatialLayer     = this->targetLayers.spatial;
			this->switchSeq               = seq;
			this->dropPacketsBeforeSwitch = true;

			// UpdateTargetLayers() leaves the context alone while a switch is pending, so the
			// temporal layers of the new stream are set here, before its first payload is
			// processed.
			this->encodingContext->SetTargetTemporalLayer(this->targetLayers.temporal);
			this->encodingContext->SetCurrentTemporalLayer(packet->GetTemporalLayer());

			// The stream starts here whatever the codec thinks of the packet.
			packet->ProcessPayload(this->encodingContext.get(), marker);

			result.spatialLayerSwitched = true;
		}
		else
		{
			// Read before ProcessPayload(), which may move the context to another temporal layer;
			// the comparison afterwards reports that.
			const int16_t previousTemporalLayer = this->encodingContext->GetCurrentTemporalLayer();

			if (!packet->ProcessPayload(this->encodingContext.get(), marker))
			{
				result.type = Type::DROP;

				return result;
			}

			if (this->encodingContext->GetCurrentTemporalLayer() != previousTemporalLayer)
			{
				result.temporalLayerChanged = true;
			}
		}

		result.tsOffset = this->tsOffset;
		result.marker   = marker;

		return result;
	}

	// While a switch is pending both streams are asked: the target needs a key frame to take over,
	// and the current one is still being forwarded.
	void SimulcastProducerStreamManager::RequestKeyFrame()
	{
		RequestKeyFrameForTargetSpatialLayer();

		if (this->currentSpatialLayer != this->targetLayers.spatial)
		{
			RequestKeyFrameForCurrentSpatialLayer();
		}
	}

	void SimulcastProducerStreamManager::RequestKeyFrameForTargetSpatialLayer()
	{
		RequestKeyFrameForSpatialLayer(this->targetLayers.spatial);
	}

	void SimulcastProducerStreamManager::RequestKeyFrameForCurrentSpatialLayer()
	{
		RequestKeyFrameForSpatialLayer(this->currentSpatialLayer);
	}

	// Sets the target at once, but leaves the current layer to ProcessRtpPacket(), except for -1,
	// which clears both because there is no packet to wait for.
	void SimulcastProducerStreamManager::UpdateTargetLayers(
	  int16_t newTargetSpatialLayer, int16_t newTargetTemporalLayer)
	{
		if (newTargetSpatialLayer != -1)
		{
			const auto* referenceStream = StreamOf(this->tsReferenceSpatialLayer);

			// The reference is kept as long as it has a stream and a capture mapping, since the
			// offsets of the other layers are measured from it.
			if (!referenceStream || !referenceStream->GetCaptureMapping().has_value())
			{
				QV_DEBUG_TAG(
				  simulcast, "using spatial layer %hi as RTP timestamp reference", newTargetSpatialLayer);

				this->tsReferenceSpatialLayer = newTargetSpatialLayer;
			}
		}

		if (newTargetSpatialLayer != this->targetLayers.spatial)
		{
			// Told before targetLayers changes, so a listener that asks for the target during this
			// call still sees the former one.
			this->listener->OnProducerStreamManagerTargetSpatialLayerChanged();
		}

		if (newTargetSpatialLayer == -1)
		{
			this->currentSpatialLayer = -1;
			this->targetLayers        = Layers{};

			this->encodingContext->SetTargetTemporalLayer(-1);
			this->encodingContext->SetCurrentTemporalLayer(-1);

			QV_DEBUG_TAG(simulcast, "target layers changed [spatial:-1, temporal:-1]");

			this->listener->OnProducerStreamManagerLayersChanged();

			return;
		}

		this->targetLayers = { newTargetSpatialLayer, newTargetTemporalLayer };

		// Within the same stream a new temporal target can apply immediately. For another stream
		// it would disturb the one still being forwarded, so it waits for the switch packet.
		if (newTargetSpatialLayer == this->currentSpatialLayer)
		{
			this->encodingContext->SetTargetTemporalLayer(newTargetTemporalLayer);
		}

		QV_DEBUG_TAG(
		  simulcast,
		  "target layers changed [spatial:%hi, temporal:%hi]",
		  newTargetSpatialLayer,
		  newTargetTemporalLayer);

		if (this->targetLayers.spatial != this->currentSpatialLayer)
		{
			RequestKeyFrameForTargetSpatialLayer();
		}
	}

	// Walks the layers upwards, letting each eligible one compete through
	// TakeSpatialLayerCandidate() until that says to stop. It leaves targetLayers alone and
	// returns whether the outcome differs from it; with no eligible stream the candidate stays
	// without a spatial layer.
	bool SimulcastProducerStreamManager::RecalculateTargetLayers(Layers& newTargetLayers)
	{
		const uint64_t nowMs = this->shared->GetTimeMs();

		newTargetLayers = Layers{};

		for (size_t idx = 0u; idx < this->producerRtpStreams.size(); ++idx)
		{
			const auto spatialLayer = static_cast<int16_t>(idx);
			const auto* rtpStream   = this->producerRtpStreams[idx];

			if (!rtpStream || rtpStream->GetScore() == 0u)
			{
				continue;
			}

			// For a while after a downgrade by the distribution no higher layer is taken.
			if (
			  nowMs - this->lastBweDowngradeAtMs < BweDowngradeConservativeMs &&
			  newTargetLayers.spatial != -1 && spatialLayer > this->currentSpatialLayer)
			{
				continue;
			}

			// The first eligible stream is taken however young it is, so that there is something
			// to forward; only later candidates must have been active long enough.
			if (
			  this->externallyManagedBitrate && newTargetLayers.spatial != -1 &&
			  rtpStream->GetActiveMs() < StreamMinActiveMs)
			{
				continue;
			}

			if (!CanSwitchToSpatialLayer(spatialLayer))
			{
				continue;
			}

			if (TakeSpatialLayerCandidate(newTargetLayers, spatialLayer))
			{
				break;
			}
		}

		ChooseTargetTemporalLayer(newTargetLayers);

		return newTargetLayers != this->targetLayers;
	}

	void SimulcastProducerStreamManager::OnTransportConnected()
	{
		this->syncRequired                 = true;
		// With -1 a packet of whichever layer is being forwarded may complete the sync, not just
		// one of a particular layer.
		this->spatialLayerToSync           = -1;
		this->keyFrameForTsOffsetRequested = false;

		if (IsActive())
		{
			MayChangeLayers(/*force*/ false);
		}
	}

	void SimulcastProducerStreamManager::OnTransportDisconnected()
	{
		Reset();
	}

	void SimulcastProducerStreamManager::OnPaused()
	{
		Reset();
	}

	void SimulcastProducerStreamManager::OnResumed()
	{
		// The sequence number remembered from a switch before the pause says nothing reliable
		// about packets arriving after it.
		this->dropPacketsBeforeSwitch = false;

		OnTransportConnected();
	}

	bool SimulcastProducerStreamManager::IsActive() const
	{
		return this->listener->IsActive() &&
		       std::any_of(
		         this->producerRtpStreams.begin(), this->producerRtpStreams.end(), IsStreamUsable);
	}

	int16_t SimulcastProducerStreamManager::SpatialLayerOf(uint32_t mappedSsrc) const
	{
		const auto it = this->mapMappedSsrcSpatialLayer.find(mappedSsrc);

		return it != this->mapMappedSsrcSpatialLayer.end() ? it->second : -1;
	}

	void SimulcastProducerStreamManager::SetProducerRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		const int16_t spatialLayer = SpatialLayerOf(mappedSsrc);

		QV_ASSERT(spatialLayer != -1, "unknown mappedSsrc");

		this->producerRtpStreams[spatialLayer]  = rtpStream;
		// Forgets what was known of the former stream, so a mapping of the new one counts as new
		// at the next sender report.
		this->captureMappingKnown[spatialLayer] = false;
	}

	// A layer is eligible if its timestamps can be placed: there is no reference yet, it is the
	// reference itself, or it has a capture mapping. The stream must exist, so callers check that
	// first.
	bool SimulcastProducerStreamManager::CanSwitchToSpatialLayer(int16_t spatialLayer) const
	{
		const auto* rtpStream = StreamOf(spatialLayer);

		QV_ASSERT(rtpStream, "no Producer RtpStream for the given spatialLayer:%hi", spatialLayer);

		return this->tsReferenceSpatialLayer == -1 || spatialLayer == this->tsReferenceSpatialLayer ||
		       rtpStream->GetCaptureMapping().has_value();
	}

	void SimulcastProducerStreamManager::RequestKeyFrameForSpatialLayer(int16_t spatialLayer)
	{
		// Also covers a layer of -1 and one whose stream has not arrived, for which there is
		// nobody to ask.
		if (!StreamOf(spatialLayer))
		{
			return;
		}

		this->listener->OnProducerStreamManagerKeyFrameRequested(this->encodings[spatialLayer].ssrc);
	}

	void SimulcastProducerStreamManager::Reset()
	{
		// Upgrades held back by an earlier downgrade are no longer held after a pause or
		// disconnect.
		this->lastBweDowngradeAtMs = 0u;

		UpdateTargetLayers(-1, -1);
	}

	// Computes the offset of a layer against the reference and returns false when it cannot be
	// told yet. It may also replace the reference, so it is not a pure query.
	bool SimulcastProducerStreamManager::TsOffsetFromReference(
	  int16_t spatialLayer, uint32_t clockRate, uint32_t& offset)
	{
		offset = 0u;

		if (spatialLayer == this->tsReferenceSpatialLayer)
		{
			return true;
		}

		const auto* referenceStream = StreamOf(this->tsReferenceSpatialLayer);

		if (!referenceStream || !referenceStream->GetCaptureMapping().has_value())
		{
			QV_DEBUG_TAG(
			  simulcast,
			  "cannot tell the capture instant of the TS reference stream, using spatial layer %hi as "
			  "RTP timestamp reference",
			  spatialLayer);

			// Without a usable reference this layer becomes it, with offset 0; the caller's check
			// against maxSentTimestamp then keeps the timeline moving forward.
			this->tsReferenceSpatialLayer = spatialLayer;

			return true;
		}

		const auto* rtpStream = StreamOf(spatialLayer);

		if (!rtpStream || !rtpStream->GetCaptureMapping().has_value())
		{
			return false;
		}

		const auto& mapping          = rtpStream->GetCaptureMapping().value();
		const auto& referenceMapping = referenceStream->GetCaptureMapping().value();
		const int64_t distanceMs     = std::clamp<int64_t>(
      static_cast<int64_t>(mapping.captureMs - referenceMapping.captureMs),
      -MaxCaptureDistanceMs,
      MaxCaptureDistanceMs);
		const int64_t distanceTs = distanceMs * static_cast<int64_t>(clockRate) / 1000;

		// At 90000 Hz, let the reference map 1000 ms to 50000 and this layer 1200 ms to 200000.
		// The 200 ms are 18000 ticks, so the offset is 200000 - 18000 - 50000 = 132000, and
		// timestamp 200000 becomes 68000, which is 18000 past the reference's 50000. A negative
		// distance works too, as the arithmetic is modulo 2^32.
		offset = mapping.rtpTimestamp - static_cast<uint32_t>(distanceTs) - referenceMapping.rtpTimestamp;

		return true;
	}
} // namespace RTC
