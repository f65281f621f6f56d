#ifndef QUORVENAL_RTC_SCTP_FRAGMENTS_DELIVERY_HPP
#define QUORVENAL_RTC_SCTP_FRAGMENTS_DELIVERY_HPP

#include "RTC/SCTP/common/PayloadPool.hpp"
#include "RTC/SCTP/rx/ReassemblyStreamsInterface.hpp"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Makes one message of the fragments of a complete message and hands it to the
		// assembled-message callback; returns its payload length. `forEach` calls its argument
		// with (TSN, UserData&) for each fragment, in order. A single fragment's payload moves
		// into the message; several are copied once into a payload of the exact length, and
		// their pooled vectors go back to the pool. The message takes the stream identifier and
		// PPID of the first fragment.
		template <typename ForEach>
		size_t DeliverFragments(
		  ForEach&& forEach,
		  size_t count,
		  std::vector<int64_t>& tsns,
		  const ReassemblyStreamsInterface::OnAssembledMessage& onAssembledMessage)
		{
			tsns.clear();

			uint16_t streamId{ 0u };
			uint32_t ppid{ 0u };
			std::vector<uint8_t> payload;

			if (count == 1u)
			{
				forEach(
				  [&](int64_t tsn, UserData& data)
				  {
					  tsns.push_back(tsn);
					  streamId = data.GetStreamId();
					  ppid     = data.GetPayloadProtocolId();
					  payload  = std::move(data).ReleasePayload();
				  });
			}
			else
			{
				size_t length{ 0u };

				forEach([&](int64_t /*tsn*/, UserData& data) { length += data.GetPayloadLength(); });

				payload.reserve(length);

				forEach(
				  [&](int64_t tsn, UserData& data)
				  {
					  if (tsns.empty())
					  {
						  streamId = data.GetStreamId();
						  ppid     = data.GetPayloadProtocolId();
					  }

					  tsns.push_back(tsn);
					  payload.insert(payload.end(), data.GetPayload().begin(), data.GetPayload().end());
					  PayloadPool::Release(std::move(data).ReleasePayload());
				  });
			}

			const size_t length = payload.size();

			onAssembledMessage(tsns, RTC::SCTP::Message(streamId, ppid, std::move(payload)));

			return length;
		}

		// The payload bytes of the fragments of a held map range, given back to the pool.
		template <typename Iterator, typename GetData>
		size_t ReleaseFragments(Iterator first, Iterator last, GetData&& getData)
		{
			size_t bytes{ 0u };

			for (auto it = first; it != last; ++it)
			{
				UserData& data = getData(*it);

				bytes += data.GetPayloadLength();
				PayloadPool::Release(std::move(data).ReleasePayload());
			}

			return bytes;
		}
	} // namespace SCTP
} // namespace RTC

#endif
