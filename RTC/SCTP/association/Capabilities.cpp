// Turns the extension parameters of INIT and INIT-ACK chunks into plain flags and back, and works
// out what both ends may use. AddCapabilityParameters() writes the local offer from the options,
// Capabilities::Factory() reads the peer's offer from a received chunk, and
// NegotiatedCapabilities::Factory() combines that result with the same options. Writer and reader
// must stay in step: an extension is announced through the chunk types or parameters that the
// reader looks for. No state is kept between calls.
#define QV_CLASS "RTC::SCTP::Capabilities"

#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/SCTP/packet/chunks/AnyInitChunk.hpp"
#include "RTC/SCTP/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedExtensionsParameter.hpp"
#include "RTC/SCTP/public/SctpOptions.hpp"
#include "core/Logger.hpp"
#include <algorithm>

namespace
{
	using ChunkType = RTC::SCTP::Chunk::ChunkType;
	using Method    = RTC::SCTP::ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod;

	// A chunk without a Supported Extensions parameter gives a null pointer here, which counts as
	// listing nothing.
	bool Lists(const RTC::SCTP::SupportedExtensionsParameter* extensions, ChunkType type)
	{
		return extensions && extensions->IncludesChunkType(static_cast<uint8_t>(type));
	}

	const char* YesNo(bool value)
	{
		return value ? "yes" : "no";
	}
} // namespace

namespace RTC
{
	namespace SCTP
	{
		Capabilities Capabilities::Factory(const AnyInitChunk& chunk)
		{
			const auto* extensions   = chunk.GetFirstParameterOfType<SupportedExtensionsParameter>();
			const auto* forwardTsn   = chunk.GetFirstParameterOfType<ForwardTsnSupportedParameter>();
			const auto* zeroChecksum = chunk.GetFirstParameterOfType<ZeroChecksumAcceptableParameter>();
			Capabilities capabilities;

			capabilities.maxOutboundStreams = chunk.GetNumberOfOutboundStreams();
			capabilities.maxInboundStreams  = chunk.GetNumberOfInboundStreams();
			// Either announcement is enough: a peer that sends just the Forward-TSN-Supported
			// parameter, or just lists FORWARD-TSN, is taken to support partial reliability.
			capabilities.partialReliability = forwardTsn || Lists(extensions, ChunkType::FORWARD_TSN);
			// Both chunk types are required, so a peer that lists I-DATA without I-FORWARD-TSN
			// gets false.
			capabilities.messageInterleaving =
			  Lists(extensions, ChunkType::I_DATA) && Lists(extensions, ChunkType::I_FORWARD_TSN);
			capabilities.reConfig = Lists(extensions, ChunkType::RE_CONFIG);
			capabilities.zeroChecksumAlternateErrorDetectionMethod =
			  zeroChecksum ? zeroChecksum->GetAlternateErrorDetectionMethod() : Method::NONE;

			return capabilities;
		}

		void Capabilities::AddCapabilityParameters(AnyInitChunk& chunk, const SctpOptions& options)
		{
			auto* extensions = chunk.BuildParameterInPlace<SupportedExtensionsParameter>();

			// Added whatever the options say; NegotiatedCapabilities::Factory() relies on this
			// when it copies the peer's flag alone.
			extensions->AddChunkType(static_cast<uint8_t>(ChunkType::RE_CONFIG));

			if (options.enablePartialReliability)
			{
				extensions->AddChunkType(static_cast<uint8_t>(ChunkType::FORWARD_TSN));
			}

			if (options.enableMessageInterleaving)
			{
				extensions->AddChunkType(static_cast<uint8_t>(ChunkType::I_DATA));
				extensions->AddChunkType(static_cast<uint8_t>(ChunkType::I_FORWARD_TSN));
			}

			// The parameters are built in place inside the chunk, so this one is completed, with
			// its last chunk type added, before the next one is begun.
			extensions->Consolidate();

			// The same option that put FORWARD-TSN in the list also adds the dedicated parameter,
			// so partial reliability is announced in both forms that Capabilities::Factory()
			// accepts.
			if (options.enablePartialReliability)
			{
				chunk.BuildParameterInPlace<ForwardTsnSupportedParameter>()->Consolidate();
			}

			if (options.zeroChecksumAlternateErrorDetectionMethod != Method::NONE)
			{
				auto* zeroChecksum = chunk.BuildParameterInPlace<ZeroChecksumAcceptableParameter>();

				zeroChecksum->SetAlternateErrorDetectionMethod(
				  options.zeroChecksumAlternateErrorDetectionMethod);
				zeroChecksum->Consolidate();
			}
		}

		void Capabilities::Dump(int indentation) const
		{
			const auto method = ZeroChecksumAcceptableParameter::GetAlternateErrorDetectionMethodName(
			  static_cast<uint32_t>(this->zeroChecksumAlternateErrorDetectionMethod));

			// The width argument pads an empty string, so an indentation of 2 prints four spaces
			// before the text.
			QV_DUMP("%*s<SCTP::Capabilities>", indentation * 2, "");
			QV_DUMP("%*s  max outbound streams: %hu", indentation * 2, "", this->maxOutboundStreams);
			QV_DUMP("%*s  max inbound streams: %hu", indentation * 2, "", this->maxInboundStreams);
			QV_DUMP("%*s  partial reliability: %s", indentation * 2, "", YesNo(this->partialReliability));
			QV_DUMP(
			  "%*s  message interleaving: %s", indentation * 2, "", YesNo(this->messageInterleaving));
			QV_DUMP("%*s  re-config: %s", indentation * 2, "", YesNo(this->reConfig));
			// The name is printed with an explicit length, so it need not end in a null character.
			QV_DUMP(
			  "%*s  zero checksum alternate error detection method: %.*s",
			  indentation * 2,
			  "",
			  static_cast<int>(method.size()),
			  method.data());
			QV_DUMP("%*s</SCTP::Capabilities>", indentation * 2, "");
		}

		NegotiatedCapabilities NegotiatedCapabilities::Factory(
		  const SctpOptions& options, const Capabilities& remoteCapabilities)
		{
			NegotiatedCapabilities negotiated;

			// The directions cross: what this side sends, the peer receives. With 1024 outbound
			// streams announced here and 16 inbound streams announced by the peer, 16 outbound
			// streams remain.
			negotiated.maxOutboundStreams =
			  std::min(options.announcedMaxOutboundStreams, remoteCapabilities.maxInboundStreams);
			negotiated.maxInboundStreams =
			  std::min(options.announcedMaxInboundStreams, remoteCapabilities.maxOutboundStreams);
			negotiated.partialReliability =
			  options.enablePartialReliability && remoteCapabilities.partialReliability;
			negotiated.messageInterleaving =
			  options.enableMessageInterleaving && remoteCapabilities.messageInterleaving;
			// This worker always offers RE-CONFIG.
			negotiated.reConfig     = remoteCapabilities.reConfig;
			// The methods must be equal and not NONE. Without the first test, two endpoints that
			// both left the method unset would compare equal and turn zero checksum on.
			negotiated.zeroChecksum = options.zeroChecksumAlternateErrorDetectionMethod != Method::NONE &&
			                          options.zeroChecksumAlternateErrorDetectionMethod ==
			                            remoteCapabilities.zeroChecksumAlternateErrorDetectionMethod;

			return negotiated;
		}

		void NegotiatedCapabilities::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::NegotiatedCapabilities>", indentation * 2, "");
			QV_DUMP("%*s  max outbound streams: %hu", indentation * 2, "", this->maxOutboundStreams);
			QV_DUMP("%*s  max inbound streams: %hu", indentation * 2, "", this->maxInboundStreams);
			QV_DUMP("%*s  partial reliability: %s", indentation * 2, "", YesNo(this->partialReliability));
			QV_DUMP(
			  "%*s  message interleaving: %s", indentation * 2, "", YesNo(this->messageInterleaving));
			QV_DUMP("%*s  re-config: %s", indentation * 2, "", YesNo(this->reConfig));
			QV_DUMP("%*s  zero checksum: %s", indentation * 2, "", YesNo(this->zeroChecksum));
			QV_DUMP("%*s</SCTP::NegotiatedCapabilities>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
