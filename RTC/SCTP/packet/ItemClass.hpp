#ifndef QUORVENAL_RTC_SCTP_ITEM_CLASS_HPP
#define QUORVENAL_RTC_SCTP_ITEM_CLASS_HPP

#include "RTC/SCTP/packet/TLV.hpp"
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace RTC
{
	namespace SCTP
	{
		// The entry points that every concrete chunk, parameter and error-cause class T shares,
		// on top of its base (Chunk, Parameter, ErrorCause or an intermediate base). T gives
		// HeaderLength and ItemType (the type or code that its Parse() accepts), and its own
		// ParseStrict() when its Length field has a rule of its own.
		template <typename T, typename Base> class ItemClass : public Base
		{
		 public:
			using ItemBase = typename Base::ItemBase;

		 public:
			// Parses an item of this class alone; nullptr when the bytes are not a well-formed item
			// of it (silently when the type is another one).
			static T* Parse(const uint8_t* buf, size_t bufLen)
			{
				uint16_t lengthField;
				uint8_t padding;

				if (!TLV::IsTLV(buf, bufLen, lengthField, padding) || !T::AcceptsType(buf))
				{
					return nullptr;
				}

				return T::ParseStrict(buf, bufLen, lengthField, padding);
			}

			// `buffer` holds a TLV whose padded length (lengthField + padding) fits in bufferLength.
			static T*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
			{
				if (lengthField < T::HeaderLength || size_t{ lengthField } + padding > bufLen)
				{
					return nullptr;
				}

				// Received bytes are only read: no setter is called on a parsed item.
				auto* item = new T(const_cast<uint8_t*>(buf), bufLen);

				item->SetLength(T::HeaderLength);

				if (!item->ParseNestedItems())
				{
					delete item;

					return nullptr;
				}

				item->SetLength(size_t{ lengthField } + padding);

				return item;
			}

			// A new empty item over `buffer`: header written, fixed fields zeroed.
			static T* Factory(uint8_t* buf, size_t bufLen)
			{
				TLV::AssertFactoryBufferLength(bufLen, T::HeaderLength);

				auto* item = new T(buf, bufLen);

				std::memset(buf, 0, T::HeaderLength);
				item->InitializeHeader(T::ItemType, T::HeaderLength);
				item->SetLength(T::HeaderLength);

				return item;
			}

			static bool AcceptsType(const uint8_t* buf)
			{
				return Base::ReadItemType(buf) == static_cast<uint16_t>(T::ItemType);
			}

		 public:
			using Base::Base;

		 public:
			size_t GetHeaderLength() const override
			{
				return T::HeaderLength;
			}

			ItemBase* Clone(uint8_t* buf, size_t bufLen) const override
			{
				auto* clone = new T(buf, bufLen);

				// Deletes the clone when the buffer is too short.
				this->CloneInto(clone);
				this->CloneNestedItemsInto(clone);

				return clone;
			}

			// A new object over `buffer`, which already holds a copy of this item's bytes.
			ItemBase* CloneOnBuffer(uint8_t* buf) const override
			{
				auto* clone = new T(buf, this->GetLength());

				clone->SetLength(this->GetLength());
				this->CloneNestedItemsInto(clone);

				return clone;
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
