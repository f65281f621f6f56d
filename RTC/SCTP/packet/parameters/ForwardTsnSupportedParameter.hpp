/*
 * Describes a parameter that works as a flag: it has a type and a length but no value accessors.
 */
#ifndef QUORVENAL_RTC_SCTP_FORWARD_TSN_SUPPORTED_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_FORWARD_TSN_SUPPORTED_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Forward-TSN-Supported (RFC 3758 section 3.1).
		class ForwardTsnSupportedParameter final
		    : public ItemClass<ForwardTsnSupportedParameter, Parameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::FORWARD_TSN_SUPPORTED };
			// Type and length fields alone; the strict parser compares the length field with this
			// constant.
			static constexpr size_t HeaderLength{ 4u };

		 public:
			static ForwardTsnSupportedParameter*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace SCTP
} // namespace RTC

#endif
