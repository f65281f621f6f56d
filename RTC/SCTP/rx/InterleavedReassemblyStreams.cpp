// Holds I-DATA fragments by stream, message and fragment number until a message is whole, then
// hands it to the assembled-message callback. Data and skips find their stream through
// GetOrCreateStream, and the stream works on its own map of held fragments. Results are byte
// counts: AddData returns the net change in held bytes and EraseTo the bytes that left. Delivered
// bytes count as having left, so the callback's receiver has to account for the message itself.
// The streams share their parent's TSN list, which each delivery overwrites.
#define QV_CLASS "RTC::SCTP::InterleavedReassemblyStreams"

#include "RTC/SCTP/rx/InterleavedReassemblyStreams.hpp"
#include "RTC/SCTP/public/DataPathTypes.hpp"
#include "RTC/SCTP/rx/FragmentsDelivery.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		/* InterleavedReassemblyStreams::Stream. */

		InterleavedReassemblyStreams::Stream::~Stream()
		{
			// Payloads of messages that never completed go back to the pool instead of being freed
			// with the map.
			for (auto& [mid, fragments] : this->chunksByMid)
			{
				ReleaseFragments(fragments);
			}
		}

		size_t InterleavedReassemblyStreams::Stream::ReleaseFragments(FragmentMap& fragments)
		{
			const size_t bytes = RTC::SCTP::ReleaseFragments(
			  fragments.begin(),
			  fragments.end(),
			  [](auto& entry) -> UserData& { return entry.second.second; });

			fragments.clear();

			return bytes;
		}

		int64_t InterleavedReassemblyStreams::Stream::UnwrapMid(uint32_t mid)
		{
			// Ordered messages are placed relative to the next expected one.
			return this->fullStreamId.unordered ? this->midUnwrapper.Unwrap(mid)
			                                    : Types::UnwrapNear(this->nextMid, mid);
		}

		// FSNs are unique, sorted keys, so a span equal to the count less one means no hole: 0, 1,
		// 2 give 2 == 3 - 1, while 0, 1, 3 give 3 and stay held. Without the beginning and end
		// flags at the two ends, more fragments may still come.
		bool InterleavedReassemblyStreams::Stream::IsComplete(const FragmentMap& fragments)
		{
			if (fragments.empty())
			{
				return false;
			}

			const auto& first = *fragments.begin();
			const auto& last  = *fragments.rbegin();

			return first.second.second.IsBeginning() && last.second.second.IsEnd() &&
			       static_cast<size_t>(last.first - first.first) == fragments.size() - 1u;
		}

		void InterleavedReassemblyStreams::Stream::DeliverSingle(int64_t tsn, UserData& data)
		{
			DeliverFragments(
			  [&](auto&& visit) { visit(tsn, data); },
			  1u,
			  this->parent->tsns,
			  this->parent->onAssembledMessage);
		}

		size_t InterleavedReassemblyStreams::Stream::DeliverMessage(FragmentMap& fragments)
		{
			return DeliverFragments(
			  [&](auto&& visit)
			  {
				  // Map order is FSN order, so the payload is joined correctly even when the
				  // fragments arrived out of order.
				  for (auto& [fsn, entry] : fragments)
				  {
					  visit(entry.first, entry.second);
				  }
			  },
			  fragments.size(),
			  this->parent->tsns,
			  this->parent->onAssembledMessage);
		}

		int64_t InterleavedReassemblyStreams::Stream::AddData(int64_t tsn, UserData&& data)
		{
			QV_ASSERT(
			  data.GetStreamId() == this->fullStreamId.streamId,
			  "data.GetStreamId() != this->fullStreamId.streamId");
			QV_ASSERT(
			  data.IsUnordered() == this->fullStreamId.unordered,
			  "data.IsUnordered() != this->streamId.unordered");

			// Read before the data is moved into the map, as the moved-from object can no longer
			// be relied on for it.
			const auto length  = static_cast<int64_t>(data.GetPayloadLength());
			const int64_t mid  = UnwrapMid(data.GetMessageId());
			const uint32_t fsn = data.GetFragmentSequenceNumber();

			if (this->fullStreamId.unordered)
			{
				// A whole unordered message waits for nothing and bypasses the map, so the held
				// bytes do not change.
				if (data.IsBeginning() && data.IsEnd())
				{
					DeliverSingle(tsn, data);

					return 0;
				}
			}
			else
			{
				// A message before the next expected one was delivered or skipped already: held, its
				// bytes would never leave.
				if (mid < this->nextMid)
				{
					PayloadPool::Release(std::move(data).ReleasePayload());

					return 0;
				}

				// Nothing is added to the held bytes, but moving nextMid can release some, hence
				// the negative result. Fragments held under this same MID become stale with the
				// increment and are dropped by AssembleReadyMessages.
				if (mid == this->nextMid && data.IsBeginning() && data.IsEnd())
				{
					DeliverSingle(tsn, data);
					++this->nextMid;

					return -static_cast<int64_t>(AssembleReadyMessages());
				}
			}

			// An FSN that is already held keeps its first fragment; the repeat adds no held bytes.
			if (!this->chunksByMid[mid].try_emplace(fsn, tsn, std::move(data)).second)
			{
				return 0;
			}

			// The new fragment's bytes come in and the delivered ones go out: with 100 bytes held,
			// a last fragment of 50 delivers 150 and the result is 50 - 150 = -100.
			if (this->fullStreamId.unordered)
			{
				return length - static_cast<int64_t>(AssembleMessage(mid));
			}

			// A later message waits, complete or not, until nextMid reaches it.
			if (mid != this->nextMid)
			{
				return length;
			}

			return length - static_cast<int64_t>(AssembleReadyMessages());
		}

		size_t InterleavedReassemblyStreams::Stream::AssembleMessage(int64_t mid)
		{
			auto it = this->chunksByMid.find(mid);

			if (it == this->chunksByMid.end() || !IsComplete(it->second))
			{
				return 0u;
			}

			const size_t delivered = DeliverMessage(it->second);

			this->chunksByMid.erase(it);

			return delivered;
		}

		size_t InterleavedReassemblyStreams::Stream::AssembleReadyMessages()
		{
			size_t bytes{ 0u };

			while (!this->chunksByMid.empty())
			{
				auto it = this->chunksByMid.begin();

				// Stale fragments sort to the front, where they would block the messages behind
				// them if they were kept.
				if (it->first < this->nextMid)
				{
					bytes += ReleaseFragments(it->second);
					this->chunksByMid.erase(it);

					continue;
				}

				// A missing or incomplete message holds back the later ones, which keeps delivery
				// in MID order.
				if (it->first != this->nextMid || !IsComplete(it->second))
				{
					break;
				}

				const size_t delivered = DeliverMessage(it->second);

				this->chunksByMid.erase(it);
				++this->nextMid;
				bytes += delivered;

				if (delivered == 0u)
				{
					break;
				}
			}

			return bytes;
		}

		// Gives up the messages up to and including this MID; an ordered stream then goes on
		// behind them. With 3 expected, 5 held complete and a skip to 4, nextMid becomes 5 and
		// message 5 is delivered, its bytes included in the result.
		size_t InterleavedReassemblyStreams::Stream::EraseTo(uint32_t rawMid)
		{
			const int64_t mid = UnwrapMid(rawMid);
			size_t bytes{ 0u };

			while (!this->chunksByMid.empty() && this->chunksByMid.begin()->first <= mid)
			{
				bytes += ReleaseFragments(this->chunksByMid.begin()->second);
				this->chunksByMid.erase(this->chunksByMid.begin());
			}

			if (!this->fullStreamId.unordered)
			{
				// An out-of-date skip must not move the stream back to messages it has already
				// passed.
				if (this->nextMid <= mid)
				{
					this->nextMid = mid + 1;
				}

				bytes += AssembleReadyMessages();
			}

			return bytes;
		}

		void InterleavedReassemblyStreams::Stream::Reset()
		{
			this->midUnwrapper.Reset();
			this->nextMid = 0;
		}

		/* InterleavedReassemblyStreams. */

		InterleavedReassemblyStreams::InterleavedReassemblyStreams(
		  OnAssembledMessage onAssembledMessage_)
		    : onAssembledMessage(std::move(onAssembledMessage_))
		{
		}

		InterleavedReassemblyStreams::Stream&
		InterleavedReassemblyStreams::GetOrCreateStream(FullStreamId fullStreamId)
		{
			auto it = this->streams.find(fullStreamId);

			if (it == this->streams.end())
			{
				// Built in place, because a Stream cannot be copied. Map nodes do not move, so the
				// returned reference stays valid when other streams are added.
				it = this->streams
				       .emplace(
				         std::piecewise_construct,
				         std::forward_as_tuple(fullStreamId),
				         std::forward_as_tuple(fullStreamId, this))
				       .first;
			}

			return it->second;
		}

		int64_t InterleavedReassemblyStreams::AddData(int64_t tsn, UserData&& data)
		{
			return GetOrCreateStream({ data.IsUnordered(), data.GetStreamId() })
			  .AddData(tsn, std::move(data));
		}

		size_t InterleavedReassemblyStreams::HandleForwardTsn(
		  int64_t /*newCumulativeTsn*/,
		  std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams)
		{
			size_t bytes{ 0u };

			for (const auto& skipped : skippedStreams)
			{
				// A skip may name a stream that has had no data yet. It is created all the same,
				// so that an ordered one remembers which MID comes next.
				bytes += GetOrCreateStream({ skipped.unordered, skipped.streamId }).EraseTo(skipped.mid);
			}

			return bytes;
		}

		void InterleavedReassemblyStreams::ResetStreamCounters(std::span<const uint16_t> streamIds)
		{
			// An empty list stands for every stream known so far.
			if (streamIds.empty())
			{
				for (auto& [fullStreamId, stream] : this->streams)
				{
					stream.Reset();
				}

				return;
			}

			for (const uint16_t streamId : streamIds)
			{
				// The ordered and unordered sides of an identifier are separate entries, so both
				// are reset.
				GetOrCreateStream({ false, streamId }).Reset();
				GetOrCreateStream({ true, streamId }).Reset();
			}
		}
	} // namespace SCTP
} // namespace RTC
