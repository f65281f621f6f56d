/*
 * Declares a fixed-size error cause with a 16-bit stream identifier, which the accessors read and
 * write directly in the item's buffer.
 */
#ifndef QUORVENAL_RTC_SCTP_INVALID_STREAM_IDENTIFIER_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_INVALID_STREAM_IDENTIFIER_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Invalid Stream Identifier (RFC 9260 section 3.3.10.1).
		class InvalidStreamIdentifierErrorCause final
		    : public ItemClass<InvalidStreamIdentifierErrorCause, ErrorCause>
		{
		 public:
			static constexpr ErrorCauseCode ItemType{ ErrorCauseCode::INVALID_STREAM_IDENTIFIER };
			// The 4-byte cause header, the 2-byte identifier and 2 reserved bytes; the reserved
			// bytes count towards the length field.
			static constexpr size_t HeaderLength{ 8u };

		 public:
			static InvalidStreamIdentifierErrorCause*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;
			std::string ValueToString() const override;

			uint16_t GetStreamIdentifier() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 4);
			}

			void SetStreamIdentifier(uint16_t streamId)
			{
				// Touches bytes 4 and 5 only; the reserved bytes 6 and 7 keep whatever they held.
				Utils::Byte::Set2Bytes(GetBuffer(), 4, streamId);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
