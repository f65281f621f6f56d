// Maps a MIME type to a small internal codec value and dispatches on it, so that callers need not
// know the single codec classes. The consumer side asks for an encoding context, the state its
// forwarding decisions work on; the receive side hands over a packet to be parsed and given a
// handler. Both use the same lookup, so for one MIME type the context and the handler come from
// the same codec class, which the handlers' unchecked casts rely on.
#define QV_CLASS "RTC::RTP::Codecs::Tools"

#include "RTC/RTP/Codecs/Tools.hpp"
#include "RTC/RTP/Codecs/AV1.hpp"
#include "RTC/RTP/Codecs/H264.hpp"
#include "RTC/RTP/Codecs/Opus.hpp"
#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/Codecs/VP9.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			namespace
			{
				enum class Codec : uint8_t
				{
					// Stands for the MIME types the lookup has no case for: they get neither a
					// context nor a handler.
					NONE,
					OPUS,
					VP8,
					VP9,
					H264,
					AV1
				};

				// The codec of a MIME type, when the worker knows its payload.
				Codec CodecOf(const RTC::RtpCodecMimeType& mimeType)
				{
					using Type    = RTC::RtpCodecMimeType::Type;
					using Subtype = RTC::RtpCodecMimeType::Subtype;

					switch (mimeType.GetType())
					{
						case Type::AUDIO:
						{
							switch (mimeType.GetSubtype())
							{
								case Subtype::OPUS:
								case Subtype::MULTIOPUS:
									return Codec::OPUS;
								default:
									return Codec::NONE;
							}
						}

						case Type::VIDEO:
						{
							switch (mimeType.GetSubtype())
							{
								case Subtype::VP8:
									return Codec::VP8;
								case Subtype::VP9:
									return Codec::VP9;
								case Subtype::H264:
									return Codec::H264;
								case Subtype::AV1:
									return Codec::AV1;
								default:
									return Codec::NONE;
							}
						}
					}

					// Reached for a type that is neither audio nor video, since the outer switch
					// has no default.
					return Codec::NONE;
				}
			} // namespace

			std::unique_ptr<EncodingContext> GetEncodingContext(
			  const RTC::RtpCodecMimeType& mimeType, const EncodingContext::Params& params)
			{
				switch (CodecOf(mimeType))
				{
					case Codec::OPUS:
						return std::make_unique<Opus::EncodingContext>(params);
					case Codec::VP8:
						return std::make_unique<VP8::EncodingContext>(params);
					case Codec::VP9:
						return std::make_unique<VP9::EncodingContext>(params);
					case Codec::H264:
						return std::make_unique<H264::EncodingContext>(params);
					case Codec::AV1:
						return std::make_unique<AV1::EncodingContext>(params);
					case Codec::NONE:
						return nullptr;
				}

				return nullptr;
			}

			void ProcessRtpPacket(
			  RTC::RTP::Packet* packet,
			  const RTC::RtpCodecMimeType& mimeType,
			  std::shared_ptr<DependencyDescriptor::TemplateDependencyStructure>& templateDependencyStructure)
			{
				switch (CodecOf(mimeType))
				{
					case Codec::OPUS:
						Opus::ProcessRtpPacket(packet);
						break;
					case Codec::VP8:
						VP8::ProcessRtpPacket(packet);
						break;
					case Codec::VP9:
						VP9::ProcessRtpPacket(packet);
						break;
					case Codec::H264:
						// The template structure goes by reference, so this call and the AV1 one
						// can use what an earlier packet left in it or replace it for later
						// packets.
						H264::ProcessRtpPacket(packet, templateDependencyStructure);
						break;
					case Codec::AV1:
						AV1::ProcessRtpPacket(packet, templateDependencyStructure);
						break;
					case Codec::NONE:
						break;
				}
			}
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC
