#ifndef QUORVENAL_RTC_SCTP_TLV_HPP
#define QUORVENAL_RTC_SCTP_TLV_HPP

#include "RTC/Serializable.hpp"
#include "core/Utils/Byte.hpp"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Type-length-value item: the common form of chunks, parameters and error causes
		// (RFC 9260 sections 3.2, 3.2.1 and 3.3.10).
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |         Type (and Flags)      |            Length             |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// /         fixed fields, then the variable-length value          /
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		//
		// The Length field counts header, fixed fields and value, but not the zero padding up to
		// the next multiple of 4; the object's length is the padded length (nested items
		// included). The header length is the 4-byte TLV header plus the class's fixed fields.
		class TLV : public RTC::Serializable
		{
		 public:
			static constexpr size_t TLVHeaderLength{ 4u };
			static constexpr size_t MaxLengthField{ 65535u };

		 public:
			// Checks that a TLV header and its whole padded item lie in the buffer; gives the
			// Length field and the padding after it.
			static bool IsTLV(const uint8_t* buf, size_t bufLen, uint16_t& lengthField, uint8_t& padding);

			static constexpr size_t PadTo4Bytes(size_t len)
			{
				return Utils::Byte::PadTo4Bytes(len);
			}

		 protected:
			TLV(uint8_t* buf, size_t bufLen) : RTC::Serializable(buf, bufLen)
			{
			}

		 public:
			virtual void DumpCommon(int indentation) const;
			virtual size_t GetHeaderLength() const = 0;

			virtual uint16_t GetLengthField() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 2);
			}

			// Where the value starts (right after the fixed fields), whether or not there is one.
			virtual uint8_t* GetVariableLengthValuePointer() const
			{
				return GetBuffer() + GetHeaderLength();
			}

			virtual bool HasVariableLengthValue() const
			{
				return GetHeaderLength() < GetLengthField();
			}

			virtual uint8_t* GetVariableLengthValue() const
			{
				return HasVariableLengthValue() ? GetVariableLengthValuePointer() : nullptr;
			}

			virtual uint16_t GetVariableLengthValueLength() const
			{
				return HasVariableLengthValue()
				         ? static_cast<uint16_t>(GetLengthField() - GetHeaderLength())
				         : 0u;
			}

			// Resizes the value to `valueLength` bytes and copies `value` into it (a null value
			// only resizes). The padding after it is zeroed. On error nothing changes.
			virtual void SetVariableLengthValue(const uint8_t* value, size_t valueLength);
			virtual void SetVariableLengthValueLength(size_t valueLength);

			// Grows the value by `length` bytes and copies `bytes` at its end.
			void AppendToVariableLengthValue(const uint8_t* bytes, size_t len);

		 protected:
			// The value read as 16-bit big-endian words (an odd last byte is left out).
			std::vector<uint16_t> GetVariableLengthValueAs16BitWords() const;
			void AppendToVariableLengthValue16(uint16_t word);

			virtual void WriteLengthField(uint16_t lengthField)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 2, lengthField);
			}

			// Throws when above 65535.
			virtual void SetLengthField(size_t lengthField);
			// Takes a nested item just consolidated at the end of this one into the length and
			// the Length field (which leaves out the item's padding).
			virtual void AddNestedItemLength(const TLV* item);

			// Throws "buffer too small" when a Factory() gets less than the header length.
			static void AssertFactoryBufferLength(size_t bufLen, size_t headerLength);

			// Nothing to copy for items without nested items.
			void CloneNestedItemsInto(TLV* /*target*/) const
			{
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
