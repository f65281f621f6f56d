/*
 * Translates between the worker's messages and the flat text that an endpoint's script reads and
 * writes. Outward, ReadTransportInfo() and Json() pass on how to reach a transport, and
 * ConsumersJson() says which streams to expect. Inward, the endpoint's key=value record becomes
 * produce requests through OfferedAudio() and OfferedVideo(), which read it with Number() and
 * Field(). TransportEvents() reduces notifications to short strings that a test can compare. The
 * functions share no state.
 */
#ifndef QUORVENAL_TEST_PEER_SIGNALLING_HPP
#define QUORVENAL_TEST_PEER_SIGNALLING_HPP

#include "test/RTC/MediaRoadBodies.hpp"
#include "test/RTC/webrtc-transport/WebRtcTransportBodies.hpp"
#include "test/host/WorkerHost.hpp"
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// What a host tells a real WebRTC endpoint of a WebRTC transport (and back): the transport's ICE
// and DTLS parameters, the producers made from the endpoint's offer, the consumers it receives.
namespace WebRtcTest
{
	using PeerRecord = std::map<std::string, std::string>;

	struct TransportInfo
	{
		std::string ufrag;
		std::string pwd;
		std::string fingerprint;
		std::string ip;
		uint16_t port{ 0u };
		uint32_t priority{ 0u };
	};

	// The first candidate, the ICE parameters and the SHA-256 fingerprint of a created transport.
	inline TransportInfo ReadTransportInfo(const FBS::WebRtcTransport::DumpResponse* dump)
	{
		TransportInfo info;

		// Without a candidate the result stays blank, so port 0 tells the caller that nothing was
		// read.
		if (!dump || !dump->ice_candidates() || dump->ice_candidates()->size() == 0u)
		{
			return info;
		}

		info.ufrag    = dump->ice_parameters()->username_fragment()->str();
		info.pwd      = dump->ice_parameters()->password()->str();
		info.ip       = dump->ice_candidates()->Get(0)->address()->str();
		info.port     = dump->ice_candidates()->Get(0)->port();
		info.priority = dump->ice_candidates()->Get(0)->priority();

		// Other algorithms are passed over; with no SHA-256 entry the fingerprint stays empty.
		for (const auto* fingerprint : *dump->dtls_parameters()->fingerprints())
		{
			if (fingerprint->algorithm() == Sha256)
			{
				info.fingerprint = fingerprint->value()->str();
			}
		}

		return info;
	}

	// Values are written without escaping, so they must not contain quotes or backslashes.
	inline std::string Json(const TransportInfo& info)
	{
		std::ostringstream text;

		text << "{\"ufrag\":\"" << info.ufrag << "\",\"pwd\":\"" << info.pwd << "\",\"fingerprint\":\""
		     << info.fingerprint << "\",\"ip\":\"" << info.ip << "\",\"port\":" << info.port
		     << ",\"priority\":" << info.priority << "}";

		return text.str();
	}

	// A missing key and text that is not a number both give 0. The result spans 32 bits, enough
	// for any SSRC; callers narrow payload types and extension ids themselves.
	inline uint32_t Number(const PeerRecord& record, const std::string& key)
	{
		const auto it = record.find(key);

		return it == record.end()
		         ? 0u
		         : static_cast<uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
	}

	inline std::string Field(const PeerRecord& record, const std::string& key)
	{
		const auto it = record.find(key);

		return it == record.end() ? std::string() : it->second;
	}

	// The producers of what an endpoint offered ("audio.mid", "audio.pt", "audio.ssrc",
	// "audio.midId", "video.rtxPt", ...), mapped as the Router's own payload types and SSRCs. An
	// offer without a MID extension or without RTX produces without them.
	inline TestBodies::ProduceSpec OfferedAudio(const PeerRecord& offer)
	{
		// The shared audio request is the template; what the endpoint chose for itself is
		// overwritten below.
		TestBodies::ProduceSpec audio = Road::AudioProduce();
		const auto pt                 = static_cast<uint8_t>(Number(offer, "audio.pt"));
		const auto ssrc               = Number(offer, "audio.ssrc");

		audio.rtpParameters->mid       = Field(offer, "audio.mid");
		audio.rtpParameters->codecs    = { TestBodies::Codec("audio/opus", pt, 48000) };
		audio.rtpParameters->encodings = Road::OneEncoding(ssrc);
		// Extension ids are the endpoint's choice, so the template's are dropped and the list
		// stays empty unless a MID id was offered.
		audio.rtpParameters->headerExtensions->clear();

		if (offer.count("audio.midId"))
		{
			audio.rtpParameters->headerExtensions = {
				{ Road::Uri::Mid, static_cast<uint8_t>(Number(offer, "audio.midId")) }
			};
		}

		// With audio.pt=111, payload type 111 is mapped to Road::OpusMappedPayloadType. Both
		// mappings must use the same offered numbers as the codec and encoding above.
		audio.codecMappings    = { { pt, Road::OpusMappedPayloadType } };
		audio.encodingMappings = { { std::nullopt, ssrc, Road::AudioMappedSsrc } };

		return audio;
	}

	inline TestBodies::ProduceSpec OfferedVideo(const PeerRecord& offer)
	{
		TestBodies::ProduceSpec video = Road::VideoProduce();
		const auto pt                 = static_cast<uint8_t>(Number(offer, "video.pt"));
		const auto ssrc               = Number(offer, "video.ssrc");

		video.rtpParameters->mid       = Field(offer, "video.mid");
		video.rtpParameters->codecs    = { Road::Vp8(pt) };
		video.rtpParameters->encodings = Road::OneEncoding(ssrc);
		video.rtpParameters->headerExtensions->clear();
		video.codecMappings = { { pt, Road::Vp8MappedPayloadType } };

		// RTX needs three things to agree: a codec tied to the main payload type, an encoding with
		// both SSRCs and a payload type mapping. With video.pt=96 and video.rtxPt=97, the codecs
		// are 96 and 97, and each has its own mapping.
		if (offer.count("video.rtxPt"))
		{
			const auto rtxPt = static_cast<uint8_t>(Number(offer, "video.rtxPt"));

			video.rtpParameters->codecs->push_back(TestBodies::Rtx(rtxPt, pt));
			// Replaces the encoding set above, keeping the main SSRC and adding the one for RTX.
			video.rtpParameters->encodings = Road::OneEncoding(ssrc, Number(offer, "video.rtxSsrc"));
			video.codecMappings->emplace_back(rtxPt, Road::VideoRtxMappedPayloadType);
		}

		if (offer.count("video.midId"))
		{
			video.rtpParameters->headerExtensions = {
				{ Road::Uri::Mid, static_cast<uint8_t>(Number(offer, "video.midId")) }
			};
		}

		// Keyed by the main SSRC alone, with or without RTX.
		video.encodingMappings = { { std::nullopt, ssrc, Road::VideoMappedSsrc } };

		return video;
	}

	// What the consumers of Road::AudioConsume() and Road::VideoConsume() send, as the receiving
	// endpoint's script reads it.
	inline std::string ConsumersJson()
	{
		std::ostringstream text;

		// The casts matter for byte-sized payload types, which a stream would print as characters:
		// 100 would come out as d. The literal MIDs have to match those of the Road consumers.
		text << "{\"audio\":{\"mid\":\"ca\",\"pt\":" << static_cast<int>(Road::OpusMappedPayloadType)
		     << ",\"ssrc\":" << Road::AudioConsumerSsrc
		     << "},\"video\":{\"mid\":\"c\",\"pt\":" << static_cast<int>(Road::Vp8MappedPayloadType)
		     << ",\"rtxPt\":" << static_cast<int>(Road::VideoRtxMappedPayloadType)
		     << ",\"ssrc\":" << Road::VideoConsumerSsrc << ",\"rtxSsrc\":" << Road::VideoConsumerRtxSsrc
		     << "}}";

		return text.str();
	}

	// The ICE, tuple and DTLS events of one transport among `messages`, in order ("tuple",
	// "ice:connected", "dtls:connecting", ...).
	inline std::vector<std::string>
	TransportEvents(const std::vector<WorkerHost::Message>& messages, const std::string& transportId)
	{
		std::vector<std::string> events;

		for (const auto& message : messages)
		{
			const auto* notification = message.Notification();

			// The null test comes first because messages that are not notifications have no
			// handler to compare.
			if (!notification || notification->handler_id()->str() != transportId)
			{
				continue;
			}

			switch (notification->event())
			{
			case Event::WEBRTCTRANSPORT_ICE_SELECTED_TUPLE_CHANGE:
			{
				events.emplace_back("tuple");

				break;
			}

			case Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE:
			{
				// The body is read as the type that belongs to this event; the accessor for
				// another type would give null.
				events.push_back(
				  std::string("ice:") +
				  IceStateName(
				    notification->body_as_WebRtcTransport_IceStateChangeNotification()->ice_state()));

				break;
			}

			case Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE:
			{
				events.push_back(
				  std::string("dtls:") +
				  DtlsStateName(
				    notification->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtls_state()));

				break;
			}

			// Other notifications of the transport leave no entry, so they cannot disturb an
			// expected sequence.
			default:;
			}
		}

		return events;
	}
} // namespace WebRtcTest

#endif
