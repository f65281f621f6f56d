/*
 * Reads and writes an IPv4 address in place in the packet buffer, after the type and length
 * fields.
 */
#ifndef QUORVENAL_RTC_SCTP_IPV4_ADDRESS_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_IPV4_ADDRESS_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// IPv4 Address (RFC 9260 section 3.3.2.1).
		class IPv4AddressParameter final : public ItemClass<IPv4AddressParameter, Parameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::IPV4_ADDRESS };
			// 4 bytes of type and length plus 4 of address.
			static constexpr size_t HeaderLength{ 8u };

		 public:
			static IPv4AddressParameter*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			// The 4 address bytes in network order.
			const uint8_t* GetIPv4Address() const
			{
				return GetBuffer() + 4;
			}

			// Copies exactly 4 bytes, so the source must be non-null, hold that many bytes in
			// network order and not overlap the destination.
			void SetIPv4Address(const uint8_t* address)
			{
				std::memcpy(GetBuffer() + 4, address, 4);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
