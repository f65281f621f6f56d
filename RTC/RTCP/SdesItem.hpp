#ifndef QUORVENAL_RTC_RTCP_SDES_ITEM_HPP
#define QUORVENAL_RTC_RTCP_SDES_ITEM_HPP

#include "RTC/SCTP/common/SmallBlockPool.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>

namespace RTC
{
	namespace RTCP
	{
		// SDES item (RFC 3550 section 6.5):
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |     type      |     length    | value (length bytes, no NUL) ...
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class SdesItem : public RTC::SCTP::SmallBlockObject
		{
		public:
			enum class Type : uint8_t
			{
				END   = 0,
				CNAME = 1,
				NAME  = 2,
				EMAIL = 3,
				PHONE = 4,
				LOC   = 5,
				TOOL  = 6,
				NOTE  = 7,
				PRIV  = 8
			};

			static constexpr size_t HeaderSize{ 2u };

		public:
			// Needs 2 bytes and then `length` bytes; otherwise logs and returns nullptr.
			static SdesItem* Parse(const uint8_t* data, size_t len);
			static const char* Type2String(Type type);

		public:
			// A parsed item: points at `data`, which must hold the whole item and outlive it.
			explicit SdesItem(const uint8_t* data) : header(const_cast<uint8_t*>(data))
			{
			}
			// A built item: copies `length` bytes of `value`.
			SdesItem(Type type, uint8_t length, const char* value);
			SdesItem(const SdesItem&)            = delete;
			SdesItem& operator=(const SdesItem&) = delete;
			~SdesItem()                          = default;

		public:
			void Dump(int indentation = 0) const;
			size_t Serialize(uint8_t* buffer) const;
			size_t GetSize() const
			{
				return HeaderSize + GetLength();
			}
			Type GetType() const
			{
				return static_cast<Type>(this->header[0]);
			}
			uint8_t GetLength() const
			{
				return this->header[1];
			}
			// GetLength() bytes, not terminated.
			const char* GetValue() const
			{
				return reinterpret_cast<const char*>(this->header + HeaderSize);
			}

		private:
			// Into the datagram (parsed) or at raw (built).
			uint8_t* header{ nullptr };
			std::unique_ptr<uint8_t[]> raw;
		};
	} // namespace RTCP
} // namespace RTC

#endif
