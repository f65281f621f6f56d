// Holds named, typed values and converts them both ways between the channel's FlatBuffers form and
// a map. Set() reads a received vector into mapKeyValues, and FillBuffer() writes the map back
// into a builder in the map's own order. Each entry carries a type tag that decides which slot of
// Value is filled and later serialized. The integer getters look keys up in that same map, and
// GetInteger() expects the key to be there.
#define QV_CLASS "RTC::Parameters"

#include "RTC/Parameters.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	void Parameters::Set(const ParameterVector* data)
	{
		// An absent vector is the same as an empty one: the map stays as it is.
		if (!data)
		{
			return;
		}

		for (const auto* parameter : *data)
		{
			if (!parameter->name())
			{
				continue;
			}

			// Built afresh for each entry, so slots other than the one filled below keep their
			// defaults, such as integerValue 0.
			Value value;

			switch (parameter->value_type())
			{
			case FBS::RtpParameters::Value::Boolean:
			{
				value.type         = Value::Type::BOOLEAN;
				// The wire carries a number: 0 becomes false, 1 or 7 becomes true.
				value.booleanValue = parameter->value_as_Boolean()->value() != 0u;

				break;
			}

			case FBS::RtpParameters::Value::Integer32:
			{
				value.type         = Value::Type::INTEGER;
				value.integerValue = parameter->value_as_Integer32()->value();

				break;
			}

			case FBS::RtpParameters::Value::Double:
			{
				value.type        = Value::Type::DOUBLE;
				value.doubleValue = parameter->value_as_Double()->value();

				break;
			}

			case FBS::RtpParameters::Value::String:
			{
				const auto* text = parameter->value_as_String()->value();

				if (!text)
				{
					// This continues the loop over the entries, not the switch, so nothing is
					// stored for the name.
					continue;
				}

				value.type        = Value::Type::STRING;
				value.stringValue = text->str();

				break;
			}

			case FBS::RtpParameters::Value::Integer32Array:
			{
				value.type = Value::Type::ARRAY_OF_INTEGERS;

				// Unlike a string, an array without value is kept, as an empty array.
				if (const auto* array = parameter->value_as_Integer32Array()->value())
				{
					value.arrayOfIntegers.assign(array->begin(), array->end());
				}

				break;
			}

			default:
			{
				continue;
			}
			}

			// The first entry of a name wins.
			this->mapKeyValues.try_emplace(parameter->name()->str(), std::move(value));
		}
	}

	std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>>
	Parameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> parameters;

		parameters.reserve(this->mapKeyValues.size());

		for (const auto& [key, value] : this->mapKeyValues)
		{
			// A union is written as a tag plus an untyped offset, so each case must set the two to
			// the same kind.
			flatbuffers::Offset<void> valueOffset;
			FBS::RtpParameters::Value valueType{ FBS::RtpParameters::Value::NONE };

			switch (value.type)
			{
			case Value::Type::BOOLEAN:
			{
				valueType = FBS::RtpParameters::Value::Boolean;
				valueOffset =
				  FBS::RtpParameters::CreateBoolean(builder, value.booleanValue ? 1u : 0u).Union();

				break;
			}

			case Value::Type::INTEGER:
			{
				valueType   = FBS::RtpParameters::Value::Integer32;
				valueOffset = FBS::RtpParameters::CreateInteger32(builder, value.integerValue).Union();

				break;
			}

			case Value::Type::DOUBLE:
			{
				valueType   = FBS::RtpParameters::Value::Double;
				valueOffset = FBS::RtpParameters::CreateDouble(builder, value.doubleValue).Union();

				break;
			}

			case Value::Type::STRING:
			{
				valueType = FBS::RtpParameters::Value::String;
				valueOffset =
				  FBS::RtpParameters::CreateStringDirect(builder, value.stringValue.c_str()).Union();

				break;
			}

			case Value::Type::ARRAY_OF_INTEGERS:
			{
				valueType = FBS::RtpParameters::Value::Integer32Array;
				valueOffset =
				  FBS::RtpParameters::CreateInteger32ArrayDirect(builder, &value.arrayOfIntegers).Union();

				break;
			}
			}

			// The value is already in the builder here, since FlatBuffers does not allow one table
			// to be built inside another.
			parameters.emplace_back(
			  FBS::RtpParameters::CreateParameterDirect(builder, key.c_str(), valueType, valueOffset));
		}

		return parameters;
	}

	bool Parameters::HasInteger(const std::string& key) const
	{
		const auto it = this->mapKeyValues.find(key);

		// The kind must match too: a DOUBLE of 1.0 under this key gives false.
		return it != this->mapKeyValues.end() && it->second.type == Value::Type::INTEGER;
	}

	bool Parameters::HasPositiveInteger(const std::string& key) const
	{
		const auto it = this->mapKeyValues.find(key);

		return it != this->mapKeyValues.end() && it->second.type == Value::Type::INTEGER &&
		       it->second.integerValue >= 0;
	}

	int32_t Parameters::GetInteger(const std::string& key) const
	{
		const auto it = this->mapKeyValues.find(key);

		// Only presence is asserted. For a key that Set() stored as DOUBLE 1.5, the integer slot
		// still has its default, so 0 is returned.
		QV_ASSERT(it != this->mapKeyValues.end(), "key does not exist [key:%s]", key.c_str());

		return it->second.integerValue;
	}
} // namespace RTC
