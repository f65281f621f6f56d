// Parses a sequence of dependency descriptors, each prefixed by its length byte, against one
// template dependency structure (as a receive stream does), and rewrites the active decode
// targets of those that parse.
#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
	class Listener : public RTC::RTP::Codecs::DependencyDescriptor::Listener
	{
	public:
		void UpdateDependencyDescriptor(const uint8_t* data, size_t len) override
		{
			if (len > 255 || (len > 0 && data == nullptr))
			{
				std::abort();
			}

			for (size_t i = 0; i < len; ++i)
			{
				this->sum += data[i];
			}
		}

		size_t sum{ 0 };
	};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using DependencyDescriptor = RTC::RTP::Codecs::DependencyDescriptor;

	std::shared_ptr<DependencyDescriptor::TemplateDependencyStructure> structure;
	Listener listener;

	while (size > 0)
	{
		const size_t len = data[0] < size - 1 ? data[0] : size - 1;
		const uint8_t* value = data + 1;

		data += 1 + len;
		size -= 1 + len;

		auto descriptor = DependencyDescriptor::Parse(value, len, &listener, structure);

		if (!descriptor)
		{
			continue;
		}

		const uint32_t spatial  = descriptor->spatialLayer <= structure->spatialLayers ? descriptor->spatialLayer : 0;
		const uint32_t temporal = descriptor->temporalLayer <= structure->temporalLayers ? descriptor->temporalLayer : 0;

		descriptor->UpdateActiveDecodeTargets(spatial, temporal);
	}

	return 0;
}
