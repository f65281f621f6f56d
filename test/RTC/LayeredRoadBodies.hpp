#ifndef QUORVENAL_TEST_LAYERED_ROAD_BODIES_HPP
#define QUORVENAL_TEST_LAYERED_ROAD_BODIES_HPP

#include "test/RTC/LayeredVideoTestHelpers.hpp"
#include "test/RTC/MediaRoadBodies.hpp"
#include <cstdint>
#include <string>
#include <vector>

// Produce and consume requests of layered video on the media road.
namespace LayeredVideo
{
	// VP8 of the road's video producer in simulcast streams of `streamMode`.
	inline TestBodies::ProduceSpec SimulcastProduce(
	  const std::vector<uint32_t>& ssrcs,
	  const std::vector<uint32_t>& mappedSsrcs,
	  const std::string& streamMode)
	{
		auto spec = Road::VideoProduce();

		SetSimulcastEncodings(spec, ssrcs, mappedSsrcs, streamMode);

		return spec;
	}

	// The road's video consumer of those streams: its one encoding of `consumerMode`, the
	// consumable streams (each of `streamMode`) in order.
	inline Road::ConsumeSpec SimulcastConsume(
	  const std::string& producerId,
	  const std::vector<uint32_t>& mappedSsrcs,
	  const std::string& consumerMode,
	  const std::string& streamMode)
	{
		auto spec = Road::VideoConsume(producerId);

		(*spec.rtpParameters->encodings)[0].scalabilityMode = consumerMode;
		spec.consumableEncodings                            = std::vector<TestBodies::EncodingSpec>{};

		for (const uint32_t ssrc : mappedSsrcs)
		{
			TestBodies::EncodingSpec encoding{ ssrc };

			encoding.scalabilityMode = streamMode;
			spec.consumableEncodings->push_back(encoding);
		}

		return spec;
	}

	inline TestBodies::CodecSpec Vp9(uint8_t payloadType)
	{
		auto vp9 = Road::Vp8(payloadType);

		vp9.mimeType = "video/VP9";

		return vp9;
	}

	// VP9 in one stream of `mode`, without RTX.
	inline TestBodies::ProduceSpec
	Vp9SvcProduce(uint32_t ssrc, uint32_t mappedSsrc, const std::string& mode)
	{
		auto spec = Road::VideoProduce();

		spec.rtpParameters->codecs                          = { Vp9(Road::Vp8PayloadType) };
		spec.rtpParameters->encodings                       = Road::OneEncoding(ssrc);
		(*spec.rtpParameters->encodings)[0].scalabilityMode = mode;
		spec.codecMappings    = { { Road::Vp8PayloadType, Road::Vp8MappedPayloadType } };
		spec.encodingMappings = { { std::nullopt, ssrc, mappedSsrc } };

		return spec;
	}

	inline Road::ConsumeSpec Vp9SvcConsume(
	  const std::string& producerId,
	  uint32_t consumerSsrc,
	  uint32_t mappedSsrc,
	  const std::string& mode)
	{
		auto spec = Road::VideoConsume(producerId);

		spec.rtpParameters->codecs                          = { Vp9(Road::Vp8MappedPayloadType) };
		spec.rtpParameters->encodings                       = Road::OneEncoding(consumerSsrc);
		(*spec.rtpParameters->encodings)[0].scalabilityMode = mode;
		spec.consumableEncodings                            = Road::OneEncoding(mappedSsrc);
		(*spec.consumableEncodings)[0].scalabilityMode      = mode;

		return spec;
	}
} // namespace LayeredVideo

#endif
