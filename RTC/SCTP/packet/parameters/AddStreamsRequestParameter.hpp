/*
 * Reads and writes the fields of both add-streams requests directly in the packet buffer at fixed
 * offsets, keeping no copy in members. The shared base class holds the accessors and the dump
 * body. The two final classes inherit them through ItemClass and add their type, exact length and
 * own ParseStrict.
 */
#ifndef QUORVENAL_RTC_SCTP_ADD_STREAMS_REQUEST_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_ADD_STREAMS_REQUEST_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Common part of the Add Outgoing Streams and Add Incoming Streams requests (RFC 6525
		// sections 4.5 and 4.6):
		//
		// |     Parameter Type = 17/18    |      Parameter Length = 12      |
		// |          Re-configuration Request Sequence Number               |
		// |      Number of new streams    |            Reserved             |
		class AddStreamsRequestParameter : public Parameter
		{
		 public:
			using Parameter::Parameter;

		 public:
			// Byte 4 is the first one after the 2-byte type and the 2-byte length.
			uint32_t GetReconfigurationRequestSequenceNumber() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}

			void SetReconfigurationRequestSequenceNumber(uint32_t value)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, value);
			}

			uint16_t GetNumberOfNewStreams() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 8);
			}

			// Touches bytes 8 and 9 only; the reserved bytes 10 and 11 keep whatever they held.
			void SetNumberOfNewStreams(uint16_t value)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 8, value);
			}

		 protected:
			// Prints the whole item between tags of the given class name.
			void DumpWithName(const char* className, int indentation) const;
		};

		class AddOutgoingStreamsRequestParameter final
		    : public ItemClass<AddOutgoingStreamsRequestParameter, AddStreamsRequestParameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::ADD_OUTGOING_STREAMS_REQUEST };
			// The whole parameter counts as header: 4 bytes of type and length, 4 of sequence
			// number, 2 of stream count and 2 reserved.
			static constexpr size_t HeaderLength{ 12u };

		 public:
			// Hides the inherited ItemClass version, so a call through this class meets the length
			// check first.
			static AddOutgoingStreamsRequestParameter*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override
			{
				DumpWithName("AddOutgoingStreamsRequestParameter", indentation);
			}
		};

		class AddIncomingStreamsRequestParameter final
		    : public ItemClass<AddIncomingStreamsRequestParameter, AddStreamsRequestParameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::ADD_INCOMING_STREAMS_REQUEST };
			// Same as for the outgoing request, since both share the base class offsets; a change
			// of layout concerns both constants.
			static constexpr size_t HeaderLength{ 12u };

		 public:
			static AddIncomingStreamsRequestParameter*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override
			{
				DumpWithName("AddIncomingStreamsRequestParameter", indentation);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
