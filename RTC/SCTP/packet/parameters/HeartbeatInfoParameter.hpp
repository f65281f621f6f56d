/*
 * Wraps the variable-length value of the parameter as a run of raw bytes, with accessors that
 * forward to the inherited value functions and never interpret the content.
 */
#ifndef QUORVENAL_RTC_SCTP_HEARTBEAT_INFO_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_HEARTBEAT_INFO_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Heartbeat Information (RFC 9260 section 3.3.5): opaque to the peer, which echoes it.
		class HeartbeatInfoParameter final : public ItemClass<HeartbeatInfoParameter, Parameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::HEARTBEAT_INFO };
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool HasInfo() const
			{
				return HasVariableLengthValue();
			}

			// The bytes carry no terminator: check HasInfo() first and read no more than
			// GetInfoLength() of them.
			const uint8_t* GetInfo() const
			{
				return GetVariableLengthValue();
			}

			uint16_t GetInfoLength() const
			{
				return GetVariableLengthValueLength();
			}

			void SetInfo(const uint8_t* info, uint16_t len)
			{
				SetVariableLengthValue(info, len);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
