/*
 * Declares a fixed-size error cause with a 32-bit staleness value, which the accessors read and
 * write directly in the item's buffer.
 */
#ifndef QUORVENAL_RTC_SCTP_STALE_COOKIE_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_STALE_COOKIE_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Stale Cookie Error (RFC 9260 section 3.3.10.3).
		class StaleCookieErrorCause final : public ItemClass<StaleCookieErrorCause, ErrorCause>
		{
		 public:
			static constexpr ErrorCauseCode ItemType{ ErrorCauseCode::STALE_COOKIE };
			// The 4-byte cause header plus the 4-byte staleness value at offset 4.
			static constexpr size_t HeaderLength{ 8u };

		 public:
			static StaleCookieErrorCause*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;
			std::string ValueToString() const override;

			// Microseconds.
			uint32_t GetMeasureOfStaleness() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}

			// Takes microseconds too; 32 bits hold up to about 71 minutes.
			void SetMeasureOfStaleness(uint32_t staleness)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, staleness);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
