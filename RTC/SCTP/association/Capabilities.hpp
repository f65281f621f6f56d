#ifndef QUORVENAL_RTC_SCTP_CAPABILITIES_HPP
#define QUORVENAL_RTC_SCTP_CAPABILITIES_HPP

#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include <cstdint>

namespace RTC
{
	namespace SCTP
	{
		class AnyInitChunk;
		struct SctpOptions;

		// What an endpoint announced in its INIT or INIT-ACK.
		struct Capabilities
		{
			// Reads the stream counts and the extension parameters of a received INIT or INIT-ACK.
			static Capabilities Factory(const AnyInitChunk& chunk);
			// Adds this worker's extension parameters to an INIT or INIT-ACK being built: Supported
			// Extensions (RE-CONFIG, then FORWARD-TSN with partial reliability, then I-DATA and
			// I-FORWARD-TSN with interleaving), Forward-TSN-Supported with partial reliability,
			// Zero Checksum Acceptable when a method is set.
			static void AddCapabilityParameters(AnyInitChunk& chunk, const SctpOptions& options);

			void Dump(int indentation = 0) const;

			bool operator==(const Capabilities& other) const = default;

			uint16_t maxOutboundStreams{ 0u };
			uint16_t maxInboundStreams{ 0u };
			bool partialReliability{ false };
			bool messageInterleaving{ false };
			bool reConfig{ false };
			ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod
			  zeroChecksumAlternateErrorDetectionMethod{
				  ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::NONE
			  };
		};

		// What both endpoints support.
		struct NegotiatedCapabilities
		{
			static NegotiatedCapabilities
			Factory(const SctpOptions& options, const Capabilities& remoteCapabilities);

			void Dump(int indentation = 0) const;

			bool operator==(const NegotiatedCapabilities& other) const = default;

			uint16_t maxOutboundStreams{ 0u };
			uint16_t maxInboundStreams{ 0u };
			bool partialReliability{ false };
			bool messageInterleaving{ false };
			bool reConfig{ false };
			bool zeroChecksum{ false };
		};
	} // namespace SCTP
} // namespace RTC

#endif
