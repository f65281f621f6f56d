#ifndef QUORVENAL_RTC_ICE_ICE_CANDIDATE_HPP
#define QUORVENAL_RTC_ICE_ICE_CANDIDATE_HPP

#include "FBS/webRtcTransport_generated.h"
#include "RTC/transports/TcpServer.hpp"
#include "RTC/transports/TransportTuple.hpp"
#include "RTC/transports/UdpSocket.hpp"
#include <cstddef>
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <string>
#include <vector>

namespace RTC
{
	// One local ICE candidate that a WebRTC transport announces: always a host candidate on one
	// of the worker's UDP sockets or passive TCP servers (RFC 8445 section 5.1.1.1, RFC 6544).
	class IceCandidate
	{
	 public:
		enum class CandidateType : uint8_t
		{
			HOST = 1
		};

		enum class TcpCandidateType : uint8_t
		{
			PASSIVE = 1
		};

		// Below the announced candidate of a listen entry, its candidate on the local IP.
		static constexpr uint32_t InternalIpPriorityDecrement{ 1000u };

	 public:
		// RFC 8445 section 5.1.2.1 with type preference 64 (host) and component 1:
		// 2^24 * 64 + 2^8 * localPreference + 255, where the local preference of the listen entry
		// at `entryIndex` (counted over all entries, whether or not they yield candidates) is
		// 10000 - 100 * entryIndex, or 11000 - 100 * entryIndex when its protocol is preferred,
		// as an unsigned 16-bit value.
		static uint32_t ComputePriority(size_t entryIndex, bool preferredProtocol);

		// The candidates of one listen entry: on the announced address when there is one, then
		// (with `exposeInternalIp`) also on the local IP, 1000 lower; else on the local IP only.
		static void AppendCandidates(
		  std::vector<IceCandidate>& candidates,
		  RTC::UdpSocket* udpSocket,
		  uint32_t priority,
		  const std::string& announcedAddress,
		  bool exposeInternalIp);
		static void AppendCandidates(
		  std::vector<IceCandidate>& candidates,
		  RTC::TcpServer* tcpServer,
		  uint32_t priority,
		  const std::string& announcedAddress,
		  bool exposeInternalIp);

	 public:
		// On the socket's local IP and port.
		IceCandidate(RTC::UdpSocket* udpSocket, uint32_t priority);
		IceCandidate(RTC::TcpServer* tcpServer, uint32_t priority);
		// On `announcedAddress` and the socket's local port.
		IceCandidate(RTC::UdpSocket* udpSocket, uint32_t priority, const std::string& announcedAddress);
		IceCandidate(RTC::TcpServer* tcpServer, uint32_t priority, const std::string& announcedAddress);

	 public:
		flatbuffers::Offset<FBS::WebRtcTransport::IceCandidate>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		const std::string& GetFoundation() const
		{
			return this->foundation;
		}

		uint32_t GetPriority() const
		{
			return this->priority;
		}

		const std::string& GetAddress() const
		{
			return this->address;
		}

		RTC::TransportTuple::Protocol GetProtocol() const
		{
			return this->protocol;
		}

		uint16_t GetPort() const
		{
			return this->port;
		}

		CandidateType GetType() const
		{
			return this->type;
		}

		TcpCandidateType GetTcpType() const
		{
			return this->tcpType;
		}

	 private:
		// Candidates of one protocol share one foundation: they all come from the same kind of
		// base (RFC 8445 section 5.1.1.3).
		std::string foundation;
		uint32_t priority{ 0u };
		std::string address;
		RTC::TransportTuple::Protocol protocol{ RTC::TransportTuple::Protocol::UDP };
		uint16_t port{ 0u };
		CandidateType type{ CandidateType::HOST };
		TcpCandidateType tcpType{ TcpCandidateType::PASSIVE };
	};
} // namespace RTC

#endif
