#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_HPP

#include "RTC/RTCP/Packet.hpp"
#include "core/Utils/Byte.hpp"
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		// Payload-specific feedback (PSFB, RFC 4585 section 6.3, RFC 5104, RFC 6642).
		class FeedbackPs
		{
		public:
			enum class MessageType : uint8_t
			{
				PLI   = 1,
				SLI   = 2,
				RPSI  = 3,
				FIR   = 4,
				TSTR  = 5,
				TSTN  = 6,
				VBCM  = 7,
				PSLEI = 8,
				ROI   = 9,
				AFB   = 15,
				EXT   = 31
			};

			static constexpr Type PacketType{ Type::PSFB };
			static constexpr const char* LogLabel{ "RTC::RTCP::FeedbackPs" };
		};

		// Transport-layer feedback (RTPFB, RFC 4585 section 6.2, RFC 5104, 6051, 6642, 6679).
		class FeedbackRtp
		{
		public:
			enum class MessageType : uint8_t
			{
				NACK   = 1,
				TMMBR  = 3,
				TMMBN  = 4,
				SR_REQ = 5,
				RAMS   = 6,
				TLLEI  = 7,
				ECN    = 8,
				PS     = 9,
				TCC    = 15,
				EXT    = 31
			};

			static constexpr Type PacketType{ Type::RTPFB };
			static constexpr const char* LogLabel{ "RTC::RTCP::FeedbackRtp" };
		};

		// RFC 4585 section 6.1:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |V=2|P|   FMT   |       PT      |          length               |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                  SSRC of packet sender                        |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                  SSRC of media source                         |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// :            Feedback Control Information (FCI)                 :
		template<typename T>
		class FeedbackPacket : public Packet
		{
		public:
			using MessageType = typename T::MessageType;

			// Byte-only layout so that it can be laid over any position of a datagram.
			struct Header
			{
				uint8_t senderSsrc[4];
				uint8_t mediaSsrc[4];
			};

			static_assert(sizeof(Header) == 8 && alignof(Header) == 1);

			static constexpr size_t HeaderSize{ 8u };
			// Common header plus feedback header: the smallest feedback packet.
			static constexpr size_t MinSize{ Packet::CommonHeaderSize + HeaderSize };

		public:
			// Parses one feedback packet of `len` bytes (its length without padding), dispatching
			// on the message type. Returns nullptr on failure.
			static FeedbackPacket<T>* Parse(const uint8_t* data, size_t len);
			// Whether Parse() understands the message type (others are skipped in a compound).
			static bool IsParsable(MessageType messageType);
			static const char* MessageType2String(MessageType messageType);

		public:
			// A parsed packet: `commonHeader` is its first byte, followed by at least 8 bytes.
			explicit FeedbackPacket(const CommonHeader* commonHeader)
			  : Packet(commonHeader),
			    header(reinterpret_cast<Header*>(
			      const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(commonHeader)) +
			      Packet::CommonHeaderSize)),
			    messageType(static_cast<MessageType>(commonHeader->GetCount()))
			{
			}
			// A built packet.
			FeedbackPacket(MessageType messageType_, uint32_t senderSsrc, uint32_t mediaSsrc)
			  : Packet(T::PacketType), header(reinterpret_cast<Header*>(this->storage)),
			    messageType(messageType_)
			{
				SetSenderSsrc(senderSsrc);
				SetMediaSsrc(mediaSsrc);
			}
			~FeedbackPacket() override = default;

		public:
			uint32_t GetSenderSsrc() const
			{
				return Utils::Byte::Get4Bytes(this->header->senderSsrc, 0);
			}

			void SetSenderSsrc(uint32_t ssrc)
			{
				Utils::Byte::Set4Bytes(this->header->senderSsrc, 0, ssrc);
			}

			uint32_t GetMediaSsrc() const
			{
				return Utils::Byte::Get4Bytes(this->header->mediaSsrc, 0);
			}

			void SetMediaSsrc(uint32_t ssrc)
			{
				Utils::Byte::Set4Bytes(this->header->mediaSsrc, 0, ssrc);
			}

			MessageType GetMessageType() const
			{
				return this->messageType;
			}

		public:
			// Prints the feedback header lines.
			void Dump(int indentation = 0) const override;
			// Writes the common header and the feedback header; returns 12.
			size_t Serialize(uint8_t* buffer) override;
			uint8_t GetCount() const override
			{
				return static_cast<uint8_t>(this->messageType);
			}
			size_t GetSize() const override
			{
				return MinSize;
			}

		private:
			// Into the datagram (parsed) or into `storage` (built).
			Header* header{ nullptr };
			// The feedback header of a built packet.
			uint8_t storage[HeaderSize]{};
			MessageType messageType;
		};

		using FeedbackPsPacket  = FeedbackPacket<FeedbackPs>;
		using FeedbackRtpPacket = FeedbackPacket<FeedbackRtp>;

		template<>
		FeedbackPacket<FeedbackPs>* FeedbackPacket<FeedbackPs>::Parse(const uint8_t* data, size_t len);
		template<>
		FeedbackPacket<FeedbackRtp>* FeedbackPacket<FeedbackRtp>::Parse(const uint8_t* data, size_t len);
		template<>
		bool FeedbackPacket<FeedbackPs>::IsParsable(MessageType messageType);
		template<>
		bool FeedbackPacket<FeedbackRtp>::IsParsable(MessageType messageType);
		template<>
		const char* FeedbackPacket<FeedbackPs>::MessageType2String(MessageType messageType);
		template<>
		const char* FeedbackPacket<FeedbackRtp>::MessageType2String(MessageType messageType);

		extern template class FeedbackPacket<FeedbackPs>;
		extern template class FeedbackPacket<FeedbackRtp>;
	} // namespace RTCP
} // namespace RTC

#endif
