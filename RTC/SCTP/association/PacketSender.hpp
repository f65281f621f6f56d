#ifndef QUORVENAL_RTC_SCTP_PACKET_SENDER_HPP
#define QUORVENAL_RTC_SCTP_PACKET_SENDER_HPP

#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/public/AssociationListenerInterface.hpp"

namespace RTC
{
	namespace SCTP
	{
		// The last step of every outgoing packet: the checksum, then the listener's send.
		class PacketSender
		{
		 public:
			class Listener
			{
			 public:
				virtual ~Listener() = default;

			 public:
				virtual void
				OnPacketSenderPacketSent(PacketSender* packetSender, const Packet* packet, bool sent) = 0;
			};

		 public:
			PacketSender(Listener* listener_, AssociationListenerInterface& associationListener_)
			    : listener(listener_), associationListener(associationListener_)
			{
			}

		 public:
			// False for a packet without chunks (not sent) and when the listener could not send.
			bool SendPacket(Packet* packet, bool writeChecksum = true);

		 private:
			Listener* listener;
			AssociationListenerInterface& associationListener;
		};
	} // namespace SCTP
} // namespace RTC

#endif
