/*
 * Builds the request specs and raw packets for tests that send media through a worker, and reads
 * back what comes out. VideoProduce() and AudioProduce() describe streams under the endpoint's own
 * numbers and map these to a second set; VideoConsume() and AudioConsume() start from that second
 * set, so the two sides fit together only while both use the same constants. BuildRtp() and the
 * Rtcp functions write packets field by field without the RTC packet classes, which keeps a test's
 * input independent of the code that parses it. ParsedRtp goes the other way and reads bytes with
 * the consumable ids assigned.
 */
#ifndef QUORVENAL_TEST_MEDIA_ROAD_BODIES_HPP
#define QUORVENAL_TEST_MEDIA_ROAD_BODIES_HPP

#include "FBS/transport_generated.h"
#include "RTC/RTP/HeaderExtensionIds.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Utils/Byte.hpp"
#include "test/RTC/ConsumeRequestTestHelpers.hpp"
#include "test/RTC/RtpParametersTestHelpers.hpp"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Ids and SSRCs of the media road tests. The endpoint ids are what the producing endpoint
// negotiated; what the worker forwards carries each kind under its consumable id.
namespace Road
{
	namespace EndpointId
	{
		// Each kind that ConsumableId also lists has a different number there, so a packet
		// forwarded with its old ids is misread by ParsedRtp: id 1 is the audio level here but the
		// MID there.
		constexpr uint8_t Mid{ 9u };
		constexpr uint8_t AbsSendTime{ 2u };
		constexpr uint8_t TransportWideCc{ 3u };
		constexpr uint8_t AudioLevel{ 1u };
		// Has no consumable counterpart, so ConsumableIds() sets nothing for it.
		constexpr uint8_t Rid{ 10u };
	} // namespace EndpointId

	namespace ConsumableId
	{
		constexpr uint8_t Mid{ 1u };
		constexpr uint8_t AbsSendTime{ 4u };
		constexpr uint8_t TransportWideCc{ 5u };
		constexpr uint8_t AudioLevel{ 6u };
	} // namespace ConsumableId

	// The host's names for the extension kinds (RtpHeaderExtensionUri).
	namespace Uri
	{
		// In the specs below these numbers come first in each header extension pair; the second
		// number is the id on the wire.
		constexpr uint8_t Mid{ 0u };
		constexpr uint8_t Rid{ 1u };
		constexpr uint8_t AbsSendTime{ 3u };
		constexpr uint8_t TransportWideCc{ 4u };
		constexpr uint8_t AudioLevel{ 5u };
	} // namespace Uri

	// The captured fixtures' SSRCs and payload types.
	constexpr uint32_t VideoSsrc{ 0x11223344u };
	constexpr uint32_t VideoRtxSsrc{ 0x11223345u };
	constexpr uint32_t AudioSsrc{ 0x55667788u };
	constexpr uint8_t Vp8PayloadType{ 96u };
	constexpr uint8_t VideoRtxPayloadType{ 97u };
	constexpr uint8_t OpusPayloadType{ 111u };
	// What the producers map them to.
	constexpr uint32_t VideoMappedSsrc{ 0xAAAA0001u };
	constexpr uint32_t AudioMappedSsrc{ 0xAAAA0002u };
	// The consume specs list codecs under these numbers: 96 becomes 101, 97 becomes 102 and 111
	// becomes 100.
	constexpr uint8_t Vp8MappedPayloadType{ 101u };
	constexpr uint8_t VideoRtxMappedPayloadType{ 102u };
	constexpr uint8_t OpusMappedPayloadType{ 100u };
	// The consumers' own SSRCs.
	constexpr uint32_t VideoConsumerSsrc{ 0xC0000001u };
	constexpr uint32_t VideoConsumerRtxSsrc{ 0xC0000002u };
	constexpr uint32_t AudioConsumerSsrc{ 0xC0000003u };

	// Consumable ids, as a receiver of the forwarded packets reads them.
	inline RTC::RTP::HeaderExtensionIds ConsumableIds()
	{
		RTC::RTP::HeaderExtensionIds ids;

		ids.mid               = ConsumableId::Mid;
		ids.absSendTime       = ConsumableId::AbsSendTime;
		ids.transportWideCc01 = ConsumableId::TransportWideCc;
		ids.ssrcAudioLevel    = ConsumableId::AudioLevel;

		return ids;
	}

	// One encoding of that SSRC (and RTX SSRC).
	inline std::vector<TestBodies::EncodingSpec>
	OneEncoding(uint32_t ssrc, std::optional<uint32_t> rtxSsrc = std::nullopt)
	{
		TestBodies::EncodingSpec encoding;

		encoding.ssrc    = ssrc;
		encoding.rtxSsrc = rtxSsrc;

		return { encoding };
	}

	// The payload type is an argument because the producer lists VP8 as 96 and the consumer as
	// 101, with the same feedback on both sides.
	inline TestBodies::CodecSpec Vp8(uint8_t payloadType)
	{
		auto vp8 = TestBodies::Codec("video/VP8", payloadType);

		vp8.rtcpFeedback = { { "nack", std::nullopt }, { "nack", "pli" }, { "ccm", "fir" } };

		return vp8;
	}

	// VP8 96 (NACK, PLI, FIR) with RTX 97 on the fixtures' SSRC, MID "v" read from `EndpointId::Mid`.
	inline TestBodies::ProduceSpec VideoProduce()
	{
		TestBodies::ProduceSpec spec;

		// 1 is video and 0 is audio; VideoConsume() sets the same value.
		spec.kind                            = 1u;
		spec.rtpParameters->mid              = "v";
		// The RTX entry names the payload type it repairs, so both have to change together: 97
		// goes with 96 here, 102 with 101 in VideoConsume().
		spec.rtpParameters->codecs           = { Vp8(Vp8PayloadType),
			                                       TestBodies::Rtx(VideoRtxPayloadType, Vp8PayloadType) };
		spec.rtpParameters->encodings        = OneEncoding(VideoSsrc, VideoRtxSsrc);
		spec.rtpParameters->headerExtensions = { { Uri::Mid, EndpointId::Mid },
			                                       { Uri::AbsSendTime, EndpointId::AbsSendTime } };
		spec.codecMappings                   = { { Vp8PayloadType, Vp8MappedPayloadType },
			                                       { VideoRtxPayloadType, VideoRtxMappedPayloadType } };
		// The encoding is identified by its SSRC alone: 0x11223344 becomes 0xAAAA0001.
		spec.encodingMappings                = { { std::nullopt, VideoSsrc, VideoMappedSsrc } };

		return spec;
	}

	// Opus 111 on the fixtures' SSRC, MID "a".
	inline TestBodies::ProduceSpec AudioProduce()
	{
		TestBodies::ProduceSpec spec;

		spec.kind                     = 0u;
		spec.rtpParameters->mid       = "a";
		// Opus runs on a 48000 Hz RTP clock; Vp8() leaves this argument to the helper's default.
		spec.rtpParameters->codecs    = { TestBodies::Codec("audio/opus", OpusPayloadType, 48000) };
		spec.rtpParameters->encodings = OneEncoding(AudioSsrc);
		spec.rtpParameters->headerExtensions = { { Uri::Mid, EndpointId::Mid },
			                                       { Uri::AudioLevel, EndpointId::AudioLevel } };
		spec.codecMappings                   = { { OpusPayloadType, OpusMappedPayloadType } };
		spec.encodingMappings                = { { std::nullopt, AudioSsrc, AudioMappedSsrc } };

		return spec;
	}

	// The transport options of a create request.
	struct TransportOptionsSpec
	{
		bool direct{ true };
		// Empty means that no initial value is given, which is not the same as giving 0.
		std::optional<uint32_t> initialAvailableOutgoingBitrate;
		bool enableSctp{ false };
		uint32_t maxSendMessageSize{ 0u };
		uint32_t maxReceiveMessageSize{ 0u };
	};

	// A consume request of the producer `producerId`.
	struct ConsumeSpec : TestBodies::ConsumeSpec
	{
		// BuildConsumeRequest() below takes the producer id from here, while the TestBodies
		// function needs it as a separate argument.
		std::string producerId;
	};

	// Consumes the video producer with VP8 101 and RTX 102 as SSRC VideoConsumerSsrc, MID "c".
	inline ConsumeSpec VideoConsume(const std::string& producerId)
	{
		ConsumeSpec spec;

		spec.producerId            = producerId;
		spec.kind                  = 1u;
		spec.rtpParameters->mid    = "c";
		spec.rtpParameters->codecs = {
			Vp8(Vp8MappedPayloadType), TestBodies::Rtx(VideoRtxMappedPayloadType, Vp8MappedPayloadType)
		};
		spec.rtpParameters->encodings        = OneEncoding(VideoConsumerSsrc, VideoConsumerRtxSsrc);
		spec.rtpParameters->headerExtensions = { { Uri::Mid, ConsumableId::Mid },
			                                       { Uri::AbsSendTime, ConsumableId::AbsSendTime } };
		// Ties the consumer to its producer: this has to be the SSRC that VideoProduce() maps its
		// encoding to, not the SSRC the consumer sends with.
		spec.consumableEncodings             = OneEncoding(VideoMappedSsrc);

		return spec;
	}

	// The audio counterpart of VideoConsume(): Opus as 100 without RTX, fed from the SSRC that
	// AudioProduce() maps to. Its MID "ca" differs from the video's "c", so forwarded packets of
	// the two can be told apart.
	inline ConsumeSpec AudioConsume(const std::string& producerId)
	{
		ConsumeSpec spec;

		spec.producerId            = producerId;
		spec.kind                  = 0u;
		spec.rtpParameters->mid    = "ca";
		spec.rtpParameters->codecs = { TestBodies::Codec("audio/opus", OpusMappedPayloadType, 48000) };
		spec.rtpParameters->encodings        = OneEncoding(AudioConsumerSsrc);
		spec.rtpParameters->headerExtensions = { { Uri::Mid, ConsumableId::Mid },
			                                       { Uri::AudioLevel, ConsumableId::AudioLevel } };
		spec.consumableEncodings             = OneEncoding(AudioMappedSsrc);

		return spec;
	}

	// The returned offset has a meaning only inside `builder`, which the caller still has to
	// finish.
	inline flatbuffers::Offset<FBS::Transport::ConsumeRequest> BuildConsumeRequest(
	  flatbuffers::FlatBufferBuilder& builder, const ConsumeSpec& spec, const std::string& consumerId)
	{
		return TestBodies::BuildConsumeRequest(builder, spec, consumerId, spec.producerId);
	}

	// One RTP packet built by hand: fixed header, One-Byte header extensions (RFC 8285) when
	// given, the payload.
	struct RtpSpec
	{
		uint32_t ssrc{ 0u };
		uint8_t payloadType{ 0u };
		uint16_t seq{ 0u };
		uint32_t timestamp{ 0u };
		bool marker{ false };
		// Pairs of id and value. The One-Byte form has 4 bits for the id and 4 for the length, so
		// callers have to keep to ids 1 to 14 and values of 1 to 16 bytes.
		std::vector<std::pair<uint8_t, std::vector<uint8_t>>> extensions;
		std::vector<uint8_t> payload;
		// Padding bytes at the end (the last one holds the count).
		uint8_t padding{ 0u };
	};

	// Appends each part in wire order after the 12-byte fixed header, with no CSRCs. MID "v" under
	// id 9 becomes 0x90 0x76 plus two zeros, so with the 4-byte block header the payload starts at
	// byte 20.
	inline std::vector<uint8_t> BuildRtp(const RtpSpec& spec)
	{
		std::vector<uint8_t> bytes(12u, 0u);

		// Version 2 is 0x80. The X and P bits follow the same conditions as the code that writes
		// the extensions and the padding below, so the header announces just what is there.
		bytes[0] = 0x80u | (spec.extensions.empty() ? 0x00u : 0x10u) | (spec.padding ? 0x20u : 0x00u);
		bytes[1] = static_cast<uint8_t>((spec.marker ? 0x80u : 0x00u) | (spec.payloadType & 0x7Fu));
		Utils::Byte::Set2Bytes(bytes.data(), 2, spec.seq);
		Utils::Byte::Set4Bytes(bytes.data(), 4, spec.timestamp);
		Utils::Byte::Set4Bytes(bytes.data(), 8, spec.ssrc);

		if (!spec.extensions.empty())
		{
			std::vector<uint8_t> elements;

			for (const auto& [id, value] : spec.extensions)
			{
				// The low nibble is the size minus one: a 3-byte value under id 2 gives 0x22.
				elements.push_back(static_cast<uint8_t>((id << 4) | ((value.size() - 1u) & 0x0Fu)));
				elements.insert(elements.end(), value.begin(), value.end());
			}

			// The block length counts 32-bit words, so the elements are filled up with zeros,
			// which a reader skips as padding.
			while (elements.size() % 4u != 0u)
			{
				elements.push_back(0u);
			}

			// 0xBEDE marks the One-Byte form. The length after it leaves out these first 4 bytes.
			bytes.push_back(0xBEu);
			bytes.push_back(0xDEu);
			bytes.push_back(static_cast<uint8_t>((elements.size() / 4u) >> 8));
			bytes.push_back(static_cast<uint8_t>(elements.size() / 4u));
			bytes.insert(bytes.end(), elements.begin(), elements.end());
		}

		bytes.insert(bytes.end(), spec.payload.begin(), spec.payload.end());

		// The count includes its own byte: 4 gives three zeros and a 4. With 0 nothing may be
		// written, and `padding - 1u` would wrap to a huge number.
		if (spec.padding)
		{
			bytes.insert(bytes.end(), spec.padding - 1u, 0u);
			bytes.push_back(spec.padding);
		}

		return bytes;
	}

	// RTCP packets as a remote endpoint writes them (RFC 3550, 4585, 5104, 3611), word by word.
	namespace Rtcp
	{
		// Most significant byte first. The packet bodies below are written through this function,
		// so they stay whole words, as the RTCP length field needs.
		inline void Word(std::vector<uint8_t>& bytes, uint32_t value)
		{
			bytes.push_back(static_cast<uint8_t>(value >> 24));
			bytes.push_back(static_cast<uint8_t>(value >> 16));
			bytes.push_back(static_cast<uint8_t>(value >> 8));
			bytes.push_back(static_cast<uint8_t>(value));
		}

		// The common header, its length field filled from the words that follow.
		inline std::vector<uint8_t> Header(uint8_t count, uint8_t type, size_t bodyWords)
		{
			// `bodyWords` leaves out the header itself, which matches the RTCP length field (total
			// words minus one). Callers must append exactly that many words afterwards.
			std::vector<uint8_t> bytes;

			// These 5 bits hold a number of blocks or SSRCs, or the format in feedback packets.
			bytes.push_back(static_cast<uint8_t>(0x80u | (count & 0x1Fu)));
			bytes.push_back(type);
			bytes.push_back(static_cast<uint8_t>(bodyWords >> 8));
			bytes.push_back(static_cast<uint8_t>(bodyWords));

			return bytes;
		}

		struct ReportBlock
		{
			uint32_t ssrc{ 0u };
			uint8_t fractionLost{ 0u };
			// Only the low 24 bits reach the wire, where the number is signed: 0xFFFFFF reads as
			// -1.
			uint32_t totalLost{ 0u };
			uint32_t highestSeq{ 0u };
			uint32_t jitter{ 0u };
			// The middle 32 bits of the last sender report's NTP time: seconds 0x11223344 and
			// fraction 0x55667788 give 0x33445566.
			uint32_t lastSr{ 0u };
			// In units of 1/65536 second, so 65536 is one second.
			uint32_t delaySinceLastSr{ 0u };
		};

		inline void Block(std::vector<uint8_t>& bytes, const ReportBlock& block)
		{
			Word(bytes, block.ssrc);
			// The mask keeps a large total out of the fraction's byte: fraction 64 (a quarter) and
			// total 5 give 0x40000005.
			Word(
			  bytes, (static_cast<uint32_t>(block.fractionLost) << 24) | (block.totalLost & 0xFFFFFFu));
			Word(bytes, block.highestSeq);
			Word(bytes, block.jitter);
			Word(bytes, block.lastSr);
			Word(bytes, block.delaySinceLastSr);
		}

		// The length is the sender's SSRC plus 6 words for each block: two blocks give 13, which
		// is 56 bytes in all. An empty list gives a valid 8-byte report.
		inline std::vector<uint8_t> Rr(uint32_t senderSsrc, const std::vector<ReportBlock>& blocks)
		{
			auto bytes = Header(static_cast<uint8_t>(blocks.size()), 201u, 1u + 6u * blocks.size());

			Word(bytes, senderSsrc);

			for (const auto& block : blocks)
			{
				Block(bytes, block);
			}

			return bytes;
		}

		// Has no report blocks, hence the count 0. The order of the list in the loop is the order
		// on the wire.
		inline std::vector<uint8_t> Sr(
		  uint32_t ssrc,
		  uint32_t ntpSec,
		  uint32_t ntpFrac,
		  uint32_t rtpTs,
		  uint32_t packets,
		  uint32_t octets)
		{
			auto bytes = Header(0u, 200u, 6u);

			for (const uint32_t word : { ssrc, ntpSec, ntpFrac, rtpTs, packets, octets })
			{
				Word(bytes, word);
			}

			return bytes;
		}

		// Payload-specific (206) or transport-layer (205) feedback with its FCI words.
		inline std::vector<uint8_t> Feedback(
		  uint8_t type,
		  uint8_t format,
		  uint32_t senderSsrc,
		  uint32_t mediaSsrc,
		  const std::vector<uint32_t>& fci)
		{
			// The format takes the place of the count, and the 2 stands for the two SSRCs: one FCI
			// word gives a length of 3, or 16 bytes.
			auto bytes = Header(format, type, 2u + fci.size());

			Word(bytes, senderSsrc);
			Word(bytes, mediaSsrc);

			for (const uint32_t word : fci)
			{
				Word(bytes, word);
			}

			return bytes;
		}

		inline std::vector<uint8_t> Pli(uint32_t senderSsrc, uint32_t mediaSsrc)
		{
			return Feedback(206u, 1u, senderSsrc, mediaSsrc, {});
		}

		// RFC 5104 section 4.3.1: the media SSRC is 0, the items name the SSRCs.
		inline std::vector<uint8_t> Fir(uint32_t senderSsrc, uint32_t itemSsrc, uint8_t seq)
		{
			// The sequence number fills the top byte of the second word. A receiver takes an
			// unchanged number for a repeat, so a new request needs a new one.
			return Feedback(206u, 4u, senderSsrc, 0u, { itemSsrc, static_cast<uint32_t>(seq) << 24 });
		}

		// RFC 4585 section 6.2.1: a packet id and the bitmask of the 16 that follow it.
		inline std::vector<uint8_t>
		Nack(uint32_t senderSsrc, uint32_t mediaSsrc, uint16_t pid, uint16_t blp)
		{
			// Bit i of `blp` asks for `pid` + i + 1: pid 100 with 0x0005 asks for 100, 101 and
			// 103.
			return Feedback(
			  205u, 1u, senderSsrc, mediaSsrc, { (static_cast<uint32_t>(pid) << 16) | blp });
		}

		// RFC 3611 section 4.5: one DLRR block with one sub-block.
		inline std::vector<uint8_t>
		XrDlrr(uint32_t ssrc, uint32_t subBlockSsrc, uint32_t lastRr, uint32_t dlrr)
		{
			auto bytes = Header(0u, 207u, 5u);

			Word(bytes, ssrc);
			// Block type 5, with the block's own length of 3 words, this one not counted.
			Word(bytes, (5u << 24) | 3u);
			Word(bytes, subBlockSsrc);
			Word(bytes, lastRr);
			Word(bytes, dlrr);

			return bytes;
		}

		// RFC 3611 section 4.4: one receiver reference time block.
		inline std::vector<uint8_t> XrRrt(uint32_t ssrc, uint32_t ntpSec, uint32_t ntpFrac)
		{
			auto bytes = Header(0u, 207u, 4u);

			Word(bytes, ssrc);
			// Block type 4, followed by the 2 words of the NTP time.
			Word(bytes, (4u << 24) | 2u);
			Word(bytes, ntpSec);
			Word(bytes, ntpFrac);

			return bytes;
		}

		inline std::vector<uint8_t> Bye(uint32_t ssrc)
		{
			auto bytes = Header(1u, 203u, 1u);

			Word(bytes, ssrc);

			return bytes;
		}

		// Makes a compound packet. Nothing goes between the parts, since each length field tells
		// where the next one begins.
		inline std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& packets)
		{
			std::vector<uint8_t> bytes;

			for (const auto& packet : packets)
			{
				bytes.insert(bytes.end(), packet.begin(), packet.end());
			}

			return bytes;
		}
	} // namespace Rtcp

	inline std::vector<uint8_t> Text(const std::string& text)
	{
		return { text.begin(), text.end() };
	}

	// A received packet as the host would read it, on a buffer of its own.
	class ParsedRtp
	{
	 public:
		explicit ParsedRtp(const std::vector<uint8_t>& bytes) : buffer(bytes)
		{
			// The resize has to come before the parse, as a later one could move the bytes away
			// from under the packet. The 64 extra bytes are buffer room and not part of the
			// packet, so Parse() gets both sizes.
			this->buffer.resize(bytes.size() + 64u);
			this->packet.reset(
			  RTC::RTP::Packet::Parse(this->buffer.data(), bytes.size(), this->buffer.size()));

			if (this->packet)
			{
				// The packet carries bare id numbers, so the reader has to be told which kind each
				// one is.
				this->packet->AssignExtensionIds(ConsumableIds());
			}
		}

		RTC::RTP::Packet* operator->() const
		{
			return this->packet.get();
		}
		// Ask this first: the other methods go straight through the pointer, which is null when
		// the parse failed.
		bool Valid() const
		{
			return this->packet != nullptr;
		}
		std::string Mid() const
		{
			std::string mid;

			// If this writes nothing, the result stays "", so a missing MID reads as an empty one.
			this->packet->ReadMid(mid);

			return mid;
		}
		std::vector<uint8_t> Payload() const
		{
			return { this->packet->GetPayload(),
				       this->packet->GetPayload() + this->packet->GetPayloadLength() };
		}

	 private:
		// Declared before `packet` so that it is destroyed after it, since the packet was parsed
		// on these bytes.
		std::vector<uint8_t> buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};
} // namespace Road

#endif
