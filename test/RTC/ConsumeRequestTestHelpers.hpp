/*
 * Turns plain structs into the FlatBuffers body of a consume request. ConsumeRequestBody() gives
 * Body a callback that runs BuildConsumeRequest(), which builds the nested tables first and the
 * request table last, because FlatBuffers cannot build one table inside another. An empty optional
 * leaves its field out of the buffer, so a test can tell a missing field from an empty one.
 */
#ifndef QUORVENAL_TEST_CONSUME_REQUEST_TEST_HELPERS_HPP
#define QUORVENAL_TEST_CONSUME_REQUEST_TEST_HELPERS_HPP

#include "FBS/consumer_generated.h"
#include "FBS/transport_generated.h"
#include "test/RTC/RtpParametersTestHelpers.hpp"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The "transport.consume" body described as plain values (see RtpParametersTestHelpers.hpp).
namespace TestBodies
{
	struct LayersSpec
	{
		uint8_t spatial{ 0u };
		std::optional<uint8_t> temporal;
	};

	struct ConsumeSpec
	{
		// A plain integer cast to the enum later, so a spec can also carry values the enum lacks.
		uint8_t kind{ 1u };
		std::optional<RtpParametersSpec> rtpParameters{ RtpParametersSpec{} };
		uint8_t type{ 0u };
		// Present but with no elements by default; std::nullopt drops the vector itself.
		std::optional<std::vector<EncodingSpec>> consumableEncodings{ std::vector<EncodingSpec>{} };
		bool paused{ false };
		std::optional<LayersSpec> preferredLayers;
		bool ignoreDtx{ false };
	};

	inline flatbuffers::Offset<FBS::Consumer::ConsumerLayers>
	BuildLayers(flatbuffers::FlatBufferBuilder& builder, const LayersSpec& spec)
	{
		return FBS::Consumer::CreateConsumerLayers(
		  builder,
		  spec.spatial,
		  spec.temporal ? flatbuffers::Optional<uint8_t>(*spec.temporal) : flatbuffers::nullopt);
	}

	inline flatbuffers::Offset<FBS::Transport::ConsumeRequest> BuildConsumeRequest(
	  flatbuffers::FlatBufferBuilder& builder,
	  const ConsumeSpec& spec,
	  const std::string& consumerId,
	  const std::string& producerId)
	{
		// These offsets start as null, and a null offset makes the generated code omit the field.
		flatbuffers::Offset<FBS::RtpParameters::RtpParameters> rtpParameters;
		flatbuffers::Offset<
		  flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>>>
		  consumableEncodings;
		flatbuffers::Offset<FBS::Consumer::ConsumerLayers> preferredLayers;

		if (spec.rtpParameters)
		{
			rtpParameters = BuildRtpParameters(builder, *spec.rtpParameters);
		}

		if (spec.consumableEncodings)
		{
			consumableEncodings = BuildEncodings(builder, *spec.consumableEncodings);
		}

		if (spec.preferredLayers)
		{
			preferredLayers = BuildLayers(builder, *spec.preferredLayers);
		}

		// The CreateString() arguments are evaluated before the call opens the table, so they do
		// not nest.
		return FBS::Transport::CreateConsumeRequest(
		  builder,
		  builder.CreateString(consumerId),
		  builder.CreateString(producerId),
		  static_cast<FBS::RtpParameters::MediaKind>(spec.kind),
		  rtpParameters,
		  static_cast<FBS::RtpParameters::Type>(spec.type),
		  consumableEncodings,
		  spec.paused,
		  preferredLayers,
		  spec.ignoreDtx);
	}

	inline Body<FBS::Transport::ConsumeRequest> ConsumeRequestBody(
	  const ConsumeSpec& spec,
	  const std::string& consumerId = "c",
	  const std::string& producerId = "p")
	{
		// Captures by reference, and default id strings die with the caller's full expression, so
		// the callback must not be kept beyond it.
		return Body<FBS::Transport::ConsumeRequest>(
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  { return BuildConsumeRequest(builder, spec, consumerId, producerId); });
	}
} // namespace TestBodies

#endif
