/*
 * Builds the flatbuffer bodies for creating and connecting a WebRTC transport, and turns ICE and
 * DTLS state numbers into text for test expectations. The builders nest: a create request wraps
 * the options, which wrap one listen entry per ListenSpec, and a connect request wraps DTLS
 * parameters with their fingerprints. They write into the caller's builder and return an offset
 * that means something in that builder alone. Finishing the buffer is left to the caller.
 */
#ifndef QUORVENAL_TEST_WEBRTC_TRANSPORT_BODIES_HPP
#define QUORVENAL_TEST_WEBRTC_TRANSPORT_BODIES_HPP

#include "FBS/notification_generated.h"
#include "FBS/request_generated.h"
#include "FBS/router_generated.h"
#include "FBS/webRtcTransport_generated.h"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <string>
#include <utility>
#include <vector>

// WebRTC transport request bodies as the host writes them.
namespace WebRtcTest
{
	using Method = FBS::Request::RequestMethod;
	using Body   = FBS::Request::RequestBody;
	using Event  = FBS::Notification::NotificationEvent;

	// Channel numbering of DTLS roles.
	constexpr uint8_t RoleAuto{ 0u };
	// Names the peer's side in a connect request; for this value the fixture lets the peer start
	// the handshake.
	constexpr uint8_t RoleClient{ 1u };
	constexpr uint8_t RoleServer{ 2u };
	// Channel numbering of the SHA-256 fingerprint algorithm.
	constexpr uint8_t Sha256{ 2u };

	struct ListenSpec
	{
		uint8_t protocol{ 1u };
		std::string ip{ "127.0.0.1" };
		// When empty, the field is left out of the table instead of being sent as an empty string.
		std::string announcedAddress;
		bool exposeInternalIp{ false };
		// With 0 the port is not known beforehand, so the fixture reads it back from the
		// transport's dump.
		uint16_t port{ 0u };
	};

	// WebRtcTransportOptions as the host writes them, finished as the root of `builder`.
	inline flatbuffers::Offset<FBS::WebRtcTransport::WebRtcTransportOptions> BuildOptions(
	  flatbuffers::FlatBufferBuilder& builder,
	  const std::vector<ListenSpec>& listen,
	  uint8_t iceConsentTimeout                   = 30u,
	  flatbuffers::Offset<FBS::Transport::Options> base = {})
	{
		std::vector<flatbuffers::Offset<FBS::Transport::ListenInfo>> infos;

		for (const auto& entry : listen)
		{
			infos.push_back(FBS::Transport::CreateListenInfoDirect(
			  builder,
			  entry.protocol,
			  entry.ip.c_str(),
			  entry.announcedAddress.empty() ? nullptr : entry.announcedAddress.c_str(),
			  entry.exposeInternalIp,
			  entry.port));
		}

		// The vector's address is passed even for an empty list, so the field is then present with
		// no entries, not absent.
		const auto listenIndividual = FBS::WebRtcTransport::CreateListenIndividualDirect(builder, &infos);

		// A null offset is the default argument and stands for default transport options. A
		// caller's own base must come from this same builder.
		if (base.IsNull())
		{
			base = FBS::Transport::CreateOptions(builder);
		}

		return FBS::WebRtcTransport::CreateWebRtcTransportOptions(
		  builder,
		  base,
		  FBS::WebRtcTransport::Listen::ListenIndividual,
		  listenIndividual.Union(),
		  /*enableUdp*/ true,
		  /*enableTcp*/ true,
		  /*preferUdp*/ false,
		  /*preferTcp*/ false,
		  iceConsentTimeout);
	}

	inline flatbuffers::Offset<FBS::Router::CreateWebRtcTransportRequest> BuildCreateRequest(
	  flatbuffers::FlatBufferBuilder& builder,
	  const std::string& transportId,
	  const std::vector<ListenSpec>& listen = { ListenSpec{} },
	  uint8_t iceConsentTimeout             = 30u,
	  flatbuffers::Offset<FBS::Transport::Options> base = {})
	{
		const auto options = BuildOptions(builder, listen, iceConsentTimeout, base);

		return FBS::Router::CreateCreateWebRtcTransportRequestDirect(builder, transportId.c_str(), options);
	}

	inline flatbuffers::Offset<FBS::WebRtcTransport::ConnectRequest> BuildConnectRequest(
	  flatbuffers::FlatBufferBuilder& builder,
	  const std::vector<std::pair<uint8_t, std::string>>& fingerprints,
	  uint8_t role)
	{
		std::vector<flatbuffers::Offset<FBS::WebRtcTransport::Fingerprint>> offsets;

		for (const auto& [algorithm, value] : fingerprints)
		{
			// The tables are written one after another before their parent, because flatbuffers
			// does not allow a table to be started inside another.
			offsets.push_back(
			  FBS::WebRtcTransport::CreateFingerprintDirect(builder, algorithm, value.c_str()));
		}

		const auto dtlsParameters =
		  FBS::WebRtcTransport::CreateDtlsParametersDirect(builder, &offsets, role);

		return FBS::WebRtcTransport::CreateConnectRequest(builder, dtlsParameters);
	}

	// Numbers past the table give "?" instead of reading outside it: 3 is "disconnected", 4 is
	// "?".
	inline const char* IceStateName(uint8_t state)
	{
		static const char* const names[] = { "new", "connected", "completed", "disconnected" };

		return state < 4u ? names[state] : "?";
	}

	// As with ICE states, but with five names: 2 is "connected", the value ConnectEndpoint waits
	// for, and 5 gives "?".
	inline const char* DtlsStateName(uint8_t state)
	{
		static const char* const names[] = { "new", "connecting", "connected", "failed", "closed" };

		return state < 5u ? names[state] : "?";
	}
} // namespace WebRtcTest

#endif
