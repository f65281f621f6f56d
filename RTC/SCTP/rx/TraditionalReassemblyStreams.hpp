#ifndef QUORVENAL_RTC_SCTP_TRADITIONAL_REASSEMBLY_STREAMS_HPP
#define QUORVENAL_RTC_SCTP_TRADITIONAL_REASSEMBLY_STREAMS_HPP

#include "RTC/SCTP/common/PoolAllocator.hpp"
#include "RTC/SCTP/rx/ReassemblyStreamsInterface.hpp"
#include <map>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Reassembly for DATA chunks (RFC 9260 section 6.5 and 6.9): the fragments of a message
		// occupy consecutive TSNs; ordered messages are numbered per stream by SSN, unordered ones
		// are recognised by TSN contiguity alone.
		class TraditionalReassemblyStreams : public ReassemblyStreamsInterface
		{
		 private:
			using ChunkMap =
			  std::map<int64_t, UserData, std::less<>, PoolAllocator<std::pair<const int64_t, UserData>>>;

			struct UnorderedStream
			{
				ChunkMap chunks;
			};

			struct OrderedStream
			{
				std::map<int64_t, ChunkMap, std::less<>, PoolAllocator<std::pair<const int64_t, ChunkMap>>>
				  chunksBySsn;
				int64_t nextSsn{ 0 };
			};

		 public:
			explicit TraditionalReassemblyStreams(OnAssembledMessage onAssembledMessage);
			~TraditionalReassemblyStreams() override;

		 public:
			int64_t AddData(int64_t tsn, UserData&& data) override;
			size_t HandleForwardTsn(
			  int64_t newCumulativeTsn,
			  std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams) override;
			void ResetStreamCounters(std::span<const uint16_t> streamIds) override;

		 private:
			int64_t AddOrderedData(OrderedStream& stream, int64_t tsn, UserData&& data);
			int64_t AddUnorderedData(UnorderedStream& stream, int64_t tsn, UserData&& data);
			// Bytes that left the held fragments: delivered messages and stale fragments.
			size_t AssembleReadyMessages(OrderedStream& stream);
			size_t AssembleAroundTsn(UnorderedStream& stream, int64_t tsn);
			size_t DropUpTo(OrderedStream& stream, uint16_t ssn);
			size_t DeliverMessage(ChunkMap::iterator first, ChunkMap::iterator last, size_t count);
			void DeliverSingle(int64_t tsn, UserData& data);
			static size_t ReleaseChunks(ChunkMap& chunks);

		 private:
			OnAssembledMessage onAssembledMessage;
			std::map<uint16_t, UnorderedStream> unorderedStreams;
			std::map<uint16_t, OrderedStream> orderedStreams;
			std::vector<int64_t> tsns;
		};
	} // namespace SCTP
} // namespace RTC

#endif
