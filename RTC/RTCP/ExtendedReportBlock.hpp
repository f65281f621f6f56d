#ifndef QUORVENAL_RTC_RTCP_EXTENDED_REPORT_BLOCK_HPP
#define QUORVENAL_RTC_RTCP_EXTENDED_REPORT_BLOCK_HPP

#include "RTC/SCTP/common/SmallBlockPool.hpp"
#include "core/Utils/Byte.hpp"
#include <cstddef>
#include <cstdint>

namespace RTC
{
	namespace RTCP
	{
		// XR report block (RFC 3611 section 3):
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |      BT       | type-specific |         block length          |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// :             type-specific block contents                      :
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		//
		// block length: 32-bit words of the block, the header not counted.
		class ExtendedReportBlock : public RTC::SCTP::SmallBlockObject
		{
		public:
			enum class Type : uint8_t
			{
				RRT  = 4,
				DLRR = 5
			};

			// Byte-only layout so that it can be laid over any position of a datagram.
			struct CommonHeader
			{
				uint8_t blockType;
				uint8_t reserved;
				uint8_t length[2];

				uint16_t GetLength() const
				{
					return Utils::Byte::Get2Bytes(this->length, 0);
				}
			};

			static_assert(sizeof(CommonHeader) == 4 && alignof(CommonHeader) == 1);

			static constexpr size_t CommonHeaderSize{ 4u };

		public:
			// A built block: own header storage.
			explicit ExtendedReportBlock(Type type_) : type(type_), header(&this->raw)
			{
			}
			// A parsed block: its header is at `data`.
			ExtendedReportBlock(Type type_, const uint8_t* data)
			  : type(type_), header(reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)))
			{
			}
			ExtendedReportBlock(const ExtendedReportBlock&)            = delete;
			ExtendedReportBlock& operator=(const ExtendedReportBlock&) = delete;
			virtual ~ExtendedReportBlock()                             = default;

		public:
			virtual void Dump(int indentation = 0) const = 0;
			virtual size_t Serialize(uint8_t* buffer)    = 0;
			virtual size_t GetSize() const               = 0;
			Type GetType() const
			{
				return this->type;
			}

		protected:
			// Writes a block header (reserved 0) at `buffer` and returns its size.
			static size_t SerializeHeader(uint8_t* buffer, Type type, uint16_t lengthWords)
			{
				buffer[0] = static_cast<uint8_t>(type);
				buffer[1] = 0u;
				Utils::Byte::Set2Bytes(buffer, 2, lengthWords);

				return CommonHeaderSize;
			}

		protected:
			Type type;
			// Into the datagram (parsed) or at raw (built).
			CommonHeader* header{ nullptr };
			CommonHeader raw{};
		};
	} // namespace RTCP
} // namespace RTC

#endif
