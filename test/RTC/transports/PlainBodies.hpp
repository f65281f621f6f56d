/*
 * Turns plain C++ specs into FlatBuffers bodies for creating and connecting plain transports, and
 * supplies the listen, base-option and SRTP parts that pipe requests share. FlatBuffers cannot
 * nest tables under construction, so child tables are finished first and their offsets handed to
 * the parent. An unset optional ends up as an absent field, which lets a test leave that field out
 * of a request.
 */
#ifndef QUORVENAL_TEST_PLAIN_BODIES_HPP
#define QUORVENAL_TEST_PLAIN_BODIES_HPP

#include "FBS/pipeTransport_generated.h"
#include "FBS/plainTransport_generated.h"
#include "FBS/router_generated.h"
#include "test/RTC/MediaRoadBodies.hpp"
#include "test/RTC/SctpTransportOptions.hpp"
#include <optional>
#include <string>
#include <vector>

// Request bodies of the plain and pipe transports.
namespace PlainHost
{
	// One listen address of a create request.
	struct ListenSpec
	{
		uint8_t protocol{ 1u };
		std::string ip{ "127.0.0.1" };
		// Unset passes a null string, which leaves the field out; an empty string would still be
		// written.
		std::optional<std::string> announcedAddress;
		uint16_t port{ 0u };
		uint16_t minPort{ 0u };
		uint16_t maxPort{ 0u };
		bool ipv6Only{ false };
		bool udpReuseAddress{ false };
		uint32_t sendBufferSize{ 0u };
		uint32_t recvBufferSize{ 0u };
	};

	struct PlainSpec
	{
		ListenSpec listen;
		// Independent of rtcpMux: nothing here ties the two together, so a spec can combine them
		// in any way.
		std::optional<ListenSpec> rtcpListen;
		bool rtcpMux{ true };
		bool comedia{ false };
		bool enableSrtp{ false };
		// A plain number, cast to the enum when the body is built, so values the enum does not
		// name pass through too.
		std::optional<uint8_t> cryptoSuite;
		std::optional<TestBodies::SctpTransportSpec> sctp;
	};

	struct SrtpSpec
	{
		uint8_t cryptoSuite{ 0u };
		std::optional<std::string> keyBase64;
	};

	struct ConnectSpec
	{
		std::optional<std::string> ip{ "127.0.0.1" };
		std::optional<uint16_t> port;
		std::optional<uint16_t> rtcpPort;
		std::optional<SrtpSpec> srtp;
	};

	inline flatbuffers::Offset<FBS::Transport::ListenInfo>
	BuildListenInfo(flatbuffers::FlatBufferBuilder& builder, const ListenSpec& spec)
	{
		const auto range = FBS::Transport::CreateListenPortRange(builder, spec.minPort, spec.maxPort);
		const auto flags = FBS::Transport::CreateSocketFlags(builder, spec.ipv6Only, spec.udpReuseAddress);

		return FBS::Transport::CreateListenInfoDirect(
		  builder,
		  spec.protocol,
		  spec.ip.c_str(),
		  spec.announcedAddress ? spec.announcedAddress->c_str() : nullptr,
		  false,
		  spec.port,
		  range,
		  flags,
		  spec.sendBufferSize,
		  spec.recvBufferSize);
	}

	inline flatbuffers::Offset<FBS::Transport::Options> BuildBaseOptions(
	  flatbuffers::FlatBufferBuilder& builder,
	  const std::optional<TestBodies::SctpTransportSpec>& sctp = std::nullopt)
	{
		// With SCTP the whole options table comes from the SCTP helper, and the direct flag below
		// is not set here.
		if (sctp)
		{
			return TestBodies::BuildSctpTransportOptions(builder, *sctp);
		}

		// From here to Finish() the table is open, so no string or other table may be created on
		// this builder.
		FBS::Transport::OptionsBuilder b(builder);

		b.add_direct(false);

		return b.Finish();
	}

	inline flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters>
	BuildSrtp(flatbuffers::FlatBufferBuilder& builder, const std::optional<SrtpSpec>& spec)
	{
		if (!spec)
		{
			// A zero offset is null to FlatBuffers: the parent table skips the field.
			return 0;
		}

		return FBS::SrtpParameters::CreateSrtpParametersDirect(
		  builder,
		  static_cast<FBS::SrtpParameters::SrtpCryptoSuite>(spec->cryptoSuite),
		  spec->keyBase64 ? spec->keyBase64->c_str() : nullptr);
	}

	inline flatbuffers::Offset<FBS::Router::CreatePlainTransportRequest> BuildCreatePlain(
	  flatbuffers::FlatBufferBuilder& builder, const std::string& transportId, const PlainSpec& spec)
	{
		const auto base       = BuildBaseOptions(builder, spec.sctp);
		const auto listenInfo = BuildListenInfo(builder, spec.listen);
		// Stays a null offset unless filled below, so the request then has no RTCP listen info.
		flatbuffers::Offset<FBS::Transport::ListenInfo> rtcpListenInfo;

		if (spec.rtcpListen)
		{
			rtcpListenInfo = BuildListenInfo(builder, *spec.rtcpListen);
		}

		// The crypto suite is converted to the FlatBuffers optional type, which keeps "not given"
		// apart from suite 0.
		const auto options = FBS::PlainTransport::CreatePlainTransportOptions(
		  builder,
		  base,
		  listenInfo,
		  rtcpListenInfo,
		  spec.rtcpMux,
		  spec.comedia,
		  spec.enableSrtp,
		  spec.cryptoSuite ? flatbuffers::Optional<FBS::SrtpParameters::SrtpCryptoSuite>(
		                       static_cast<FBS::SrtpParameters::SrtpCryptoSuite>(*spec.cryptoSuite))
		                   : flatbuffers::nullopt);

		return FBS::Router::CreateCreatePlainTransportRequestDirect(builder, transportId.c_str(), options);
	}

	inline flatbuffers::Offset<FBS::PlainTransport::ConnectRequest>
	BuildConnectPlain(flatbuffers::FlatBufferBuilder& builder, const ConnectSpec& spec)
	{
		const auto srtp = BuildSrtp(builder, spec.srtp);

		return FBS::PlainTransport::CreateConnectRequestDirect(
		  builder,
		  spec.ip ? spec.ip->c_str() : nullptr,
		  spec.port ? flatbuffers::Optional<uint16_t>(*spec.port) : flatbuffers::nullopt,
		  spec.rtcpPort ? flatbuffers::Optional<uint16_t>(*spec.rtcpPort) : flatbuffers::nullopt,
		  srtp);
	}

} // namespace PlainHost

#endif
