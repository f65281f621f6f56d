#ifndef QUORVENAL_TEST_LAYERED_VIDEO_TEST_HELPERS_HPP
#define QUORVENAL_TEST_LAYERED_VIDEO_TEST_HELPERS_HPP

#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Utils/Byte.hpp"
#include "test/RTC/RtpParametersTestHelpers.hpp"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace LayeredVideo
{
	// One encoding per SSRC, each of that scalability mode and mapped to its consumable SSRC.
	inline void SetSimulcastEncodings(
	  TestBodies::ProduceSpec& spec,
	  const std::vector<uint32_t>& ssrcs,
	  const std::vector<uint32_t>& mappedSsrcs,
	  const std::string& scalabilityMode)
	{
		spec.rtpParameters->encodings = std::vector<TestBodies::EncodingSpec>{};
		spec.encodingMappings         = std::vector<TestBodies::EncodingMappingSpec>{};

		for (size_t idx = 0u; idx < ssrcs.size(); ++idx)
		{
			TestBodies::EncodingSpec encoding{ ssrcs[idx] };

			encoding.scalabilityMode = scalabilityMode;
			spec.rtpParameters->encodings->push_back(encoding);
			spec.encodingMappings->push_back({ std::nullopt, ssrcs[idx], mappedSsrcs[idx] });
		}
	}

	// The fixed RTP header of a frame (RFC 3550 section 5.1).
	template<typename Frame> std::vector<uint8_t> RtpHeader(const Frame& frame)
	{
		std::vector<uint8_t> bytes(12u, 0u);

		bytes[0] = 0x80u;
		bytes[1] = static_cast<uint8_t>((frame.marker ? 0x80u : 0x00u) | (frame.payloadType & 0x7Fu));
		Utils::Byte::Set2Bytes(bytes.data(), 2u, frame.seq);
		Utils::Byte::Set4Bytes(bytes.data(), 4u, frame.timestamp);
		Utils::Byte::Set4Bytes(bytes.data(), 8u, frame.ssrc);

		return bytes;
	}

	// One VP8 packet that starts and ends a frame (RFC 7741): RTP header, payload descriptor with
	// a 15-bit picture id, TL0PICIDX, TID and Y, then the VP8 payload header (P bit 0 on key
	// frames) and some payload.
	struct Vp8Frame
	{
		uint32_t ssrc{ 0u };
		uint16_t seq{ 0u };
		uint32_t timestamp{ 0u };
		uint16_t pictureId{ 0u };
		uint8_t tl0PictureIndex{ 0u };
		uint8_t tid{ 0u };
		bool layerSync{ false };
		bool keyFrame{ false };
		bool marker{ true };
		uint8_t payloadType{ 96u };
	};

	inline std::vector<uint8_t> Vp8Bytes(const Vp8Frame& frame)
	{
		auto bytes = RtpHeader(frame);

		// X and S; I, L and T; 15-bit picture id; TL0PICIDX; TID, Y.
		bytes.push_back(0x90u);
		bytes.push_back(0xE0u);
		bytes.push_back(static_cast<uint8_t>(0x80u | ((frame.pictureId >> 8) & 0x7Fu)));
		bytes.push_back(static_cast<uint8_t>(frame.pictureId & 0xFFu));
		bytes.push_back(frame.tl0PictureIndex);
		bytes.push_back(
		  static_cast<uint8_t>((frame.tid & 0x03u) << 6 | (frame.layerSync ? 0x20u : 0x00u)));
		// VP8 payload header: show frame, P bit.
		bytes.push_back(frame.keyFrame ? 0x10u : 0x11u);

		for (uint8_t idx = 0u; idx < 40u; ++idx)
		{
			bytes.push_back(idx);
		}

		return bytes;
	}

	// Picture id and TL0PICIDX of a forwarded VP8 packet.
	struct Vp8Ids
	{
		uint16_t pictureId;
		uint8_t tl0PictureIndex;
		uint8_t tid;
	};

	inline std::optional<Vp8Ids> ReadVp8Ids(const uint8_t* payload, size_t len)
	{
		RTC::RTP::Codecs::VP8::PayloadDescriptor descriptor;

		if (!RTC::RTP::Codecs::VP8::Parse(payload, len, descriptor) || !descriptor.hasPictureId)
		{
			return std::nullopt;
		}

		return Vp8Ids{ descriptor.pictureId, descriptor.tl0PictureIndex, descriptor.tlIndex };
	}

	// The TIDs of a three-layer temporal pattern (L1T3): 0 2 1 2.
	inline uint8_t L1T3Tid(uint32_t frameIdx)
	{
		static constexpr uint8_t Pattern[]{ 0u, 2u, 1u, 2u };

		return Pattern[frameIdx % 4u];
	}

	// One simulcast (or single) VP8 encoder stream: frames of 40 ms (3600 at 90 kHz) on its own
	// RTP timeline and numbering, L1T3 temporal pattern, key frames when asked.
	class Vp8Stream
	{
	 public:
		Vp8Stream(uint32_t streamSsrc, uint16_t firstSeq, uint32_t streamFirstTimestamp, uint16_t firstPictureId)
		    : ssrc(streamSsrc), seq(firstSeq), firstTimestamp(streamFirstTimestamp),
		      pictureId(firstPictureId)
		{
		}

		// The frame of index `frameIdx` (on the common capture clock).
		Vp8Frame Next(uint32_t frameIdx, bool keyFrame, uint8_t payloadType = 96u)
		{
			Vp8Frame frame;
			const uint8_t tid = keyFrame ? 0u : L1T3Tid(frameIdx);

			if (tid == 0u)
			{
				++this->tl0PictureIndex;
			}

			frame.ssrc            = this->ssrc;
			frame.seq             = this->seq++;
			frame.timestamp       = this->firstTimestamp + frameIdx * 3600u;
			frame.pictureId       = static_cast<uint16_t>(this->pictureId++ & 0x7FFFu);
			frame.tl0PictureIndex = this->tl0PictureIndex;
			frame.tid             = tid;
			frame.layerSync       = tid > 0u;
			frame.keyFrame        = keyFrame;
			frame.payloadType     = payloadType;

			return frame;
		}

	 public:
		uint32_t ssrc;
		uint16_t seq;
		uint32_t firstTimestamp;
		uint16_t pictureId;
		uint8_t tl0PictureIndex{ 0u };
	};
	// One VP9 packet of one layer frame (RFC 9628, non-flexible mode): RTP header, payload
	// descriptor with a 15-bit picture id, layer indices and TL0PICIDX, then some payload.
	struct Vp9Frame
	{
		uint32_t ssrc{ 0u };
		uint16_t seq{ 0u };
		uint32_t timestamp{ 0u };
		uint16_t pictureId{ 0u };
		uint8_t tl0PictureIndex{ 0u };
		uint8_t tid{ 0u };
		uint8_t sid{ 0u };
		bool switchingUpPoint{ false };
		bool interPicture{ false };
		bool interLayer{ false };
		bool marker{ false };
		uint8_t payloadType{ 96u };
	};

	inline std::vector<uint8_t> Vp9Bytes(const Vp9Frame& frame)
	{
		auto bytes = RtpHeader(frame);

		// I, P, L, B and E (each layer frame in one packet).
		bytes.push_back(static_cast<uint8_t>(0xACu | (frame.interPicture ? 0x40u : 0x00u)));
		bytes.push_back(static_cast<uint8_t>(0x80u | ((frame.pictureId >> 8) & 0x7Fu)));
		bytes.push_back(static_cast<uint8_t>(frame.pictureId & 0xFFu));
		bytes.push_back(static_cast<uint8_t>(
		  (frame.tid & 0x07u) << 5 | (frame.switchingUpPoint ? 0x10u : 0x00u) | (frame.sid & 0x07u) << 1 |
		  (frame.interLayer ? 0x01u : 0x00u)));
		bytes.push_back(frame.tl0PictureIndex);

		for (uint8_t idx = 0u; idx < 40u; ++idx)
		{
			bytes.push_back(idx);
		}

		return bytes;
	}

	// A VP9 SVC encoder of `spatialLayers` spatial layers and the L1T3 temporal pattern, in full
	// SVC (upper layers predicted from the lower ones) or K-SVC (only on key pictures).
	class Vp9SvcStream
	{
	 public:
		Vp9SvcStream(uint32_t streamSsrc, uint8_t streamSpatialLayers, bool streamKsvc)
		    : ssrc(streamSsrc), spatialLayers(streamSpatialLayers), ksvc(streamKsvc)
		{
		}

		// The layer frames of picture `frameIdx`, lowest spatial layer first.
		std::vector<Vp9Frame> Next(uint32_t frameIdx, bool keyFrame)
		{
			std::vector<Vp9Frame> frames;
			const uint8_t tid = keyFrame ? 0u : L1T3Tid(frameIdx);

			if (tid == 0u)
			{
				++this->tl0PictureIndex;
			}

			for (uint8_t sid = 0u; sid < this->spatialLayers; ++sid)
			{
				Vp9Frame frame;

				frame.ssrc             = this->ssrc;
				frame.seq              = this->seq++;
				frame.timestamp        = 3000000u + frameIdx * 3600u;
				frame.pictureId        = static_cast<uint16_t>(this->pictureId & 0x7FFFu);
				frame.tl0PictureIndex  = this->tl0PictureIndex;
				frame.tid              = tid;
				frame.sid              = sid;
				frame.switchingUpPoint = tid > 0u;
				frame.interPicture     = !keyFrame;
				frame.interLayer       = sid > 0u && (keyFrame || !this->ksvc);
				frame.marker           = sid + 1u == this->spatialLayers;

				frames.push_back(frame);
			}

			++this->pictureId;

			return frames;
		}

	 public:
		uint32_t ssrc;
		uint8_t spatialLayers;
		bool ksvc;
		uint16_t seq{ 7000u };
		uint16_t pictureId{ 300u };
		uint8_t tl0PictureIndex{ 0u };
	};
} // namespace LayeredVideo

#endif
