#ifndef QUORVENAL_RTC_SCTP_ANY_DATA_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_ANY_DATA_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/UserData.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Common part of DATA (RFC 9260 section 3.3.1) and I-DATA (RFC 8260 section 2.1):
		//
		// |   Type = 0/64 |  Res  |I|U|B|E|            Length             |
		// |                              TSN                              |
		// |      Stream Identifier S      |   (SSN or reserved)           |
		// /                 (PPID, or MID and PPID/FSN)                   /
		// /                  User Data (seq n of Stream S)                /
		class AnyDataChunk : public Chunk
		{
		 public:
			using Chunk::Chunk;

		 public:
			// Immediate acknowledgement asked (RFC 7053).
			bool GetI() const
			{
				return GetFlagBit(3);
			}

			void SetI(bool value)
			{
				SetFlagBit(3, value);
			}

			bool GetU() const
			{
				return GetFlagBit(2);
			}

			void SetU(bool value)
			{
				SetFlagBit(2, value);
			}

			bool GetB() const
			{
				return GetFlagBit(1);
			}

			void SetB(bool value)
			{
				SetFlagBit(1, value);
			}

			bool GetE() const
			{
				return GetFlagBit(0);
			}

			void SetE(bool value)
			{
				SetFlagBit(0, value);
			}

			uint32_t GetTsn() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}

			void SetTsn(uint32_t tsn)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, tsn);
			}

			uint16_t GetStreamId() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 8);
			}

			void SetStreamId(uint16_t streamId)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 8, streamId);
			}

			virtual uint16_t GetStreamSequenceNumber() const   = 0;
			virtual uint32_t GetMessageId() const              = 0;
			virtual uint32_t GetFragmentSequenceNumber() const = 0;
			virtual uint32_t GetPayloadProtocolId() const      = 0;

			bool HasUserDataPayload() const
			{
				return HasVariableLengthValue();
			}

			const uint8_t* GetUserDataPayload() const
			{
				return GetVariableLengthValue();
			}

			uint16_t GetUserDataPayloadLength() const
			{
				return GetVariableLengthValueLength();
			}

			void SetUserDataPayload(const uint8_t* data, uint16_t len)
			{
				SetVariableLengthValue(data, len);
			}

			// A record of this chunk's fields with a copy of its user data.
			virtual UserData MakeUserData() const = 0;
			// Writes the record's fields, flags B, E and U and payload; TSN and I are the caller's.
			// A payload that does not fit the Length field throws and changes nothing.
			virtual void SetUserData(UserData&& userData) = 0;

		 protected:
			// The record of this chunk with the given numbering fields and a copy of its user data.
			UserData MakeUserDataWith(uint16_t ssn, uint32_t mid, uint32_t fsn, uint32_t ppid) const
			{
				const uint8_t* payload = GetVariableLengthValuePointer();

				return { GetStreamId(), ssn,
					       mid,           fsn,
					       ppid,          std::vector<uint8_t>(payload, payload + GetUserDataPayloadLength()),
					       GetB(),        GetE(),
					       GetU() };
			}

			void SetUserDataPayloadFrom(const UserData& userData)
			{
				SetVariableLengthValue(userData.GetPayload().data(), userData.GetPayloadLength());
			}

			void DumpFlags(int indentation) const;
		};
	} // namespace SCTP
} // namespace RTC

#endif
