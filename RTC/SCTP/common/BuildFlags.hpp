#ifndef QUORVENAL_RTC_SCTP_BUILD_FLAGS_HPP
#define QUORVENAL_RTC_SCTP_BUILD_FLAGS_HPP

// Built with AddressSanitizer (g++ and clang).
#if defined(__SANITIZE_ADDRESS__)
#define QUORVENAL_SCTP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVENAL_SCTP_ASAN 1
#endif
#endif
#ifndef QUORVENAL_SCTP_ASAN
#define QUORVENAL_SCTP_ASAN 0
#endif

// The full re-checks of the send and retransmission bookkeeping walk every queued or outstanding
// item, which makes a burst quadratic. They run in builds with assertions (Debug) and in
// sanitizer and fuzz builds, and are left out of optimised production builds.
#if !defined(NDEBUG) || QUORVENAL_SCTP_ASAN
#define QUORVENAL_SCTP_CONSISTENCY_CHECKS 1
#else
#define QUORVENAL_SCTP_CONSISTENCY_CHECKS 0
#endif

// Under AddressSanitizer every block is a heap block of its own, so that a use after free is
// caught; elsewhere the pools keep freed blocks for reuse.
#define QUORVENAL_SCTP_POOLS (!QUORVENAL_SCTP_ASAN)

#endif
