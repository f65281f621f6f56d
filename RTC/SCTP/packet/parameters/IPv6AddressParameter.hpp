/*
 * Reads and writes an IPv6 address in place in the packet buffer, after the type and length
 * fields.
 */
#ifndef QUORVENAL_RTC_SCTP_IPV6_ADDRESS_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_IPV6_ADDRESS_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// IPv6 Address (RFC 9260 section 3.3.2.1).
		class IPv6AddressParameter final : public ItemClass<IPv6AddressParameter, Parameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::IPV6_ADDRESS };
			// 4 bytes of type and length plus 16 of address.
			static constexpr size_t HeaderLength{ 20u };

		 public:
			static IPv6AddressParameter*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			// The 16 address bytes in network order.
			const uint8_t* GetIPv6Address() const
			{
				return GetBuffer() + 4;
			}

			// Copies exactly 16 bytes, so the source must be non-null, hold that many bytes in
			// network order and not overlap the destination.
			void SetIPv6Address(const uint8_t* address)
			{
				std::memcpy(GetBuffer() + 4, address, 16);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
