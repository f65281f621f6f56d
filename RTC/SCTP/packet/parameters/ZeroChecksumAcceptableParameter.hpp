/*
 * Describes a fixed-size parameter: a 4-byte header followed by one 32-bit error detection method.
 * The method is read from and written to the buffer directly, so no copy of it can get out of step
 * with the packet.
 */
#ifndef QUORVENAL_RTC_SCTP_ZERO_CHECKSUM_ACCEPTABLE_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_ZERO_CHECKSUM_ACCEPTABLE_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		// Zero Checksum Acceptable (RFC 9653 section 3).
		class ZeroChecksumAcceptableParameter final
		    : public ItemClass<ZeroChecksumAcceptableParameter, Parameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::ZERO_CHECKSUM_ACCEPTABLE };
			// Covers the method too: 4 bytes of type and length plus 4 of method.
			static constexpr size_t HeaderLength{ 8u };

			enum class AlternateErrorDetectionMethod : uint32_t
			{
				NONE           = 0,
				SCTP_OVER_DTLS = 1
			};

		 public:
			static ZeroChecksumAcceptableParameter*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);
			// "UNKNOWN" for a value without a name.
			static std::string_view GetAlternateErrorDetectionMethodName(uint32_t method);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			// NONE for a method this worker does not know.
			AlternateErrorDetectionMethod GetAlternateErrorDetectionMethod() const
			{
				const uint32_t method = Utils::Byte::Get4Bytes(GetBuffer(), 4);

				// Only a known method gets through: 1 gives SCTP_OVER_DTLS, while 0 and an
				// unlisted 7 both give NONE.
				return method == static_cast<uint32_t>(AlternateErrorDetectionMethod::SCTP_OVER_DTLS)
				         ? AlternateErrorDetectionMethod::SCTP_OVER_DTLS
				         : AlternateErrorDetectionMethod::NONE;
			}

			// Overwrites the 4 bytes in place, so the parameter length stays the same.
			void SetAlternateErrorDetectionMethod(AlternateErrorDetectionMethod method)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, static_cast<uint32_t>(method));
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
