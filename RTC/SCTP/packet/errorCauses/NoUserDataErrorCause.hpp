/*
 * Declares a fixed-size error cause with one 32-bit TSN, kept only in the item's buffer, where the
 * getter and setter work on it directly.
 */
#ifndef QUORVENAL_RTC_SCTP_NO_USER_DATA_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_NO_USER_DATA_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// No User Data (RFC 9260 section 3.3.10.9).
		class NoUserDataErrorCause final : public ItemClass<NoUserDataErrorCause, ErrorCause>
		{
		 public:
			static constexpr ErrorCauseCode ItemType{ ErrorCauseCode::NO_USER_DATA };
			// The 4-byte cause header plus the 4-byte TSN.
			static constexpr size_t HeaderLength{ 8u };

		 public:
			static NoUserDataErrorCause*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;
			std::string ValueToString() const override;

			uint32_t GetTsn() const
			{
				// Offset 4 is the first byte after the cause header; SetTsn must use the same one.
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}

			void SetTsn(uint32_t tsn)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, tsn);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
