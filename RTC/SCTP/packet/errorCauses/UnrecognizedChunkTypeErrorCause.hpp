/*
 * Declares an error cause whose variable-length value is a complete chunk, kept as raw bytes and
 * not parsed by this class.
 */
#ifndef QUORVENAL_RTC_SCTP_UNRECOGNIZED_CHUNK_TYPE_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_UNRECOGNIZED_CHUNK_TYPE_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Unrecognized Chunk Type: the whole chunk (RFC 9260 section 3.3.10.6).
		class UnrecognizedChunkTypeErrorCause final
		    : public ItemClass<UnrecognizedChunkTypeErrorCause, ErrorCause>
		{
		 public:
			static constexpr ErrorCauseCode ItemType{ ErrorCauseCode::UNRECOGNIZED_CHUNK_TYPE };
			// The cause header only; the carried chunk, with its own header, comes after it.
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool HasUnrecognizedChunk() const
			{
				return HasVariableLengthValue();
			}

			const uint8_t* GetUnrecognizedChunk() const
			{
				return GetVariableLengthValue();
			}

			// Length of the carried chunk without the cause header: a cause of length 12 holds 8
			// bytes.
			uint16_t GetUnrecognizedChunkLength() const
			{
				return GetVariableLengthValueLength();
			}

			void SetUnrecognizedChunk(const uint8_t* value, uint16_t len)
			{
				SetVariableLengthValue(value, len);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
