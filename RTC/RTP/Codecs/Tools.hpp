#ifndef QUORVENAL_RTC_RTP_CODECS_TOOLS_HPP
#define QUORVENAL_RTC_RTP_CODECS_TOOLS_HPP

#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RtpCodecMimeType.hpp"
#include <memory>

namespace RTC
{
	namespace RTP
	{
		class Packet;

		namespace Codecs
		{
			// The consumer-side codec state for a MIME type; null for codecs without one.
			std::unique_ptr<EncodingContext> GetEncodingContext(
			  const RTC::RtpCodecMimeType& mimeType, const EncodingContext::Params& params);

			// Receive side: inspects the packet's payload descriptor (or dependency descriptor)
			// and attaches the codec's handler to the packet. Nothing for other codecs.
			void ProcessRtpPacket(
			  RTC::RTP::Packet* packet,
			  const RTC::RtpCodecMimeType& mimeType,
			  std::shared_ptr<DependencyDescriptor::TemplateDependencyStructure>& templateDependencyStructure);
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC

#endif
