// Finishes a packet and hands its bytes to the association listener, then reports the outcome to
// its own listener, whether or not the send succeeded.
#define QV_CLASS "RTC::SCTP::PacketSender"

#include "RTC/SCTP/association/PacketSender.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		bool PacketSender::SendPacket(Packet* packet, bool writeChecksum)
		{
			if (!packet->HasChunks())
			{
				return false;
			}

			// Written before the buffer is handed over below; without it the checksum field stays
			// as the caller left it.
			if (writeChecksum)
			{
				packet->WriteCRC32cChecksum();
			}

			QV_ASSERT(
			  !packet->NeedsConsolidation(), "cannot send a SCTP packet that needs consolidation");

			const bool sent =
			  this->associationListener.OnAssociationSendData(packet->GetBuffer(), packet->GetLength());

			this->listener->OnPacketSenderPacketSent(this, packet, sent);

			if (!sent)
			{
				QV_WARN_TAG(sctp, "couldn't send SCTP packet");
			}

			return sent;
		}
	} // namespace SCTP
} // namespace RTC
