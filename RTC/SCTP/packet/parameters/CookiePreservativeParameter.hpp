/*
 * Gives access to a single 32-bit increment stored in the packet buffer right after the type and
 * length fields.
 */
#ifndef QUORVENAL_RTC_SCTP_COOKIE_PRESERVATIVE_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_COOKIE_PRESERVATIVE_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Cookie Preservative (RFC 9260 section 3.3.2.1.2).
		class CookiePreservativeParameter final
		    : public ItemClass<CookiePreservativeParameter, Parameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::COOKIE_PRESERVATIVE };
			// 4 bytes of type and length plus the 4-byte increment, so there is no variable-length
			// value.
			static constexpr size_t HeaderLength{ 8u };

		 public:
			static CookiePreservativeParameter*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			// Suggested cookie life-span increment in milliseconds.
			uint32_t GetLifeSpanIncrement() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}

			// Overwrites bytes 4 to 7 in place; the length of the parameter stays the same.
			void SetLifeSpanIncrement(uint32_t increment)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, increment);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
