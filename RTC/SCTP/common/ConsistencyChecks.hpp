#ifndef QUORVENAL_RTC_SCTP_CONSISTENCY_CHECKS_HPP
#define QUORVENAL_RTC_SCTP_CONSISTENCY_CHECKS_HPP

// The full re-checks of the send and retransmission bookkeeping walk every queued or outstanding
// item, which makes a burst quadratic. They run in builds with assertions (Debug) and in
// sanitizer and fuzz builds, and are left out of optimised production builds.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
#define QUORVENAL_SCTP_CONSISTENCY_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVENAL_SCTP_CONSISTENCY_CHECKS 1
#endif
#endif

#ifndef QUORVENAL_SCTP_CONSISTENCY_CHECKS
#define QUORVENAL_SCTP_CONSISTENCY_CHECKS 0
#endif

#endif
