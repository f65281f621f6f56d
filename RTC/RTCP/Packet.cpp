#define QV_CLASS "RTC::RTCP::Packet"

#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/ByePacket.hpp"
#include "RTC/RTCP/ExtendedReportPacket.hpp"
#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/ReceiverReportPacket.hpp"
#include "RTC/RTCP/SdesPacket.hpp"
#include "RTC/RTCP/SenderReportPacket.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		Packet* Packet::Parse(const uint8_t* data, size_t len)
		{
			Packet* first{ nullptr };
			Packet* last{ nullptr };

			while (len > 0u)
			{
				if (!Packet::IsRtcp(data, len))
				{
					QV_WARN_TAG(rtcp, "data is not a RTCP packet");

					return first;
				}

				const auto* commonHeader = reinterpret_cast<const CommonHeader*>(data);
				const size_t packetLen   = commonHeader->GetPacketSize();

				if (packetLen > len)
				{
					QV_WARN_TAG(
					  rtcp, "packet length exceeds remaining data [len:%zu, packet len:%zu]", len, packetLen);

					return first;
				}

				Packet* packet{ nullptr };
				const auto type = static_cast<Type>(commonHeader->packetType);

				switch (type)
				{
					case Type::SR:
					{
						auto* srPacket = SenderReportPacket::Parse(data, packetLen);

						packet = srPacket;

						// The report blocks that follow the sender information travel in an RR
						// packet (with the SR's SSRC) right after the SR in the chain.
						if (srPacket && commonHeader->GetCount() > 0u)
						{
							auto* rrPacket = ReceiverReportPacket::Parse(data, packetLen, srPacket->GetSize());

							if (rrPacket)
							{
								srPacket->SetNext(rrPacket);
							}
						}

						break;
					}

					case Type::RR:
					{
						packet = ReceiverReportPacket::Parse(data, packetLen);

						break;
					}

					case Type::SDES:
					{
						packet = SdesPacket::Parse(data, packetLen);

						break;
					}

					case Type::BYE:
					{
						packet = ByePacket::Parse(data, packetLen);

						break;
					}

					case Type::XR:
					{
						packet = ExtendedReportPacket::Parse(data, packetLen);

						break;
					}

					// Not supported.
					case Type::APP:
					{
						break;
					}

					// Transport-layer feedback (RFC 4585).
					case Type::RTPFB:
					{
						packet = FeedbackRtpPacket::Parse(data, packetLen);

						if (!packet)
						{
							QV_WARN_TAG(
							  rtcp,
							  "error parsing %s %s packet",
							  Packet::Type2String(type),
							  FeedbackRtpPacket::MessageType2String(
							    static_cast<FeedbackRtp::MessageType>(commonHeader->GetCount())));

							return first;
						}

						break;
					}

					// Payload-specific feedback (RFC 4585).
					case Type::PSFB:
					{
						packet = FeedbackPsPacket::Parse(data, packetLen);

						if (!packet)
						{
							QV_WARN_TAG(
							  rtcp,
							  "error parsing %s %s packet",
							  Packet::Type2String(type),
							  FeedbackPsPacket::MessageType2String(
							    static_cast<FeedbackPs::MessageType>(commonHeader->GetCount())));

							return first;
						}

						break;
					}

					default:
					{
						QV_WARN_TAG(
						  rtcp, "unknown RTCP packet type [packetType:%hhu]", commonHeader->packetType);
					}
				}

				if (!packet)
				{
					QV_WARN_TAG(rtcp, "error parsing %s packet", Packet::Type2String(type));

					return first;
				}

				if (!first)
				{
					first = packet;
				}
				else
				{
					last->SetNext(packet);
				}

				// A packet may come with a follower of its own (an SR with report blocks).
				last = packet;

				while (last->GetNext())
				{
					last = last->GetNext();
				}

				data += packetLen;
				len -= packetLen;
			}

			return first;
		}

		const char* Packet::Type2String(Type type)
		{
			switch (type)
			{
				case Type::SR:
					return "SR";
				case Type::RR:
					return "RR";
				case Type::SDES:
					return "SDES";
				case Type::BYE:
					return "BYE";
				case Type::APP:
					return "APP";
				case Type::RTPFB:
					return "RTPFB";
				case Type::PSFB:
					return "PSFB";
				case Type::XR:
					return "XR";
			}

			return "UNKNOWN";
		}

		/* Instance methods. */

		size_t Packet::Serialize(uint8_t* buffer)
		{
			this->header = reinterpret_cast<CommonHeader*>(buffer);

			const size_t size = GetSize();

			// Version 2, no padding, the low five bits of the count.
			this->header->versionPaddingCount = static_cast<uint8_t>(0x80 | (GetCount() & 0x1F));
			this->header->packetType          = static_cast<uint8_t>(GetType());
			this->header->SetLength(static_cast<uint16_t>(size / 4u - 1u));

			return CommonHeaderSize;
		}
	} // namespace RTCP
} // namespace RTC
