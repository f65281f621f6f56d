/*
 * Accesses a response whose fixed part holds a sequence number and a result, with an optional
 * 8-byte value for the two next TSNs. The length of that value is the only record of whether they
 * are present, so SetNextTsns, HasNextTsns and the TSN getters all depend on it.
 */
#ifndef QUORVENAL_RTC_SCTP_RECONFIGURATION_RESPONSE_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_RECONFIGURATION_RESPONSE_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		// Re-configuration Response (RFC 6525 section 4.4). The two next-TSN fields come
		// together or not at all.
		class ReconfigurationResponseParameter final
		    : public ItemClass<ReconfigurationResponseParameter, Parameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::RECONFIGURATION_RESPONSE };
			// Type and length, sequence number and result, 4 bytes each; the optional part starts
			// at byte 12.
			static constexpr size_t HeaderLength{ 12u };
			// Two 4-byte TSNs, sender first at byte 12 and receiver at byte 16.
			static constexpr size_t NextTsnsLength{ 8u };

			enum class Result : uint32_t
			{
				SUCCESS_NOTHING_TO_DO             = 0,
				SUCCESS_PERFORMED                 = 1,
				DENIED                            = 2,
				ERROR_WRONG_SSN                   = 3,
				ERROR_REQUEST_ALREADY_IN_PROGRESS = 4,
				ERROR_BAD_SEQUENCE_NUMBER         = 5,
				IN_PROGRESS                       = 6
			};

		 public:
			static ReconfigurationResponseParameter*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);
			// "UNKNOWN" for a value without a name.
			static std::string_view GetResultName(uint32_t result);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			uint32_t GetReconfigurationResponseSequenceNumber() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}

			void SetReconfigurationResponseSequenceNumber(uint32_t value)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, value);
			}

			// The cast checks no range: a number without an enumerator is returned as it is, so a
			// switch on it must handle that.
			Result GetResult() const
			{
				return static_cast<Result>(Utils::Byte::Get4Bytes(GetBuffer(), 8));
			}

			void SetResult(Result result)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 8, static_cast<uint32_t>(result));
			}

			bool HasNextTsns() const
			{
				return GetVariableLengthValueLength() == NextTsnsLength;
			}

			// 0 without next TSNs.
			uint32_t GetSenderNextTsn() const
			{
				return HasNextTsns() ? Utils::Byte::Get4Bytes(GetBuffer(), 12) : 0u;
			}

			// A 0 can also be a real TSN, so ask HasNextTsns() to tell it from a missing field.
			uint32_t GetReceiverNextTsn() const
			{
				return HasNextTsns() ? Utils::Byte::Get4Bytes(GetBuffer(), 16) : 0u;
			}

			void SetNextTsns(uint32_t senderNextTsn, uint32_t receiverNextTsn);
		};
	} // namespace SCTP
} // namespace RTC

#endif
