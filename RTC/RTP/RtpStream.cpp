// Tracks the sequence progress, newest packet, counters and score of one SSRC, and writes them
// into FlatBuffers. ReceiveStreamPacket runs a packet through UpdateSeq, whose verdict decides
// whether it is accepted, and then moves the newest-packet fields forward if its timestamp is
// newer. Scores passed to UpdateScore are averaged over a short history, and the listener is
// called only when the rounded result changes. Derived classes supply those scores and learn of a
// sequence restart through UserOnSequenceNumberReset.
#define QV_CLASS "RTC::RTP::RtpStream"

#include "RTC/RTP/RtpStream.hpp"
#include "RTC/RTP/ReportMath.hpp"
#include "core/Logger.hpp"
#include <cmath>

namespace RTC
{
	namespace RTP
	{
		/* RtpStream::Params */

		flatbuffers::Offset<FBS::RtpStream::RtpStreamParams>
		RtpStream::Params::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
		{
			// An RTX SSRC of 0 means no RTX, in which case both RTX fields are left unset,
			// whatever the payload type says.
			const bool hasRtx = this->rtxSsrc != 0u;

			return FBS::RtpStream::CreateRtpStreamParamsDirect(
			  builder,
			  static_cast<uint32_t>(this->encodingIdx),
			  this->ssrc,
			  this->payloadType,
			  this->mimeType.ToString().c_str(),
			  this->clockRate,
			  this->rid.c_str(),
			  this->cname.c_str(),
			  hasRtx ? std::optional<uint32_t>(this->rtxSsrc) : std::nullopt,
			  hasRtx ? std::optional<uint8_t>(this->rtxPayloadType) : std::nullopt,
			  this->useNack,
			  this->usePli,
			  this->useFir,
			  this->useInBandFec,
			  this->useDtx,
			  this->spatialLayers,
			  this->temporalLayers);
		}

		/* RtpStream */

		RtpStream::RtpStream(
		  RtpStream::Listener* listener_,
		  SharedInterface* shared_,
		  const RtpStream::Params& params_,
		  uint8_t initialScore)
		    : listener(listener_), shared(shared_), params(params_), score(initialScore),
		      activeSinceMs(shared_->GetTimeMs())
		{
			// The history never grows past this length, so adding a score does not reallocate.
			this->scores.reserve(ScoreHistogramLength);
		}

		RtpStream::~RtpStream()
		{
			delete this->rtxStream;
		}

		flatbuffers::Offset<FBS::RtpStream::RtpStreamDump>
		RtpStream::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
		{
			const auto paramsOffset = this->params.FillBuffer(builder);
			flatbuffers::Offset<FBS::RtxStream::RtxStreamDump> rtxStreamOffset;

			// The nested table has to be finished before the dump table is started. Without RTX
			// the offset stays 0 and the field is absent.
			if (HasRtx())
			{
				rtxStreamOffset = this->rtxStream->FillBuffer(builder);
			}

			return FBS::RtpStream::CreateRtpStreamDump(
			  builder, paramsOffset, this->score, rtxStreamOffset);
		}

		flatbuffers::Offset<FBS::RtpStream::BaseStats>
		RtpStream::FillBufferBaseStats(flatbuffers::FlatBufferBuilder& builder)
		{
			const uint64_t nowMs = this->shared->GetTimeMs();
			const bool hasRid    = !this->params.rid.empty();

			// A null rid leaves the field out instead of writing an empty string. The rtt
			// comparison turns negative values and NaN into 0.
			return FBS::RtpStream::CreateBaseStatsDirect(
			  builder,
			  nowMs,
			  this->params.ssrc,
			  static_cast<uint8_t>(this->params.mimeType.GetType()),
			  this->params.mimeType.ToString().c_str(),
			  this->packetsLost,
			  this->fractionLost,
			  ReportMath::SaturatedU32(this->jitter),
			  this->packetsDiscarded,
			  this->packetsRetransmitted,
			  this->packetsRepaired,
			  this->nackCount,
			  this->nackPacketCount,
			  this->pliCount,
			  this->firCount,
			  hasRid ? this->params.rid.c_str() : nullptr,
			  this->params.rtxSsrc != 0u ? std::optional<uint32_t>(this->params.rtxSsrc) : std::nullopt,
			  HasRtx() ? this->rtxStream->GetPacketsDiscarded() : 0u,
			  this->rtt > 0.0f ? this->rtt : 0.0f,
			  this->score);
		}

		flatbuffers::Offset<FBS::RtpStream::RtpStreamStats>
		RtpStream::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
		{
			const auto baseStats = FillBufferBaseStats(builder);

			return FBS::RtpStream::CreateRtpStreamStats(
			  builder, FBS::RtpStream::RtpStreamStatsData::BaseStats, baseStats.Union());
		}

		// May be called again: the previous RTX stream is destroyed and the new one starts with
		// fresh state. Codec type, clock rate, rid and cname are taken from this stream.
		void RtpStream::SetRtx(uint8_t payloadType, uint32_t ssrc)
		{
			this->params.rtxPayloadType = payloadType;
			this->params.rtxSsrc        = ssrc;

			delete this->rtxStream;
			// Cleared before the new stream is built, so that an exception in between cannot lead
			// to a second delete in the destructor.
			this->rtxStream = nullptr;

			RtxStream::Params rtxParams;

			rtxParams.ssrc        = ssrc;
			rtxParams.payloadType = payloadType;
			rtxParams.mimeType.SetMimeType(
			  std::string(RTC::RtpCodecMimeType::TypeToString(GetMimeType().GetType())) + "/rtx");
			rtxParams.clockRate = GetClockRate();
			rtxParams.rid       = GetRid();
			rtxParams.cname     = GetCname();

			this->rtxStream = new RtxStream(this->shared, rtxParams);
		}

		bool RtpStream::ReceiveStreamPacket(RTC::RTP::Packet* packet)
		{
			if (!UpdateSeq(packet))
			{
				QV_WARN_TAG(
				  rtp, "invalid packet [ssrc:%u, seq:%hu]", packet->GetSsrc(), packet->GetSequenceNumber());

				return false;
			}

			if (ReportMath::IsTimestampNewer(packet->GetTimestamp(), this->maxPacketTs))
			{
				TakeMaxPacket(packet);
			}

			return true;
		}

		uint64_t RtpStream::GetActiveMs() const
		{
			return this->shared->GetTimeMs() - this->activeSinceMs;
		}

		bool RtpStream::UpdateSeq(RTC::RTP::Packet* packet)
		{
			const uint16_t seq = packet->GetSequenceNumber();

			// The first packet starts the state, whichever path it came by (a decoded RTX packet
			// may be the first).
			if (!this->sequence.IsStarted())
			{
				this->sequence.Init(seq);

				TakeMaxPacket(packet);
			}

			switch (this->sequence.Update(seq))
			{
			case SequenceState::Verdict::IN_ORDER:
			{
				// ReceiveStreamPacket only moves the maximum forward, so a source whose timestamps
				// jump back while its numbering continues has to be followed here; otherwise the
				// old maximum would stay until the timestamps caught up.
				if (ReportMath::IsTimestampNewer(this->maxPacketTs, packet->GetTimestamp()))
				{
					QV_DEBUG_TAG(
					  rtp,
					  "timestamp moved backwards, updating [ssrc:%u, seq:%hu, old maxPacketTs:%u, new "
					  "maxPacketTs:%u]",
					  packet->GetSsrc(),
					  seq,
					  this->maxPacketTs,
					  packet->GetTimestamp());

					TakeMaxPacket(packet);
				}

				return true;
			}

			// An accepted late packet leaves the newest-packet fields as they are.
			case SequenceState::Verdict::BEHIND:
			{
				return true;
			}

			case SequenceState::Verdict::RESYNC:
			{
				QV_WARN_TAG(
				  rtp,
				  "too bad sequence number, re-syncing RTP [ssrc:%u, seq:%hu]",
				  packet->GetSsrc(),
				  seq);

				// Taken even if the timestamp is lower, since the old maximum belongs to the
				// former numbering. It comes before the hook, so that the override sees the new
				// values.
				TakeMaxPacket(packet);
				UserOnSequenceNumberReset();

				return true;
			}

			case SequenceState::Verdict::BAD:
			{
				QV_WARN_TAG(
				  rtp, "bad sequence number, ignoring packet [ssrc:%u, seq:%hu]", packet->GetSsrc(), seq);

				this->packetsDiscarded++;

				return false;
			}
			}

			return false;
		}

		void RtpStream::UpdateScore(uint8_t score_)
		{
			// Makes room by dropping the oldest score, which sits at the front.
			if (this->scores.size() == ScoreHistogramLength)
			{
				this->scores.erase(this->scores.begin());
			}

			this->scores.push_back(score_);

			size_t weightedSum{ 0u };
			size_t weightSum{ 0u };

			// Later scores weigh more: for 10, 10, 4 the result is (10*1 + 10*2 + 4*3) / 6 = 7.
			// The initial score is not in the history, so the first score added replaces it
			// outright.
			for (size_t i = 0; i < this->scores.size(); ++i)
			{
				weightedSum += this->scores[i] * (i + 1u);
				weightSum += i + 1u;
			}

			const auto newScore = static_cast<uint8_t>(
			  std::lround(static_cast<double>(weightedSum) / static_cast<double>(weightSum)));
			const uint8_t previousScore = this->score;

			if (newScore == previousScore)
			{
				return;
			}

			QV_DEBUG_TAG(
			  score,
			  "[added score:%hhu, previous computed score:%hhu, new computed score:%hhu] (calling "
			  "listener)",
			  score_,
			  previousScore,
			  newScore);

			this->score = newScore;

			// The score is known to have changed, so a previous 0 means the stream has just come
			// back to life and its active time restarts.
			if (previousScore == 0u)
			{
				this->activeSinceMs = this->shared->GetTimeMs();
			}

			this->listener->OnRtpStreamScore(this, newScore, previousScore);
		}

		void RtpStream::ResetScore(uint8_t score_, bool notify)
		{
			// Done even if the score stays the same, so that old samples do not weigh on later
			// averages.
			this->scores.clear();

			if (this->score == score_)
			{
				return;
			}

			const uint8_t previousScore = this->score;

			this->score = score_;

			if (previousScore == 0u)
			{
				this->activeSinceMs = this->shared->GetTimeMs();
			}

			if (notify)
			{
				this->listener->OnRtpStreamScore(this, score_, previousScore);
			}
		}

		void RtpStream::PacketRetransmitted(RTC::RTP::Packet* /*packet*/)
		{
			this->packetsRetransmitted++;
		}

		void RtpStream::PacketRepaired(RTC::RTP::Packet* /*packet*/)
		{
			this->packetsRepaired++;
		}

		// Sets the three fields together, so that timestamp, arrival time and capture time
		// describe the same packet.
		void RtpStream::TakeMaxPacket(const RTC::RTP::Packet* packet)
		{
			this->maxPacketTs        = packet->GetTimestamp();
			this->maxPacketMs        = this->shared->GetTimeMs();
			this->maxPacketCaptureMs = packet->GetCaptureMs();
		}
	} // namespace RTP
} // namespace RTC
