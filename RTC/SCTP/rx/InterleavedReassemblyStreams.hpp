#ifndef QUORVENAL_RTC_SCTP_INTERLEAVED_REASSEMBLY_STREAMS_HPP
#define QUORVENAL_RTC_SCTP_INTERLEAVED_REASSEMBLY_STREAMS_HPP

#include "RTC/SCTP/common/PoolAllocator.hpp"
#include "RTC/SCTP/rx/ReassemblyStreamsInterface.hpp"
#include "core/Utils/UnwrappedSequenceNumber.hpp"
#include <compare>
#include <map>
#include <utility>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Reassembly for I-DATA chunks (RFC 8260): fragments carry a message identifier (MID) and
		// a fragment sequence number (FSN), so the fragments of several messages may interleave.
		// Ordered and unordered messages of one stream identifier are separate streams; ordered
		// messages are delivered in MID order, unordered ones as soon as complete.
		class InterleavedReassemblyStreams : public ReassemblyStreamsInterface
		{
		 public:
			struct FullStreamId
			{
				bool unordered;
				uint16_t streamId;

				auto operator<=>(const FullStreamId& other) const = default;
			};

		 private:
			class Stream
			{
			 private:
				using FragmentMap = std::map<
				  uint32_t,
				  std::pair<int64_t, UserData>,
				  std::less<>,
				  PoolAllocator<std::pair<const uint32_t, std::pair<int64_t, UserData>>>>;
				using ChunksByMid = std::map<
				  int64_t,
				  FragmentMap,
				  std::less<>,
				  PoolAllocator<std::pair<const int64_t, FragmentMap>>>;

			 public:
				Stream(FullStreamId fullStreamId_, InterleavedReassemblyStreams* parent_)
				    : fullStreamId(fullStreamId_), parent(parent_)
				{
				}
				~Stream();

				Stream(const Stream&)            = delete;
				Stream& operator=(const Stream&) = delete;

			 public:
				int64_t AddData(int64_t tsn, UserData&& data);
				size_t EraseTo(uint32_t mid);
				void Reset();

			 private:
				int64_t UnwrapMid(uint32_t mid);
				static bool IsComplete(const FragmentMap& fragments);
				size_t AssembleMessage(int64_t mid);
				// Bytes that left the held fragments: delivered messages and stale fragments.
				size_t AssembleReadyMessages();
				size_t DeliverMessage(FragmentMap& fragments);
				void DeliverSingle(int64_t tsn, UserData& data);
				static size_t ReleaseFragments(FragmentMap& fragments);

			 private:
				FullStreamId fullStreamId;
				InterleavedReassemblyStreams* parent;
				ChunksByMid chunksByMid;
				Utils::UnwrappedSequenceNumber<uint32_t> midUnwrapper;
				// Ordered streams only.
				int64_t nextMid{ 0 };
			};

		 public:
			explicit InterleavedReassemblyStreams(OnAssembledMessage onAssembledMessage);

		 public:
			int64_t AddData(int64_t tsn, UserData&& data) override;
			size_t HandleForwardTsn(
			  int64_t newCumulativeTsn,
			  std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams) override;
			void ResetStreamCounters(std::span<const uint16_t> streamIds) override;

		 private:
			Stream& GetOrCreateStream(FullStreamId fullStreamId);

		 private:
			OnAssembledMessage onAssembledMessage;
			std::map<FullStreamId, Stream> streams;
			std::vector<int64_t> tsns;
		};
	} // namespace SCTP
} // namespace RTC

#endif
