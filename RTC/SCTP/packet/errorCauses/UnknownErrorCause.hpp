#ifndef QUORVENAL_RTC_SCTP_UNKNOWN_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_UNKNOWN_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// An error cause of a code without a class of its own; only made by parsing.
		class UnknownErrorCause final : public ItemClass<UnknownErrorCause, ErrorCause>
		{
		 public:
			static constexpr size_t HeaderLength{ 4u };

		 public:
			static bool AcceptsType(const uint8_t* /*buf*/)
			{
				return true;
			}

			static UnknownErrorCause* Factory(uint8_t* buf, size_t bufLen) = delete;

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool HasUnknownCode() const override
			{
				return true;
			}

			bool HasUnknownValue() const
			{
				return HasVariableLengthValue();
			}

			const uint8_t* GetUnknownValue() const
			{
				return GetVariableLengthValue();
			}

			uint16_t GetUnknownValueLength() const
			{
				return GetVariableLengthValueLength();
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
