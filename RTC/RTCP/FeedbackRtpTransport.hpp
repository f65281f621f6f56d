#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_RTP_TRANSPORT_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_RTP_TRANSPORT_HPP

#include "RTC/RTCP/Feedback.hpp"
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// Transport-wide congestion-control feedback,
		// draft-holmer-rmcat-transport-wide-cc-extensions-01 section 3.1:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |V=2|P|  FMT=15 |    PT=205     |           length              |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                     SSRC of packet sender                     |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                      SSRC of media source                     |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |      base sequence number     |      packet status count      |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                 reference time                | fb pkt. count |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |          packet chunk         |         packet chunk          |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// .                                                               .
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |         packet chunk          |  recv delta   |  recv delta   |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// .                                                               .
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |           recv delta          |  recv delta   | zero padding  |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		//
		// Receive deltas are in units of 250 us: one unsigned byte for a small delta, a signed
		// 16-bit value for a large one.
		class FeedbackRtpTransportPacket : public FeedbackRtpPacket
		{
		public:
			// Milliseconds per reference-time unit.
			static constexpr int64_t BaseTimeTick{ 64 };
			static constexpr int64_t TimeWrapPeriod{ BaseTimeTick * (int64_t{ 1 } << 24) };
			static constexpr size_t FixedHeaderSize{ 8u };
			static constexpr uint16_t MaxMissingPackets{ 8191u };
			static constexpr uint16_t MaxPacketStatusCount{ 65535u };
			// Room for one more chunk of pending statuses.
			static constexpr uint16_t FullPacketStatusCount{ MaxPacketStatusCount - 7u };
			static constexpr int32_t MaxPacketDelta{ 32767 };
			static constexpr uint16_t MaxRunLength{ 8191u };

		public:
			enum class Status : uint8_t
			{
				NotReceived = 0,
				SmallDelta  = 1,
				LargeDelta  = 2,
				Reserved    = 3,
				// No current status (chunk builder only, never written).
				None = 4
			};

			enum class AddPacketResult : uint8_t
			{
				SUCCESS           = 0,
				MAX_SIZE_EXCEEDED = 1,
				FATAL             = 2
			};

			struct PacketResult
			{
				uint16_t sequenceNumber{ 0u };
				// Units of 250 us; 0 when not received.
				int16_t delta{ 0 };
				bool received{ false };
				int64_t receivedAtMs{ 0 };
			};

			static const char* Status2String(Status status);

		public:
			// Chunk objects and the lists below are made for every feedback parsed or built: from
			// the per-thread small-block pool.
			class Chunk : public RTC::SCTP::SmallBlockObject
			{
			public:
				// Parses one chunk of `len` bytes at `data`; `count` statuses are still expected.
				static Chunk* Parse(const uint8_t* data, size_t len, uint16_t count);

			public:
				Chunk()                        = default;
				Chunk(const Chunk&)            = delete;
				Chunk& operator=(const Chunk&) = delete;
				virtual ~Chunk()               = default;

			public:
				// Reads this chunk's deltas from `data` (`len` bytes) at `offset`, appends them
				// to `deltas` and advances `offset`; false when they do not fit.
				virtual bool AddDeltas(
				  const uint8_t* data, size_t len, std::vector<int16_t>& out, size_t& offset) = 0;
				virtual void Dump(int indentation = 0) const                                    = 0;
				virtual uint16_t GetCount() const                                               = 0;
				virtual uint16_t GetReceivedStatusCount() const                                 = 0;
				// Calls `fn(status)` for each status covered, in order.
				template<typename Fn>
				void ForEachStatus(Fn&& fn) const;
				virtual size_t Serialize(uint8_t* buffer) = 0;

			protected:
				virtual Status GetStatusAt(uint16_t index) const = 0;
			};

			class RunLengthChunk : public Chunk
			{
			public:
				RunLengthChunk(Status status_, uint16_t count_) : status(status_), count(count_)
				{
				}

			public:
				bool AddDeltas(
				  const uint8_t* data, size_t len, std::vector<int16_t>& out, size_t& offset) override;
				void Dump(int indentation = 0) const override;
				uint16_t GetCount() const override
				{
					return this->count;
				}
				uint16_t GetReceivedStatusCount() const override;
				size_t Serialize(uint8_t* buffer) override;
				Status GetStatus() const
				{
					return this->status;
				}

			protected:
				Status GetStatusAt(uint16_t /*index*/) const override
				{
					return this->status;
				}

			private:
				Status status;
				uint16_t count;
			};

			// The statuses of a vector chunk (at most 14).
			class VectorChunk : public Chunk
			{
			public:
				static constexpr size_t Capacity{ 14u };

			public:
				// A chunk of the given statuses (at most 14 taken).
				VectorChunk(const Status* statuses_, size_t count_);

			protected:
				// No statuses yet: a parsed chunk fills them.
				VectorChunk() = default;

			public:
				uint16_t GetCount() const override
				{
					return this->count;
				}
				uint16_t GetReceivedStatusCount() const override;
				// One small or large delta per received status, in order.
				bool AddDeltas(
				  const uint8_t* data, size_t len, std::vector<int16_t>& out, size_t& offset) override;

			protected:
				Status GetStatusAt(uint16_t index) const override
				{
					return this->statuses[index];
				}
				// "|SD|NR|--|": the statuses, then "--" for each unused position up to `slots`.
				void DumpStatuses(int indentation, size_t slots) const;

			protected:
				std::array<Status, Capacity> statuses{};
				uint8_t count{ 0u };
			};

			class OneBitVectorChunk : public VectorChunk
			{
			public:
				static constexpr size_t MaxStatuses{ 14u };

			public:
				// Takes the first `count_` (at most 14) statuses of the chunk `buffer`.
				OneBitVectorChunk(uint16_t buffer, uint16_t count_);

			public:
				void Dump(int indentation = 0) const override;
				size_t Serialize(uint8_t* buffer) override;
			};

			class TwoBitVectorChunk : public VectorChunk
			{
			public:
				static constexpr size_t MaxStatuses{ 7u };

			public:
				// Takes the first `count_` (at most 7) statuses of the chunk `buffer`.
				TwoBitVectorChunk(uint16_t buffer, uint16_t count_);
				// A built chunk (at most 7 statuses).
				TwoBitVectorChunk(const Status* statuses_, size_t count_) : VectorChunk(statuses_, count_)
				{
				}

			public:
				void Dump(int indentation = 0) const override;
				size_t Serialize(uint8_t* buffer) override;
			};

		public:
			static FeedbackRtpTransportPacket* Parse(const uint8_t* data, size_t len);

		public:
			// A built packet.
			FeedbackRtpTransportPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
			  : FeedbackRtpPacket(FeedbackRtp::MessageType::TCC, senderSsrc, mediaSsrc)
			{
				// Room for a typical feedback, so that adding packets does not reallocate.
				this->chunks.reserve(32u);
				this->deltas.reserve(128u);
				this->context.statuses.reserve(16u);
			}
			// A parsed packet of `len` bytes (at least 20); IsCorrect() tells the outcome.
			FeedbackRtpTransportPacket(const uint8_t* data, size_t len);
			~FeedbackRtpTransportPacket() override;

		public:
			// Must be called once, before the first AddPacket().
			void SetBase(uint16_t sequenceNumber, int64_t timestamp);
			// Adds a received packet (transport-wide sequence number, arrival time in ms);
			// `maxRtcpPacketLen` bounds the serialised size.
			AddPacketResult AddPacket(uint16_t sequenceNumber, int64_t timestamp, size_t maxRtcpPacketLen);
			// Turns the pending statuses into a last chunk.
			void Finish();
			bool IsFull() const
			{
				return this->packetStatusCount >= FullPacketStatusCount;
			}
			bool IsSerializable() const
			{
				return !this->deltas.empty();
			}
			bool IsCorrect() const
			{
				return this->isCorrect;
			}
			void SetFeedbackPacketCount(uint8_t count)
			{
				this->feedbackPacketCount = count;
			}
			uint16_t GetBaseSequenceNumber() const
			{
				return this->baseSequenceNumber;
			}
			uint16_t GetPacketStatusCount() const
			{
				return this->packetStatusCount;
			}
			// The signed 24-bit reference time (units of 64 ms).
			int32_t GetReferenceTime() const
			{
				return this->referenceTime;
			}
			// The reference time in ms, one wrap period ahead so that it stays positive.
			int64_t GetReferenceTimestamp() const
			{
				return TimeWrapPeriod + static_cast<int64_t>(this->referenceTime) * BaseTimeTick;
			}
			uint8_t GetFeedbackPacketCount() const
			{
				return this->feedbackPacketCount;
			}
			uint16_t GetLatestSequenceNumber() const
			{
				return this->latestSequenceNumber;
			}
			int64_t GetLatestTimestamp() const
			{
				return this->latestTimestamp;
			}
			using ChunkList = std::vector<Chunk*, RTC::SCTP::SmallBlockAllocator<Chunk*>>;

			const ChunkList& GetChunks() const
			{
				return this->chunks;
			}
			const std::vector<int16_t>& GetDeltas() const
			{
				return this->deltas;
			}
			std::vector<PacketResult> GetPacketResults() const;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override;

		private:
			// Bytes of the chunks that adding a packet after `missing` lost ones closes.
			size_t ClosedChunksSize(uint16_t missing, int16_t delta) const;
			void FillChunk(uint16_t previousSequenceNumber, uint16_t sequenceNumber, int16_t delta);
			void AddPendingChunks();
			void CreateRunLengthChunk(Status status, uint16_t count);
			void CreateTwoBitVectorChunk();

		private:
			bool baseSet{ false };
			uint16_t baseSequenceNumber{ 0u };
			int32_t referenceTime{ 0 };
			uint16_t latestSequenceNumber{ 0u };
			int64_t latestTimestamp{ 0 };
			uint16_t packetStatusCount{ 0u };
			uint8_t feedbackPacketCount{ 0u };
			ChunkList chunks;
			std::vector<int16_t> deltas;
			// Chunk builder state.
			struct Context
			{
				bool allSameStatus{ true };
				Status currentStatus{ Status::None };
				std::vector<Status, RTC::SCTP::SmallBlockAllocator<Status>> statuses;
			} context;
			// Bytes of the chunks and deltas so far.
			size_t size{ 0u };
			size_t sizeFromHeader{ 0u };
			bool isCorrect{ true };
		};

		template<typename Fn>
		void FeedbackRtpTransportPacket::Chunk::ForEachStatus(Fn&& fn) const
		{
			const uint16_t n = GetCount();

			for (uint16_t i = 0u; i < n; ++i)
			{
				fn(GetStatusAt(i));
			}
		}
	} // namespace RTCP
} // namespace RTC

#endif
