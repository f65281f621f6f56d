// Parses, builds, copies and relocates SCTP chunks together with the parameters or error causes
// nested in them. On the way in, IsChunk() reads the type, ParseStrictAnyType() picks the class,
// and ParseNestedItems() walks whichever kind of item that class allows. On the way out, items are
// appended as copies, or written in place and taken in when they are consolidated. Item objects
// point into the chunk's buffer, so whatever moves the chunk must shift them by the same offset.
// One in-place item at a time may be open, and ongoingItem keeps track of it.
#define QV_CLASS "RTC::SCTP::Chunk"

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/ForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/IForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownCompleteChunk.hpp"
#include "RTC/SCTP/packet/chunks/UnknownChunk.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"

namespace
{
	// Recognize() and ParseAnyType() are overloaded on the type of the code, so that the one
	// template ParseItemList() serves both parameters and error causes.
	bool Recognize(
	  const uint8_t* buf,
	  size_t bufLen,
	  RTC::SCTP::Parameter::ParameterType& type,
	  uint16_t& lengthField,
	  uint8_t& padding)
	{
		return RTC::SCTP::Parameter::IsParameter(buf, bufLen, type, lengthField, padding);
	}

	bool Recognize(
	  const uint8_t* buf,
	  size_t bufLen,
	  RTC::SCTP::ErrorCause::ErrorCauseCode& code,
	  uint16_t& lengthField,
	  uint8_t& padding)
	{
		return RTC::SCTP::ErrorCause::IsErrorCause(buf, bufLen, code, lengthField, padding);
	}

	RTC::SCTP::Parameter* ParseAnyType(
	  RTC::SCTP::Parameter::ParameterType type,
	  const uint8_t* buf,
	  size_t bufLen,
	  uint16_t lengthField,
	  uint8_t padding)
	{
		return RTC::SCTP::Parameter::ParseStrictAnyType(type, buf, bufLen, lengthField, padding);
	}

	RTC::SCTP::ErrorCause* ParseAnyType(
	  RTC::SCTP::ErrorCause::ErrorCauseCode code,
	  const uint8_t* buf,
	  size_t bufLen,
	  uint16_t lengthField,
	  uint8_t padding)
	{
		return RTC::SCTP::ErrorCause::ParseStrictAnyType(code, buf, bufLen, lengthField, padding);
	}

} // namespace

namespace RTC
{
	namespace SCTP
	{
		// The type is written just on success, so a caller must not read it after a false result.
		bool Chunk::IsChunk(
		  const uint8_t* buf, size_t bufLen, ChunkType& type, uint16_t& lengthField, uint8_t& padding)
		{
			if (!TLV::IsTLV(buf, bufLen, lengthField, padding))
			{
				return false;
			}

			// A byte without an enumerator, such as 200, is still a valid ChunkType value, since
			// the enum's underlying type is uint8_t.
			type = static_cast<ChunkType>(Chunk::ReadItemType(buf));

			return true;
		}

		// The length field and padding are handed on unchecked and must be those that IsChunk()
		// gave for the same buffer. The switch has no default, so a value without an enumerator
		// falls out of it and ends at UnknownChunk, as ECNE and CWR do.
		Chunk* Chunk::ParseStrictAnyType(
		  ChunkType type, const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			switch (type)
			{
			case ChunkType::DATA:
				return DataChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::INIT:
				return InitChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::INIT_ACK:
				return InitAckChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::SACK:
				return SackChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::HEARTBEAT_REQUEST:
				return HeartbeatRequestChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::HEARTBEAT_ACK:
				return HeartbeatAckChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::ABORT:
				return AbortAssociationChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::SHUTDOWN:
				return ShutdownChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::SHUTDOWN_ACK:
				return ShutdownAckChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::OPERATION_ERROR:
				return OperationErrorChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::COOKIE_ECHO:
				return CookieEchoChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::COOKIE_ACK:
				return CookieAckChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::SHUTDOWN_COMPLETE:
				return ShutdownCompleteChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::I_DATA:
				return IDataChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::RE_CONFIG:
				return ReConfigChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::FORWARD_TSN:
				return ForwardTsnChunk::ParseStrict(buf, bufLen, lengthField, padding);
			case ChunkType::I_FORWARD_TSN:
				return IForwardTsnChunk::ParseStrict(buf, bufLen, lengthField, padding);
			// ECNE and CWR have names but no class of their own.
			case ChunkType::ECNE:
			case ChunkType::CWR:
				break;
			}

			return UnknownChunk::ParseStrict(buf, bufLen, lengthField, padding);
		}

		// Takes the raw byte, so any value may be asked for. The views returned refer to string
		// literals and stay valid for the life of the program.
		std::string_view Chunk::GetChunkTypeName(uint8_t type)
		{
			switch (static_cast<ChunkType>(type))
			{
			case ChunkType::DATA:
				return "DATA";
			case ChunkType::INIT:
				return "INIT";
			case ChunkType::INIT_ACK:
				return "INIT-ACK";
			case ChunkType::SACK:
				return "SACK";
			case ChunkType::HEARTBEAT_REQUEST:
				return "HEARTBEAT-REQUEST";
			case ChunkType::HEARTBEAT_ACK:
				return "HEARTBEAT-ACK";
			case ChunkType::ABORT:
				return "ABORT";
			case ChunkType::SHUTDOWN:
				return "SHUTDOWN";
			case ChunkType::SHUTDOWN_ACK:
				return "SHUTDOWN-ACK";
			case ChunkType::OPERATION_ERROR:
				return "OPERATION-ERROR";
			case ChunkType::COOKIE_ECHO:
				return "COOKIE-ECHO";
			case ChunkType::COOKIE_ACK:
				return "COOKIE-ACK";
			case ChunkType::ECNE:
				return "ECNE";
			case ChunkType::CWR:
				return "CWR";
			case ChunkType::SHUTDOWN_COMPLETE:
				return "SHUTDOWN-COMPLETE";
			case ChunkType::I_DATA:
				return "I-DATA";
			case ChunkType::RE_CONFIG:
				return "RE-CONFIG";
			case ChunkType::FORWARD_TSN:
				return "FORWARD-TSN";
			case ChunkType::I_FORWARD_TSN:
				return "I-FORWARD-TSN";
			}

			return "UNKNOWN";
		}

		// Deletes the items that have joined the chunk. One built in place and not yet
		// consolidated is in neither list, so it is not deleted here.
		Chunk::~Chunk()
		{
			for (auto* parameter : this->parameters)
			{
				delete parameter;
			}

			for (auto* errorCause : this->errorCauses)
			{
				delete errorCause;
			}
		}

		void Chunk::Serialize(uint8_t* buf, size_t bufLen)
		{
			// Taken before TLV::Serialize() moves the chunk, because the nested items still point
			// into the old buffer and their offsets are measured from its start.
			const uint8_t* previousBuffer = GetBuffer();

			TLV::Serialize(buf, bufLen);

			for (auto* parameter : this->parameters)
			{
				// An item that began 20 bytes into the old buffer is now pointed at buf + 20.
				parameter->RelocateBuffer(buf + (parameter->GetBuffer() - previousBuffer));
			}

			for (auto* errorCause : this->errorCauses)
			{
				errorCause->RelocateBuffer(buf + (errorCause->GetBuffer() - previousBuffer));
			}
		}

		// Changes pointers and copies nothing: the same bytes must lie at buf with the same
		// layout, or the nested items would point at the wrong fields.
		void Chunk::RelocateBuffer(uint8_t* buf)
		{
			// Read before SetBuffer() replaces it, since the item offsets below depend on it.
			const uint8_t* previousBuffer = GetBuffer();

			SetBuffer(buf);

			for (auto* parameter : this->parameters)
			{
				parameter->RelocateBuffer(buf + (parameter->GetBuffer() - previousBuffer));
			}

			for (auto* errorCause : this->errorCauses)
			{
				errorCause->RelocateBuffer(buf + (errorCause->GetBuffer() - previousBuffer));
			}
		}

		void Chunk::DumpCommon(int indentation) const
		{
			const uint8_t type  = Utils::Byte::Get1Byte(GetBuffer(), 0);
			const uint8_t flags = GetFlags();
			const auto name     = Chunk::GetChunkTypeName(type);
			// The flags are printed from bit 7 down to bit 0, so a flags byte of 5 shows as
			// 00000101.
			const auto bit      = [flags](int index) { return ((flags >> index) & 1u) ? '1' : '0'; };

			// The empty string padded to twice the indentation makes the leading spaces. The name
			// is passed with its size because a string_view need not end in a null byte.
			QV_DUMP(
			  "%*s  type: %hhu (%.*s) (unknown: %s)",
			  indentation * 2,
			  "",
			  type,
			  static_cast<int>(name.size()),
			  name.data(),
			  HasUnknownType() ? "yes" : "no");
			QV_DUMP(
			  "%*s  flags: %c%c%c%c%c%c%c%c",
			  indentation * 2,
			  "",
			  bit(7),
			  bit(6),
			  bit(5),
			  bit(4),
			  bit(3),
			  bit(2),
			  bit(1),
			  bit(0));
			TLV::DumpCommon(indentation);
			QV_DUMP(
			  "%*s  needs consolidation of parameters or error causes: %s",
			  indentation * 2,
			  "",
			  NeedsConsolidation() ? "yes" : "no");
		}

		// A class that cannot have parameters prints nothing here, while one that can prints its
		// count even when it is 0.
		void Chunk::DumpParameters(int indentation) const
		{
			if (!CanHaveParameters())
			{
				return;
			}

			QV_DUMP("%*s  parameters count: %zu", indentation * 2, "", this->parameters.size());

			for (const auto* parameter : this->parameters)
			{
				parameter->Dump(indentation + 1);
			}
		}

		void Chunk::DumpErrorCauses(int indentation) const
		{
			if (!CanHaveErrorCauses())
			{
				return;
			}

			QV_DUMP("%*s  error causes count: %zu", indentation * 2, "", this->errorCauses.size());

			for (const auto* errorCause : this->errorCauses)
			{
				errorCause->Dump(indentation + 1);
			}
		}

		// An item still open in place occupies the free space right after the chunk's current end,
		// which is where the copy would go. The second check therefore has to pass before anything
		// is written.
		void Chunk::AddParameter(const Parameter* parameter)
		{
			AssertCanHaveParameters();
			AssertDoesNotNeedConsolidation();
			AddItemCopy(parameter, this->parameters);
		}

		// Works as AddParameter() does, under the same condition: the given error cause is copied
		// and its original is left alone.
		void Chunk::AddErrorCause(const ErrorCause* errorCause)
		{
			AssertCanHaveErrorCauses();
			AssertDoesNotNeedConsolidation();
			AddItemCopy(errorCause, this->errorCauses);
		}

		// Parameters are asked about first, so a class that allowed both kinds would get just its
		// parameters parsed. A class that allows neither has nothing to parse and succeeds.
		bool Chunk::ParseNestedItems()
		{
			if (CanHaveParameters())
			{
				return ParseParameters();
			}

			if (CanHaveErrorCauses())
			{
				return ParseErrorCauses();
			}

			return true;
		}

		bool Chunk::ParseParameters()
		{
			AssertCanHaveParameters();

			// The code type can't be deduced from the arguments and has to be named; the item type
			// comes from the list.
			return ParseItemList<Parameter::ParameterType>(this->parameters, "parameter");
		}

		bool Chunk::ParseErrorCauses()
		{
			AssertCanHaveErrorCauses();

			return ParseItemList<ErrorCause::ErrorCauseCode>(this->errorCauses, "error cause");
		}

		// Starts at GetLength(), so at this point the chunk's length must cover its fixed fields
		// and no nested item. On failure the items parsed so far stay in the list, where the
		// chunk's destructor deletes them.
		template <typename Code, typename Item>
		bool Chunk::ParseItemList(std::vector<Item*>& items, const char* itemName)
		{
			// The items run from the fixed fields to the padded Length field, which the chunk's
			// recogniser found inside the buffer. Each gets its padded length as buffer length.
			const uint8_t* end      = GetBuffer() + TLV::PadTo4Bytes(GetLengthField());
			// With a GetLength() of 4 and a Length field of 18, items are read from byte 4 up to
			// byte 20.
			const uint8_t* position = GetBuffer() + GetLength();

			while (position < end)
			{
				Code code;
				uint16_t lengthField;
				uint8_t padding;

				// The limit passed is what remains of this chunk, not of the whole packet, so that
				// an item is measured against the chunk that holds it.
				if (!Recognize(position, static_cast<size_t>(end - position), code, lengthField, padding))
				{
					QV_WARN_TAG(sctp, "not an SCTP %s", itemName);

					return false;
				}

				Item* item =
				  ParseAnyType(code, position, size_t{ lengthField } + padding, lengthField, padding);

				// One item that fails to parse fails the whole list; nothing is skipped.
				if (!item)
				{
					return false;
				}

				items.push_back(item);
				// Advances by the length that the parsed item reports, padding included, so the
				// next item is looked for right behind it.
				position += item->GetLength();
			}

			// The loop also stops when an item leads past the end, so an exact match is required
			// here.
			if (position != end)
			{
				QV_WARN_TAG(
				  sctp,
				  "computed length (%zu bytes) doesn't match the expected length (%zu bytes)",
				  static_cast<size_t>(position - GetBuffer()),
				  static_cast<size_t>(end - GetBuffer()));

				return false;
			}

			return true;
		}

		// The target's buffer must already hold this chunk's bytes, since each clone is laid over
		// the same offset there. Clones are appended, so the target should start with empty lists.
		void Chunk::CloneNestedItemsInto(Chunk* target) const
		{
			for (const auto* parameter : this->parameters)
			{
				target->parameters.push_back(
				  parameter->CloneOnBuffer(target->GetBuffer() + (parameter->GetBuffer() - GetBuffer())));
			}

			for (const auto* errorCause : this->errorCauses)
			{
				target->errorCauses.push_back(
				  errorCause->CloneOnBuffer(target->GetBuffer() + (errorCause->GetBuffer() - GetBuffer())));
			}

			// The clones went into the lists without AddNestedItemLength(), so the target's length
			// has to be set to cover them.
			target->SetLength(GetLength());
		}

		// CanHaveParameters() is false unless a class overrides it, so this throws for a chunk
		// class that has not opted in.
		void Chunk::AssertCanHaveParameters() const
		{
			if (!CanHaveParameters())
			{
				QV_THROW_ERROR("this chunk class cannot have parameters");
			}
		}

		void Chunk::AssertCanHaveErrorCauses() const
		{
			if (!CanHaveErrorCauses())
			{
				QV_THROW_ERROR("this chunk class cannot have error causes");
			}
		}

		void Chunk::AssertDoesNotNeedConsolidation() const
		{
			if (NeedsConsolidation())
			{
				QV_THROW_ERROR("chunk needs consolidation of some ongoing parameter or error cause");
			}
		}

		// Marks the item as open and puts off adding it to the list until its listener fires. The
		// lambda holds plain pointers to this chunk and to the item, so the chunk must still
		// exist, at the same address, when the item is consolidated.
		void Chunk::HandleInPlaceItem(Parameter* parameter)
		{
			this->ongoingItem = parameter;

			parameter->SetConsolidatedListener([this, parameter]()
			                                   { ConsolidateItem(parameter, this->parameters); });
		}

		// Does the same for an error cause; the separate overload is what ties the item to the
		// errorCauses list.
		void Chunk::HandleInPlaceItem(ErrorCause* errorCause)
		{
			this->ongoingItem = errorCause;

			errorCause->SetConsolidatedListener([this, errorCause]()
			                                    { ConsolidateItem(errorCause, this->errorCauses); });
		}

		template <typename Item> void Chunk::ConsolidateItem(Item* item, std::vector<Item*>& items)
		{
			// A second Consolidate() of an item already taken in (or given up) does nothing.
			if (this->ongoingItem != item)
			{
				return;
			}

			// Cleared whatever the outcome: after a failure the item stays the caller's.
			this->ongoingItem = nullptr;

			// The item was built over all of the chunk's free space. Cutting its buffer to its own
			// length, say 12 bytes out of 1000, leaves the rest for the next item.
			item->SetBufferLength(item->GetLength());
			// Comes before push_back(), so that an item that does not fit throws here and never
			// enters the list.
			AddNestedItemLength(item);
			items.push_back(item);
		}

		template <typename Item> void Chunk::AddItemCopy(const Item* item, std::vector<Item*>& items)
		{
			// Read before the length grows, as it is where the copy goes: in a chunk of 20 bytes,
			// an item of 8 bytes is written at byte 20 and the chunk then ends at 28.
			const size_t offset = GetLength();

			// Throws before any byte is written when the item does not fit.
			AddNestedItemLength(item);

			// The copy gets its own length as buffer length, so it lays no claim to the free space
			// behind it.
			items.push_back(item->Clone(GetBuffer() + offset, item->GetLength()));
		}
	} // namespace SCTP
} // namespace RTC
