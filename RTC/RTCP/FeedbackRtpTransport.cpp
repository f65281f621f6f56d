// Builds, parses and writes transport-wide congestion control feedback: a status for each of a row
// of sequence numbers, and an arrival delta for each received packet. Building starts with
// SetBase(); AddPacket() then gathers statuses in a pending context and closes them into chunks,
// and Finish() or Serialize() closes the rest. Parsing reads the chunks first, because they tell
// how many deltas follow and how wide each is. GetPacketResults() joins both lists into arrival
// times. Chunks and deltas are matched by order alone, so neither list may change without the
// other.
#define QV_CLASS "RTC::RTCP::FeedbackRtpTransport"

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/RTP/SeqManager.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Byte.hpp"
#include <algorithm>
#include <cstring>
#include <string>

namespace RTC
{
	namespace RTCP
	{
		namespace
		{
			// True for exactly the statuses that have an entry in the delta list. Parsing,
			// serialising and GetPacketResults() all rely on this to stay in step.
			bool IsReceived(FeedbackRtpTransportPacket::Status status)
			{
				return status == FeedbackRtpTransportPacket::Status::SmallDelta ||
				       status == FeedbackRtpTransportPacket::Status::LargeDelta;
			}

			// Appends one small delta (an unsigned byte) at `offset`; false when none is left.
			bool ReadSmallDelta(const uint8_t* data, size_t len, std::vector<int16_t>& out, size_t& offset)
			{
				// Needs offset <= len, as the unsigned subtraction would wrap otherwise.
				if (len - offset < 1u)
				{
					return false;
				}

				out.push_back(static_cast<int16_t>(Utils::Byte::Get1Byte(data, offset)));
				offset += 1u;

				return true;
			}

			// Appends one large delta (a signed 16-bit value) at `offset`; false when it does not
			// fit.
			bool ReadLargeDelta(const uint8_t* data, size_t len, std::vector<int16_t>& out, size_t& offset)
			{
				if (len - offset < 2u)
				{
					return false;
				}

				// The cast restores the sign: 0xFFFC becomes -4, which is 1 ms earlier than the
				// previous packet.
				out.push_back(static_cast<int16_t>(Utils::Byte::Get2Bytes(data, offset)));
				offset += 2u;

				return true;
			}

			// Deltas count units of 250 us.
			constexpr int64_t DeltaUnitsPerMs{ 4 };

			// Division rounding toward negative infinity, so that times before the reference
			// point fall in the millisecond that holds them.
			int64_t FloorDiv(int64_t value, int64_t divisor)
			{
				// C++ division truncates toward zero, so negative values with a remainder go one
				// lower: -5 / 4 gives -1 and becomes -2. The divisor must be positive.
				const int64_t quotient = value / divisor;

				return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
			}
		} // namespace

		/* Class methods. */

		const char* FeedbackRtpTransportPacket::Status2String(Status status)
		{
			switch (status)
			{
				case Status::NotReceived:
					return "NR";
				case Status::SmallDelta:
					return "SD";
				case Status::LargeDelta:
					return "LD";
				default:
					return "UNKNOWN";
			}
		}

		// Returns a packet that the caller owns, or nullptr. The constructor can only flag a
		// failure in isCorrect, so this method checks the flag and drops the broken object.
		FeedbackRtpTransportPacket* FeedbackRtpTransportPacket::Parse(const uint8_t* data, size_t len)
		{
			if (len < MinSize + FixedHeaderSize)
			{
				QV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			auto* packet = new FeedbackRtpTransportPacket(data, len);

			if (!packet->isCorrect)
			{
				// The destructor also frees the chunks read before the failure.
				delete packet;

				return nullptr;
			}

			return packet;
		}

		/* Instance methods. */

		FeedbackRtpTransportPacket::FeedbackRtpTransportPacket(const uint8_t* data, size_t len)
		  : FeedbackRtpPacket(reinterpret_cast<const CommonHeader*>(data))
		{
			const size_t packetLen = GetCommonHeader()->GetContentSize(len);

			// A content size of 0 is how the header reports a length that the buffer cannot hold.
			if (packetLen == 0u)
			{
				QV_WARN_TAG(rtcp, "packet announced length exceeds the available buffer length, discarded");

				this->isCorrect = false;

				return;
			}

			// The base comes from the packet itself, so a later SetBase() hits its assertion.
			this->baseSet             = true;
			this->baseSequenceNumber  = Utils::Byte::Get2Bytes(data, 12);
			this->packetStatusCount   = Utils::Byte::Get2Bytes(data, 14);
			// A signed 24-bit count of BaseTimeTick steps.
			this->referenceTime       = Utils::Byte::Get3BytesSigned(data, 16);
			this->feedbackPacketCount = Utils::Byte::Get1Byte(data, 19);
			// Padding that Packet::Parse() stripped is not written again: the packet ends with
			// zero bytes up to a 32-bit word.
			this->sizeFromHeader = Utils::Byte::PadTo4Bytes(packetLen);

			size_t offset{ MinSize + FixedHeaderSize };
			uint32_t statusCount{ 0u };
			size_t expectedDeltas{ 0u };

			// Chunks, until they cover the packet status count.
			while (statusCount < this->packetStatusCount)
			{
				// Checked before the subtraction below, which would wrap if offset were past the
				// end.
				if (offset >= packetLen)
				{
					QV_WARN_TAG(rtcp, "provided packet status count does not match with content");

					this->isCorrect = false;

					return;
				}

				if (packetLen - offset < 2u)
				{
					QV_WARN_TAG(rtcp, "not enough space for chunk");

					this->isCorrect = false;

					return;
				}

				// Passes the number of statuses still open, so that a vector chunk at the end does
				// not count its unused slots.
				auto* chunk = Chunk::Parse(
				  data + offset, packetLen - offset, static_cast<uint16_t>(this->packetStatusCount - statusCount));

				if (!chunk)
				{
					QV_WARN_TAG(rtcp, "invalid chunk");

					this->isCorrect = false;

					return;
				}

				// Stored at once, so the destructor frees it on every later return.
				this->chunks.push_back(chunk);
				offset += 2u;
				statusCount += chunk->GetCount();
				expectedDeltas += chunk->GetReceivedStatusCount();
			}

			// Vector chunks are capped to what is left, so only a run-length chunk can overshoot:
			// a run of 20 with 5 statuses open ends here.
			if (statusCount > this->packetStatusCount)
			{
				QV_WARN_TAG(rtcp, "provided packet status count does not match with content");

				this->isCorrect = false;

				return;
			}

			// Receive deltas, in the order of the chunks.
			this->deltas.reserve(expectedDeltas);

			for (auto* chunk : this->chunks)
			{
				// Running out of bytes is no error yet, since the remaining chunks may hold only
				// lost packets, which have no deltas. The count check after the loop catches the
				// other case.
				if (offset >= packetLen)
				{
					break;
				}

				if (!chunk->AddDeltas(data, packetLen, this->deltas, offset))
				{
					QV_WARN_TAG(rtcp, "not enough space for deltas");

					this->isCorrect = false;

					return;
				}
			}

			if (this->deltas.size() != expectedDeltas)
			{
				QV_WARN_TAG(rtcp, "received deltas does not match received status count");

				this->isCorrect = false;

				return;
			}

			// The cast handles the wrap: base 65534 with 3 statuses ends at 0. With no statuses it
			// is the number before the base, as after SetBase().
			this->latestSequenceNumber =
			  static_cast<uint16_t>(this->baseSequenceNumber + this->packetStatusCount - 1u);
		}

		// The packet owns its chunks, whether parsed or built.
		FeedbackRtpTransportPacket::~FeedbackRtpTransportPacket()
		{
			for (auto* chunk : this->chunks)
			{
				delete chunk;
			}
		}

		// Must be called once, before the first AddPacket().
		void FeedbackRtpTransportPacket::SetBase(uint16_t sequenceNumber, int64_t timestamp)
		{
			QV_ASSERT(!this->baseSet, "base already set");

			this->baseSet            = true;
			this->baseSequenceNumber = sequenceNumber;
			// Modulo 2^23: the top bit of the 24-bit field stays 0.
			this->referenceTime        = static_cast<int32_t>((timestamp / BaseTimeTick) & 0x7FFFFF);
			// Rounded down to the tick that referenceTime can express, so the first delta also
			// carries the remainder and no time is lost.
			this->latestTimestamp      = (timestamp / BaseTimeTick) * BaseTimeTick;
			// One before the base, so that AddPacket() accepts the base number itself and sees no
			// gap before it.
			this->latestSequenceNumber = static_cast<uint16_t>(sequenceNumber - 1u);
		}

		// Adds a received packet and marks the numbers skipped since the last one as not received.
		// Each check runs before FillChunk(), so any other result than SUCCESS leaves the packet
		// as it was. SUCCESS is also returned for a packet that is ignored.
		FeedbackRtpTransportPacket::AddPacketResult FeedbackRtpTransportPacket::AddPacket(
		  uint16_t sequenceNumber, int64_t timestamp, size_t maxRtcpPacketLen)
		{
			QV_ASSERT(this->baseSet, "base not set");
			QV_ASSERT(!IsFull(), "packet is full");

			// Duplicates and late packets are ignored.
			if (!RTC::SeqManager<uint16_t>::IsSeqHigherThan(sequenceNumber, this->latestSequenceNumber))
			{
				return AddPacketResult::SUCCESS;
			}

			// Modulo 2^16: after 65534, number 1 gives 2 missing packets, 65535 and 0.
			const auto missing = static_cast<uint16_t>(sequenceNumber - this->latestSequenceNumber - 1u);

			if (missing > MaxMissingPackets)
			{
				return AddPacketResult::FATAL;
			}

			// Kept in 64 bits until the range check has passed; narrowing to 16 bits first could
			// turn a long pause into a small delta.
			const int64_t delta = (timestamp - this->latestTimestamp) * 4;

			if (delta > MaxPacketDelta || delta < -MaxPacketDelta)
			{
				return AddPacketResult::FATAL;
			}

			// The 16-bit packet status count must still hold every status, this one included.
			if (
			  size_t{ this->packetStatusCount } + this->context.statuses.size() + missing + 1u >
			  MaxPacketStatusCount)
			{
				return AddPacketResult::MAX_SIZE_EXCEEDED;
			}

			// Room for this packet's delta and one more chunk, and for the chunks that adding it
			// closes: a pending run that the gap or a new status ends, and the gap's own chunks.
			const size_t closedChunksSize = ClosedChunksSize(missing, static_cast<int16_t>(delta));

			// With 5 bytes of chunks and deltas and nothing to close, 12 + 8 + 5 + 4 = 29 bytes
			// are rounded up to 32 and compared with the limit.
			if (
			  Utils::Byte::PadTo4Bytes(MinSize + FixedHeaderSize + this->size + 4u + closedChunksSize) >
			  maxRtcpPacketLen)
			{
				return AddPacketResult::MAX_SIZE_EXCEEDED;
			}

			FillChunk(this->latestSequenceNumber, sequenceNumber, static_cast<int16_t>(delta));

			this->latestSequenceNumber = sequenceNumber;
			this->latestTimestamp      = timestamp;

			return AddPacketResult::SUCCESS;
		}

		// Closes the pending statuses. Until then they are missing from packetStatusCount,
		// GetSize() and GetPacketResults().
		void FeedbackRtpTransportPacket::Finish()
		{
			AddPendingChunks();
		}

		// Works in two passes: the chunks give one result for each sequence number, then the
		// deltas are handed out in order to the received ones. Times start from referenceTime,
		// which wraps, so they are comparable with each other but are not the full clock value.
		std::vector<FeedbackRtpTransportPacket::PacketResult> FeedbackRtpTransportPacket::GetPacketResults() const
		{
			std::vector<PacketResult> results;
			// Starts one before the base because the lambda increments before it stores.
			auto sequenceNumber = static_cast<uint16_t>(this->baseSequenceNumber - 1u);

			results.reserve(this->packetStatusCount);

			for (const auto* chunk : this->chunks)
			{
				chunk->ForEachStatus(
				  [&](Status status)
				  {
					  PacketResult result;

					  ++sequenceNumber;
					  result.sequenceNumber = sequenceNumber;
					  result.received       = IsReceived(status);

					  results.push_back(result);
				  });
			}

			// The arrival time is summed in delta units (250 us) and converted to ms only for
			// each result, so that sub-millisecond parts add up instead of being lost per step.
			int64_t currentUnits = int64_t{ this->referenceTime } * BaseTimeTick * DeltaUnitsPerMs;
			size_t deltaIdx{ 0u };

			for (auto& result : results)
			{
				if (!result.received || deltaIdx >= this->deltas.size())
				{
					// Lost packets take no delta and leave the running time unchanged.
					continue;
				}

				result.delta = this->deltas[deltaIdx++];
				// Deltas of 3 and 2 units add up to 5 and give 1 ms; converted one by one, both
				// would count as 0.
				currentUnits += result.delta;
				result.receivedAtMs = FloorDiv(currentUnits, DeltaUnitsPerMs);
			}

			return results;
		}

		void FeedbackRtpTransportPacket::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackRtpTransportPacket>", indentation * 2, "");
			QV_DUMP("%*s  base sequence: %hu", indentation * 2, "", this->baseSequenceNumber);
			QV_DUMP("%*s  packet status count: %hu", indentation * 2, "", this->packetStatusCount);
			QV_DUMP("%*s  reference time: %i", indentation * 2, "", this->referenceTime);
			QV_DUMP("%*s  feedback packet count: %hhu", indentation * 2, "", this->feedbackPacketCount);
			QV_DUMP("%*s  size: %zu", indentation * 2, "", GetSize());

			for (const auto* chunk : this->chunks)
			{
				chunk->Dump(indentation + 1);
			}

			QV_DUMP("%*s<Deltas>", (indentation + 1) * 2, "");

			for (const auto delta : this->deltas)
			{
				// Truncated to whole milliseconds, so 3 units print as 0.
				QV_DUMP("%*s  %hi ms", (indentation + 1) * 2, "", static_cast<int16_t>(delta / 4));
			}

			QV_DUMP("%*s</Deltas>", (indentation + 1) * 2, "");
			QV_DUMP("%*s<PacketResults>", (indentation + 1) * 2, "");

			for (const auto& result : GetPacketResults())
			{
				if (result.received)
				{
					QV_DUMP(
					  "%*s  seq:%hu, received:yes, receivedAtMs:%lli",
					  (indentation + 1) * 2,
					  "",
					  result.sequenceNumber,
					  static_cast<long long>(result.receivedAtMs));
				}
				else
				{
					QV_DUMP("%*s  seq:%hu, received:no", (indentation + 1) * 2, "", result.sequenceNumber);
				}
			}

			QV_DUMP("%*s</PacketResults>", (indentation + 1) * 2, "");
			QV_DUMP("%*s</FeedbackRtpTransportPacket>", indentation * 2, "");
		}

		size_t FeedbackRtpTransportPacket::Serialize(uint8_t* buffer)
		{
			// Comes first, because closing chunks changes the status count and the size used
			// below. It does nothing for a parsed or finished packet.
			AddPendingChunks();

			size_t offset = FeedbackRtpPacket::Serialize(buffer);

			Utils::Byte::Set2Bytes(buffer, offset, this->baseSequenceNumber);
			Utils::Byte::Set2Bytes(buffer, offset + 2, this->packetStatusCount);
			// The mask keeps the low 24 bits of the two's complement value, which the parser
			// extends by sign again.
			Utils::Byte::Set3Bytes(buffer, offset + 4, static_cast<uint32_t>(this->referenceTime) & 0xFFFFFF);
			Utils::Byte::Set1Byte(buffer, offset + 7, this->feedbackPacketCount);
			offset += FixedHeaderSize;

			for (auto* chunk : this->chunks)
			{
				offset += chunk->Serialize(buffer + offset);
			}

			// Each delta in the width its status gives (for built packets that is also the width
			// its value needs), so that a parsed packet serialises to the bytes it came from.
			size_t deltaIdx{ 0u };

			for (const auto* chunk : this->chunks)
			{
				chunk->ForEachStatus(
				  [&](Status status)
				  {
					  if (!IsReceived(status) || deltaIdx >= this->deltas.size())
					  {
						  return;
					  }

					  const auto delta = static_cast<uint16_t>(this->deltas[deltaIdx++]);

					  if (status == Status::SmallDelta)
					  {
						  Utils::Byte::Set1Byte(buffer, offset, static_cast<uint8_t>(delta));
						  offset += 1u;
					  }
					  else
					  {
						  Utils::Byte::Set2Bytes(buffer, offset, delta);
						  offset += 2u;
					  }
				  });
			}

			const size_t total = GetSize();

			// Guards the subtraction below, which would wrap if the content were longer than
			// GetSize().
			QV_ASSERT(offset <= total, "content exceeds the packet size");

			std::memset(buffer + offset, 0, total - offset);

			return total;
		}

		// A parsed packet reports the size from its header; a built one computes it from closed
		// chunks and deltas. Pending statuses count only with their deltas: three small ones give
		// 20 + 4 = 24 bytes before Finish() and 20 + 8 = 28 after it, when their chunk is added.
		size_t FeedbackRtpTransportPacket::GetSize() const
		{
			if (this->sizeFromHeader != 0u)
			{
				return this->sizeFromHeader;
			}

			return MinSize + FixedHeaderSize + Utils::Byte::PadTo4Bytes(this->size);
		}

		// Predicts, without changing anything, how many bytes of chunks FillChunk() will close
		// before it stores the new status. It repeats the decisions of that method, so both must
		// be changed together or the size limit no longer holds.
		size_t FeedbackRtpTransportPacket::ClosedChunksSize(uint16_t missing, int16_t delta) const
		{
			const auto& ctx = this->context;
			// Negative deltas turn into large unsigned values and so count as large: -4 becomes
			// 65532.
			const Status status =
			  static_cast<uint16_t>(delta) <= 255u ? Status::SmallDelta : Status::LargeDelta;
			size_t pending = ctx.statuses.size();
			size_t closed{ 0u };

			// Seven or more equal statuses are an open run, which ends at a gap or at another
			// status.
			if (pending >= 7u && ctx.allSameStatus && (missing > 0u || status != ctx.currentStatus))
			{
				++closed;
				pending = 0u;
			}

			if (missing > 0u)
			{
				// With 3 pending and 10 missing, 4 fill up a vector chunk and the other 6 need a
				// run-length chunk: 2 chunks, 4 bytes.
				const size_t appended = std::min<size_t>(missing, 7u - pending);

				if (pending + appended == 7u)
				{
					++closed;
				}

				if (appended < missing)
				{
					++closed;
				}
			}

			return closed * 2u;
		}

		// Puts the gap, then the new packet, into the pending statuses. Fewer than 7 may be mixed;
		// from 7 on they are all equal and grow as a run, because 7 mixed ones are closed at once
		// as a vector chunk.
		void FeedbackRtpTransportPacket::FillChunk(
		  uint16_t previousSequenceNumber, uint16_t sequenceNumber, int16_t delta)
		{
			auto& ctx = this->context;
			const auto missing =
			  static_cast<uint16_t>(sequenceNumber - previousSequenceNumber - 1u);

			if (missing > 0u)
			{
				// A run of 7 or more must be closed first, as the loop below only fills up to 7
				// and would append nothing.
				if (ctx.statuses.size() >= 7u && ctx.allSameStatus)
				{
					CreateRunLengthChunk(ctx.currentStatus, static_cast<uint16_t>(ctx.statuses.size()));
					ctx.statuses.clear();
				}

				// Makes the received status below differ from the last one, so a partly filled
				// list is marked as mixed.
				ctx.currentStatus = Status::NotReceived;

				uint16_t appended{ 0u };

				while (appended < missing && ctx.statuses.size() < 7u)
				{
					ctx.statuses.push_back(Status::NotReceived);
					++appended;
				}

				if (ctx.statuses.size() == 7u)
				{
					CreateTwoBitVectorChunk();
					// None marks an empty context, where the next status starts a new run.
					ctx.currentStatus = Status::None;
				}

				if (appended < missing)
				{
					// The pending list is empty here, since the loop stops short of the gap only
					// when it has filled a vector chunk.
					CreateRunLengthChunk(Status::NotReceived, static_cast<uint16_t>(missing - appended));
					ctx.currentStatus = Status::None;
				}
			}

			const Status status =
			  static_cast<uint16_t>(delta) <= 255u ? Status::SmallDelta : Status::LargeDelta;

			if (ctx.statuses.size() >= 7u && ctx.allSameStatus && status != ctx.currentStatus)
			{
				CreateRunLengthChunk(ctx.currentStatus, static_cast<uint16_t>(ctx.statuses.size()));
				ctx.statuses.clear();
			}

			ctx.statuses.push_back(status);
			// Stored together with its status, which keeps the deltas in chunk order.
			this->deltas.push_back(delta);
			this->size += status == Status::SmallDelta ? 1u : 2u;

			// Must be evaluated before currentStatus is overwritten. After a closed run the old
			// status is still there, so a different new status starts the list as mixed.
			ctx.allSameStatus = ctx.currentStatus == Status::None ||
			                    (ctx.allSameStatus && ctx.currentStatus == status);
			ctx.currentStatus = status;

			// Seven equal statuses stay pending instead, because a run-length chunk can cover far
			// more of them in the same 2 bytes.
			if (ctx.statuses.size() == 7u && !ctx.allSameStatus)
			{
				ctx.currentStatus = Status::None;
				CreateTwoBitVectorChunk();
			}
			// A run-length chunk holds at most 8191 statuses: a longer run continues in a new one.
			else if (ctx.allSameStatus && ctx.statuses.size() == MaxRunLength)
			{
				// currentStatus and allSameStatus stay as they are, so the next equal status
				// continues the run.
				CreateRunLengthChunk(ctx.currentStatus, MaxRunLength);
				ctx.statuses.clear();
			}
		}

		// Can be called repeatedly, since every path leaves the pending list empty.
		void FeedbackRtpTransportPacket::AddPendingChunks()
		{
			if (this->context.statuses.empty())
			{
				return;
			}

			if (this->context.allSameStatus)
			{
				CreateRunLengthChunk(
				  this->context.currentStatus, static_cast<uint16_t>(this->context.statuses.size()));
				this->context.statuses.clear();
			}
			else
			{
				QV_ASSERT(this->context.statuses.size() < 7, "already 7 status packets present");

				CreateTwoBitVectorChunk();
			}
		}

		// Does not clear the pending statuses, as it also writes gaps that never were in that
		// list; callers that pass the pending run clear it themselves.
		void FeedbackRtpTransportPacket::CreateRunLengthChunk(Status status, uint16_t count)
		{
			this->chunks.push_back(new RunLengthChunk(status, count));
			this->packetStatusCount = static_cast<uint16_t>(this->packetStatusCount + count);
			this->size += 2u;
		}

		// Turns the pending statuses (at most 7) into a two-bit vector chunk.
		void FeedbackRtpTransportPacket::CreateTwoBitVectorChunk()
		{
			auto& statuses = this->context.statuses;

			// The chunk copies the statuses, so the list can be cleared afterwards.
			this->chunks.push_back(new TwoBitVectorChunk(statuses.data(), statuses.size()));
			this->packetStatusCount = static_cast<uint16_t>(this->packetStatusCount + statuses.size());
			this->size += 2u;
			statuses.clear();
		}

		/* Chunks. */

		FeedbackRtpTransportPacket::Chunk* FeedbackRtpTransportPacket::Chunk::Parse(
		  const uint8_t* data, size_t len, uint16_t count)
		{
			if (len < 2u)
			{
				QV_WARN_TAG(rtcp, "not enough space for FeedbackRtpTransportPacket chunk, discarded");

				return nullptr;
			}

			const uint16_t bytes = Utils::Byte::Get2Bytes(data, 0);

			// Run-length chunk:
			//  0                   1
			//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5
			// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
			// |T| S |       Run Length        |
			// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
			if ((bytes & 0x8000) == 0u)
			{
				const auto status = static_cast<Status>((bytes >> 13) & 0x03);

				if (status == Status::Reserved)
				{
					return nullptr;
				}

				// The run length is not capped by count; the packet constructor rejects a run that
				// is too long. 0x2014 is a small-delta run of 20.
				return new RunLengthChunk(status, static_cast<uint16_t>(bytes & 0x1FFF));
			}

			// Status vector chunk:
			//  0                   1
			//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5
			// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
			// |T|S|       symbol list         |
			// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
			if ((bytes & 0x4000) != 0u)
			{
				// With 3 statuses left, only the first 3 of the 7 slots are used.
				return new TwoBitVectorChunk(
				  bytes, static_cast<uint16_t>(std::min<size_t>(count, TwoBitVectorChunk::MaxStatuses)));
			}

			return new OneBitVectorChunk(
			  bytes, static_cast<uint16_t>(std::min<size_t>(count, OneBitVectorChunk::MaxStatuses)));
		}

		bool FeedbackRtpTransportPacket::RunLengthChunk::AddDeltas(
		  const uint8_t* data, size_t len, std::vector<int16_t>& out, size_t& offset)
		{
			if (this->status == Status::SmallDelta)
			{
				// Checks the space for the whole run, so the results of the single reads below
				// need no check.
				if (len - offset < this->count)
				{
					QV_WARN_TAG(rtcp, "not enough space for small deltas");

					return false;
				}

				for (uint16_t i = 0u; i < this->count; ++i)
				{
					ReadSmallDelta(data, len, out, offset);
				}
			}
			else if (this->status == Status::LargeDelta)
			{
				if (len - offset < size_t{ this->count } * 2u)
				{
					QV_WARN_TAG(rtcp, "not enough space for large deltas");

					return false;
				}

				for (uint16_t i = 0u; i < this->count; ++i)
				{
					ReadLargeDelta(data, len, out, offset);
				}
			}

			// A run of lost packets gets here without moving offset.
			return true;
		}

		void FeedbackRtpTransportPacket::RunLengthChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<RunLengthChunk>", indentation * 2, "");
			QV_DUMP("%*s  status: %s", indentation * 2, "", Status2String(this->status));
			QV_DUMP("%*s  count: %hu", indentation * 2, "", this->count);
			QV_DUMP("%*s</RunLengthChunk>", indentation * 2, "");
		}

		uint16_t FeedbackRtpTransportPacket::RunLengthChunk::GetReceivedStatusCount() const
		{
			return IsReceived(this->status) ? this->count : 0u;
		}

		size_t FeedbackRtpTransportPacket::RunLengthChunk::Serialize(uint8_t* buffer)
		{
			// The top bit stays 0, which marks a run-length chunk: status 1 with count 20 gives
			// 0x2014.
			const auto bytes =
			  static_cast<uint16_t>((static_cast<uint16_t>(this->status) << 13) | (this->count & 0x1FFF));

			Utils::Byte::Set2Bytes(buffer, 0, bytes);

			return 2u;
		}

		FeedbackRtpTransportPacket::VectorChunk::VectorChunk(const Status* statuses_, size_t count_)
		  : count(static_cast<uint8_t>(std::min(count_, Capacity)))
		{
			// Copies no more than the clamped count, so a longer input cannot overrun the fixed
			// array.
			std::copy(statuses_, statuses_ + this->count, this->statuses.begin());
		}

		uint16_t FeedbackRtpTransportPacket::VectorChunk::GetReceivedStatusCount() const
		{
			return static_cast<uint16_t>(
			  std::count_if(this->statuses.begin(), this->statuses.begin() + this->count, IsReceived));
		}

		bool FeedbackRtpTransportPacket::VectorChunk::AddDeltas(
		  const uint8_t* data, size_t len, std::vector<int16_t>& out, size_t& offset)
		{
			// Widths can change from slot to slot, so space is checked for each delta. On failure
			// the deltas already read stay in out, and the caller has to discard the packet.
			for (uint8_t i = 0u; i < this->count; ++i)
			{
				const Status status = this->statuses[i];

				if (status == Status::SmallDelta)
				{
					if (!ReadSmallDelta(data, len, out, offset))
					{
						QV_WARN_TAG(rtcp, "not enough space for small delta");

						return false;
					}
				}
				else if (status == Status::LargeDelta)
				{
					if (!ReadLargeDelta(data, len, out, offset))
					{
						QV_WARN_TAG(rtcp, "not enough space for large delta");

						return false;
					}
				}
			}

			return true;
		}

		// Unused slots print as "--": three statuses in a 7-slot chunk end in "|--|--|--|--|".
		void FeedbackRtpTransportPacket::VectorChunk::DumpStatuses(int indentation, size_t slots) const
		{
			std::string line;

			for (uint8_t i = 0u; i < this->count; ++i)
			{
				line += "|";
				line += Status2String(this->statuses[i]);
			}

			for (size_t i = this->count; i < slots; ++i)
			{
				line += "|--";
			}

			line += "|";

			QV_DUMP("%*s  %s", indentation * 2, "", line.c_str());
		}

		FeedbackRtpTransportPacket::OneBitVectorChunk::OneBitVectorChunk(uint16_t buffer, uint16_t count_)
		  : VectorChunk()
		{
			QV_ASSERT(buffer & 0x8000, "invalid one bit vector chunk");

			this->count = static_cast<uint8_t>(std::min<size_t>(count_, MaxStatuses));

			for (uint8_t i = 0u; i < this->count; ++i)
			{
				// The first status is in bit 13, right below the two type bits, and the 14th in
				// bit 0. A set bit can only mean a small delta.
				this->statuses[i] = static_cast<Status>((buffer >> (13 - i)) & 0x01);
			}
		}

		void FeedbackRtpTransportPacket::OneBitVectorChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<OneBitVectorChunk>", indentation * 2, "");
			DumpStatuses(indentation, MaxStatuses);
			QV_DUMP("%*s</OneBitVectorChunk>", indentation * 2, "");
		}

		size_t FeedbackRtpTransportPacket::OneBitVectorChunk::Serialize(uint8_t* buffer)
		{
			QV_ASSERT(this->count <= 14, "packet info size must be 14 or less");

			// Type bits 1 and 0; slots beyond count stay 0.
			uint16_t bytes{ 0x8000 };

			for (uint8_t i = 0u; i < this->count; ++i)
			{
				bytes |= static_cast<uint16_t>((static_cast<uint16_t>(this->statuses[i]) & 0x01) << (13 - i));
			}

			Utils::Byte::Set2Bytes(buffer, 0, bytes);

			return 2u;
		}

		FeedbackRtpTransportPacket::TwoBitVectorChunk::TwoBitVectorChunk(uint16_t buffer, uint16_t count_)
		  : VectorChunk()
		{
			QV_ASSERT((buffer & 0xC000) == 0xC000, "invalid two bit vector chunk");

			this->count = static_cast<uint8_t>(std::min<size_t>(count_, MaxStatuses));

			for (uint8_t i = 0u; i < this->count; ++i)
			{
				// Slot 0 is in bits 13 and 12, slot 6 in bits 1 and 0: 0xD000 starts with status
				// 1.
				this->statuses[i] = static_cast<Status>((buffer >> (12 - 2 * i)) & 0x03);
			}
		}

		void FeedbackRtpTransportPacket::TwoBitVectorChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<TwoBitVectorChunk>", indentation * 2, "");
			DumpStatuses(indentation, MaxStatuses);
			QV_DUMP("%*s</TwoBitVectorChunk>", indentation * 2, "");
		}

		size_t FeedbackRtpTransportPacket::TwoBitVectorChunk::Serialize(uint8_t* buffer)
		{
			QV_ASSERT(this->count <= 7, "packet info size must be 7 or less");

			// Both type bits set; slots beyond count stay 0, which reads as not received.
			uint16_t bytes{ 0xC000 };

			for (uint8_t i = 0u; i < this->count; ++i)
			{
				bytes |= static_cast<uint16_t>((static_cast<uint16_t>(this->statuses[i]) & 0x03) << (12 - 2 * i));
			}

			Utils::Byte::Set2Bytes(buffer, 0, bytes);

			return 2u;
		}
	} // namespace RTCP
} // namespace RTC
