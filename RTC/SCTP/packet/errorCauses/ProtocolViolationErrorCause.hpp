/*
 * Declares an error cause whose variable-length value is free text, offered as a string view and
 * set from one; the text may be absent.
 */
#ifndef QUORVENAL_RTC_SCTP_PROTOCOL_VIOLATION_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_PROTOCOL_VIOLATION_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		// Protocol Violation (RFC 9260 section 3.3.10.13): additional information as text, no
		// terminator.
		class ProtocolViolationErrorCause final
		    : public ItemClass<ProtocolViolationErrorCause, ErrorCause>
		{
		 public:
			static constexpr ErrorCauseCode ItemType{ ErrorCauseCode::PROTOCOL_VIOLATION };
			// The text starts right after these 4 bytes.
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;
			std::string ValueToString() const override;

			bool HasAdditionalInformation() const
			{
				return HasVariableLengthValue();
			}

			std::string_view GetAdditionalInformation() const
			{
				// A view into the item's buffer, not a copy, so it must not outlive that buffer.
				// Its size comes from the value length, as the text has no terminator to mark its
				// end.
				return { reinterpret_cast<const char*>(GetVariableLengthValuePointer()),
					       GetVariableLengthValueLength() };
			}

			uint16_t GetAdditionalInformationLength() const
			{
				return GetVariableLengthValueLength();
			}

			void SetAdditionalInformation(std::string_view information)
			{
				SetVariableLengthValue(
				  reinterpret_cast<const uint8_t*>(information.data()), information.size());
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
