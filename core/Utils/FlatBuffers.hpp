#ifndef QUORVENAL_UTILS_FLATBUFFERS_HPP
#define QUORVENAL_UTILS_FLATBUFFERS_HPP

#include <flatbuffers/flatbuffers.h>
#include <vector>

namespace Utils
{
	namespace FlatBuffers
	{
		// The keys of a string-keyed map as a vector of strings, in the map's order.
		template<class Map>
		flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>>
		CreateKeysVector(flatbuffers::FlatBufferBuilder& builder, const Map& map)
		{
			std::vector<flatbuffers::Offset<flatbuffers::String>> keys;

			keys.reserve(map.size());

			for (const auto& [key, value] : map)
			{
				keys.push_back(builder.CreateString(key));
			}

			return builder.CreateVector(keys);
		}
	} // namespace FlatBuffers
} // namespace Utils

#endif
