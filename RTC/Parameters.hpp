#ifndef QUORVENAL_RTC_PARAMETERS_HPP
#define QUORVENAL_RTC_PARAMETERS_HPP

#include "FBS/rtpParameters_generated.h"
#include "core/Utils/UnorderedDense.hpp"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <string>
#include <vector>

namespace RTC
{
	// The named, typed values of a codec ("apt", "useinbandfec"...) or of a negotiated header
	// extension, kept in the order they were given (which is also the dump order).
	class Parameters
	{
	 public:
		struct Value
		{
			// The tag of the channel's Value union.
			enum class Type : uint8_t
			{
				BOOLEAN           = 1,
				INTEGER           = 2,
				DOUBLE            = 3,
				STRING            = 4,
				ARRAY_OF_INTEGERS = 5
			};

			Type type{ Type::BOOLEAN };
			// Only the slot of `type` is meaningful.
			bool booleanValue{ false };
			int32_t integerValue{ 0 };
			double doubleValue{ 0.0 };
			std::string stringValue;
			std::vector<int32_t> arrayOfIntegers;
		};

		using ParameterVector = flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>>;

	 public:
		// Adds every entry. Entries of unknown kinds, without name, or a string entry without
		// value are skipped; a name already present keeps its first value.
		void Set(const ParameterVector* data);
		std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		bool HasInteger(const std::string& key) const;
		// The value is an integer of 0 or more.
		bool HasPositiveInteger(const std::string& key) const;
		// The integer slot of the key's value, whatever its kind. Aborts when the key is absent:
		// callers check HasInteger() first or rely on a check made when the parameters were built.
		int32_t GetInteger(const std::string& key) const;

	 private:
		Utils::UnorderedMap<std::string, Value> mapKeyValues;
	};
} // namespace RTC

#endif
