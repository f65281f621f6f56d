// Parses a sequence of dependency descriptors, each prefixed by its length byte, against one
// template dependency structure (as a receive stream does), and rewrites the active decode
// targets of those that parse, up to their own layers as a consumer does. Invariants: a
// descriptor's layers are within the counts of the structure it was parsed with; a descriptor
// that fails leaves the stream's structure as it was; a rewritten descriptor parses again to
// the same frame with the bitmask that was written; a key frame's descriptor is handed back
// unchanged.
#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "test/fuzz/FuzzCheck.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
	class Listener : public RTC::RTP::Codecs::DependencyDescriptor::Listener
	{
	public:
		void UpdateDependencyDescriptor(const uint8_t* data, size_t len) override
		{
			FuzzCheck::Check(
			  len <= 255 && (len == 0 || data != nullptr), "a rewritten descriptor fits its extension");

			this->bytes.assign(data, data + len);
		}

		std::vector<uint8_t> bytes;
	};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using DependencyDescriptor = RTC::RTP::Codecs::DependencyDescriptor;
	using Structure            = DependencyDescriptor::TemplateDependencyStructure;

	std::shared_ptr<Structure> structure;
	Listener listener;

	while (size > 0)
	{
		const size_t len     = data[0] < size - 1 ? data[0] : size - 1;
		const uint8_t* value = data + 1;

		data += 1 + len;
		size -= 1 + len;

		const auto* before = structure.get();
		auto descriptor    = DependencyDescriptor::Parse(value, len, &listener, structure);

		if (!descriptor)
		{
			FuzzCheck::Check(
			  !before || structure.get() == before,
			  "a descriptor that fails leaves the stream's structure");

			continue;
		}

		FuzzCheck::Check(
		  descriptor->spatialLayer <= structure->spatialLayers &&
		    descriptor->temporalLayer <= structure->temporalLayers &&
		    structure->templateLayers.size() <= 64u,
		  "a descriptor's layers are within its structure's counts");

		listener.bytes.clear();

		descriptor->UpdateActiveDecodeTargets(descriptor->spatialLayer, descriptor->temporalLayer);

		if (descriptor->isKeyFrame)
		{
			FuzzCheck::Check(
			  listener.bytes == std::vector<uint8_t>(value, value + len),
			  "a key frame's descriptor is handed back");

			continue;
		}

		// Parsed against a copy of the stream's structure pointer: a delta frame's descriptor
		// never replaces it.
		auto copy = structure;
		auto reparsed =
		  DependencyDescriptor::Parse(listener.bytes.data(), listener.bytes.size(), nullptr, copy);

		FuzzCheck::Check(
		  reparsed && reparsed->startOfFrame == descriptor->startOfFrame &&
		    reparsed->endOfFrame == descriptor->endOfFrame &&
		    reparsed->frameNumber == descriptor->frameNumber &&
		    reparsed->templateId == descriptor->templateId &&
		    reparsed->activeDecodeTargetsBitmask == descriptor->activeDecodeTargetsBitmask &&
		    copy == structure,
		  "a rewritten descriptor parses again to the same frame");
	}

	return 0;
}
