// Passes a single producer stream on and picks the packet it restarts from after a connect or
// resume. OnTransportConnected() sets syncRequired; ProcessRtpPacket() holds the stream back until
// a packet fit to start with arrives and then clears it. For bitrate, IncreaseLayer() offers the
// stream once and ApplyLayers() opens the next round.
#define QV_CLASS "RTC::SimpleProducerStreamManager"

#include "RTC/SimpleProducerStreamManager.hpp"
#include "core/Logger.hpp"
#include <algorithm>

namespace RTC
{
	void SimpleProducerStreamManager::ProducerRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t /*mappedSsrc*/)
	{
		this->producerRtpStream = rtpStream;
	}

	void SimpleProducerStreamManager::ProducerNewRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t /*mappedSsrc*/)
	{
		this->producerRtpStream = rtpStream;

		this->listener->OnProducerStreamManagerScoreChanged();
	}

	uint32_t SimpleProducerStreamManager::IncreaseLayer(
	  uint32_t bitrate, bool /*considerLoss*/, float /*lossPercentage*/, uint64_t nowMs)
	{
		QV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");
		QV_ASSERT(this->kind == RTC::Media::Kind::VIDEO, "should be video");

		// The whole stream in one step, once per round.
		if (this->managingBitrate)
		{
			return 0u;
		}

		// Set before the usability check, so a round that finds no usable stream is spent too,
		// until ApplyLayers().
		this->managingBitrate = true;

		if (!IsProducerRtpStreamUsable())
		{
			return 0u;
		}

		// Claims no more than was offered: a stream of 800000 with 500000 left yields 500000.
		return std::min(this->producerRtpStream->GetBitrate(nowMs), bitrate);
	}

	void SimpleProducerStreamManager::ApplyLayers(uint64_t /*activeMs*/)
	{
		QV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");
		QV_ASSERT(this->kind == RTC::Media::Kind::VIDEO, "should be video");

		this->managingBitrate = false;
	}

	uint32_t SimpleProducerStreamManager::GetDesiredBitrate(uint64_t nowMs)
	{
		QV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");

		if (this->kind != RTC::Media::Kind::VIDEO || !IsActive())
		{
			return 0u;
		}

		return this->producerRtpStream->GetBitrate(nowMs);
	}

	ProducerStreamManager::RtpPacketProcessResult SimpleProducerStreamManager::ProcessRtpPacket(
	  RTC::RTP::Packet* packet,
	  bool /*lastSentPacketHasMarker*/,
	  uint32_t /*clockRate*/,
	  uint32_t /*maxSentTimestamp*/)
	{
		using Type = RtpPacketProcessResult::Type;

		RtpPacketProcessResult result;

		// Without key frame support any packet may start the stream. Otherwise those before the
		// key frame are reported as BUFFER, and the key frame then sets sendBufferedPackets.
		if (this->syncRequired && this->keyFrameSupported && !packet->IsKeyFrame())
		{
			result.type = Type::BUFFER;

			return result;
		}

		// A packet dropped here or by the codec below leaves syncRequired set, so the next one
		// forwarded still carries the sync.
		if (HasEmptyPayload(packet))
		{
			result.type = Type::DROP;

			return result;
		}

		bool marker = packet->HasMarker();

		// Opus: DTX packets may be refused.
		if (this->encodingContext && !packet->ProcessPayload(this->encodingContext.get(), marker))
		{
			result.type = Type::DROP;

			return result;
		}

		if (this->syncRequired)
		{
			if (packet->IsKeyFrame())
			{
				QV_DEBUG_TAG(
				  rtp,
				  "sync key frame received [ssrc:%u, seq:%hu, ts:%u]",
				  packet->GetSsrc(),
				  packet->GetSequenceNumber(),
				  packet->GetTimestamp());

				result.sendBufferedPackets = true;
			}

			MarkSyncPacket(result, packet);

			this->syncRequired = false;
		}

		result.marker = marker;

		return result;
	}

	void SimpleProducerStreamManager::RequestKeyFrame()
	{
		if (this->kind != RTC::Media::Kind::VIDEO)
		{
			return;
		}

		this->listener->OnProducerStreamManagerKeyFrameRequested(this->encodings[0].ssrc);
	}

	void SimpleProducerStreamManager::OnTransportConnected()
	{
		// Set even while inactive, so that the first packet forwarded later still syncs.
		this->syncRequired = true;

		if (IsActive())
		{
			RequestKeyFrame();
		}
	}
} // namespace RTC
