#ifndef QUORVENAL_RTC_RTP_LISTENER_HPP
#define QUORVENAL_RTC_RTP_LISTENER_HPP

#include "FBS/transport_generated.h"
#include "RTC/RTP/Packet.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <string>

namespace RTC
{
	class Producer;

	// A transport's tables from SSRC, MID and RID to the producer of each received RTP packet.
	// A packet found by its MID or RID records its SSRC, so that the rest of its stream is found
	// by SSRC alone. The producers belong to the transport.
	class RtpListener
	{
	 public:
		// Enters the producer's SSRCs, RTX SSRCs, MID and RIDs. Throws QuorvenalError on a clash,
		// after removing every entry of that producer.
		void AddProducer(RTC::Producer* producer);
		void RemoveProducer(const RTC::Producer* producer);
		// By SSRC, else by MID, else by RID; null when none matches. May learn the SSRC.
		RTC::Producer* GetProducer(const RTC::RTP::Packet* packet);
		RTC::Producer* GetProducerBySsrc(uint32_t ssrc) const;
		flatbuffers::Offset<FBS::Transport::RtpListenerDump>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	 private:
		Utils::UnorderedMap<uint32_t, RTC::Producer*> ssrcTable;
		Utils::UnorderedMap<std::string, RTC::Producer*> midTable;
		Utils::UnorderedMap<std::string, RTC::Producer*> ridTable;
	};
} // namespace RTC

#endif
