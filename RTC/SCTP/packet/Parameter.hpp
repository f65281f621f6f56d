/*
 * Presents one parameter in a byte buffer through typed accessors, reading the type from the bytes
 * on each call instead of keeping a copy. Length, value and padding handling come from TLV. The
 * type, Length field and padding given by IsParameter are the arguments that ParseStrictAnyType
 * takes to choose a class.
 */
#ifndef QUORVENAL_RTC_SCTP_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_PARAMETER_HPP

#include "RTC/SCTP/packet/TLV.hpp"
#include <string_view>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Parameter of INIT, INIT-ACK, HEARTBEAT and RE-CONFIG chunks (RFC 9260 section 3.2.1):
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |          Parameter Type       |       Parameter Length        |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// /                       Parameter Value                         /
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class Parameter : public TLV
		{
		 public:
			using ItemBase = Parameter;

			enum class ParameterType : uint16_t
			{
				HEARTBEAT_INFO               = 1,
				IPV4_ADDRESS                 = 5,
				IPV6_ADDRESS                 = 6,
				STATE_COOKIE                 = 7,
				UNRECOGNIZED_PARAMETER       = 8,
				COOKIE_PRESERVATIVE          = 9,
				SUPPORTED_ADDRESS_TYPES      = 12,
				OUTGOING_SSN_RESET_REQUEST   = 13,
				INCOMING_SSN_RESET_REQUEST   = 14,
				SSN_TSN_RESET_REQUEST        = 15,
				RECONFIGURATION_RESPONSE     = 16,
				ADD_OUTGOING_STREAMS_REQUEST = 17,
				ADD_INCOMING_STREAMS_REQUEST = 18,
				ZERO_CHECKSUM_ACCEPTABLE     = 0x8001,
				SUPPORTED_EXTENSIONS         = 0x8008,
				FORWARD_TSN_SUPPORTED        = 0xC000
			};

			// The two highest bits of a parameter type (RFC 9260 section 3.2.1).
			enum class ActionForUnknownParameterType : uint8_t
			{
				STOP            = 0,
				STOP_AND_REPORT = 1,
				SKIP            = 2,
				SKIP_AND_REPORT = 3
			};

		 public:
			static bool IsParameter(
			  const uint8_t* buf,
			  size_t bufLen,
			  ParameterType& type,
			  uint16_t& lengthField,
			  uint8_t& padding);
			// Parses a recognised parameter with the class its type selects (UnknownParameter for
			// types without a class).
			static Parameter* ParseStrictAnyType(
			  ParameterType type,
			  const uint8_t* buf,
			  size_t bufLen,
			  uint16_t lengthField,
			  uint8_t padding);
			// "UNKNOWN" for a type without a name.
			static std::string_view GetParameterTypeName(uint16_t type);

			// Works on raw bytes, before any object exists, and checks no length: at least 2 bytes
			// must be readable.
			static uint16_t ReadItemType(const uint8_t* buf)
			{
				return Utils::Byte::Get2Bytes(buf, 0);
			}

		 public:
			Parameter(uint8_t* buf, size_t bufLen) : TLV(buf, bufLen)
			{
			}

		 public:
			Parameter* Clone(uint8_t* buf, size_t bufLen) const override = 0;
			virtual Parameter* CloneOnBuffer(uint8_t* buf) const         = 0;

			// Passes the new address to SetBuffer and copies no bytes itself.
			virtual void RelocateBuffer(uint8_t* buf)
			{
				SetBuffer(buf);
			}

			void DumpCommon(int indentation) const override;

			ParameterType GetType() const
			{
				// The enum has a fixed uint16_t base, so a type with no enumerator survives the
				// cast unchanged.
				return static_cast<ParameterType>(Utils::Byte::Get2Bytes(GetBuffer(), 0));
			}

			virtual bool HasUnknownType() const
			{
				return false;
			}

			ActionForUnknownParameterType GetActionForUnknownParameterType() const
			{
				// The top two bits of the big-endian type sit in its first byte: 0x8008 gives 0x80
				// >> 6 = 2 (SKIP), 0xC000 gives 3 (SKIP_AND_REPORT) and 5 gives 0 (STOP).
				return static_cast<ActionForUnknownParameterType>(
				  Utils::Byte::Get1Byte(GetBuffer(), 0) >> 6);
			}

		 protected:
			// Writes only the four header bytes; the object's own length is left as it was.
			void InitializeHeader(ParameterType type, uint16_t lengthField)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 0, static_cast<uint16_t>(type));
				WriteLengthField(lengthField);
			}

			// Parameters have no nested items here, so there is nothing that could fail.
			bool ParseNestedItems()
			{
				return true;
			}

			// "stream ids:" and one line per identifier.
			static void DumpStreamIds(const std::vector<uint16_t>& streamIds, int indentation);

			// Opens the protected members above to every ItemClass instantiation.
			template <typename T, typename Base> friend class ItemClass;
		};
	} // namespace SCTP
} // namespace RTC

#endif
