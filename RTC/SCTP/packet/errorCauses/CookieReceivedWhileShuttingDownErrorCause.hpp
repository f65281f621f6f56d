/*
 * Declares an error cause made of its header alone, so it adds no getters or setters and its
 * meaning lies wholly in its cause code.
 */
#ifndef QUORVENAL_RTC_SCTP_COOKIE_RECEIVED_WHILE_SHUTTING_DOWN_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_COOKIE_RECEIVED_WHILE_SHUTTING_DOWN_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Cookie Received While Shutting Down (RFC 9260 section 3.3.10.10): no cause-specific
		// information.
		class CookieReceivedWhileShuttingDownErrorCause final
		    : public ItemClass<CookieReceivedWhileShuttingDownErrorCause, ErrorCause>
		{
		 public:
			static constexpr ErrorCauseCode ItemType{
				ErrorCauseCode::COOKIE_RECEIVED_WHILE_SHUTTING_DOWN
			};
			// Cause code and length field, 2 bytes each.
			static constexpr size_t HeaderLength{ 4u };

		 public:
			// Gives null if the length field is not HeaderLength.
			static CookieReceivedWhileShuttingDownErrorCause*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace SCTP
} // namespace RTC

#endif
