// Maps each stream id to at most one data producer, whose stored pointer FillBuffer()
// dereferences, so a data producer must be removed before it is destroyed.
#define QV_CLASS "RTC::SctpListener"

#include "RTC/SctpListener.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <vector>

namespace RTC
{
	void SctpListener::AddDataProducer(RTC::DataProducer* dataProducer)
	{
		const uint16_t streamId = dataProducer->GetSctpStreamParameters().GetStreamId();

		if (this->streamIdTable.find(streamId) != this->streamIdTable.end())
		{
			QV_THROW_ERROR("streamId already exists in SCTP listener [streamId:%hu]", streamId);
		}

		this->streamIdTable[streamId] = dataProducer;
	}

	// Searches by pointer, not by stream id, so the whole table is walked, and nothing happens
	// when the data producer was not added.
	void SctpListener::RemoveDataProducer(RTC::DataProducer* dataProducer)
	{
		for (auto it = this->streamIdTable.begin(); it != this->streamIdTable.end();)
		{
			if (it->second == dataProducer)
			{
				it = this->streamIdTable.unordered_erase(it);
			}
			else
			{
				++it;
			}
		}
	}

	RTC::DataProducer* SctpListener::GetDataProducer(uint16_t streamId) const
	{
		const auto it = this->streamIdTable.find(streamId);

		return it == this->streamIdTable.end() ? nullptr : it->second;
	}

	flatbuffers::Offset<FBS::Transport::SctpListenerDump>
	SctpListener::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// Each entry is finished before the dump table is started, since FlatBuffers cannot nest
		// the building of one table in another.
		std::vector<flatbuffers::Offset<FBS::Common::Uint16ToString>> entries;

		entries.reserve(this->streamIdTable.size());

		for (const auto& [streamId, dataProducer] : this->streamIdTable)
		{
			entries.push_back(
			  FBS::Common::CreateUint16ToStringDirect(builder, streamId, dataProducer->GetId().c_str()));
		}

		return FBS::Transport::CreateSctpListenerDumpDirect(builder, &entries);
	}
} // namespace RTC
