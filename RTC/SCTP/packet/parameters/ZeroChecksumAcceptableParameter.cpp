// Checks the fixed size of the parameter when parsing and turns its method into text for the dump.
// Parsing rejects a wrong length before handing over to the shared code of ItemClass.
#define QV_CLASS "RTC::SCTP::ZeroChecksumAcceptableParameter"

#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		ZeroChecksumAcceptableParameter* ZeroChecksumAcceptableParameter::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// The getter reads 4 bytes at offset 4 without a length check of its own, so a length
			// field of 4 must be refused here.
			if (lengthField != ZeroChecksumAcceptableParameter::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "ZeroChecksumAcceptableParameter length field must be %zu",
				  ZeroChecksumAcceptableParameter::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		std::string_view
		ZeroChecksumAcceptableParameter::GetAlternateErrorDetectionMethodName(uint32_t method)
		{
			// The enum has a fixed underlying type, so casting an unlisted number such as 7 is
			// valid; it matches no case.
			switch (static_cast<AlternateErrorDetectionMethod>(method))
			{
			case AlternateErrorDetectionMethod::NONE:
				return "NONE";
			case AlternateErrorDetectionMethod::SCTP_OVER_DTLS:
				return "SCTP_OVER_DTLS";
			}

			return "UNKNOWN";
		}

		void ZeroChecksumAcceptableParameter::Dump(int indentation) const
		{
			const auto method = static_cast<uint32_t>(GetAlternateErrorDetectionMethod());
			const auto name   = GetAlternateErrorDetectionMethodName(method);

			QV_DUMP("%*s<SCTP::ZeroChecksumAcceptableParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  alternate error detection method: %u (%.*s)",
			  indentation * 2,
			  "",
			  method,
			  static_cast<int>(name.size()),
			  name.data());
			QV_DUMP("%*s</SCTP::ZeroChecksumAcceptableParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
