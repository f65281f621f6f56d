#ifndef QUORVENAL_RTC_SCTP_UNKNOWN_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_UNKNOWN_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// A parameter of a type without a class of its own; only made by parsing.
		class UnknownParameter final : public ItemClass<UnknownParameter, Parameter>
		{
		 public:
			static constexpr size_t HeaderLength{ 4u };

		 public:
			static bool AcceptsType(const uint8_t* /*buf*/)
			{
				return true;
			}

			static UnknownParameter* Factory(uint8_t* buf, size_t bufLen) = delete;

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool HasUnknownType() const override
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
