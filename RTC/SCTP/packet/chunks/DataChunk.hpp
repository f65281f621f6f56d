/*
 * Describes the DATA layout and gives access to the fields that set it apart from the other
 * AnyDataChunk type. Getters and setters work directly on the chunk's buffer at fixed offsets, so
 * a setter changes the serialized bytes at once.
 */
#ifndef QUORVENAL_RTC_SCTP_DATA_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_DATA_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// DATA (RFC 9260 section 3.3.1):
		//
		// |   Type = 0    |  Res  |I|U|B|E|            Length             |
		// |                              TSN                              |
		// |      Stream Identifier S      |   Stream Sequence Number n    |
		// |                  Payload Protocol Identifier                  |
		// /                 User Data (seq n of Stream S)                 /
		class DataChunk final : public ItemClass<DataChunk, AnyDataChunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::DATA };
			// 4 bytes of type, flags and length, 4 of TSN, 2 of stream id, 2 of stream sequence
			// number and 4 of PPID make 16, the offset where user data starts.
			static constexpr size_t HeaderLength{ 16u };

		 public:
			static DataChunk*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			uint16_t GetStreamSequenceNumber() const override
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 10);
			}

			void SetStreamSequenceNumber(uint16_t ssn)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 10, ssn);
			}

			// DATA has no such field; 0 lets code holding an AnyDataChunk ask either kind.
			uint32_t GetMessageId() const override
			{
				return 0u;
			}

			uint32_t GetFragmentSequenceNumber() const override
			{
				return 0u;
			}

			uint32_t GetPayloadProtocolId() const override
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 12);
			}

			void SetPayloadProtocolId(uint32_t ppid)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 12, ppid);
			}

			UserData MakeUserData() const override;
			void SetUserData(UserData&& userData) override;
		};
	} // namespace SCTP
} // namespace RTC

#endif
