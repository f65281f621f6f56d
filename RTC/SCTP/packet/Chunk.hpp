#ifndef QUORVENAL_RTC_SCTP_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_CHUNK_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"
#include "RTC/SCTP/packet/TLV.hpp"
#include <string_view>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Chunk (RFC 9260 section 3.2):
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |   Chunk Type  | Chunk  Flags  |        Chunk Length           |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// /                          Chunk Value                          /
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		//
		// A chunk class may carry nested parameters (INIT, INIT-ACK, HEARTBEAT, RE-CONFIG) or
		// error causes (ABORT, OPERATION-ERROR), which follow its fixed fields to its end. The
		// chunk owns the objects of its nested items; they point into its buffer.
		class Chunk : public TLV
		{
		 public:
			using ItemBase = Chunk;

			enum class ChunkType : uint8_t
			{
				DATA              = 0,
				INIT              = 1,
				INIT_ACK          = 2,
				SACK              = 3,
				HEARTBEAT_REQUEST = 4,
				HEARTBEAT_ACK     = 5,
				ABORT             = 6,
				SHUTDOWN          = 7,
				SHUTDOWN_ACK      = 8,
				OPERATION_ERROR   = 9,
				COOKIE_ECHO       = 10,
				COOKIE_ACK        = 11,
				ECNE              = 12,
				CWR               = 13,
				SHUTDOWN_COMPLETE = 14,
				I_DATA            = 64,
				RE_CONFIG         = 130,
				FORWARD_TSN       = 192,
				I_FORWARD_TSN     = 194
			};

			// The two highest bits of a chunk type say what a receiver that does not know the
			// type does (RFC 9260 section 3.2).
			enum class ActionForUnknownChunkType : uint8_t
			{
				STOP            = 0,
				STOP_AND_REPORT = 1,
				SKIP            = 2,
				SKIP_AND_REPORT = 3
			};

			using Parameters  = std::vector<Parameter*>;
			using ErrorCauses = std::vector<ErrorCause*>;

		 public:
			static bool IsChunk(
			  const uint8_t* buf,
			  size_t bufLen,
			  ChunkType& type,
			  uint16_t& lengthField,
			  uint8_t& padding);
			// Parses a recognised chunk with the class its type selects (UnknownChunk for types
			// without a class).
			static Chunk* ParseStrictAnyType(
			  ChunkType type, const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);
			// "UNKNOWN" for a type without a name.
			static std::string_view GetChunkTypeName(uint8_t type);

			static uint16_t ReadItemType(const uint8_t* buf)
			{
				return Utils::Byte::Get1Byte(buf, 0);
			}

		 public:
			Chunk(uint8_t* buf, size_t bufLen) : TLV(buf, bufLen)
			{
			}
			~Chunk() override;

		 public:
			void Serialize(uint8_t* buf, size_t bufLen) override;
			Chunk* Clone(uint8_t* buf, size_t bufLen) const override = 0;
			// A new object of this class over `buffer`, which already holds a copy of this chunk.
			virtual Chunk* CloneOnBuffer(uint8_t* buf) const = 0;
			// Points the chunk and its nested items at another copy of its bytes.
			virtual void RelocateBuffer(uint8_t* buf);

			void DumpCommon(int indentation) const override;
			void DumpParameters(int indentation) const;
			void DumpErrorCauses(int indentation) const;

			ChunkType GetType() const
			{
				return static_cast<ChunkType>(Utils::Byte::Get1Byte(GetBuffer(), 0));
			}

			virtual bool HasUnknownType() const
			{
				return false;
			}

			ActionForUnknownChunkType GetActionForUnknownChunkType() const
			{
				return static_cast<ActionForUnknownChunkType>(Utils::Byte::Get1Byte(GetBuffer(), 0) >> 6);
			}

			uint8_t GetFlags() const
			{
				return Utils::Byte::Get1Byte(GetBuffer(), 1);
			}

			virtual bool CanHaveParameters() const
			{
				return false;
			}

			bool HasParameters() const
			{
				return !this->parameters.empty();
			}

			size_t GetParametersCount() const
			{
				return this->parameters.size();
			}

			Parameters::const_iterator GetParametersBegin() const
			{
				return this->parameters.begin();
			}

			Parameters::const_iterator GetParametersEnd() const
			{
				return this->parameters.end();
			}

			const Parameter* GetParameterAt(size_t index) const
			{
				return index < this->parameters.size() ? this->parameters[index] : nullptr;
			}

			// The first parameter of exactly class T, or nullptr.
			template <typename T> const T* GetFirstParameterOfType() const
			{
				for (const auto* parameter : this->parameters)
				{
					if (const auto* typed = dynamic_cast<const T*>(parameter))
					{
						return typed;
					}
				}

				return nullptr;
			}

			// Appends a copy of a finished parameter; the one given stays the caller's.
			void AddParameter(const Parameter* parameter);

			// Builds an empty parameter of class T in this chunk's free space. It joins the chunk
			// when the caller calls its Consolidate() after filling it.
			template <typename T> T* BuildParameterInPlace()
			{
				AssertCanHaveParameters();
				AssertDoesNotNeedConsolidation();

				auto* parameter = T::Factory(GetBuffer() + GetLength(), GetAvailableLength());

				HandleInPlaceItem(parameter);

				return parameter;
			}

			virtual bool CanHaveErrorCauses() const
			{
				return false;
			}

			bool HasErrorCauses() const
			{
				return !this->errorCauses.empty();
			}

			size_t GetErrorCausesCount() const
			{
				return this->errorCauses.size();
			}

			ErrorCauses::const_iterator GetErrorCausesBegin() const
			{
				return this->errorCauses.begin();
			}

			ErrorCauses::const_iterator GetErrorCausesEnd() const
			{
				return this->errorCauses.end();
			}

			const ErrorCause* GetErrorCauseAt(size_t index) const
			{
				return index < this->errorCauses.size() ? this->errorCauses[index] : nullptr;
			}

			template <typename T> const T* GetFirstErrorCauseOfCode() const
			{
				for (const auto* errorCause : this->errorCauses)
				{
					if (const auto* typed = dynamic_cast<const T*>(errorCause))
					{
						return typed;
					}
				}

				return nullptr;
			}

			void AddErrorCause(const ErrorCause* errorCause);

			template <typename T> T* BuildErrorCauseInPlace()
			{
				AssertCanHaveErrorCauses();
				AssertDoesNotNeedConsolidation();

				auto* errorCause = T::Factory(GetBuffer() + GetLength(), GetAvailableLength());

				HandleInPlaceItem(errorCause);

				return errorCause;
			}

			// A nested item built in place has not been consolidated yet.
			bool NeedsConsolidation() const
			{
				return this->ongoingItem != nullptr;
			}

		 protected:
			void InitializeHeader(ChunkType type, uint16_t lengthField)
			{
				Utils::Byte::Set1Byte(GetBuffer(), 0, static_cast<uint8_t>(type));
				Utils::Byte::Set1Byte(GetBuffer(), 1, 0u);
				WriteLengthField(lengthField);
			}

			// Bit 0 is the lowest bit of the flags byte.
			bool GetFlagBit(uint8_t bit) const
			{
				return (GetFlags() >> bit) & 1u;
			}

			void SetFlagBit(uint8_t bit, bool value)
			{
				const auto mask = static_cast<uint8_t>(1u << bit);

				Utils::Byte::Set1Byte(
				  GetBuffer(), 1, static_cast<uint8_t>(value ? (GetFlags() | mask) : (GetFlags() & ~mask)));
			}

			bool ParseNestedItems();
			void CloneNestedItemsInto(Chunk* target) const;

		 private:
			bool ParseParameters();
			bool ParseErrorCauses();
			template <typename Code, typename Item>
			bool ParseItemList(std::vector<Item*>& items, const char* itemName);
			void AssertCanHaveParameters() const;
			void AssertCanHaveErrorCauses() const;
			void AssertDoesNotNeedConsolidation() const;
			void HandleInPlaceItem(Parameter* parameter);
			void HandleInPlaceItem(ErrorCause* errorCause);
			template <typename Item> void ConsolidateItem(Item* item, std::vector<Item*>& items);
			template <typename Item> void AddItemCopy(const Item* item, std::vector<Item*>& items);

			template <typename T, typename Base> friend class ItemClass;

		 private:
			Parameters parameters;
			ErrorCauses errorCauses;
			// The nested item being built in place, until it is consolidated.
			const TLV* ongoingItem{ nullptr };
		};
	} // namespace SCTP
} // namespace RTC

#endif
