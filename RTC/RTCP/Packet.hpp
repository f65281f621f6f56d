#ifndef QUORVENAL_RTC_RTCP_PACKET_HPP
#define QUORVENAL_RTC_RTCP_PACKET_HPP

#include "RTC/SCTP/common/SmallBlockPool.hpp"
#include "core/Utils/Byte.hpp"
#include <cstddef>
#include <cstdint>

namespace RTC
{
	namespace RTCP
	{
		// Size of the per-thread buffer into which outgoing RTCP is serialised.
		constexpr size_t BufferSize{ 65536u };

		// This thread's RTCP serialisation buffer: transports serialise a compound or a single
		// packet here and send it before serialising the next one.
		inline thread_local uint8_t Buffer[BufferSize];

		// RTCP packet types (RFC 3550, 4585, 3611).
		enum class Type : uint8_t
		{
			SR    = 200,
			RR    = 201,
			SDES  = 202,
			BYE   = 203,
			APP   = 204,
			RTPFB = 205,
			PSFB  = 206,
			XR    = 207
		};

		// Packet, report, chunk and item objects are made for every compound parsed or built: they
		// come from the per-thread small-block pool (SmallBlockObject), not the heap.
		class Packet : public RTC::SCTP::SmallBlockObject
		{
		public:
			// RFC 3550 section 6.4:
			//
			//  0                   1                   2                   3
			//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
			// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
			// |V=2|P|  count  |  packet type  |            length             |
			// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
			//
			// length: size of the packet in 32-bit words minus one, header included.
			// Byte-only layout so that it can be laid over any position of a datagram.
			struct CommonHeader
			{
				uint8_t versionPaddingCount;
				uint8_t packetType;
				uint8_t length[2];

				uint8_t GetVersion() const
				{
					return this->versionPaddingCount >> 6;
				}

				bool GetPadding() const
				{
					return (this->versionPaddingCount >> 5) & 0x01;
				}

				uint8_t GetCount() const
				{
					return this->versionPaddingCount & 0x1F;
				}

				void SetCount(uint8_t count)
				{
					this->versionPaddingCount =
					  static_cast<uint8_t>((this->versionPaddingCount & 0xE0) | (count & 0x1F));
				}

				uint8_t GetPacketType() const
				{
					return this->packetType;
				}

				// The length field (32-bit words minus one).
				uint16_t GetLength() const
				{
					return Utils::Byte::Get2Bytes(this->length, 0);
				}

				void SetLength(uint16_t words)
				{
					Utils::Byte::Set2Bytes(this->length, 0, words);
				}

				// Size of the packet in bytes, as announced by the length field.
				size_t GetPacketSize() const
				{
					return (static_cast<size_t>(GetLength()) + 1u) * 4u;
				}

				// Bytes of the packet that a class parser given `len` bytes reads: the announced
				// size, which `len` must hold; for a padded packet the `len` bytes that
				// Packet::Parse() left after stripping the padding. 0 when `len` is too short.
				size_t GetContentSize(size_t len) const
				{
					const size_t announced = GetPacketSize();

					if (GetPadding())
					{
						return len < announced ? len : announced;
					}

					return announced <= len ? announced : 0u;
				}
			};

			static_assert(sizeof(CommonHeader) == 4 && alignof(CommonHeader) == 1);

			static constexpr size_t CommonHeaderSize{ 4u };

		public:
			// Parses a received compound RTCP datagram into a chain of packets linked through
			// GetNext(). Returns the first packet, or nullptr when nothing could be parsed. The
			// packets point into `data`, which must outlive them; the caller deletes every packet
			// of the chain. Malformed input is logged (warning, tag rtcp) and ends the chain.
			static Packet* Parse(const uint8_t* data, size_t len);
			// RFC 5761 demultiplexing: version 2 and a packet type in 192..223.
			static bool IsRtcp(const uint8_t* data, size_t len)
			{
				return len >= CommonHeaderSize && (data[0] >> 6) == 2u && data[1] >= 192u &&
				       data[1] <= 223u;
			}
			static const char* Type2String(Type type);

		public:
			explicit Packet(Type type_) : type(type_)
			{
			}
			// A parsed packet: `commonHeader` is its first byte in the datagram.
			explicit Packet(const CommonHeader* commonHeader)
			  : type(static_cast<Type>(commonHeader->packetType)),
			    header(const_cast<CommonHeader*>(commonHeader))
			{
			}
			Packet(const Packet&)            = delete;
			Packet& operator=(const Packet&) = delete;
			virtual ~Packet()                = default;

		public:
			Packet* GetNext() const
			{
				return this->next;
			}

			void SetNext(Packet* packet)
			{
				this->next = packet;
			}

			// The common header in the datagram (parsed) or where Serialize() last wrote it (built).
			const CommonHeader* GetCommonHeader() const
			{
				return this->header;
			}

		public:
			virtual void Dump(int indentation = 0) const = 0;
			// Writes the whole packet at `buffer` (GetSize() bytes) and returns the bytes written.
			// The base version writes the common header only and returns 4: every class calls it
			// first.
			virtual size_t Serialize(uint8_t* buffer) = 0;
			virtual Type GetType() const
			{
				return this->type;
			}
			// Report count, chunk or source count, or feedback message type.
			virtual uint8_t GetCount() const
			{
				return 0u;
			}
			// Size of the serialised packet, common header included.
			virtual size_t GetSize() const = 0;

		protected:
			Type type;
			Packet* next{ nullptr };
			// Parsed packets never write through it; only Serialize() of a built packet does.
			CommonHeader* header{ nullptr };
		};
	} // namespace RTCP
} // namespace RTC

#endif
