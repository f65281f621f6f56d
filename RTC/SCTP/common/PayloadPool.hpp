#ifndef QUORVENAL_RTC_SCTP_PAYLOAD_POOL_HPP
#define QUORVENAL_RTC_SCTP_PAYLOAD_POOL_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Per-thread store of byte vectors for the payloads of message fragments: a fragment that
		// is only part of a message gets its bytes in a recycled vector, and gives the vector back
		// when the fragment goes away (acknowledged on the send side, assembled into its message
		// on the receive side). Whole-message payloads are moved, never pooled. What the store
		// keeps is bounded, in count and in bytes.
		class PayloadPool
		{
		 public:
			// Vectors of less capacity are not worth keeping; larger ones would hold too much.
			static constexpr size_t MinPooledCapacity{ 256u };
			static constexpr size_t MaxPooledCapacity{ 65536u };
			static constexpr size_t MaxPooledBytes{ 8u * 1024u * 1024u };

		 public:
			// A vector holding a copy of the given bytes.
			static std::vector<uint8_t> Acquire(const uint8_t* data, size_t len);
			static void Release(std::vector<uint8_t>&& payload);
			// Drops every kept vector.
			static void Clear();
			static size_t GetPooledCount();
		};
	} // namespace SCTP
} // namespace RTC

#endif
