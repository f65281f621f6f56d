/*
 * Accesses the three 32-bit fields of the request at fixed offsets in the packet buffer and treats
 * the variable-length value behind them as a list of 16-bit stream ids. The list grows one id at a
 * time through AddStreamId.
 */
#ifndef QUORVENAL_RTC_SCTP_OUTGOING_SSN_RESET_REQUEST_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_OUTGOING_SSN_RESET_REQUEST_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Outgoing SSN Reset Request (RFC 6525 section 4.1).
		class OutgoingSsnResetRequestParameter final
		    : public ItemClass<OutgoingSsnResetRequestParameter, Parameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::OUTGOING_SSN_RESET_REQUEST };
			// 4 bytes of type and length plus three 4-byte fields at offsets 4, 8 and 12; the
			// stream ids start at byte 16.
			static constexpr size_t HeaderLength{ 16u };

		 public:
			static OutgoingSsnResetRequestParameter*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			uint32_t GetReconfigurationRequestSequenceNumber() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}

			void SetReconfigurationRequestSequenceNumber(uint32_t value)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, value);
			}

			uint32_t GetReconfigurationResponseSequenceNumber() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 8);
			}

			void SetReconfigurationResponseSequenceNumber(uint32_t value)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 8, value);
			}

			uint32_t GetSenderLastAssignedTsn() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 12);
			}

			void SetSenderLastAssignedTsn(uint32_t value)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 12, value);
			}

			// Returns a vector by value, so changing it does not alter the packet.
			std::vector<uint16_t> GetStreamIds() const
			{
				return GetVariableLengthValueAs16BitWords();
			}

			// Adds 2 bytes to the value on each call; an id given twice is not filtered out here.
			void AddStreamId(uint16_t streamId)
			{
				AppendToVariableLengthValue16(streamId);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
