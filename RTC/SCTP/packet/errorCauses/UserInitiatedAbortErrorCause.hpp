/*
 * Exposes the variable-length value of an abort cause as text, with the getter wrapping the stored
 * bytes in a string_view and the setter handing pointer and size to SetVariableLengthValue.
 */
#ifndef QUORVENAL_RTC_SCTP_USER_INITIATED_ABORT_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_USER_INITIATED_ABORT_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		// User-Initiated Abort (RFC 9260 section 3.3.10.12): the reason as text, no terminator.
		class UserInitiatedAbortErrorCause final
		    : public ItemClass<UserInitiatedAbortErrorCause, ErrorCause>
		{
		 public:
			static constexpr ErrorCauseCode ItemType{ ErrorCauseCode::USER_INITIATED_ABORT };
			// Only the cause code and length fields are fixed, so the reason starts at byte 4.
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;
			std::string ValueToString() const override;

			bool HasUpperLayerAbortReason() const
			{
				return HasVariableLengthValue();
			}

			// No copy is made: the view must not outlive the item's buffer or be used after the
			// value is changed.
			std::string_view GetUpperLayerAbortReason() const
			{
				return { reinterpret_cast<const char*>(GetVariableLengthValuePointer()),
					       GetVariableLengthValueLength() };
			}

			void SetUpperLayerAbortReason(std::string_view reason)
			{
				SetVariableLengthValue(reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
