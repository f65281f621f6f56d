// Forwards the packets of several encodings side by side, with one sync flag for each mapped SSRC.
// A connected transport or a resume raises the flags and, when active, asks for key frames;
// ProcessRtpPacket() then holds back or drops packets of a stream until one can start it, and
// lowers only that stream's flag.
#define QV_CLASS "RTC::PipeProducerStreamManager"

#include "RTC/PipeProducerStreamManager.hpp"
#include "core/Logger.hpp"
#include <utility>

namespace RTC
{
	PipeProducerStreamManager::PipeProducerStreamManager(
	  const std::vector<RTC::RtpEncodingParameters>& encodings_,
	  RTC::ConsumerTypes::VideoLayers preferredLayers_,
	  std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext_,
	  RTC::Media::Kind kind_,
	  bool keyFrameSupported_,
	  Listener* listener_,
	  SharedInterface* shared_)
	    : ProducerStreamManager(
	        encodings_,
	        preferredLayers_,
	        std::move(encodingContext_),
	        kind_,
	        keyFrameSupported_,
	        listener_,
	        shared_)
	{
		// The set of keys is fixed here; later code only changes the flags.
		for (const auto& encoding : this->encodings)
		{
			this->mapMappedSsrcSyncRequired[encoding.ssrc] = false;
		}
	}

	ProducerStreamManager::RtpPacketProcessResult PipeProducerStreamManager::ProcessRtpPacket(
	  RTC::RTP::Packet* packet,
	  bool /*lastSentPacketHasMarker*/,
	  uint32_t /*clockRate*/,
	  uint32_t /*maxSentTimestamp*/)
	{
		using Type = RtpPacketProcessResult::Type;

		auto it = this->mapMappedSsrcSyncRequired.find(packet->GetSsrc());

		// A packet must already carry one of the SSRCs of the encodings.
		QV_ASSERT(it != this->mapMappedSsrcSyncRequired.end(), "unknown mapped SSRC");

		RtpPacketProcessResult result;
		const bool syncRequired_ = it->second;

		// Without key frame support this test is passed over, and the first packet with payload
		// synchronises the stream.
		if (syncRequired_ && this->keyFrameSupported && !packet->IsKeyFrame())
		{
			result.type = Type::BUFFER;

			return result;
		}

		// Dropped before the flag is touched, so an empty packet cannot be the one a stream starts
		// with.
		if (HasEmptyPayload(packet))
		{
			result.type = Type::DROP;

			return result;
		}

		if (syncRequired_)
		{
			if (packet->IsKeyFrame())
			{
				QV_DEBUG_TAG(
				  rtp,
				  "sync key frame received [ssrc:%u, seq:%hu, ts:%u]",
				  packet->GetSsrc(),
				  packet->GetSequenceNumber(),
				  packet->GetTimestamp());

				// Packets buffered while waiting for this key frame can now go out.
				result.sendBufferedPackets = true;
			}

			MarkSyncPacket(result, packet);

			// The map is not resized here: `it` is still valid.
			it.value() = false;
		}

		result.marker = packet->HasMarker();

		return result;
	}

	void PipeProducerStreamManager::RequestKeyFrame()
	{
		if (this->kind != RTC::Media::Kind::VIDEO)
		{
			return;
		}

		// One request for each encoding, because the streams synchronise separately.
		for (const auto& encoding : this->encodings)
		{
			this->listener->OnProducerStreamManagerKeyFrameRequested(encoding.ssrc);
		}
	}

	void PipeProducerStreamManager::OnTransportConnected()
	{
		// The flags go up before the request, so a key frame arriving in response is treated as
		// the sync packet.
		SetSyncRequired(true);

		if (IsActive())
		{
			RequestKeyFrame();
		}
	}

	void PipeProducerStreamManager::SetSyncRequired(bool syncRequired_)
	{
		for (auto it = this->mapMappedSsrcSyncRequired.begin();
		     it != this->mapMappedSsrcSyncRequired.end();
		     ++it)
		{
			it.value() = syncRequired_;
		}
	}
} // namespace RTC
