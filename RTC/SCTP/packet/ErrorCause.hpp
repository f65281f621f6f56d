/*
 * Abstract base of the error causes: a TLV whose first two bytes are the cause code. Concrete
 * classes are completed by ItemClass, which finds here the pieces it needs under fixed names:
 * ItemBase, ReadItemType(), InitializeHeader() and ParseNestedItems(). The code is not kept in a
 * member but read from the buffer on demand, so an object is meaningful only while its buffer
 * holds the cause's bytes.
 */
#ifndef QUORVENAL_RTC_SCTP_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/TLV.hpp"
#include <string>
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		// Error cause of ABORT and OPERATION-ERROR chunks (RFC 9260 section 3.3.10):
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |           Cause Code          |         Cause Length          |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// /                    Cause-Specific Information                 /
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class ErrorCause : public TLV
		{
		 public:
			using ItemBase = ErrorCause;

			// These numbers are the wire values, written by InitializeHeader() and compared with
			// received bytes, so they must not be renumbered. A variable of this type may also
			// hold a value not listed here.
			enum class ErrorCauseCode : uint16_t
			{
				INVALID_STREAM_IDENTIFIER                    = 1,
				MISSING_MANDATORY_PARAMETER                  = 2,
				STALE_COOKIE                                 = 3,
				OUT_OF_RESOURCE                              = 4,
				UNRESOLVABLE_ADDRESS                         = 5,
				UNRECOGNIZED_CHUNK_TYPE                      = 6,
				INVALID_MANDATORY_PARAMETER                  = 7,
				UNRECOGNIZED_PARAMETERS                      = 8,
				NO_USER_DATA                                 = 9,
				COOKIE_RECEIVED_WHILE_SHUTTING_DOWN          = 10,
				RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES = 11,
				USER_INITIATED_ABORT                         = 12,
				PROTOCOL_VIOLATION                           = 13
			};

		 public:
			static bool IsErrorCause(
			  const uint8_t* buf,
			  size_t bufLen,
			  ErrorCauseCode& code,
			  uint16_t& lengthField,
			  uint8_t& padding);
			// Parses a recognised error cause with the class its code selects (UnknownErrorCause
			// for codes without a class).
			static ErrorCause* ParseStrictAnyType(
			  ErrorCauseCode code,
			  const uint8_t* buf,
			  size_t bufLen,
			  uint16_t lengthField,
			  uint8_t padding);
			// "UNKNOWN" for a code without a name.
			static std::string_view GetErrorCauseCodeName(uint16_t code);

			// Needs at least two readable bytes. ItemClass::AcceptsType() calls it through its
			// Base, so the name and signature must stay in step with the other item bases.
			static uint16_t ReadItemType(const uint8_t* buf)
			{
				return Utils::Byte::Get2Bytes(buf, 0);
			}

		 public:
			// Writes no header, since the same constructor serves received bytes and new items.
			// ItemClass inherits it and sets the length afterwards; only its Factory() fills in
			// the header.
			ErrorCause(uint8_t* buf, size_t bufLen) : TLV(buf, bufLen)
			{
			}

		 public:
			ErrorCause* Clone(uint8_t* buf, size_t bufLen) const override = 0;
			virtual ErrorCause* CloneOnBuffer(uint8_t* buf) const         = 0;

			// The cause's bytes must already be at `buf`. A subclass that keeps nested objects or
			// pointers into the old buffer has to override this and move them as well.
			virtual void RelocateBuffer(uint8_t* buf)
			{
				SetBuffer(buf);
			}

			void DumpCommon(int indentation) const override;

			ErrorCauseCode GetCode() const
			{
				return static_cast<ErrorCauseCode>(Utils::Byte::Get2Bytes(GetBuffer(), 0));
			}

			virtual bool HasUnknownCode() const
			{
				return false;
			}

			// "NAME (code)", then a blank and the value part when there is one.
			std::string ToString() const;
			// An empty string means there is nothing to show, and ToString() then stops after the
			// code.
			virtual std::string ValueToString() const
			{
				return {};
			}

		 protected:
			// ItemClass::Factory() calls this after zeroing the header; the other order would wipe
			// the code and length. The length counts no padding: code 9 with length 8 gives 00 09
			// 00 08.
			void InitializeHeader(ErrorCauseCode code, uint16_t lengthField)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 0, static_cast<uint16_t>(code));
				WriteLengthField(lengthField);
			}

			// Not virtual: ItemClass::ParseStrict() calls it on a T*, so a class with nested items
			// declares its own version, which hides this one. Returning false makes ParseStrict()
			// delete the item and return nullptr.
			bool ParseNestedItems()
			{
				return true;
			}

			// Gives the ItemClass instantiations access to the protected helpers above, which its
			// static functions call on a T*.
			template <typename T, typename Base> friend class ItemClass;
		};
	} // namespace SCTP
} // namespace RTC

#endif
