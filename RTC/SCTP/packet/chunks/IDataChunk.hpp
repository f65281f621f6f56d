#ifndef QUORVENAL_RTC_SCTP_I_DATA_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_I_DATA_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// I-DATA (RFC 8260 section 2.1): the field at 16 is the PPID in the first fragment (B
		// set) and the FSN in the others.
		//
		// |   Type = 64   |  Res  |I|U|B|E|            Length             |
		// |                              TSN                              |
		// |        Stream Identifier      |           Reserved            |
		// |                      Message Identifier                       |
		// |    Payload Protocol Identifier / Fragment Sequence Number     |
		// /                           User Data                           /
		class IDataChunk final : public ItemClass<IDataChunk, AnyDataChunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::I_DATA };
			static constexpr size_t HeaderLength{ 20u };

		 public:
			static IDataChunk*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			uint16_t GetStreamSequenceNumber() const override
			{
				return 0u;
			}

			uint32_t GetMessageId() const override
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 12);
			}

			void SetMessageId(uint32_t mid)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 12, mid);
			}

			// 0 when B is clear.
			uint32_t GetPayloadProtocolId() const override
			{
				return GetB() ? Utils::Byte::Get4Bytes(GetBuffer(), 16) : 0u;
			}

			// Throws when B is clear.
			void SetPayloadProtocolId(uint32_t ppid);

			// 0 when B is set.
			uint32_t GetFragmentSequenceNumber() const override
			{
				return GetB() ? 0u : Utils::Byte::Get4Bytes(GetBuffer(), 16);
			}

			// Throws when B is set.
			void SetFragmentSequenceNumber(uint32_t fsn);

			UserData MakeUserData() const override;
			void SetUserData(UserData&& userData) override;
		};
	} // namespace SCTP
} // namespace RTC

#endif
