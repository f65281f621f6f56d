#ifndef QUORVENAL_RTC_SCTP_STATE_COOKIE_HPP
#define QUORVENAL_RTC_SCTP_STATE_COOKIE_HPP

#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/SCTP/public/SctpTypes.hpp"
#include "RTC/Serializable.hpp"
#include "core/Utils/Byte.hpp"
#include <cstddef>
#include <cstdint>

namespace RTC
{
	namespace SCTP
	{
		// The state cookie that this worker puts into its INIT-ACK (RFC 9260 section 5.1.3), all
		// integers big-endian:
		//
		//   0  magic "qvworker"            28  tie-tag (8)
		//   8  local verification tag      36  0
		//  12  remote verification tag     37  remote capability bits (partial reliability,
		//  16  local initial TSN               message interleaving, re-config from bit 0)
		//  20  remote initial TSN          38  0xAD81
		//  24  remote a_rwnd               40  remote zero-checksum method
		//                                  44  remote max outbound streams
		//                                  46  remote max inbound streams
		//
		// The authenticated form adds the creation time in ms at 48 and HMAC-SHA1 over bytes 0-55
		// at 56. "Remote" is the peer that sent the INIT. Works in place on a buffer it does not
		// own.
		class StateCookie : public RTC::Serializable
		{
		 public:
			static constexpr size_t StateCookieLength{ 48u };
			static constexpr size_t AuthenticatedStateCookieLength{ 76u };

		 public:
			// Writes the cookie; the authenticated form when a key is given. Throws when the buffer
			// is too small.
			static void Write(
			  uint8_t* buf,
			  size_t bufLen,
			  uint32_t localVerificationTag,
			  uint32_t remoteVerificationTag,
			  uint32_t localInitialTsn,
			  uint32_t remoteInitialTsn,
			  uint32_t remoteAdvertisedReceiverWindowCredit,
			  uint64_t tieTag,
			  const Capabilities& remoteCapabilities,
			  uint64_t nowMs,
			  const uint8_t* key,
			  size_t keyLength);
			static StateCookie* Factory(
			  uint8_t* buf,
			  size_t bufLen,
			  uint32_t localVerificationTag,
			  uint32_t remoteVerificationTag,
			  uint32_t localInitialTsn,
			  uint32_t remoteInitialTsn,
			  uint32_t remoteAdvertisedReceiverWindowCredit,
			  uint64_t tieTag,
			  const Capabilities& remoteCapabilities,
			  uint64_t nowMs,
			  const uint8_t* key,
			  size_t keyLength);
			// Length 48 or 76, the magic and the 0xAD81 marker.
			static bool IsQuorvenalStateCookie(const uint8_t* buf, size_t len);
			// nullptr (after a warning) for a foreign or damaged cookie.
			static StateCookie* Parse(const uint8_t* buf, size_t len);
			// Constant-time; only an authenticated cookie can pass.
			static bool VerifyMac(const uint8_t* buf, size_t len, const uint8_t* key, size_t keyLength);
			// From the first 8 bytes of the peer's cookie.
			static Types::SctpImplementation DetermineSctpImplementation(const uint8_t* buf, size_t len);

		 private:
			StateCookie(uint8_t* buf, size_t bufLen);

		 public:
			void Dump(int indentation = 0) const override;
			StateCookie* Clone(uint8_t* buf, size_t bufLen) const override;

			uint32_t GetLocalVerificationTag() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 8);
			}

			uint32_t GetRemoteVerificationTag() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 12);
			}

			uint32_t GetLocalInitialTsn() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 16);
			}

			uint32_t GetRemoteInitialTsn() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 20);
			}

			uint32_t GetRemoteAdvertisedReceiverWindowCredit() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 24);
			}

			uint64_t GetTieTag() const
			{
				return Utils::Byte::Get8Bytes(GetBuffer(), 28);
			}

			bool IsAuthenticated() const
			{
				return GetLength() == StateCookie::AuthenticatedStateCookieLength;
			}

			// 0 for a cookie that is not authenticated.
			uint64_t GetCreationTimestampMs() const
			{
				return IsAuthenticated() ? Utils::Byte::Get8Bytes(GetBuffer(), 48) : 0u;
			}

			Capabilities GetRemoteCapabilities() const;
		};
	} // namespace SCTP
} // namespace RTC

#endif
