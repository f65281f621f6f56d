// Validates TLV headers and resizes values while keeping two lengths in step: the object's padded
// length and the unpadded Length field in the buffer. Value setters and appenders all go through
// SetVariableLengthValueLength, which undoes a failed resize, so bytes are copied only after the
// resize has succeeded.
#define QV_CLASS "RTC::SCTP::TLV"

#include "RTC/SCTP/packet/TLV.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <cstring>

namespace RTC
{
	namespace SCTP
	{
		bool TLV::IsTLV(const uint8_t* buf, size_t bufLen, uint16_t& lengthField, uint8_t& padding)
		{
			if (bufLen < TLV::TLVHeaderLength)
			{
				QV_WARN_TAG(sctp, "no space for header [bufferLength:%zu]", bufLen);

				return false;
			}

			const uint16_t announcedLength = Utils::Byte::Get2Bytes(buf, 2);

			// The Length field counts its own header, so a value below 4 cannot be valid.
			if (announcedLength < TLV::TLVHeaderLength)
			{
				QV_WARN_TAG(
				  sctp, "length field must have value greater or equal than %zu", TLV::TLVHeaderLength);

				return false;
			}

			// Computed as size_t, so 65535 pads to 65536 without wrapping. A Length field of 7
			// needs 8 bytes in the buffer and gives padding 1.
			const size_t paddedItemLength = TLV::PadTo4Bytes(announcedLength);

			if (bufLen < paddedItemLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "no space for 4-byte padded announced length [paddedItemLength:%zu, bufferLength:%zu]",
				  paddedItemLength,
				  bufLen);

				return false;
			}

			// The outputs are written only once every check has passed.
			lengthField = announcedLength;
			padding     = static_cast<uint8_t>(paddedItemLength - announcedLength);

			return true;
		}

		void TLV::DumpCommon(int indentation) const
		{
			QV_DUMP(
			  "%*s  length field: %hu (padding: %zu, buffer length: %zu)",
			  indentation * 2,
			  "",
			  GetLengthField(),
			  GetLength() - GetLengthField(),
			  GetBufferLength());
		}

		void TLV::SetVariableLengthValue(const uint8_t* value, size_t valueLength)
		{
			if (!value && valueLength > 0u)
			{
				QV_THROW_TYPE_ERROR("value cannot be nullptr if valueLength is > 0");
			}

			SetVariableLengthValueLength(valueLength);

			if (value && valueLength > 0u)
			{
				std::memmove(GetVariableLengthValuePointer(), value, valueLength);
			}
		}

		void TLV::SetVariableLengthValueLength(size_t valueLength)
		{
			const size_t previousLength        = GetLength();
			const uint16_t previousLengthField = GetLengthField();
			// Kept as size_t so that SetLengthField can still see a sum above 65535. With a 4-byte
			// header and a 5-byte value, the field is 9, the length 12 and the padding 3.
			const size_t newLengthField        = GetHeaderLength() + valueLength;
			const size_t newLength             = TLV::PadTo4Bytes(newLengthField);

			try
			{
				SetLength(newLength);
				SetLengthField(newLengthField);
				FillPadding(static_cast<uint8_t>(newLength - newLengthField));
			}
			catch (const QuorvenalError&)
			{
				SetLength(previousLength);
				// The old field was already in range, so it is written back without the check that
				// may have thrown.
				WriteLengthField(previousLengthField);

				throw;
			}
		}

		void TLV::AppendToVariableLengthValue(const uint8_t* bytes, size_t len)
		{
			// Read before the resize, which changes it: this is where the new bytes start.
			const size_t offset = GetVariableLengthValueLength();

			SetVariableLengthValueLength(offset + len);
			std::memmove(GetVariableLengthValuePointer() + offset, bytes, len);
		}

		std::vector<uint16_t> TLV::GetVariableLengthValueAs16BitWords() const
		{
			const size_t count   = GetVariableLengthValueLength() / 2u;
			const uint8_t* value = GetVariableLengthValuePointer();
			std::vector<uint16_t> words;

			words.reserve(count);

			for (size_t i = 0; i < count; ++i)
			{
				words.push_back(Utils::Byte::Get2Bytes(value, i * 2u));
			}

			return words;
		}

		void TLV::AppendToVariableLengthValue16(uint16_t word)
		{
			uint8_t bytes[2];

			Utils::Byte::Set2Bytes(bytes, 0, word);
			AppendToVariableLengthValue(bytes, sizeof(bytes));
		}

		void TLV::SetLengthField(size_t lengthField)
		{
			// Checked before narrowing, as 65536 would otherwise be stored as 0.
			if (lengthField > TLV::MaxLengthField)
			{
				QV_THROW_TYPE_ERROR(
				  "length (%zu bytes) cannot be greater than %zu", lengthField, TLV::MaxLengthField);
			}

			WriteLengthField(static_cast<uint16_t>(lengthField));
		}

		void TLV::AddNestedItemLength(const TLV* item)
		{
			const size_t previousLength = GetLength();

			SetLength(previousLength + item->GetLength());

			try
			{
				// Starts from the padded length, so padding of earlier items is counted and only
				// the last item's is left out: length 20 plus an item with field 6 gives length 28
				// and field 26.
				SetLengthField(previousLength + item->GetLengthField());
			}
			catch (const QuorvenalError&)
			{
				SetLength(previousLength);

				throw;
			}
		}

		void TLV::AssertFactoryBufferLength(size_t bufLen, size_t headerLength)
		{
			if (bufLen < headerLength)
			{
				QV_THROW_TYPE_ERROR("buffer too small");
			}
		}
	} // namespace SCTP
} // namespace RTC
