#ifndef QUORVENAL_RTC_SCTP_REASSEMBLY_STREAMS_INTERFACE_HPP
#define QUORVENAL_RTC_SCTP_REASSEMBLY_STREAMS_INTERFACE_HPP

#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/packet/UserData.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace RTC
{
	namespace SCTP
	{
		// The per-stream reassembly of received fragments into messages, for DATA (TSN and SSN)
		// or I-DATA (MID and FSN). Complete messages leave through the assembled-message callback;
		// the byte counts returned let the reassembly queue keep its total.
		class ReassemblyStreamsInterface
		{
		 public:
			// The unwrapped TSNs of the message's fragments, and the message.
			using OnAssembledMessage =
			  std::function<void(std::span<const int64_t> tsns, RTC::SCTP::Message message)>;

		 public:
			virtual ~ReassemblyStreamsInterface() = default;

		 public:
			// The change of the payload bytes held (negative when the fragment completed held
			// messages, whose bytes leave).
			virtual int64_t AddData(int64_t tsn, UserData&& data) = 0;
			// The payload bytes released (dropped, or moved into delivered messages).
			virtual size_t HandleForwardTsn(
			  int64_t newCumulativeTsn,
			  std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams) = 0;
			// Empty: every stream.
			virtual void ResetStreamCounters(std::span<const uint16_t> streamIds) = 0;
		};
	} // namespace SCTP
} // namespace RTC

#endif
