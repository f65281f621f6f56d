#ifndef QUORVENAL_RTC_RTP_PACKET_HPP
#define QUORVENAL_RTC_RTP_PACKET_HPP

#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include "RTC/RTP/HeaderExtensionIds.hpp"
#include "RTC/RtpHeaderExtensionType.hpp"
#include "RTC/Serializable.hpp"
#include "core/Utils/Byte.hpp"
#include "FBS/rtpPacket_generated.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace RTC
{
	namespace RTP
	{
		// One RTP packet (RFC 3550) with its RFC 8285 header extensions, read and edited in place in
		// a buffer owned by its creator.
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                           timestamp                           |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |           synchronization source (SSRC) identifier            |
		// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
		// |            contributing source (CSRC) identifiers             |
		// |                             ....                              |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |      defined by profile       |            length             |  (when X)
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                  header extension values ...                  |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                   payload ... | padding ... | padding count   |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class Packet final : public RTC::Serializable,
		                     public RTC::RTP::Codecs::DependencyDescriptor::Listener
		{
		public:
			static constexpr size_t FixedHeaderMinLength{ 12u };
			static constexpr uint8_t MidRtpExtensionMaxLength{ 8u };

			enum class ExtensionsType : uint8_t
			{
				Auto     = 0,
				OneByte  = 1,
				TwoBytes = 2
			};

			// One element given to SetExtensions(). A type outside 1..12 is written but not
			// recorded in the packet's extension ids.
			struct GenericExtension
			{
				RtpHeaderExtensionType type;
				uint8_t id;
				uint8_t len;
				const uint8_t* value;
			};

		public:
			// Version 2 and room for the fixed header.
			static bool IsRtp(const uint8_t* data, size_t len)
			{
				return len >= FixedHeaderMinLength && (data[0] >> 6) == 2u;
			}

			// Parses a received packet in place. Returns null (after one warning) when the bytes are
			// not a valid RTP packet. The caller owns the packet and keeps the buffer alive.
			static Packet* Parse(uint8_t* data, size_t packetLength, size_t dataLength);
			// A 12-byte version-2 packet with every other field zero.
			static Packet* Factory(uint8_t* data, size_t dataLength);
			// This thread's packet number for the PACKET_ID header extension.
			static uint32_t GetNextPacketId();

		public:
			Packet(uint8_t* buffer_, size_t bufferLength_);
			~Packet() override;

			// Packets are made and deleted for every datagram: their memory comes from a small
			// per-thread cache of freed packets.
			static void* operator new(size_t size);
			static void operator delete(void* ptr, size_t size) noexcept;

		public:
			void Dump(int indentation = 0) const override;
			flatbuffers::Offset<FBS::RtpPacket::RtpPacketDump> FillBuffer(
			  flatbuffers::FlatBufferBuilder& builder) const;
			Packet* Clone(uint8_t* cloneBuffer, size_t cloneBufferLength) const override;

			// Fixed header.

			uint8_t GetVersion() const
			{
				return Data()[0] >> 6;
			}

			bool HasMarker() const
			{
				return (Data()[1] & 0x80u) != 0u;
			}

			void SetMarker(bool marker)
			{
				Data()[1] = static_cast<uint8_t>((Data()[1] & 0x7Fu) | (marker ? 0x80u : 0x00u));
			}

			uint8_t GetPayloadType() const
			{
				return Data()[1] & 0x7Fu;
			}

			void SetPayloadType(uint8_t payloadType)
			{
				Data()[1] = static_cast<uint8_t>((Data()[1] & 0x80u) | (payloadType & 0x7Fu));
			}

			uint16_t GetSequenceNumber() const
			{
				return Utils::Byte::Get2Bytes(Data(), 2);
			}

			void SetSequenceNumber(uint16_t seq)
			{
				Utils::Byte::Set2Bytes(Data(), 2, seq);
			}

			uint32_t GetTimestamp() const
			{
				return Utils::Byte::Get4Bytes(Data(), 4);
			}

			void SetTimestamp(uint32_t timestamp)
			{
				Utils::Byte::Set4Bytes(Data(), 4, timestamp);
			}

			uint32_t GetSsrc() const
			{
				return Utils::Byte::Get4Bytes(Data(), 8);
			}

			void SetSsrc(uint32_t ssrc)
			{
				Utils::Byte::Set4Bytes(Data(), 8, ssrc);
			}

			bool HasCsrcs() const
			{
				return GetCsrcCount() != 0u;
			}

			// Header extension block.

			bool HasHeaderExtension() const
			{
				return (Data()[0] & 0x10u) != 0u;
			}

			// The profile field of the extension block (0 without one).
			uint16_t GetHeaderExtensionId() const
			{
				return HasHeaderExtension() ? Utils::Byte::Get2Bytes(Data(), GetHeaderExtensionOffset())
				                            : 0u;
			}

			size_t GetHeaderExtensionValueLength() const
			{
				return HasHeaderExtension()
				         ? size_t{ 4u } * Utils::Byte::Get2Bytes(Data(), GetHeaderExtensionOffset() + 2u)
				         : 0u;
			}

			bool HasOneByteExtensions() const
			{
				return GetHeaderExtensionId() == OneByteProfile;
			}

			// RFC 8285 section 4.3: the low 4 bits of the profile are "appbits".
			bool HasTwoBytesExtensions() const
			{
				return HasHeaderExtension() && (GetHeaderExtensionId() & 0xFFF0u) == TwoBytesProfile;
			}

			bool HasExtension(uint8_t id) const
			{
				uint8_t len;

				return GetExtensionValue(id, len) != nullptr;
			}

			// The value of the element with the given id and its length, or null.
			uint8_t* GetExtensionValue(uint8_t id, uint8_t& len) const;

			// Payload and padding.

			size_t GetHeaderLength() const
			{
				return GetHeaderExtensionOffset() +
				       (HasHeaderExtension() ? 4u + GetHeaderExtensionValueLength() : 0u);
			}

			// First payload byte, or null when the payload is empty.
			uint8_t* GetPayload() const
			{
				return GetPayloadLength() != 0u ? Data() + GetHeaderLength() : nullptr;
			}

			size_t GetPayloadLength() const
			{
				const size_t used = GetHeaderLength() + GetPaddingLength();

				return GetLength() > used ? GetLength() - used : 0u;
			}

			// Packet length becomes header length + len; padding is dropped.
			void SetPayloadLength(size_t len);

			bool HasPadding() const
			{
				return (Data()[0] & 0x20u) != 0u;
			}

			uint8_t GetPaddingLength() const
			{
				return HasPadding() ? Data()[GetLength() - 1u] : 0u;
			}

			bool IsPaddedTo4Bytes() const
			{
				return GetLength() % 4u == 0u;
			}

			// Extension ids and the extensions the worker reads.

			void AssignExtensionIds(const HeaderExtensionIds& ids)
			{
				this->headerExtensionIds = ids;
			}

			const HeaderExtensionIds& GetExtensionIds() const
			{
				return this->headerExtensionIds;
			}

			bool ReadMid(std::string& mid) const;
			bool ReadRid(std::string& rid) const;
			bool ReadAbsSendTime(uint32_t& absSendTime) const;
			bool ReadTransportWideCc01(uint16_t& wideSeqNumber) const;
			bool ReadSsrcAudioLevel(uint8_t& volume, bool& voice) const;
			bool ReadVideoOrientation(bool& camera, bool& flip, uint16_t& rotation) const;
			bool ReadAbsCaptureTime(uint64_t& absCaptureTimestamp, int64_t& estimatedCaptureClockOffset) const;
			bool ReadPlayoutDelay(uint16_t& minDelay, uint16_t& maxDelay) const;
			bool ReadPacketId(uint32_t& packetId) const;
			// Parses the dependency descriptor with this packet as its listener; on success replaces
			// `descriptor`. `structure` is the stream's template dependency structure.
			bool ReadDependencyDescriptor(
			  std::unique_ptr<RTC::RTP::Codecs::DependencyDescriptor>& descriptor,
			  std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure>& structure);

			bool UpdateAbsSendTime(uint64_t ms);
			bool UpdateTransportWideCc01(uint16_t wideSeqNumber);
			bool UpdateMid(const std::string& mid);
			// Writes a rewritten dependency descriptor over the present one (never longer).
			void UpdateDependencyDescriptor(const uint8_t* data, size_t len) override;

			// Rewrites the whole extension block. Returns false, leaving the packet untouched, when
			// the buffer is too small. Values must not lie inside this packet's extension block.
			bool SetExtensions(ExtensionsType type, std::span<const GenericExtension> extensions);
			// Shrinks the value of a present element, zeroing the freed bytes.
			void SetExtensionLength(uint8_t id, uint8_t len);

			// Moves the payload bytes from payloadOffset on by delta (the gap keeps stale bytes);
			// padding is dropped.
			void ShiftPayload(size_t payloadOffset, int32_t delta);

			// RFC 4588. Both drop the padding.
			void RtxEncode(uint8_t payloadType, uint32_t ssrc, uint16_t seq);
			bool RtxDecode(uint8_t payloadType, uint32_t ssrc);
			// The same for a packet whose buffer has at least RtxHeadroom spare bytes in front of
			// it: the header moves back into them instead of the payload moving forward. Undone
			// only by RtxDecodeFromHeadroom(), before the buffer is released.
			static constexpr size_t RtxHeadroom{ 2u };
			void RtxEncodeIntoHeadroom(uint8_t payloadType, uint32_t ssrc, uint16_t seq);
			void RtxDecodeFromHeadroom(uint8_t payloadType, uint32_t ssrc);
			// Appends the given padding (whose last byte is its length) to an unpadded packet and
			// sets P. Throws, leaving the packet as it was, when the buffer is too small.
			void AppendPadding(std::span<const uint8_t> padding);

			// Capture instant (ms) estimated for the packet.

			std::optional<uint64_t> GetCaptureMs() const
			{
				return this->captureMs;
			}

			void SetCaptureMs(uint64_t ms)
			{
				this->captureMs = ms;
			}

			// Codec hooks.

			void SetPayloadDescriptorHandler(
			  std::shared_ptr<RTC::RTP::Codecs::PayloadDescriptorHandler> handler)
			{
				this->payloadDescriptorHandler = std::move(handler);
			}

			RTC::RTP::Codecs::PayloadDescriptorHandler* GetPayloadDescriptorHandler() const
			{
				return this->payloadDescriptorHandler.get();
			}

			// False means the consumer must drop the packet. The handler may set marker.
			bool ProcessPayload(RTC::RTP::Codecs::EncodingContext* encodingContext, bool& marker);
			void RestorePayload();
			std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetPayloadEncoder() const;
			void EncodePayload(const RTC::RTP::Codecs::PayloadDescriptor::Encoder* encoder);

			bool IsKeyFrame() const
			{
				return this->payloadDescriptorHandler && this->payloadDescriptorHandler->IsKeyFrame();
			}

			uint8_t GetSpatialLayer() const
			{
				return this->payloadDescriptorHandler ? this->payloadDescriptorHandler->GetSpatialLayer()
				                                      : 0u;
			}

			uint8_t GetTemporalLayer() const
			{
				return this->payloadDescriptorHandler ? this->payloadDescriptorHandler->GetTemporalLayer()
				                                      : 0u;
			}

		private:
			// Profile fields of the RFC 8285 extension blocks.
			static constexpr uint16_t OneByteProfile{ 0xBEDEu };
			static constexpr uint16_t TwoBytesProfile{ 0x1000u };

		private:
			uint8_t* Data() const
			{
				return GetBuffer();
			}

			uint8_t GetCsrcCount() const
			{
				return Data()[0] & 0x0Fu;
			}

			// Offset of the extension header (right after the CSRC list).
			size_t GetHeaderExtensionOffset() const
			{
				return FixedHeaderMinLength + size_t{ 4u } * GetCsrcCount();
			}

			// Sets the packet length (throwing, and leaving the packet as it was, when the buffer is
			// too small) and clears the P bit: the length given holds no padding.
			void SetUnpaddedLength(size_t newLength)
			{
				SetLength(newLength);

				Data()[0] &= 0xDFu;
			}

			// First byte after the 4-byte extension header.
			uint8_t* GetExtensionValues() const
			{
				return Data() + GetHeaderExtensionOffset() + 4u;
			}

			// The value of the element that carries `kind`, when its id is negotiated and present.
			uint8_t* GetExtensionValueOf(RtpHeaderExtensionType kind, uint8_t& len) const;
			// The same, null unless the value has exactly `expectedLen` bytes.
			uint8_t* GetFixedLengthValue(RtpHeaderExtensionType kind, uint8_t expectedLen) const;
			void ClearExtensionTables();
			bool Validate(bool storeExtensions);
			bool ParseExtensions(const uint8_t* values, size_t end, bool storeExtensions);

		private:
			// Parse() knows the length: the packet is built with it, checked once.
			Packet(uint8_t* buffer_, size_t bufferLength_, size_t length_);

		private:
			// The form of the elements recorded in the tables below, noted when they are filled so
			// that a lookup does not read the profile again.
			ExtensionsType extensionsForm{ ExtensionsType::Auto };
			// Offsets from the first byte after the extension header: of the element's header byte in
			// the One-Byte form (index id - 1, -1 when absent), of the element's id byte in the
			// Two-Bytes form. Offsets, not pointers, so they survive a move to another buffer.
			std::array<int32_t, 14> oneByteExtensions;
			std::map<uint8_t, int32_t> twoBytesExtensions;
			HeaderExtensionIds headerExtensionIds;
			std::shared_ptr<RTC::RTP::Codecs::PayloadDescriptorHandler> payloadDescriptorHandler;
			std::optional<uint64_t> captureMs;
		};
	} // namespace RTP
} // namespace RTC

#endif
