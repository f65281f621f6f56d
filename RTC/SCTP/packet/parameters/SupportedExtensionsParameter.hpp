/*
 * Holds a list of chunk types as the raw bytes of the parameter value. The count, the indexed read
 * and the append all rest on that one-byte layout.
 */
#ifndef QUORVENAL_RTC_SCTP_SUPPORTED_EXTENSIONS_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_SUPPORTED_EXTENSIONS_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Supported Extensions (RFC 5061 section 4.2.7): one chunk type per byte.
		class SupportedExtensionsParameter final
		    : public ItemClass<SupportedExtensionsParameter, Parameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::SUPPORTED_EXTENSIONS };
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			uint16_t GetNumberOfChunkTypes() const
			{
				// One byte per type makes the byte length the count: a 3-byte value holds 3 types.
				return GetVariableLengthValueLength();
			}

			// 0 for an index past the last type.
			uint8_t GetChunkTypeAt(uint16_t index) const
			{
				return index < GetNumberOfChunkTypes() ? GetVariableLengthValuePointer()[index] : 0u;
			}

			bool IncludesChunkType(uint8_t chunkType) const;

			void AddChunkType(uint8_t chunkType)
			{
				// No check for duplicates: adding a type twice stores it twice.
				AppendToVariableLengthValue(&chunkType, 1u);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
