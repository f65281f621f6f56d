// Rebuilds messages from DATA fragments, held per stream by TSN when unordered and by SSN, then
// TSN, when ordered. Each arriving fragment is stored if it cannot be delivered at once, and the
// code then tries to complete a message around it or at the front of its ordered stream. Finished
// messages leave through the callback during that same call. Byte counts travel back as return
// values, so the caller's total stays right only if it applies them. FORWARD-TSN drops what was
// given up and lets ordered streams move on.
#define QV_CLASS "RTC::SCTP::TraditionalReassemblyStreams"

#include "RTC/SCTP/rx/TraditionalReassemblyStreams.hpp"
#include "RTC/SCTP/public/DataPathTypes.hpp"
#include "RTC/SCTP/rx/FragmentsDelivery.hpp"
#include "core/Logger.hpp"
#include <iterator>

namespace RTC
{
	namespace SCTP
	{
		TraditionalReassemblyStreams::TraditionalReassemblyStreams(
		  OnAssembledMessage onAssembledMessage_)
		    : onAssembledMessage(std::move(onAssembledMessage_))
		{
		}

		// Fragments of unfinished messages are released here without reaching the callback.
		TraditionalReassemblyStreams::~TraditionalReassemblyStreams()
		{
			for (auto& [streamId, stream] : this->unorderedStreams)
			{
				ReleaseChunks(stream.chunks);
			}

			for (auto& [streamId, stream] : this->orderedStreams)
			{
				for (auto& [ssn, chunks] : stream.chunksBySsn)
				{
					ReleaseChunks(chunks);
				}
			}
		}

		size_t TraditionalReassemblyStreams::ReleaseChunks(ChunkMap& chunks)
		{
			const size_t bytes = ReleaseFragments(
			  chunks.begin(), chunks.end(), [](auto& entry) -> UserData& { return entry.second; });

			chunks.clear();

			return bytes;
		}

		int64_t TraditionalReassemblyStreams::AddData(int64_t tsn, UserData&& data)
		{
			if (data.IsUnordered())
			{
				return AddUnorderedData(this->unorderedStreams[data.GetStreamId()], tsn, std::move(data));
			}

			// The index operator creates a stream on its first fragment, so ordered delivery there
			// starts at SSN 0.
			return AddOrderedData(this->orderedStreams[data.GetStreamId()], tsn, std::move(data));
		}

		size_t TraditionalReassemblyStreams::DeliverMessage(
		  ChunkMap::iterator first, ChunkMap::iterator last, size_t count)
		{
			return DeliverFragments(
			  [&](auto&& visit)
			  {
				  for (auto it = first; it != last; ++it)
				  {
					  visit(it->first, it->second);
				  }
			  },
			  count,
			  this->tsns,
			  this->onAssembledMessage);
		}

		void TraditionalReassemblyStreams::DeliverSingle(int64_t tsn, UserData& data)
		{
			DeliverFragments(
			  [&](auto&& visit) { visit(tsn, data); }, 1u, this->tsns, this->onAssembledMessage);
		}

		// The result counts the new fragment in and a completed message out: with two fragments of
		// 100 bytes held, a third of 100 that completes them gives 100 - 300 = -200.
		int64_t TraditionalReassemblyStreams::AddUnorderedData(
		  UnorderedStream& stream, int64_t tsn, UserData&& data)
		{
			// Read before the data is moved away.
			const auto length = static_cast<int64_t>(data.GetPayloadLength());

			if (data.IsBeginning() && data.IsEnd())
			{
				DeliverSingle(tsn, data);

				return 0;
			}

			if (!stream.chunks.emplace(tsn, std::move(data)).second)
			{
				// The TSN is held already: the earlier fragment stays and the count must not grow.
				return 0;
			}

			return length - static_cast<int64_t>(AssembleAroundTsn(stream, tsn));
		}

		// With TSN 10 (beginning) and 12 (end) held, adding 11 walks on to 12 and back to 10, and
		// the three are delivered and erased together. The length returned includes the fragment
		// just added; 0 means the run is still incomplete.
		size_t TraditionalReassemblyStreams::AssembleAroundTsn(UnorderedStream& stream, int64_t tsn)
		{
			auto& chunks = stream.chunks;
			auto it      = chunks.find(tsn);

			// The end first: while there is none after the new fragment, nothing can complete, and
			// a run of middle fragments arriving in order costs nothing to walk.
			auto last = it;

			while (!last->second.IsEnd())
			{
				auto next = std::next(last);

				// A missing TSN, or the beginning of another message, cuts the run before its end
				// fragment.
				if (next == chunks.end() || next->first != last->first + 1 || next->second.IsBeginning())
				{
					return 0u;
				}

				last = next;
			}

			auto first = it;

			while (!first->second.IsBeginning())
			{
				if (first == chunks.begin())
				{
					return 0u;
				}

				auto previous = std::prev(first);

				// An end fragment just before belongs to the preceding message and must not be
				// joined to this one.
				if (previous->first != first->first - 1 || previous->second.IsEnd())
				{
					return 0u;
				}

				first = previous;
			}

			auto end            = std::next(last);
			const auto count    = static_cast<size_t>(last->first - first->first + 1);
			const size_t length = DeliverMessage(first, end, count);

			chunks.erase(first, end);

			return length;
		}

		int64_t TraditionalReassemblyStreams::AddOrderedData(
		  OrderedStream& stream, int64_t tsn, UserData&& data)
		{
			const auto length = static_cast<int64_t>(data.GetPayloadLength());
			// Widened to 64 bits around the expected SSN, so that the comparisons and map keys go
			// on past 65535.
			const int64_t ssn = Types::UnwrapNear(stream.nextSsn, data.GetStreamSequenceNumber());

			// A message before the next expected one was delivered or skipped already: held, it
			// would block the stream for good.
			if (ssn < stream.nextSsn)
			{
				PayloadPool::Release(std::move(data).ReleasePayload());

				return 0;
			}

			// The new message is never held, so its own bytes do not count. Fragments already held
			// under this SSN fall below nextSsn and are released by AssembleReadyMessages().
			if (ssn == stream.nextSsn && data.IsBeginning() && data.IsEnd())
			{
				DeliverSingle(tsn, data);
				++stream.nextSsn;

				return -static_cast<int64_t>(AssembleReadyMessages(stream));
			}

			if (!stream.chunksBySsn[ssn].emplace(tsn, std::move(data)).second)
			{
				return 0;
			}

			// A later SSN waits for its predecessors, even when its message is complete.
			if (ssn != stream.nextSsn)
			{
				return length;
			}

			return length - static_cast<int64_t>(AssembleReadyMessages(stream));
		}

		size_t TraditionalReassemblyStreams::AssembleReadyMessages(OrderedStream& stream)
		{
			size_t bytes{ 0u };

			while (!stream.chunksBySsn.empty())
			{
				auto it = stream.chunksBySsn.begin();

				if (it->first < stream.nextSsn)
				{
					bytes += ReleaseChunks(it->second);
					stream.chunksBySsn.erase(it);

					continue;
				}

				auto& chunks = it->second;

				if (it->first != stream.nextSsn || chunks.empty())
				{
					break;
				}

				const auto& first = *chunks.begin();
				const auto& last  = *chunks.rbegin();

				// The TSNs are unique and sorted, so the span shows any gap: 20, 21, 22 gives 22 -
				// 20 = 3 - 1, while 20 and 22 give 2 against 1.
				if (
				  !first.second.IsBeginning() || !last.second.IsEnd() ||
				  last.first - first.first != static_cast<int64_t>(chunks.size()) - 1)
				{
					break;
				}

				const size_t delivered = DeliverMessage(chunks.begin(), chunks.end(), chunks.size());

				stream.chunksBySsn.erase(it);
				++stream.nextSsn;
				bytes += delivered;

				if (delivered == 0u)
				{
					break;
				}
			}

			return bytes;
		}

		// With nextSsn 3 and rawSsn 5, held messages up to 5 are dropped and nextSsn becomes 6;
		// message 6, if already complete, is then delivered at once, and its bytes are part of the
		// result.
		size_t TraditionalReassemblyStreams::DropUpTo(OrderedStream& stream, uint16_t rawSsn)
		{
			const int64_t ssn = Types::UnwrapNear(stream.nextSsn, rawSsn);
			size_t bytes{ 0u };

			while (!stream.chunksBySsn.empty() && stream.chunksBySsn.begin()->first <= ssn)
			{
				bytes += ReleaseChunks(stream.chunksBySsn.begin()->second);
				stream.chunksBySsn.erase(stream.chunksBySsn.begin());
			}

			if (stream.nextSsn <= ssn)
			{
				stream.nextSsn = ssn + 1;
			}

			return bytes + AssembleReadyMessages(stream);
		}

		size_t TraditionalReassemblyStreams::HandleForwardTsn(
		  int64_t newCumulativeTsn, std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams)
		{
			size_t bytes{ 0u };

			for (auto& [streamId, stream] : this->unorderedStreams)
			{
				// The new cumulative TSN itself is dropped too, hence upper_bound.
				auto end = stream.chunks.upper_bound(newCumulativeTsn);

				bytes += ReleaseFragments(
				  stream.chunks.begin(), end, [](auto& entry) -> UserData& { return entry.second; });
				stream.chunks.erase(stream.chunks.begin(), end);
			}

			// Ordered streams that the chunk does not name are left alone.
			for (const auto& skipped : skippedStreams)
			{
				// Creates a stream not seen before, so that late fragments of the skipped messages
				// are still recognised as old.
				bytes += DropUpTo(this->orderedStreams[skipped.streamId], skipped.ssn);
			}

			return bytes;
		}

		// Changes the expected SSN only: held fragments stay, and unordered streams have no
		// counter to reset.
		void TraditionalReassemblyStreams::ResetStreamCounters(std::span<const uint16_t> streamIds)
		{
			if (streamIds.empty())
			{
				for (auto& [streamId, stream] : this->orderedStreams)
				{
					stream.nextSsn = 0;
				}

				return;
			}

			for (const uint16_t streamId : streamIds)
			{
				auto it = this->orderedStreams.find(streamId);

				if (it != this->orderedStreams.end())
				{
					it->second.nextSsn = 0;
				}
			}
		}
	} // namespace SCTP
} // namespace RTC
