// Reads, builds and edits RTP packets directly in the byte buffer they are given. Parse validates
// received bytes and notes where each header extension element starts; Factory writes an empty
// header instead. The Read and Update methods go from a kind to its negotiated id, from the id to
// a stored offset and from there to the bytes, so code that moves elements must keep the offset
// tables right. SetExtensions rewrites the whole block, while the RTX and payload methods shift
// bytes behind or around the header. Packet objects themselves come from a per-thread cache of
// blocks.
#define QV_CLASS "RTC::RTP::Packet"

#include "RTC/RTP/Packet.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/Crypto.hpp"
#include <cstring>

namespace RTC
{
	namespace RTP
	{
		namespace
		{
			// Value length of a One-Byte element and of a Two-Bytes one, from their header bytes.
			inline uint8_t OneByteElementLength(const uint8_t* element)
			{
				// The low four bits hold the length minus one: 0x32 means id 3 with 3 value bytes.
				return static_cast<uint8_t>((element[0] & 0x0Fu) + 1u);
			}

			inline uint8_t TwoBytesElementLength(const uint8_t* element)
			{
				return element[1];
			}

#if defined(__SANITIZE_ADDRESS__)
#define QV_PACKET_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_PACKET_CACHE 0
#endif
#endif
#ifndef QV_PACKET_CACHE
#define QV_PACKET_CACHE 1
#endif

			// Freed packet blocks of this thread, linked through their first bytes. Under
			// AddressSanitizer every packet is a heap block of its own so that a use after free is
			// caught.
			//
			// The cache itself is trivially destructible, so a packet deleted while the thread
			// ends (after the releaser below has run) still finds it and goes to the heap.
			struct PacketCache
			{
				struct Block
				{
					Block* next;
				};

				// Caps what an idle thread keeps; blocks beyond it go back to the heap.
				static constexpr size_t MaxBlocks{ 1024u };

				Block* head;
				size_t count;
				// Set once the releaser has run: a block cached after that would never be freed.
				bool closed;
			};

			// constinit rules out initialisation at run time, so the cache is usable at any point
			// of the thread's life.
			constinit thread_local PacketCache packetCache{ nullptr, 0u, false };

			// Frees the cached blocks when the thread ends.
			struct PacketCacheReleaser
			{
				~PacketCacheReleaser()
				{
					while (packetCache.head)
					{
						// Read before the block is freed, as the link lies inside it.
						PacketCache::Block* next = packetCache.head->next;

						::operator delete(packetCache.head);
						packetCache.head = next;
					}

					packetCache.count  = 0u;
					packetCache.closed = true;
				}
			};

			// Out of line: the compiler would otherwise pair the inner allocation with
			// Packet::operator delete and warn about a mismatch.
			[[gnu::noinline]] void* TakePacketBlock(size_t size)
			{
				if (QV_PACKET_CACHE && packetCache.head)
				{
					PacketCache::Block* block = packetCache.head;

					packetCache.head = block->next;
					--packetCache.count;

					return block;
				}

				return ::operator new(size);
			}

			[[gnu::noinline]] void GivePacketBlock(void* ptr)
			{
				if (QV_PACKET_CACHE && !packetCache.closed && packetCache.count < PacketCache::MaxBlocks)
				{
					// Constructed when a thread caches its first block, which registers the
					// destructor to run at thread end. A block may be freed by another thread than
					// the one that allocated it; it then joins the freeing thread's cache.
					thread_local PacketCacheReleaser releaser;

					auto* block = static_cast<PacketCache::Block*>(ptr);

					block->next      = packetCache.head;
					packetCache.head = block;
					++packetCache.count;

					return;
				}

				::operator delete(ptr);
			}

			const char* BoolText(bool value)
			{
				return value ? "true" : "false";
			}
		} // namespace

		/* Static. */

		Packet* Packet::Parse(uint8_t* data, size_t packetLength, size_t dataLength)
		{
			// The packet may be shorter than the buffer: the rest is room to grow, for example for
			// RTX or padding. A longer one is a caller error and throws, whereas bad packet bytes
			// give nullptr.
			if (packetLength > dataLength)
			{
				QV_THROW_TYPE_ERROR(
				  "packetLength (%zu bytes) cannot be bigger than bufferLength (%zu bytes)",
				  packetLength,
				  dataLength);
			}

			if (!IsRtp(data, packetLength))
			{
				QV_WARN_TAG(rtp, "not a RTP packet");

				return nullptr;
			}

			// Validate reads through the object's accessors, so the packet is built first and
			// deleted again if it fails.
			auto* packet = new Packet(data, dataLength, packetLength);

			if (!packet->Validate(/*storeExtensions*/ true))
			{
				delete packet;

				return nullptr;
			}

			return packet;
		}

		Packet* Packet::Factory(uint8_t* data, size_t dataLength)
		{
			if (dataLength < FixedHeaderMinLength)
			{
				QV_THROW_TYPE_ERROR("no space for fixed header");
			}

			// 0x80 is version 2 with no padding, no extension and no CSRCs; the rest of the fixed
			// header is zeroed.
			data[0] = 0x80u;
			std::memset(data + 1, 0, FixedHeaderMinLength - 1u);

			return new Packet(data, dataLength);
		}

		uint32_t Packet::GetNextPacketId()
		{
			// Starts at a random value in 0..2^31-1: the top 31 bits of one draw.
			thread_local uint32_t nextPacketId{ static_cast<uint32_t>(
			  Utils::Crypto::GetRandomEngine()() >> 33u) };

			// The start lies below 2^31, so a thread hands out more than 2^31 ids before the
			// counter wraps to 0. Threads count separately, so two threads can give the same id.
			return nextPacketId++;
		}

		void* Packet::operator new(size_t size)
		{
			// Packet is final: every block has the same size.
			return TakePacketBlock(size);
		}

		void Packet::operator delete(void* ptr, size_t /*size*/) noexcept
		{
			GivePacketBlock(ptr);
		}

		/* Instance. */

		Packet::Packet(uint8_t* buffer_, size_t bufferLength_)
		  : Packet(buffer_, bufferLength_, FixedHeaderMinLength)
		{
		}

		Packet::Packet(uint8_t* buffer_, size_t bufferLength_, size_t length_)
		  : RTC::Serializable(buffer_, bufferLength_)
		{
			// -1 marks an absent id, because 0 is a valid offset: that of the first element.
			this->oneByteExtensions.fill(-1);

			SetLength(length_);
		}

		Packet::~Packet() = default;

		void Packet::Dump(int indentation) const
		{
			QV_DUMP("%*s<RTP::Packet>", indentation * 2, "");
			QV_DUMP(
			  "%*s  length: %zu (buffer length: %zu)", indentation * 2, "", GetLength(), GetBufferLength());
			QV_DUMP("%*s  sequence number: %hu", indentation * 2, "", GetSequenceNumber());
			QV_DUMP("%*s  timestamp: %u", indentation * 2, "", GetTimestamp());
			QV_DUMP("%*s  marker: %s", indentation * 2, "", BoolText(HasMarker()));
			QV_DUMP("%*s  payload type: %hhu", indentation * 2, "", GetPayloadType());
			QV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			QV_DUMP("%*s  csrcs: %s", indentation * 2, "", BoolText(HasCsrcs()));

			if (HasHeaderExtension())
			{
				QV_DUMP(
				  "%*s  header extension: id:%hu, value length:%zu",
				  indentation * 2,
				  "",
				  GetHeaderExtensionId(),
				  GetHeaderExtensionValueLength());
			}

			if (HasOneByteExtensions() || HasTwoBytesExtensions())
			{
				std::string list;
				const uint8_t* values = GetExtensionValues();

				auto append = [&list](unsigned id, unsigned len)
				{
					if (!list.empty())
					{
						list += ", ";
					}

					list += "{id:" + std::to_string(id) + ", len:" + std::to_string(len) + "}";
				};

				if (HasOneByteExtensions())
				{
					for (size_t i = 0; i < this->oneByteExtensions.size(); ++i)
					{
						if (this->oneByteExtensions[i] != -1)
						{
							// Slot i belongs to id i + 1, as id 0 is padding and has no slot.
							append(i + 1u, OneByteElementLength(values + this->oneByteExtensions[i]));
						}
					}
				}
				else
				{
					for (const auto& [id, offset] : this->twoBytesExtensions)
					{
						append(id, TwoBytesElementLength(values + offset));
					}
				}

				QV_DUMP(
				  "%*s  RFC5285 extensions (%s): %s",
				  indentation * 2,
				  "",
				  HasOneByteExtensions() ? "One-Byte" : "Two-Bytes",
				  list.c_str());

				QV_DUMP("%*s  <Extensions>", indentation * 2, "");

				const auto& ids = this->headerExtensionIds;
				std::string text;
				uint8_t len;

				if (ReadMid(text))
				{
					QV_DUMP("%*s    mid: id:%hhu, value:'%s'", indentation * 2, "", ids.mid, text.c_str());
				}

				if (ids.rid != 0u && ReadRid(text))
				{
					QV_DUMP("%*s    rid: id:%hhu, value:'%s'", indentation * 2, "", ids.rid, text.c_str());
				}

				if (ids.rrid != 0u && ReadRid(text))
				{
					QV_DUMP("%*s    rrid: id:%hhu, value:'%s'", indentation * 2, "", ids.rrid, text.c_str());
				}

				uint32_t absSendTime;

				if (ReadAbsSendTime(absSendTime))
				{
					QV_DUMP(
					  "%*s    absSendTime: id:%hhu, value:%u", indentation * 2, "", ids.absSendTime, absSendTime);
				}

				uint16_t wideSeqNumber;

				if (ReadTransportWideCc01(wideSeqNumber))
				{
					QV_DUMP(
					  "%*s    transportWideCc01: id:%hhu, value:%hu",
					  indentation * 2,
					  "",
					  ids.transportWideCc01,
					  wideSeqNumber);
				}

				uint8_t volume;
				bool voice;

				if (ReadSsrcAudioLevel(volume, voice))
				{
					QV_DUMP(
					  "%*s    ssrcAudioLevel: id:%hhu, volume:%hhu, voice:%s",
					  indentation * 2,
					  "",
					  ids.ssrcAudioLevel,
					  volume,
					  BoolText(voice));
				}

				if (GetExtensionValueOf(RtpHeaderExtensionType::DEPENDENCY_DESCRIPTOR, len))
				{
					QV_DUMP(
					  "%*s    dependencyDescriptor: id:%hhu, length:%hhu",
					  indentation * 2,
					  "",
					  ids.dependencyDescriptor,
					  len);
				}

				bool camera;
				bool flip;
				uint16_t rotation;

				if (ReadVideoOrientation(camera, flip, rotation))
				{
					QV_DUMP(
					  "%*s    videoOrientation: id:%hhu, camera:%s, flip:%s, rotation:%hu",
					  indentation * 2,
					  "",
					  ids.videoOrientation,
					  BoolText(camera),
					  BoolText(flip),
					  rotation);
				}

				uint64_t absCaptureTimestamp;
				int64_t estimatedCaptureClockOffset;

				if (ReadAbsCaptureTime(absCaptureTimestamp, estimatedCaptureClockOffset))
				{
					QV_DUMP(
					  "%*s    absCaptureTime: id:%hhu, absCaptureTimestamp:%llu, "
					  "estimatedCaptureClockOffset:%lld",
					  indentation * 2,
					  "",
					  ids.absCaptureTime,
					  static_cast<unsigned long long>(absCaptureTimestamp),
					  static_cast<long long>(estimatedCaptureClockOffset));
				}

				uint16_t minDelay;
				uint16_t maxDelay;

				if (ReadPlayoutDelay(minDelay, maxDelay))
				{
					QV_DUMP(
					  "%*s    playoutDelay: id:%hhu, minDelay:%hu, maxDelay:%hu",
					  indentation * 2,
					  "",
					  ids.playoutDelay,
					  minDelay,
					  maxDelay);
				}

				uint32_t packetId;

				if (ReadPacketId(packetId))
				{
					QV_DUMP(
					  "%*s    quorvenalPacketId: id:%hhu, quorvenalPacketId:%u",
					  indentation * 2,
					  "",
					  ids.packetId,
					  packetId);
				}

				QV_DUMP("%*s  </Extensions>", indentation * 2, "");
			}

			QV_DUMP("%*s  payload length: %zu", indentation * 2, "", GetPayloadLength());
			QV_DUMP("%*s  padding length: %hhu", indentation * 2, "", GetPaddingLength());
			QV_DUMP("%*s  padded to 4 bytes: %s", indentation * 2, "", IsPaddedTo4Bytes() ? "yes" : "no");

			if (this->captureMs)
			{
				QV_DUMP(
				  "%*s  capture time (ms):%llu",
				  indentation * 2,
				  "",
				  static_cast<unsigned long long>(*this->captureMs));
			}

			if (this->payloadDescriptorHandler)
			{
				QV_DUMP("%*s  <PayloadDescriptorHandler>", indentation * 2, "");
				QV_DUMP("%*s    key frame: %s", indentation * 2, "", BoolText(IsKeyFrame()));
				QV_DUMP("%*s    spatial layer: %hhu", indentation * 2, "", GetSpatialLayer());
				QV_DUMP("%*s    temporal layer: %hhu", indentation * 2, "", GetTemporalLayer());
				QV_DUMP("%*s  </PayloadDescriptorHandler>", indentation * 2, "");
			}

			QV_DUMP("%*s</RTP::Packet>", indentation * 2, "");
		}

		flatbuffers::Offset<FBS::RtpPacket::RtpPacketDump> Packet::FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const
		{
			std::string mid;
			std::string rid;
			const bool hasMid = ReadMid(mid);
			const bool hasRid = ReadRid(rid);

			// Stays unset when the extension is absent, so a reader can tell that apart from
			// sequence number 0.
			flatbuffers::Optional<uint16_t> wideSequenceNumber;
			uint16_t wideSeqNumber;

			if (ReadTransportWideCc01(wideSeqNumber))
			{
				wideSequenceNumber = wideSeqNumber;
			}

			// The Direct form copies the strings into the builder, so the locals need not outlive
			// the call; nullptr leaves a field out.
			return FBS::RtpPacket::CreateRtpPacketDumpDirect(
			  builder,
			  GetPayloadType(),
			  GetSequenceNumber(),
			  GetTimestamp(),
			  HasMarker(),
			  GetSsrc(),
			  IsKeyFrame(),
			  GetLength(),
			  GetPayloadLength(),
			  GetSpatialLayer(),
			  GetTemporalLayer(),
			  hasMid ? mid.c_str() : nullptr,
			  hasRid ? rid.c_str() : nullptr,
			  hasRid ? rid.c_str() : nullptr,
			  wideSequenceNumber);
		}

		Packet* Packet::Clone(uint8_t* cloneBuffer, size_t cloneBufferLength) const
		{
			auto* packet = new Packet(cloneBuffer, cloneBufferLength);

			// Deletes the new packet if it throws.
			CloneInto(packet);

			// Offsets count from the start of the extension values, not from an address, so they
			// hold in the new buffer as they are.
			packet->extensionsForm           = this->extensionsForm;
			packet->oneByteExtensions        = this->oneByteExtensions;
			packet->twoBytesExtensions       = this->twoBytesExtensions;
			packet->headerExtensionIds       = this->headerExtensionIds;
			packet->captureMs                = this->captureMs;
			packet->payloadDescriptorHandler = this->payloadDescriptorHandler;

			if (packet->payloadDescriptorHandler)
			{
				packet->payloadDescriptorHandler->UpdateListener(packet);
			}

			return packet;
		}

		uint8_t* Packet::GetExtensionValue(uint8_t id, uint8_t& len) const
		{
			// Stays 0 on every path that returns nullptr, which lets GetFixedLengthValue compare
			// the length alone.
			len = 0u;

			if (id == 0u)
			{
				return nullptr;
			}

			if (this->extensionsForm == ExtensionsType::OneByte)
			{
				// Ids above 14 cannot occur in the One-Byte form, and the check keeps the index id
				// - 1 within 0..13.
				if (id > 14u)
				{
					return nullptr;
				}

				const auto offset = this->oneByteExtensions[id - 1u];

				if (offset == -1)
				{
					return nullptr;
				}

				uint8_t* element = GetExtensionValues() + offset;

				len = OneByteElementLength(element);

				return element + 1u;
			}
			else if (this->extensionsForm == ExtensionsType::TwoBytes)
			{
				const auto it = this->twoBytesExtensions.find(id);

				if (it == this->twoBytesExtensions.end())
				{
					return nullptr;
				}

				uint8_t* element = GetExtensionValues() + it->second;

				len = TwoBytesElementLength(element);

				return element + 2u;
			}

			return nullptr;
		}

		uint8_t* Packet::GetExtensionValueOf(RtpHeaderExtensionType kind, uint8_t& len) const
		{
			// Id 0 (not negotiated) finds nothing.
			return GetExtensionValue(this->headerExtensionIds.Get(kind), len);
		}

		uint8_t* Packet::GetFixedLengthValue(RtpHeaderExtensionType kind, uint8_t expectedLen) const
		{
			uint8_t len;
			uint8_t* value = GetExtensionValueOf(kind, len);

			// The methods here pass a non-zero expectedLen, so an absent element, with length 0,
			// fails the comparison too. An element of another length counts as absent.
			return len == expectedLen ? value : nullptr;
		}

		void Packet::SetPayloadLength(size_t len)
		{
			SetUnpaddedLength(GetHeaderLength() + len);
		}

		bool Packet::ReadMid(std::string& mid) const
		{
			uint8_t len;
			const uint8_t* value = GetExtensionValueOf(RtpHeaderExtensionType::MID, len);

			// A Two-Bytes element may have length 0; such an empty MID counts as absent.
			if (!value || len == 0u)
			{
				return false;
			}

			mid.assign(reinterpret_cast<const char*>(value), len);

			return true;
		}

		bool Packet::ReadRid(std::string& rid) const
		{
			uint8_t len;
			const uint8_t* value = GetExtensionValueOf(RtpHeaderExtensionType::RID, len);

			// RRID stands in when RID is absent or empty, so a packet carrying both yields RID.
			if (!value || len == 0u)
			{
				value = GetExtensionValueOf(RtpHeaderExtensionType::RRID, len);
			}

			if (!value || len == 0u)
			{
				return false;
			}

			rid.assign(reinterpret_cast<const char*>(value), len);

			return true;
		}

		bool Packet::ReadAbsSendTime(uint32_t& absSendTime) const
		{
			const uint8_t* value = GetFixedLengthValue(RtpHeaderExtensionType::ABS_SEND_TIME, 3u);

			if (!value)
			{
				return false;
			}

			absSendTime = Utils::Byte::Get3Bytes(value, 0);

			return true;
		}

		bool Packet::ReadTransportWideCc01(uint16_t& wideSeqNumber) const
		{
			const uint8_t* value = GetFixedLengthValue(RtpHeaderExtensionType::TRANSPORT_WIDE_CC_01, 2u);

			if (!value)
			{
				return false;
			}

			wideSeqNumber = Utils::Byte::Get2Bytes(value, 0);

			return true;
		}

		bool Packet::ReadSsrcAudioLevel(uint8_t& volume, bool& voice) const
		{
			const uint8_t* value = GetFixedLengthValue(RtpHeaderExtensionType::SSRC_AUDIO_LEVEL, 1u);

			if (!value)
			{
				return false;
			}

			// For the byte 0x9E the volume is 30 and voice is true.
			volume = value[0] & 0x7Fu;
			voice  = (value[0] & 0x80u) != 0u;

			return true;
		}

		bool Packet::ReadVideoOrientation(bool& camera, bool& flip, uint16_t& rotation) const
		{
			const uint8_t* value = GetFixedLengthValue(RtpHeaderExtensionType::VIDEO_ORIENTATION, 1u);

			if (!value)
			{
				return false;
			}

			// The byte 0x09 gives camera true, flip false and rotation 90.
			camera   = (value[0] & 0x08u) != 0u;
			flip     = (value[0] & 0x04u) != 0u;
			rotation = static_cast<uint16_t>((value[0] & 0x03u) * 90u);

			return true;
		}

		bool Packet::ReadAbsCaptureTime(
		  uint64_t& absCaptureTimestamp, int64_t& estimatedCaptureClockOffset) const
		{
			uint8_t len;
			const uint8_t* value = GetExtensionValueOf(RtpHeaderExtensionType::ABS_CAPTURE_TIME, len);

			// The clock offset is optional: 8 bytes hold the timestamp alone, 16 hold both, and a
			// missing offset reads as 0.
			if (!value || (len != 8u && len != 16u))
			{
				return false;
			}

			absCaptureTimestamp = Utils::Byte::Get8Bytes(value, 0);
			estimatedCaptureClockOffset =
			  len == 16u ? static_cast<int64_t>(Utils::Byte::Get8Bytes(value, 8)) : 0;

			return true;
		}

		bool Packet::ReadPlayoutDelay(uint16_t& minDelay, uint16_t& maxDelay) const
		{
			const uint8_t* value = GetFixedLengthValue(RtpHeaderExtensionType::PLAYOUT_DELAY, 3u);

			if (!value)
			{
				return false;
			}

			const uint32_t delays = Utils::Byte::Get3Bytes(value, 0);

			// Two 12-bit numbers share the 3 bytes: 0x00A014 gives a minimum of 10 and a maximum
			// of 20, in the units of the extension.
			minDelay = static_cast<uint16_t>(delays >> 12u);
			maxDelay = static_cast<uint16_t>(delays & 0x0FFFu);

			return true;
		}

		bool Packet::ReadPacketId(uint32_t& packetId) const
		{
			const uint8_t* value = GetFixedLengthValue(RtpHeaderExtensionType::PACKET_ID, 4u);

			if (!value)
			{
				return false;
			}

			packetId = Utils::Byte::Get4Bytes(value, 0);

			return true;
		}

		bool Packet::ReadDependencyDescriptor(
		  std::unique_ptr<RTC::RTP::Codecs::DependencyDescriptor>& descriptor,
		  std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure>& structure)
		{
			uint8_t len;
			const uint8_t* value = GetExtensionValueOf(RtpHeaderExtensionType::DEPENDENCY_DESCRIPTOR, len);

			if (!value)
			{
				return false;
			}

			auto parsed = RTC::RTP::Codecs::DependencyDescriptor::Parse(value, len, this, structure);

			if (!parsed)
			{
				return false;
			}

			// Taken over only after a successful parse, so on failure the caller's descriptor
			// keeps its value.
			descriptor = std::move(parsed);

			return true;
		}

		bool Packet::UpdateAbsSendTime(uint64_t ms)
		{
			uint8_t* value = GetFixedLengthValue(RtpHeaderExtensionType::ABS_SEND_TIME, 3u);

			if (!value)
			{
				return false;
			}

			// 6.18 fixed-point seconds.
			const auto absSendTime = static_cast<uint32_t>((((ms << 18u) + 500u) / 1000u) & 0x00FFFFFFu);

			// 1500 ms becomes 393216, which is 1.5 times 2^18. Adding 500 before the division
			// rounds to nearest, and the 24-bit mask makes the value wrap every 64 seconds.
			Utils::Byte::Set3Bytes(value, 0, absSendTime);

			return true;
		}

		bool Packet::UpdateTransportWideCc01(uint16_t wideSeqNumber)
		{
			uint8_t* value = GetFixedLengthValue(RtpHeaderExtensionType::TRANSPORT_WIDE_CC_01, 2u);

			if (!value)
			{
				return false;
			}

			Utils::Byte::Set2Bytes(value, 0, wideSeqNumber);

			return true;
		}

		bool Packet::UpdateMid(const std::string& mid)
		{
			uint8_t len;
			uint8_t* value = GetExtensionValueOf(RtpHeaderExtensionType::MID, len);

			if (!value)
			{
				return false;
			}

			if (mid.size() > MidRtpExtensionMaxLength)
			{
				QV_ERROR(
				  "no enough space for MID value [MidRtpExtensionMaxLength:%hhu, mid:'%s']",
				  MidRtpExtensionMaxLength,
				  mid.c_str());

				return false;
			}

			// An empty MID is refused: the One-Byte form cannot encode length 0.
			if (mid.empty())
			{
				return false;
			}

			// The value may only grow into the zero bytes that follow it (room reserved by the
			// writer of the packet, or freed by an earlier shorter MID); anything beyond belongs to
			// the next element or the payload.
			const uint8_t* blockEnd = GetExtensionValues() + GetHeaderExtensionValueLength();
			size_t room             = len;

			// With len 2, a 4-byte MID and two or more zero bytes behind the value, the loop stops
			// at room 4, which is enough. With a single zero byte it stops at 3 and the update
			// fails.
			while (room < mid.size() && value + room < blockEnd && value[room] == 0u)
			{
				++room;
			}

			if (room < mid.size())
			{
				QV_ERROR(
				  "no enough space for MID value [available:%zu, mid:'%s']", room, mid.c_str());

				return false;
			}

			// The bytes are copied first; SetExtensionLength then compares with the old length and
			// zeroes what a shorter MID leaves over. The element stays where it is, so no stored
			// offset changes.
			std::memcpy(value, mid.data(), mid.size());

			SetExtensionLength(this->headerExtensionIds.mid, static_cast<uint8_t>(mid.size()));

			return true;
		}

		void Packet::UpdateDependencyDescriptor(const uint8_t* data, size_t len)
		{
			uint8_t extenLen;
			uint8_t* value = GetExtensionValueOf(RtpHeaderExtensionType::DEPENDENCY_DESCRIPTOR, extenLen);

			if (!value)
			{
				QV_WARN_TAG(rtp, "dependency description not found");

				return;
			}

			// The element can shrink but not grow here; when the new data is too long, the old
			// descriptor stays in the packet.
			if (extenLen < len)
			{
				QV_WARN_TAG(
				  rtp,
				  "no enough space for updated dependency descriptor [needed:%zu, available:%hhu]",
				  len,
				  extenLen);

				return;
			}

			std::memcpy(value, data, len);

			SetExtensionLength(this->headerExtensionIds.dependencyDescriptor, static_cast<uint8_t>(len));
		}

		// Replaces the whole extension block. The checks come before the first write, so a throw
		// or a false return leaves the packet as it was. The values are copied only after the
		// payload has moved, so they must not point into this packet's own buffer.
		bool Packet::SetExtensions(ExtensionsType type, std::span<const GenericExtension> extensions)
		{
			// 1. The form.
			if (type == ExtensionsType::Auto)
			{
				// One-Byte is preferred because it spends one byte less on each element. A single
				// extension that does not fit it switches the whole block to Two-Bytes. An id of 0
				// passes here and is refused by the checks below.
				type = extensions.empty() ? ExtensionsType::TwoBytes : ExtensionsType::OneByte;

				for (const auto& extension : extensions)
				{
					if (extension.id > 14u || extension.len == 0u || extension.len > 16u)
					{
						type = ExtensionsType::TwoBytes;

						break;
					}
				}
			}

			if (type == ExtensionsType::OneByte)
			{
				for (const auto& extension : extensions)
				{
					if (extension.id == 0u)
					{
						QV_THROW_TYPE_ERROR("invalid extension with id 0");
					}
					else if (extension.id > 14u)
					{
						QV_THROW_TYPE_ERROR(
						  "invalid extension with id %hhu > 14 when using One-Byte extensions", extension.id);
					}
					else if (extension.len == 0u)
					{
						QV_THROW_TYPE_ERROR(
						  "invalid extension with id %hhu and length 0 when using One-Byte extensions",
						  extension.id);
					}
					else if (extension.len > 16u)
					{
						QV_THROW_TYPE_ERROR(
						  "invalid extension with id %hhu and length %hhu when using One-Byte extensions",
						  extension.id,
						  extension.len);
					}
				}
			}
			else if (type == ExtensionsType::TwoBytes)
			{
				for (const auto& extension : extensions)
				{
					if (extension.id == 0u)
					{
						QV_THROW_TYPE_ERROR("invalid extension with id 0");
					}
				}
			}

			// Auto is resolved above: the form is One-Byte or Two-Bytes from here on.
			const bool oneByte = type == ExtensionsType::OneByte;

			// 2. The size and the room.
			size_t size{ 0u };

			for (const auto& extension : extensions)
			{
				size += extension.len + (oneByte ? 1u : 2u);
			}

			// One-Byte elements with 3 and 1 value bytes take 4 + 2 = 6 bytes, padded to 8, and
			// the length word then holds 2.
			const size_t paddedSize = Utils::Byte::PadTo4Bytes(size);

			// The length word is 16 bits wide and counts units of 4 bytes.
			if (paddedSize / 4u > 0xFFFFu)
			{
				return false;
			}

			const bool hadExtension        = HasHeaderExtension();
			const size_t extensionOffset   = GetHeaderExtensionOffset();
			// The 4 bytes are the profile and length words. A packet without an extension has no
			// block at all, so its payload moves by the full new block.
			const size_t oldBlockLength    = hadExtension ? 4u + GetHeaderExtensionValueLength() : 0u;
			const size_t newBlockLength    = 4u + paddedSize;
			const size_t oldBlockEnd       = extensionOffset + oldBlockLength;
			const size_t newLength         = GetLength() - oldBlockLength + newBlockLength;
			const size_t bytesAfterTheBlock = GetLength() - oldBlockEnd;

			if (newLength > GetBufferLength())
			{
				return false;
			}

			// 3. Forget the old elements.
			ClearExtensionTables();

			this->extensionsForm = type;

			// The old ids belong to the old elements; the loop at the end fills in those of the
			// new ones.
			this->headerExtensionIds = {};

			// 4 and 5. Header, length word and the payload (with its padding) moved.
			uint8_t* data = Data();

			// The length grows before the move and shrinks after it, so the moved bytes lie within
			// the packet's length both where they are read and where they are written.
			if (newLength > GetLength())
			{
				SetLength(newLength);
			}

			if (newBlockLength != oldBlockLength)
			{
				// memmove, since the two ranges overlap whenever the tail is longer than the
				// shift.
				std::memmove(
				  data + extensionOffset + newBlockLength, data + oldBlockEnd, bytesAfterTheBlock);
			}

			if (newLength < GetLength())
			{
				SetLength(newLength);
			}

			// Read before it is overwritten: if the old block was already in the Two-Bytes form,
			// its low four bits are kept.
			uint16_t profile = hadExtension ? Utils::Byte::Get2Bytes(data, extensionOffset) : 0u;

			if (oneByte)
			{
				profile = OneByteProfile;
			}
			else if (!hadExtension || (profile & 0xFFF0u) != TwoBytesProfile)
			{
				profile = TwoBytesProfile;
			}

			data[0] |= 0x10u;

			Utils::Byte::Set2Bytes(data, extensionOffset, profile);
			Utils::Byte::Set2Bytes(data, extensionOffset + 2u, static_cast<uint16_t>(paddedSize / 4u));

			// 6. The elements (noting the ids of the kinds the worker knows), then zeroes up to the
			// padded size.
			uint8_t* values = data + extensionOffset + 4u;
			size_t pos{ 0u };

			for (const auto& extension : extensions)
			{
				if (oneByte)
				{
					// The offset points at the element's header, not at its value. If an id is
					// listed twice, both elements are written but the table keeps the last.
					this->oneByteExtensions[extension.id - 1u] = static_cast<int32_t>(pos);

					values[pos++] = static_cast<uint8_t>((extension.id << 4u) | (extension.len - 1u));
				}
				else
				{
					this->twoBytesExtensions[extension.id] = static_cast<int32_t>(pos);

					values[pos++] = extension.id;
					values[pos++] = extension.len;
				}

				// Length 0 is legal in the Two-Bytes form, and memcpy must not be given the null
				// pointer that an empty extension may carry.
				if (extension.len > 0u)
				{
					std::memcpy(values + pos, extension.value, extension.len);
				}

				pos += extension.len;

				this->headerExtensionIds.Set(extension.type, extension.id);
			}

			// A zero byte reads as padding in both forms, so parsing skips these bytes, and
			// UpdateMid may later grow a MID at the end into them.
			std::memset(values + pos, 0, paddedSize - pos);

			return true;
		}

		// Changes the length in place and moves nothing. To grow an element, the caller must first
		// make sure that the bytes behind its value are free, as UpdateMid does. Shrinking zeroes
		// the freed bytes, which then read as padding, so the elements after them are still found.
		void Packet::SetExtensionLength(uint8_t id, uint8_t len)
		{
			QV_ASSERT(id > 0, "id cannot be 0");

			if (this->extensionsForm == ExtensionsType::OneByte)
			{
				const int32_t offset = id <= 14u ? this->oneByteExtensions[id - 1u] : -1;

				QV_ASSERT(offset != -1, "extension with id %hhu not found", id);

				uint8_t* element      = GetExtensionValues() + offset;
				const uint8_t current = OneByteElementLength(element);

				if (len < current)
				{
					std::memset(element + 1u + len, 0, current - len);
				}

				// Keeps the id in the high four bits; a length of 3 is stored as 2.
				element[0] = static_cast<uint8_t>((element[0] & 0xF0u) | ((len - 1u) & 0x0Fu));
			}
			else if (this->extensionsForm == ExtensionsType::TwoBytes)
			{
				const auto it = this->twoBytesExtensions.find(id);

				QV_ASSERT(it != this->twoBytesExtensions.end(), "extension with id %hhu not found", id);

				uint8_t* element      = GetExtensionValues() + it->second;
				const uint8_t current = TwoBytesElementLength(element);

				if (len < current)
				{
					std::memset(element + 2u + len, 0, current - len);
				}

				element[1] = len;
			}
		}

		// Opens a gap at payloadOffset for a positive delta and removes bytes there for a negative
		// one. With a 10-byte payload, offset 4 and delta 2, bytes 4..9 move to 6..11, and the gap
		// keeps its old contents until the caller overwrites it. With delta -2, bytes 6..9 move to
		// 4..7.
		void Packet::ShiftPayload(size_t payloadOffset, int32_t delta)
		{
			if (delta == 0)
			{
				return;
			}

			const size_t payloadLength = GetPayloadLength();

			if (payloadOffset >= payloadLength)
			{
				QV_THROW_TYPE_ERROR(
				  "payloadOffset (%zu) is bigger than payload length (%zu)", payloadOffset, payloadLength);
			}

			const size_t n = payloadLength - payloadOffset;

			// Widened to 64 bits first, since negating the lowest int32_t would overflow.
			if (delta < 0 && n < static_cast<size_t>(-static_cast<int64_t>(delta)))
			{
				QV_THROW_TYPE_ERROR("negative delta (%i) too big", delta);
			}

			// Throws (leaving the packet as it was) when the buffer is too small.
			const size_t unpaddedLength = GetLength() - GetPaddingLength();
			const size_t magnitude      = static_cast<size_t>(delta > 0 ? int64_t{ delta } : -int64_t{ delta });

			SetUnpaddedLength(delta > 0 ? unpaddedLength + magnitude : unpaddedLength - magnitude);

			uint8_t* payload = Data() + GetHeaderLength();

			if (delta > 0)
			{
				std::memmove(payload + payloadOffset + delta, payload + payloadOffset, n);
			}
			else
			{
				std::memmove(payload + payloadOffset, payload + payloadOffset + magnitude, n - magnitude);
			}
		}

		// Turns the packet into its retransmission form: new payload type, SSRC and sequence
		// number, with the original sequence number as the first two payload bytes.
		void Packet::RtxEncode(uint8_t payloadType, uint32_t ssrc, uint16_t seq)
		{
			// Read before the length changes, as it tells how many bytes to move.
			const size_t payloadLength = GetPayloadLength();

			// Throws (leaving the packet as it was) when the buffer has no 2 spare bytes.
			SetUnpaddedLength(GetLength() - GetPaddingLength() + 2u);

			SetPayloadType(payloadType);
			SetSsrc(ssrc);

			uint8_t* payload = Data() + GetHeaderLength();

			std::memmove(payload + 2u, payload, payloadLength);
			// The original number must reach the payload before SetSequenceNumber overwrites it in
			// the header.
			Utils::Byte::Set2Bytes(payload, 0, GetSequenceNumber());

			SetSequenceNumber(seq);
		}

		bool Packet::RtxDecode(uint8_t payloadType, uint32_t ssrc)
		{
			const size_t payloadLength = GetPayloadLength();

			// Without the two bytes of the original sequence number there is nothing to restore;
			// on false the packet is unchanged.
			if (payloadLength < 2u)
			{
				return false;
			}

			uint8_t* payload = Data() + GetHeaderLength();

			SetPayloadType(payloadType);
			// Read before the move below overwrites these two bytes.
			SetSequenceNumber(Utils::Byte::Get2Bytes(payload, 0));
			SetSsrc(ssrc);

			std::memmove(payload, payload + 2u, payloadLength - 2u);

			SetUnpaddedLength(GetLength() - GetPaddingLength() - 2u);

			return true;
		}

		// Gives the same result as RtxEncode without moving the payload: the header slides back by
		// RtxHeadroom, and the gap this opens between header and payload takes the original
		// number. The caller must guarantee RtxHeadroom writable bytes in front of Data().
		void Packet::RtxEncodeIntoHeadroom(uint8_t payloadType, uint32_t ssrc, uint16_t seq)
		{
			const size_t headerLength  = GetHeaderLength();
			const size_t payloadLength = GetPayloadLength();
			const uint16_t originalSeq = GetSequenceNumber();

			std::memmove(Data() - RtxHeadroom, Data(), headerLength);
			MoveBufferStart(-static_cast<ptrdiff_t>(RtxHeadroom));
			SetUnpaddedLength(headerLength + RtxHeadroom + payloadLength);

			SetPayloadType(payloadType);
			SetSsrc(ssrc);
			// Data() is the new start by now, so this offset is the gap right behind the moved
			// header.
			Utils::Byte::Set2Bytes(Data(), headerLength, originalSeq);
			SetSequenceNumber(seq);
		}

		// Undoes RtxEncodeIntoHeadroom: the header slides forward over the stored number, and the
		// payload stays where it is.
		void Packet::RtxDecodeFromHeadroom(uint8_t payloadType, uint32_t ssrc)
		{
			const size_t headerLength = GetHeaderLength();
			const size_t newLength    = GetLength() - RtxHeadroom;

			SetPayloadType(payloadType);
			// Must come before the memmove: the shifted header covers these bytes.
			SetSequenceNumber(Utils::Byte::Get2Bytes(Data(), headerLength));
			SetSsrc(ssrc);

			std::memmove(Data() + RtxHeadroom, Data(), headerLength);
			MoveBufferStart(static_cast<ptrdiff_t>(RtxHeadroom));
			SetUnpaddedLength(newLength);
		}

		void Packet::AppendPadding(std::span<const uint8_t> padding)
		{
			QV_ASSERT(!HasPadding(), "packet already has padding");
			// The last padding byte carries the padding length, itself included, so 255 bytes is
			// the most that can be announced.
			QV_ASSERT(
			  !padding.empty() && padding.size() <= 255u && padding.back() == padding.size(),
			  "invalid padding");

			const size_t unpaddedLength = GetLength();

			SetLength(unpaddedLength + padding.size());

			std::memcpy(Data() + unpaddedLength, padding.data(), padding.size());

			// Set last, when the count byte that the flag announces is in place.
			Data()[0] |= 0x20u;
		}

		bool Packet::ProcessPayload(RTC::RTP::Codecs::EncodingContext* encodingContext, bool& marker)
		{
			// Without a codec handler there is nothing to select by, so the packet passes and
			// marker is left untouched.
			if (!this->payloadDescriptorHandler)
			{
				return true;
			}

			return this->payloadDescriptorHandler->Process(encodingContext, this, marker);
		}

		void Packet::RestorePayload()
		{
			if (this->payloadDescriptorHandler)
			{
				this->payloadDescriptorHandler->Restore(this);
			}
		}

		std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> Packet::GetPayloadEncoder() const
		{
			if (!this->payloadDescriptorHandler)
			{
				return nullptr;
			}

			return this->payloadDescriptorHandler->GetEncoder();
		}

		void Packet::EncodePayload(const RTC::RTP::Codecs::PayloadDescriptor::Encoder* encoder)
		{
			if (this->payloadDescriptorHandler)
			{
				this->payloadDescriptorHandler->Encode(this, encoder);
			}
		}

		void Packet::ClearExtensionTables()
		{
			// With Auto as the form, GetExtensionValue looks in neither table and finds nothing.
			this->extensionsForm = ExtensionsType::Auto;
			this->oneByteExtensions.fill(-1);
			this->twoBytesExtensions.clear();
		}

		// Walks the packet from front to back and checks that each announced part fits before
		// going on to the next. With storeExtensions it also records where the extension elements
		// start.
		bool Packet::Validate(bool storeExtensions)
		{
			const uint8_t* data = Data();
			const size_t packetLength   = GetLength();
			const uint8_t* ptr    = data + FixedHeaderMinLength;

			if (GetVersion() != 2u)
			{
				QV_WARN_TAG(rtp, "invalid packet, version must be 2");

				return false;
			}

			// CSRC list.
			const size_t csrcListLength = size_t{ 4u } * GetCsrcCount();

			if (packetLength < FixedHeaderMinLength + csrcListLength)
			{
				QV_WARN_TAG(rtp, "invalid packet, not enough space for the announced CSRC list");

				return false;
			}

			ptr += csrcListLength;

			// Header extension.
			if (HasHeaderExtension())
			{
				if (packetLength < static_cast<size_t>(ptr - data) + 4u)
				{
					QV_WARN_TAG(rtp, "invalid packet, not enough space for the announced header extension");

					return false;
				}

				// The length word counts units of 4 bytes: a 3 means 12 bytes of values.
				const size_t valueLength = size_t{ 4u } * Utils::Byte::Get2Bytes(ptr, 2);

				if (packetLength < static_cast<size_t>(ptr - data) + 4u + valueLength)
				{
					QV_WARN_TAG(
					  rtp, "invalid packet, not enough space for the announced header extension value");

					return false;
				}

				if (!ParseExtensions(ptr + 4u, valueLength, storeExtensions))
				{
					QV_WARN_TAG(rtp, "invalid packet, invalid extensions");

					return false;
				}

				ptr += 4u + valueLength;
			}

			// Payload and padding.
			size_t payloadLength = packetLength - static_cast<size_t>(ptr - data);
			uint8_t paddingLength{ 0u };

			if (HasPadding())
			{
				// The last byte of the packet is the padding length. Padding may take up all that
				// follows the header but not reach into it, and 0 is invalid because the byte
				// counts itself.
				paddingLength = data[packetLength - 1u];

				if (payloadLength < paddingLength)
				{
					QV_WARN_TAG(rtp, "invalid packet, not enough space for announced padding");

					return false;
				}

				if (paddingLength == 0u)
				{
					QV_WARN_TAG(rtp, "invalid packet, padding byte cannot be 0");

					return false;
				}

				payloadLength -= paddingLength;
			}

			ptr += payloadLength + paddingLength;

			QV_ASSERT(
			  static_cast<size_t>(ptr - GetBuffer()) == GetLength(),
			  "packet computed length does not match its assigned length");

			return true;
		}

		bool Packet::ParseExtensions(const uint8_t* values, size_t end, bool storeExtensions)
		{
			// The profile word, right before the length word and the values.
			const uint16_t profile = Utils::Byte::Get2Bytes(values - 4u, 0);
			const bool oneByte     = profile == OneByteProfile;
			const bool twoBytes    = (profile & 0xFFF0u) == TwoBytesProfile;

			// Another profile is legal RTP: the block is accepted, but its contents are not read
			// as elements.
			if (!oneByte && !twoBytes)
			{
				return true;
			}

			if (storeExtensions)
			{
				this->extensionsForm = oneByte ? ExtensionsType::OneByte : ExtensionsType::TwoBytes;
			}

			size_t pos{ 0u };

			// RFC 8285 section 4.2:
			//
			//  0 1 2 3 4 5 6 7
			// +-+-+-+-+-+-+-+-+
			// |  ID   |  len  |  value: len + 1 bytes; ID 0 is a padding byte, ID 15 ends the list
			// +-+-+-+-+-+-+-+-+
			if (oneByte)
			{
				while (pos < end)
				{
					const uint8_t id = values[pos] >> 4u;

					if (id == 0u)
					{
						// The whole byte counts as padding, whatever its low four bits say, so
						// just one byte is skipped.
						++pos;

						continue;
					}

					if (id == 15u)
					{
						break;
					}

					const uint8_t len = OneByteElementLength(values + pos);

					// 0x52 at pos 5 with end 8 needs 1 + 3 bytes, reaching 9, and is refused.
					if (pos + 1u + len > end)
					{
						QV_WARN_TAG(
						  rtp, "not enough space for the announced value of the One-Byte extension with id %hhu", id);

						return false;
					}

					if (storeExtensions)
					{
						// A repeated id overwrites the earlier offset, so the last element wins.
						this->oneByteExtensions[id - 1u] = static_cast<int32_t>(pos);
					}

					pos += 1u + len;
				}
			}
			// RFC 8285 section 4.3:
			//
			//  0                   1
			//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5
			// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
			// |      ID       |    length     |  value: length bytes (0 allowed); ID 0 is padding
			// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
			else
			{
				// An element needs two header bytes, so a single byte left at the end is ignored,
				// whatever its value.
				while (pos + 1u < end)
				{
					const uint8_t id = values[pos];

					if (id == 0u)
					{
						++pos;

						continue;
					}

					const uint8_t len = TwoBytesElementLength(values + pos);

					if (pos + 2u + len > end)
					{
						QV_WARN_TAG(
						  rtp, "not enough space for the announced value of the Two-Bytes extension with id %hhu", id);

						return false;
					}

					if (storeExtensions)
					{
						this->twoBytesExtensions[id] = static_cast<int32_t>(pos);
					}

					pos += 2u + len;
				}
			}

			return true;
		}
	} // namespace RTP
} // namespace RTC
