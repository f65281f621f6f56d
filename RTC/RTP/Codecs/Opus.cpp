#define QV_CLASS "RTC::RTP::Codecs::Opus"

#include "RTC/RTP/Codecs/Opus.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			/* Class methods. */

			// clang-format off
			/*
			 *  0 1 2 3 4 5 6 7
			 * +-+-+-+-+-+-+-+-+
			 * | config  |s| c |  TOC byte
			 * +-+-+-+-+-+-+-+-+
			 *
			 * c: 0 one frame, 1 two equal frames, 2 two frames (a length byte follows),
			 * 3 any number of frames (a frame-count byte follows). A frame of 0 bytes (a packet
			 * of nothing but the TOC, or of TOC and a zero length for code 2) is DTX.
			 */
			// clang-format on
			bool Opus::Parse(const uint8_t* data, size_t len, PayloadDescriptor& descriptor)
			{
				descriptor = PayloadDescriptor();

				if (data == nullptr || len == 0)
				{
					return false;
				}

				descriptor.stereo = (data[0] >> 2) & 0x01;
				descriptor.code   = data[0] & 0x03;

				switch (descriptor.code)
				{
					case 0:
					case 1:
					{
						descriptor.isDtx = len == 1;

						break;
					}

					case 2:
					{
						if (len == 1)
						{
							return false;
						}

						descriptor.isDtx = len == 2;

						break;
					}

					default:
					{
						if (len == 1)
						{
							return false;
						}

						break;
					}
				}

				return true;
			}

			void Opus::ProcessRtpPacket(RTC::RTP::Packet* packet)
			{
				PayloadDescriptor descriptor;

				if (!Parse(packet->GetPayload(), packet->GetPayloadLength(), descriptor))
				{
					return;
				}

				packet->SetPayloadDescriptorHandler(MakePayloadDescriptorHandler<PayloadDescriptorHandler>(descriptor));
			}

			/* Instance methods. */

			void Opus::PayloadDescriptor::Dump(int indentation) const
			{
				QV_DUMP("%*s<Opus::PayloadDescriptor>", indentation * 2, "");
				QV_DUMP("%*s  stereo: %hhu", indentation * 2, "", this->stereo);
				QV_DUMP("%*s  code: %hhu", indentation * 2, "", this->code);
				QV_DUMP("%*s  is dtx: %s", indentation * 2, "", this->isDtx ? "true" : "false");
				QV_DUMP("%*s</Opus::PayloadDescriptor>", indentation * 2, "");
			}

			bool Opus::PayloadDescriptorHandler::Process(
			  RTC::RTP::Codecs::EncodingContext* encodingContext, RTC::RTP::Packet* /*packet*/, bool& /*marker*/)
			{
				return !(this->payloadDescriptor.isDtx && encodingContext->GetIgnoreDtx());
			}
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC
