/*
 * Turns plain structs into the FlatBuffers bodies that create data producers and data consumers,
 * so a test sets only the fields it cares about. The Build functions write a request into a given
 * builder, and the Body functions wrap them into a standalone request. An unset optional becomes
 * an absent field, which lets a test tell a missing value from an empty one.
 */
#ifndef QUORVENAL_TEST_DATA_CHANNEL_TEST_BODIES_HPP
#define QUORVENAL_TEST_DATA_CHANNEL_TEST_BODIES_HPP

#include "FBS/dataConsumer_generated.h"
#include "FBS/dataProducer_generated.h"
#include "test/RTC/RtpParametersTestHelpers.hpp"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TestBodies
{
	struct SctpStreamSpec
	{
		uint16_t streamId{ 0u };
		std::optional<bool> ordered;
		std::optional<uint16_t> maxPacketLifeTime;
		std::optional<uint16_t> maxRetransmits;
	};

	// "transport.produceData" and "transport.consumeData" bodies; `type` is the wire value.
	struct DataChannelSpec
	{
		// Being a plain byte that is cast when the request is built, it can also carry a value the
		// enum does not define.
		uint8_t type{ 1u };
		std::optional<SctpStreamSpec> sctpStreamParameters;
		std::optional<std::string> label;
		std::optional<std::string> protocol;
		bool paused{ false };
		// Data consumers only.
		std::optional<std::vector<uint16_t>> subchannels;
	};

	inline flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> BuildSctpStreamParameters(
	  flatbuffers::FlatBufferBuilder& builder, const std::optional<SctpStreamSpec>& spec)
	{
		if (!spec)
		{
			// A null offset leaves the field out of the parent table, which is not the same as an
			// empty table.
			return {};
		}

		return FBS::SctpParameters::CreateSctpStreamParameters(
		  builder, spec->streamId, spec->ordered, spec->maxPacketLifeTime, spec->maxRetransmits);
	}

	inline flatbuffers::Offset<FBS::DataProducer::ProduceDataRequest> BuildProduceDataRequest(
	  flatbuffers::FlatBufferBuilder& builder, const std::string& id, const DataChannelSpec& spec)
	{
		// Must be finished before the parent is created, because FlatBuffers cannot build one
		// table inside another that is still open.
		const auto sctpStreamParameters = BuildSctpStreamParameters(builder, spec.sctpStreamParameters);

		// A null string pointer leaves the field out, while a label set to "" is written with
		// length 0. Strings pass as C strings, so a zero byte inside one would cut it short.
		return FBS::DataProducer::CreateProduceDataRequestDirect(
		  builder,
		  id.c_str(),
		  static_cast<FBS::DataProducer::Type>(spec.type),
		  sctpStreamParameters,
		  spec.label ? spec.label->c_str() : nullptr,
		  spec.protocol ? spec.protocol->c_str() : nullptr,
		  spec.paused);
	}

	inline flatbuffers::Offset<FBS::DataConsumer::ConsumeDataRequest> BuildConsumeDataRequest(
	  flatbuffers::FlatBufferBuilder& builder,
	  const std::string& id,
	  const std::string& dataProducerId,
	  const DataChannelSpec& spec)
	{
		const auto sctpStreamParameters = BuildSctpStreamParameters(builder, spec.sctpStreamParameters);

		// The subchannels go as a pointer to the vector inside the optional: unset gives null and
		// no field, a set but empty list gives a present field with no entries.
		return FBS::DataConsumer::CreateConsumeDataRequestDirect(
		  builder,
		  id.c_str(),
		  dataProducerId.c_str(),
		  static_cast<FBS::DataProducer::Type>(spec.type),
		  sctpStreamParameters,
		  spec.label ? spec.label->c_str() : nullptr,
		  spec.protocol ? spec.protocol->c_str() : nullptr,
		  spec.paused,
		  spec.subchannels ? &*spec.subchannels : nullptr);
	}

	inline Body<FBS::DataProducer::ProduceDataRequest>
	ProduceDataRequestBody(const std::string& id, const DataChannelSpec& spec)
	{
		// The lambda holds references to the arguments, so it must run before this function
		// returns.
		return Body<FBS::DataProducer::ProduceDataRequest>(
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  { return BuildProduceDataRequest(builder, id, spec); });
	}

	inline Body<FBS::DataConsumer::ConsumeDataRequest> ConsumeDataRequestBody(
	  const std::string& id, const std::string& dataProducerId, const DataChannelSpec& spec)
	{
		return Body<FBS::DataConsumer::ConsumeDataRequest>(
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  { return BuildConsumeDataRequest(builder, id, dataProducerId, spec); });
	}
} // namespace TestBodies

#endif
