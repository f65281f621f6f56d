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
		namespace
		{
			struct FeedbackParse
			{
				Packet* packet;
				// The message type's name and whether the model parses it.
				const char* messageType;
				bool parsable;
			};

			// A feedback packet of either kind.
			template<typename T>
			FeedbackParse ParseFeedback(const uint8_t* data, size_t len)
			{
				const auto* commonHeader = reinterpret_cast<const Packet::CommonHeader*>(data);
				const auto messageType =
				  static_cast<typename FeedbackPacket<T>::MessageType>(commonHeader->GetCount());

				return { FeedbackPacket<T>::Parse(data, len),
					       FeedbackPacket<T>::MessageType2String(messageType),
					       FeedbackPacket<T>::IsParsable(messageType) };
			}
		} // namespace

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

				// RFC 3550 section 6.4.1: with P set, the last octet counts the padding octets at
				// the end of the packet, itself included. The class parsers see the packet without
				// them.
				size_t padding{ 0u };

				if (commonHeader->GetPadding())
				{
					padding = data[packetLen - 1u];

					if (padding == 0u || padding > packetLen - CommonHeaderSize)
					{
						QV_WARN_TAG(
						  rtcp, "invalid padding [packet len:%zu, padding:%zu]", packetLen, padding);

						return first;
					}
				}

				const size_t contentLen = packetLen - padding;
				Packet* packet{ nullptr };
				const auto type = static_cast<Type>(commonHeader->packetType);
				// RFC 3550 section 6.1: packets may come in any order, so a packet that is not
				// understood is skipped by its length and the ones after it are still read.
				bool skip{ false };

				switch (type)
				{
					case Type::SR:
					{
						auto* srPacket = SenderReportPacket::Parse(data, contentLen);

						packet = srPacket;

						// The report blocks that follow the sender information travel in an RR
						// packet (with the SR's SSRC) right after the SR in the chain.
						if (srPacket && commonHeader->GetCount() > 0u)
						{
							auto* rrPacket = ReceiverReportPacket::Parse(data, contentLen, srPacket->GetSize());

							if (rrPacket)
							{
								srPacket->SetNext(rrPacket);
							}
						}

						break;
					}

					case Type::RR:
					{
						packet = ReceiverReportPacket::Parse(data, contentLen);

						break;
					}

					case Type::SDES:
					{
						packet = SdesPacket::Parse(data, contentLen);

						break;
					}

					case Type::BYE:
					{
						packet = ByePacket::Parse(data, contentLen);

						break;
					}

					case Type::XR:
					{
						packet = ExtendedReportPacket::Parse(data, contentLen);

						break;
					}

					// Not supported.
					case Type::APP:
					{
						QV_DEBUG_TAG(rtcp, "ignoring APP packet");

						skip = true;

						break;
					}

					// Transport-layer and payload-specific feedback (RFC 4585).
					case Type::RTPFB:
					case Type::PSFB:
					{
						const auto feedback = type == Type::RTPFB ? ParseFeedback<FeedbackRtp>(data, contentLen)
						                                          : ParseFeedback<FeedbackPs>(data, contentLen);

						packet = feedback.packet;

						if (packet)
						{
							break;
						}

						if (!feedback.parsable)
						{
							QV_DEBUG_TAG(
							  rtcp, "ignoring unsupported %s %s packet", Packet::Type2String(type), feedback.messageType);

							skip = true;

							break;
						}

						QV_WARN_TAG(rtcp, "error parsing %s %s packet", Packet::Type2String(type), feedback.messageType);

						return first;
					}

					default:
					{
						QV_WARN_TAG(
						  rtcp, "unknown RTCP packet type [packetType:%hhu]", commonHeader->packetType);

						skip = true;
					}
				}

				if (skip)
				{
					data += packetLen;
					len -= packetLen;

					continue;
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
