#ifndef QUORVENAL_RTC_SCTP_ANY_INIT_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_ANY_INIT_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Common part of INIT and INIT-ACK (RFC 9260 sections 3.3.2 and 3.3.3):
		//
		// |   Type = 1/2  |  Chunk Flags  |      Chunk Length             |
		// |                         Initiate Tag                          |
		// |          Advertised Receiver Window Credit (a_rwnd)           |
		// |  Number of Outbound Streams   |  Number of Inbound Streams    |
		// |                          Initial TSN                          |
		// /              Optional/Variable-Length Parameters              /
		class AnyInitChunk : public Chunk
		{
		 public:
			using Chunk::Chunk;

		 public:
			bool CanHaveParameters() const final
			{
				return true;
			}

			uint32_t GetInitiateTag() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}

			void SetInitiateTag(uint32_t tag)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, tag);
			}

			uint32_t GetAdvertisedReceiverWindowCredit() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 8);
			}

			void SetAdvertisedReceiverWindowCredit(uint32_t credit)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 8, credit);
			}

			uint16_t GetNumberOfOutboundStreams() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 12);
			}

			void SetNumberOfOutboundStreams(uint16_t streams)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 12, streams);
			}

			uint16_t GetNumberOfInboundStreams() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 14);
			}

			void SetNumberOfInboundStreams(uint16_t streams)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 14, streams);
			}

			uint32_t GetInitialTsn() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 16);
			}

			void SetInitialTsn(uint32_t tsn)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 16, tsn);
			}

		 protected:
			// Prints the whole chunk between tags of the given class name.
			void DumpWithName(const char* className, int indentation) const;
		};
	} // namespace SCTP
} // namespace RTC

#endif
