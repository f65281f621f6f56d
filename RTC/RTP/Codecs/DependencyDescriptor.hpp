#ifndef QUORVENAL_RTC_RTP_CODECS_DEPENDENCY_DESCRIPTOR_HPP
#define QUORVENAL_RTC_RTP_CODECS_DEPENDENCY_DESCRIPTOR_HPP

#include "core/Utils/BitStream.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			// The dependency descriptor RTP header extension of the AV1 RTP payload format
			// (appendix A): frame boundaries, frame number and the frame's template, whose
			// spatial and temporal layers come from the template dependency structure that key
			// frames carry.
			class DependencyDescriptor
			{
			public:
				enum class DecodeTargetIndication : uint8_t
				{
					NOT_PRESENT = 0,
					DISCARDABLE = 1,
					SWITCH      = 2,
					REQUIRED    = 3
				};

				struct FrameDependencyTemplate
				{
					uint8_t spatialLayer{ 0 };
					uint8_t temporalLayer{ 0 };
					std::vector<DecodeTargetIndication> decodeTargetIndications;
					// Each 1 to 16.
					std::vector<uint8_t> frameDiffs;
					// Each 0 to 15.
					std::vector<uint8_t> frameDiffChains;
				};

				// Kept by the receive stream and shared by every descriptor parsed with it; a
				// descriptor that carries a valid new one replaces it.
				struct TemplateDependencyStructure
				{
					// The largest spatial and temporal ids of the templates.
					uint32_t spatialLayers{ 0 };
					uint32_t temporalLayers{ 0 };
					uint8_t templateIdOffset{ 0 };
					uint8_t decodeTargetCount{ 0 };
					std::vector<FrameDependencyTemplate> templateLayers;
				};

				// Writes an updated descriptor into the extension it came from.
				class Listener
				{
				public:
					virtual ~Listener() = default;

				public:
					virtual void UpdateDependencyDescriptor(const uint8_t* data, size_t len) = 0;
				};

			public:
				// Creates an empty structure into `structure` when it has none and the length is
				// acceptable. Null when the bytes do not form a descriptor that the structure
				// can resolve.
				static std::unique_ptr<DependencyDescriptor> Parse(
				  const uint8_t* data,
				  size_t len,
				  Listener* listener,
				  std::shared_ptr<TemplateDependencyStructure>& structure);

			public:
				// Rewrites the descriptor with the active decode targets up to the given layers
				// (clamped to the structure's) and hands it to the listener. Always true.
				bool UpdateActiveDecodeTargets(uint32_t maxSpatialLayer, uint32_t maxTemporalLayer);
				void SetListener(Listener* newListener)
				{
					this->listener = newListener;
				}
				void Dump(int indentation = 0) const;

			private:
				DependencyDescriptor(
				  const uint8_t* data,
				  size_t len,
				  Listener* descriptorListener,
				  std::shared_ptr<TemplateDependencyStructure> templateDependencyStructure);

				bool ReadMandatoryDescriptorFields();
				bool ReadExtendedDescriptorFields();
				bool ReadTemplateDependencyStructure();
				bool ReadTemplateLayers();
				bool ReadTemplateDtis();
				bool ReadTemplateFdiffs();
				bool ReadTemplateChains();
				bool ReadFrameDependencyDefinition();

			public:
				bool startOfFrame{ false };
				bool endOfFrame{ false };
				uint8_t frameDependencyTemplateId{ 0 };
				uint16_t frameNumber{ 0 };
				uint8_t templateId{ 0 };
				// One chain index per decode target, when the structure has chains.
				std::vector<uint8_t> decodeTargetProtectedByChain;
				std::optional<uint32_t> activeDecodeTargetsBitmask;
				uint8_t spatialLayer{ 0 };
				uint8_t temporalLayer{ 0 };
				// The descriptor carried a template dependency structure.
				bool isKeyFrame{ false };

			private:
				// Shared with the receive stream so that the structure outlives neither.
				std::shared_ptr<TemplateDependencyStructure> structure;
				Listener* listener{ nullptr };
				Utils::BitStream bitStream;
			};
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC

#endif
