// Finds the producer an RTP packet belongs to through three tables, keyed by SSRC, MID and RID.
// AddProducer fills them from the signalled parameters, and GetProducer adds the SSRCs it learns
// from packets. The tables hold plain pointers and own nothing, so RemoveProducer must run before
// a producer is destroyed, or lookups and dumps would use a dangling pointer.
#define QV_CLASS "RTC::RtpListener"

#include "RTC/RtpListener.hpp"
#include "RTC/Producer.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <vector>

namespace RTC
{
	namespace
	{
		// Scans the whole table by value, because one producer can stand under several keys,
		// learned SSRCs among them. After an erase the loop goes on from the returned iterator,
		// since the erased one is no longer valid.
		template <class Map> void EraseProducer(Map& map, const RTC::Producer* producer)
		{
			for (auto it = map.begin(); it != map.end();)
			{
				if (it->second == producer)
				{
					it = map.unordered_erase(it);
				}
				else
				{
					++it;
				}
			}
		}

		flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<FBS::Common::StringToString>>>
		FillStringTable(
		  flatbuffers::FlatBufferBuilder& builder,
		  const Utils::UnorderedMap<std::string, RTC::Producer*>& table)
		{
			std::vector<flatbuffers::Offset<FBS::Common::StringToString>> entries;

			entries.reserve(table.size());

			for (const auto& [key, producer] : table)
			{
				entries.push_back(
				  FBS::Common::CreateStringToStringDirect(builder, key.c_str(), producer->GetId().c_str()));
			}

			return builder.CreateVector(entries);
		}
	} // namespace

	void RtpListener::AddProducer(RTC::Producer* producer)
	{
		const auto& rtpParameters = producer->GetRtpParameters();

		for (const auto& encoding : rtpParameters.encodings)
		{
			if (encoding.ssrc != 0u)
			{
				// try_emplace leaves a taken key with its holder and reports false. The rollback
				// then removes just this producer's entries, so the holder keeps its own.
				if (!this->ssrcTable.try_emplace(encoding.ssrc, producer).second)
				{
					RemoveProducer(producer);

					QV_THROW_ERROR("ssrc already exists in RTP listener [ssrc:%u]", encoding.ssrc);
				}
			}

			if (encoding.hasRtx && encoding.rtx.ssrc != 0u)
			{
				// RTX and media streams share one table, so an RTX SSRC equal to a media SSRC
				// clashes even within one producer.
				if (!this->ssrcTable.try_emplace(encoding.rtx.ssrc, producer).second)
				{
					RemoveProducer(producer);

					QV_THROW_ERROR("RTX ssrc already exists in RTP listener [ssrc:%u]", encoding.rtx.ssrc);
				}
			}
		}

		if (!rtpParameters.mid.empty())
		{
			if (!this->midTable.try_emplace(rtpParameters.mid, producer).second)
			{
				RemoveProducer(producer);

				QV_THROW_ERROR("MID already exists in RTP listener [mid:%s]", rtpParameters.mid.c_str());
			}
		}

		for (const auto& encoding : rtpParameters.encodings)
		{
			if (encoding.rid.empty())
			{
				continue;
			}

			// With a MID the producer's packets are told apart by it, so an earlier producer may
			// keep the RID.
			if (!this->ridTable.try_emplace(encoding.rid, producer).second && rtpParameters.mid.empty())
			{
				// Without a MID, a packet with an unknown SSRC could be matched by RID alone and
				// would go to the earlier producer.
				RemoveProducer(producer);

				QV_THROW_ERROR(
				  "RID already exists in RTP listener and no MID is given [rid:%s]", encoding.rid.c_str());
			}
		}
	}

	void RtpListener::RemoveProducer(const RTC::Producer* producer)
	{
		EraseProducer(this->ssrcTable, producer);
		EraseProducer(this->midTable, producer);
		EraseProducer(this->ridTable, producer);
	}

	RTC::Producer* RtpListener::GetProducer(const RTC::RTP::Packet* packet)
	{
		const uint32_t ssrc = packet->GetSsrc();

		if (auto it = this->ssrcTable.find(ssrc); it != this->ssrcTable.end())
		{
			return it->second;
		}

		// Not signalled: the first packets of the stream name their producer by MID or RID.
		std::string value;
		const Utils::UnorderedMap<std::string, RTC::Producer*>* table{ nullptr };

		// The MID goes first because it names one producer, while a RID may be used by several and
		// leads to the one that registered it first.
		if (packet->ReadMid(value))
		{
			table = &this->midTable;
		}
		else if (packet->ReadRid(value))
		{
			table = &this->ridTable;
		}
		else
		{
			return nullptr;
		}

		auto it = table->find(value);

		if (it == table->end())
		{
			return nullptr;
		}

		auto* producer = it->second;

		QV_DEBUG_TAG(rtp, "SSRC learned [ssrc:%u, producerId:%s]", ssrc, producer->GetId().c_str());

		// Later packets of this SSRC then match at the first lookup, even when they carry neither
		// MID nor RID.
		this->ssrcTable[ssrc] = producer;

		return producer;
	}

	RTC::Producer* RtpListener::GetProducerBySsrc(uint32_t ssrc) const
	{
		// With no packet to read a MID or RID from, an SSRC neither signalled nor learned so far
		// gives null.
		auto it = this->ssrcTable.find(ssrc);

		return it != this->ssrcTable.end() ? it->second : nullptr;
	}

	flatbuffers::Offset<FBS::Transport::RtpListenerDump>
	RtpListener::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		std::vector<flatbuffers::Offset<FBS::Common::Uint32ToString>> ssrcEntries;

		ssrcEntries.reserve(this->ssrcTable.size());

		for (const auto& [ssrc, producer] : this->ssrcTable)
		{
			ssrcEntries.push_back(
			  FBS::Common::CreateUint32ToStringDirect(builder, ssrc, producer->GetId().c_str()));
		}

		// All three vectors are finished before the dump's table starts, as FlatBuffers requires.
		const auto ssrcTableOffset = builder.CreateVector(ssrcEntries);
		const auto midTableOffset  = FillStringTable(builder, this->midTable);
		const auto ridTableOffset  = FillStringTable(builder, this->ridTable);

		return FBS::Transport::CreateRtpListenerDump(
		  builder, ssrcTableOffset, midTableOffset, ridTableOffset);
	}
} // namespace RTC
