#ifndef QUORVENAL_RTC_SCTP_DATA_PATH_TYPES_HPP
#define QUORVENAL_RTC_SCTP_DATA_PATH_TYPES_HPP

#include "core/Utils/UnwrappedSequenceNumber.hpp"
#include <cstdint>
#include <limits>

namespace RTC
{
	namespace SCTP
	{
		namespace Types
		{
			// Every TSN comparison of the data path is made on TSNs unwrapped to non-wrapping
			// signed 64-bit values; the wire TSN is the low 32 bits.
			using UnwrappedTsn = Utils::UnwrappedSequenceNumber<uint32_t>;

			// A message with no retransmission limit.
			constexpr uint16_t MaxRetransmitsNoLimit{ std::numeric_limits<uint16_t>::max() };
			// A message that never expires.
			constexpr uint64_t ExpiresAtMsInfinite{ std::numeric_limits<uint64_t>::max() };

			// The TSN just before `initialTsn`, unwrapped by `unwrapper`, which is left at
			// `initialTsn`: in signed 64 bits, so that an initial TSN of 0 gives -1 rather than a
			// wrapped 2^32 - 1 that the next TSN would not follow.
			inline int64_t UnwrapTsnBefore(UnwrappedTsn& unwrapper, uint32_t initialTsn)
			{
				return unwrapper.Unwrap(initialTsn) - 1;
			}

			// The unwrapped value of `value` nearest to `reference` (within half the number space,
			// exactly half counting as forward). Received stream sequence numbers and message
			// identifiers are placed relative to the next expected one, never to the last one
			// seen, which a peer could drag anywhere.
			template <typename T> int64_t UnwrapNear(int64_t reference, T value)
			{
				using Unwrapper = Utils::UnwrappedSequenceNumber<T>;

				int64_t distance = static_cast<int64_t>(static_cast<T>(value - static_cast<T>(reference)));

				if (distance > Unwrapper::Half)
				{
					distance -= Unwrapper::Modulus;
				}

				return reference + distance;
			}
		} // namespace Types
	}   // namespace SCTP
} // namespace RTC

#endif
