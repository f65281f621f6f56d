#ifndef QUORVENAL_RTC_RTP_SEQUENCE_STATE_HPP
#define QUORVENAL_RTC_RTP_SEQUENCE_STATE_HPP

#include <cstdint>

namespace RTC
{
	namespace RTP
	{
		// RFC 3550 appendix A.1 sequence-number state of one SSRC, with MaxDropout 3000 and
		// MaxMisorder 1500.
		class SequenceState
		{
		 public:
			enum class Verdict : uint8_t
			{
				// In order (gaps allowed): maxSeq moved.
				IN_ORDER,
				// Reordered or repeated packet behind maxSeq: nothing changed.
				BEHIND,
				// Second packet after a large jump: state re-initialised.
				RESYNC,
				// Large jump: refused, badSeq armed.
				BAD
			};

		 public:
			static constexpr uint16_t MaxDropout{ 3000u };
			static constexpr uint16_t MaxMisorder{ 1500u };
			static constexpr uint32_t RtpSeqMod{ 1u << 16 };
			// One above the 16-bit range: no pending re-synchronisation.
			static constexpr uint32_t NoBadSeq{ RtpSeqMod + 1u };

		 public:
			// First packet: it is taken in order by the Update() that follows.
			void Init(uint16_t seq)
			{
				this->baseSeq = seq;
				this->maxSeq  = static_cast<uint16_t>(seq - 1u);
				this->badSeq  = NoBadSeq;
				this->cycles  = 0u;
				this->first   = true;
				this->started = true;
			}

			bool IsStarted() const
			{
				return this->started;
			}

			Verdict Update(uint16_t seq)
			{
				const uint16_t udelta = seq - this->maxSeq;
				const bool isFirst    = this->first;

				this->first = false;

				if (udelta < MaxDropout)
				{
					// Wrapped. Not for the first packet: Init() put maxSeq one below it, which for
					// sequence number 0 is 65535 without any wrap having happened.
					if (seq < this->maxSeq && !isFirst)
					{
						this->cycles += RtpSeqMod;
					}

					this->maxSeq = seq;

					return Verdict::IN_ORDER;
				}
				else if (udelta <= RtpSeqMod - MaxMisorder)
				{
					// Two sequential packets after the jump: the sender restarted. Everything counted
					// in the old numbering starts again (init_seq of RFC 3550 A.1).
					if (seq == this->badSeq)
					{
						this->baseSeq = seq;
						this->maxSeq  = seq;
						this->badSeq  = NoBadSeq;
						this->cycles  = 0u;

						return Verdict::RESYNC;
					}

					this->badSeq = (seq + 1u) & (RtpSeqMod - 1u);

					return Verdict::BAD;
				}

				return Verdict::BEHIND;
			}

			// Nothing is expected before the first packet.
			uint32_t GetExpectedPackets() const
			{
				if (!this->started)
				{
					return 0u;
				}

				return this->cycles + 1u + this->maxSeq - this->baseSeq;
			}

			uint32_t GetExtendedMaxSeq() const
			{
				return this->cycles + this->maxSeq;
			}

		 public:
			uint16_t maxSeq{ 0u };
			uint32_t cycles{ 0u };
			uint32_t baseSeq{ 0u };
			uint32_t badSeq{ 0u };

		 private:
			bool first{ false };
			bool started{ false };
		};
	} // namespace RTP
} // namespace RTC

#endif
