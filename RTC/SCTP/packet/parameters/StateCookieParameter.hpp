/*
 * Carries a state cookie as the variable-length value. The cookie is either copied in from
 * existing bytes with SetCookie or built in place by WriteStateCookie, and the getters read it
 * back without interpreting it.
 */
#ifndef QUORVENAL_RTC_SCTP_STATE_COOKIE_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_STATE_COOKIE_PARAMETER_HPP

#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// State Cookie (RFC 9260 section 3.3.3.1) of an INIT-ACK.
		class StateCookieParameter final : public ItemClass<StateCookieParameter, Parameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::STATE_COOKIE };
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool HasCookie() const
			{
				return HasVariableLengthValue();
			}

			// Raw bytes with no terminator; use HasCookie() and GetCookieLength() to know how far
			// to read.
			const uint8_t* GetCookie() const
			{
				return GetVariableLengthValue();
			}

			uint16_t GetCookieLength() const
			{
				return GetVariableLengthValueLength();
			}

			// Stores the given bytes as they are, with no check that they form a cookie.
			void SetCookie(const uint8_t* cookie, uint16_t len)
			{
				SetVariableLengthValue(cookie, len);
			}

			// Writes this worker's state cookie (authenticated when a key is given) as the value.
			void WriteStateCookie(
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
		};
	} // namespace SCTP
} // namespace RTC

#endif
