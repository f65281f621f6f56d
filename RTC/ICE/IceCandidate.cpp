/*
 * Turns a listen entry's UDP socket or TCP server into one or two host candidates, ranks them by
 * the entry's position and writes them into a flatbuffer. A caller gets a priority from
 * ComputePriority, passes it to AppendCandidates and later serializes each candidate with
 * FillBuffer. Address and port are copied at construction, so a candidate needs its socket only
 * until then.
 */
#include "RTC/ICE/IceCandidate.hpp"

namespace RTC
{
	namespace
	{
		constexpr uint16_t LocalPreferenceBase{ 10000u };
		constexpr uint16_t PreferredLocalPreferenceBase{ 11000u };
		constexpr uint16_t LocalPreferenceStep{ 100u };
		// Type preference of host candidates (RFC 8445 section 5.1.2.2) and 256 - component 1.
		constexpr uint32_t HostTypePreference{ 64u };
		constexpr uint32_t ComponentPart{ 255u };

		template <typename Socket>
		void AppendCandidatesOf(
		  std::vector<IceCandidate>& candidates,
		  Socket* socket,
		  uint32_t priority,
		  const std::string& announcedAddress,
		  bool exposeInternalIp)
		{
			if (announcedAddress.empty())
			{
				// Without an announced address the local IP is the only one to offer, so
				// exposeInternalIp makes no difference here.
				candidates.emplace_back(socket, priority);

				return;
			}

			candidates.emplace_back(socket, priority, announcedAddress);

			if (exposeInternalIp)
			{
				// The decrement is smaller than the gap between two entries, 100 * 256 = 25600, so
				// the order of entries holds: entry 0 gives 1076302079 and 1076301079, both above
				// the 1076276479 of entry 1 with the same preference.
				candidates.emplace_back(socket, priority - IceCandidate::InternalIpPriorityDecrement);
			}
		}
	} // namespace

	/* Class methods. */

	uint32_t IceCandidate::ComputePriority(size_t entryIndex, bool preferredProtocol)
	{
		const uint16_t base = preferredProtocol ? PreferredLocalPreferenceBase : LocalPreferenceBase;
		const auto localPreference =
		  static_cast<uint16_t>(base - static_cast<uint16_t>(LocalPreferenceStep * entryIndex));

		// For entry 2 with the preferred protocol the local preference is 11000 - 200 = 10800, so
		// the result is 1073741824 + 2764800 + 255 = 1076506879. The preference bonus of 1000
		// equals ten entry steps.
		return (HostTypePreference << 24) + (uint32_t{ localPreference } << 8) + ComponentPart;
	}

	void IceCandidate::AppendCandidates(
	  std::vector<IceCandidate>& candidates,
	  RTC::UdpSocket* udpSocket,
	  uint32_t priority,
	  const std::string& announcedAddress,
	  bool exposeInternalIp)
	{
		AppendCandidatesOf(candidates, udpSocket, priority, announcedAddress, exposeInternalIp);
	}

	void IceCandidate::AppendCandidates(
	  std::vector<IceCandidate>& candidates,
	  RTC::TcpServer* tcpServer,
	  uint32_t priority,
	  const std::string& announcedAddress,
	  bool exposeInternalIp)
	{
		AppendCandidatesOf(candidates, tcpServer, priority, announcedAddress, exposeInternalIp);
	}

	/* Instance methods. */

	IceCandidate::IceCandidate(RTC::UdpSocket* udpSocket, uint32_t priority_)
	    : IceCandidate(udpSocket, priority_, udpSocket->GetLocalIp())
	{
	}

	IceCandidate::IceCandidate(RTC::TcpServer* tcpServer, uint32_t priority_)
	    : IceCandidate(tcpServer, priority_, tcpServer->GetLocalIp())
	{
	}

	IceCandidate::IceCandidate(
	  RTC::UdpSocket* udpSocket, uint32_t priority_, const std::string& announcedAddress)
	    : foundation("udpcandidate"), priority(priority_), address(announcedAddress),
	      protocol(RTC::TransportTuple::Protocol::UDP), port(udpSocket->GetLocalPort())
	{
	}

	IceCandidate::IceCandidate(
	  RTC::TcpServer* tcpServer, uint32_t priority_, const std::string& announcedAddress)
	    : foundation("tcpcandidate"), priority(priority_), address(announcedAddress),
	      protocol(RTC::TransportTuple::Protocol::TCP), port(tcpServer->GetLocalPort())
	{
	}

	flatbuffers::Offset<FBS::WebRtcTransport::IceCandidate>
	IceCandidate::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// The channel numbers the candidate and TCP types from 0.
		flatbuffers::Optional<uint8_t> tcpTypeFbs = flatbuffers::nullopt;

		// PASSIVE is sent as 0, so a UDP candidate must leave the field unset: tcpType holds
		// PASSIVE there too, and a plain 0 would read as passive TCP.
		if (this->protocol == RTC::TransportTuple::Protocol::TCP)
		{
			tcpTypeFbs = static_cast<uint8_t>(static_cast<uint8_t>(this->tcpType) - 1u);
		}

		return FBS::WebRtcTransport::CreateIceCandidateDirect(
		  builder,
		  this->foundation.c_str(),
		  this->priority,
		  this->address.c_str(),
		  RTC::TransportTuple::ProtocolToFbs(this->protocol),
		  this->port,
		  static_cast<uint8_t>(static_cast<uint8_t>(this->type) - 1u),
		  tcpTypeFbs);
	}
} // namespace RTC
