#ifndef QUORVENAL_TEST_WEBRTC_TEST_PEER_HPP
#define QUORVENAL_TEST_WEBRTC_TEST_PEER_HPP

#include "RTC/ICE/StunPacket.hpp"
#include "RTC/webrtc-transport/SrtpSession.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/webrtc-transport/DtlsTestPeer.hpp"
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The endpoint side of a WebRTC transport on loopback: a UDP socket of its own, ICE checks built
// as a full ICE agent builds them (controlling, with USE-CANDIDATE), a raw OpenSSL DTLS
// connection and, once that is up, SRTP sessions keyed from its own export (RFC 5764). Driven
// by the test: nothing happens until Poll() reads what the worker sent.
class WebRtcTestPeer
{
 public:
	struct Options
	{
		bool dtlsClient{ true };
		const TestCertificate* certificate{ nullptr };
		std::string srtpProfiles{ "SRTP_AEAD_AES_256_GCM:SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80:"
			                        "SRTP_AES128_CM_SHA1_32" };
		// Over one TCP connection (RFC 6544), each packet framed as RFC 4571.
		bool tcp{ false };
	};

	struct StunResponse
	{
		RTC::ICE::StunPacket::Class klass;
		uint16_t errorCode{ 0u };
		// Whether MESSAGE-INTEGRITY checks with the password the check was signed with.
		bool authentic{ false };
	};

 public:
	explicit WebRtcTestPeer(const Options& options_) : options(options_)
	{
		this->fd = ::socket(AF_INET, this->options.tcp ? SOCK_STREAM : (SOCK_DGRAM | SOCK_NONBLOCK), 0);

		sockaddr_in local{};

		local.sin_family      = AF_INET;
		local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

		if (
		  this->fd < 0 ||
		  ::bind(this->fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
		{
			throw std::runtime_error("cannot bind the peer's UDP socket");
		}

		socklen_t len = sizeof(local);

		::getsockname(this->fd, reinterpret_cast<sockaddr*>(&local), &len);
		this->localPort = ntohs(local.sin_port);

		ResetDtls();
	}

	~WebRtcTestPeer()
	{
		::close(this->fd);
	}

	WebRtcTestPeer(const WebRtcTestPeer&)            = delete;
	WebRtcTestPeer& operator=(const WebRtcTestPeer&) = delete;

 public:
	// A fresh DTLS connection (and no SRTP) in the configured role.
	void ResetDtls()
	{
		DtlsTestPeer::Options dtlsOptions;

		dtlsOptions.client       = this->options.dtlsClient;
		dtlsOptions.certificate  = this->options.certificate;
		dtlsOptions.srtpProfiles = this->options.srtpProfiles;

		this->dtls = std::make_unique<DtlsTestPeer>(dtlsOptions);
		this->srtpSend.reset();
		this->srtpRecv.reset();
		this->suite.reset();
	}

	void SetRemote(const std::string& ip, uint16_t port)
	{
		this->remote            = {};
		this->remote.sin_family = AF_INET;
		this->remote.sin_port   = htons(port);
		::inet_pton(AF_INET, ip.c_str(), &this->remote.sin_addr);

		if (this->options.tcp)
		{
			if (::connect(this->fd, reinterpret_cast<const sockaddr*>(&this->remote), sizeof(this->remote)) != 0)
			{
				throw std::runtime_error("cannot connect the peer's TCP socket");
			}

			this->connected = true;
		}
	}

	// Whether the worker has closed the TCP connection (or it failed).
	bool TcpClosed() const
	{
		return this->tcpClosed;
	}

	uint16_t GetLocalPort() const
	{
		return this->localPort;
	}

	void Send(const Bytes& datagram)
	{
		if (this->options.tcp)
		{
			Bytes frame{ static_cast<uint8_t>(datagram.size() >> 8), static_cast<uint8_t>(datagram.size()) };

			frame.insert(frame.end(), datagram.begin(), datagram.end());
			(void)::send(this->fd, frame.data(), frame.size(), MSG_NOSIGNAL);

			return;
		}

		(void)::sendto(
		  this->fd,
		  datagram.data(),
		  datagram.size(),
		  0,
		  reinterpret_cast<const sockaddr*>(&this->remote),
		  sizeof(this->remote));
	}

	// A Binding request as the controlling agent sends it (RFC 8445 section 7.1).
	static Bytes BuildCheck(const std::string& ufrag, const std::string& pwd, bool useCandidate)
	{
		uint8_t buffer[512];
		std::unique_ptr<RTC::ICE::StunPacket> packet(RTC::ICE::StunPacket::Factory(
		  buffer, sizeof(buffer), RTC::ICE::StunPacket::Class::REQUEST, RTC::ICE::StunPacket::Method::BINDING));

		packet->AddUsername(ufrag + ":peer");
		packet->AddPriority(0x6e7f00ffu);
		packet->AddIceControlling(0x1122334455667788u);

		if (useCandidate)
		{
			packet->AddUseCandidate();
		}

		packet->Protect(pwd);

		return Bytes(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());
	}

	void SendCheck(const std::string& ufrag, const std::string& pwd, bool useCandidate = true)
	{
		this->lastCheckPassword = pwd;

		Send(BuildCheck(ufrag, pwd, useCandidate));
	}

	// The client's first flight.
	void StartDtls()
	{
		this->dtls->Start();
		FlushDtls();
	}

	void FlushDtls()
	{
		for (const auto& record : this->dtls->TakeSent())
		{
			Send(record);
		}
	}

	// Reads every datagram waiting on the socket: STUN responses are recorded, DTLS goes to the
	// OpenSSL connection (whose answers are sent at once), SRTP and SRTCP are decrypted once the
	// keys exist. Returns how many datagrams were read.
	size_t Poll()
	{
		size_t count{ 0u };
		uint8_t buffer[65536];

		if (this->options.tcp)
		{
			return PollTcp();
		}

		while (true)
		{
			const ssize_t len = ::recv(this->fd, buffer, sizeof(buffer), 0);

			if (len <= 0)
			{
				break;
			}

			++count;
			Handle(buffer, static_cast<size_t>(len));
		}

		return count;
	}

	bool DtlsConnected() const
	{
		return this->dtls->HandshakeDone();
	}

	// Protects and sends one RTP packet.
	bool SendRtp(const Bytes& packet)
	{
		return SendProtected(packet, /*isRtcp*/ false);
	}

	bool SendRtcp(const Bytes& packet)
	{
		return SendProtected(packet, /*isRtcp*/ true);
	}

	DtlsTestPeer& Dtls()
	{
		return *this->dtls;
	}

 public:
	std::vector<StunResponse> stunResponses;
	// Decrypted media from the worker.
	std::vector<Bytes> rtp;
	std::vector<Bytes> rtcp;
	size_t undecryptable{ 0u };
	std::optional<RTC::SrtpSession::CryptoSuite> suite;

 private:
	size_t PollTcp()
	{
		size_t count{ 0u };
		uint8_t buffer[65536];

		while (this->connected && !this->tcpClosed)
		{
			const ssize_t len = ::recv(this->fd, buffer, sizeof(buffer), MSG_DONTWAIT);

			if (len == 0 || (len < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
			{
				this->tcpClosed = true;

				break;
			}

			if (len < 0)
			{
				break;
			}

			this->stream.insert(this->stream.end(), buffer, buffer + len);
		}

		size_t offset{ 0u };

		while (offset + 2u <= this->stream.size())
		{
			const size_t frameLen = (size_t{ this->stream[offset] } << 8) | this->stream[offset + 1u];

			if (offset + 2u + frameLen > this->stream.size())
			{
				break;
			}

			Bytes frame(this->stream.begin() + static_cast<long>(offset) + 2, this->stream.begin() + static_cast<long>(offset + 2u + frameLen));

			offset += 2u + frameLen;

			if (!frame.empty())
			{
				++count;
				Handle(frame.data(), frame.size());
			}
		}

		this->stream.erase(this->stream.begin(), this->stream.begin() + static_cast<long>(offset));

		return count;
	}

	void Handle(uint8_t* data, size_t len)
	{
		if (RTC::ICE::StunPacket::IsStun(data, len))
		{
			std::unique_ptr<RTC::ICE::StunPacket> packet(RTC::ICE::StunPacket::Parse(data, len));

			if (packet)
			{
				StunResponse response{ packet->GetClass() };
				std::string_view phrase;

				response.errorCode = packet->GetErrorCode(phrase);
				response.authentic =
				  packet->CheckAuthentication(this->lastCheckPassword) ==
				  RTC::ICE::StunPacket::AuthenticationResult::OK;
				this->stunResponses.push_back(response);
			}

			return;
		}

		if (data[0] >= 20u && data[0] <= 63u)
		{
			this->dtls->Receive(Bytes(data, data + len));
			FlushDtls();
			MayCreateSrtp();

			return;
		}

		if (!this->srtpRecv)
		{
			++this->undecryptable;

			return;
		}

		const bool isRtcp = len >= 2u && data[1] >= 192u && data[1] <= 223u;

		if (isRtcp ? this->srtpRecv->DecryptSrtcp(data, &len) : this->srtpRecv->DecryptSrtp(data, &len))
		{
			(isRtcp ? this->rtcp : this->rtp).emplace_back(data, data + len);
		}
		else
		{
			++this->undecryptable;
		}
	}

	void MayCreateSrtp()
	{
		if (this->suite || !this->dtls->HandshakeDone())
		{
			return;
		}

		const std::string profile = this->dtls->SelectedSrtpProfile();
		RTC::SrtpSession::CryptoSuite cryptoSuite;

		if (profile == "SRTP_AEAD_AES_256_GCM")
		{
			cryptoSuite = RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM;
		}
		else if (profile == "SRTP_AEAD_AES_128_GCM")
		{
			cryptoSuite = RTC::SrtpSession::CryptoSuite::AEAD_AES_128_GCM;
		}
		else if (profile == "SRTP_AES128_CM_SHA1_80")
		{
			cryptoSuite = RTC::SrtpSession::CryptoSuite::AES128_CM_SHA1_80;
		}
		else if (profile == "SRTP_AES128_CM_SHA1_32")
		{
			cryptoSuite = RTC::SrtpSession::CryptoSuite::AES128_CM_SHA1_32;
		}
		else
		{
			return;
		}

		const size_t keyLen  = RTC::SrtpSession::GetMasterKeyLength(cryptoSuite);
		const size_t saltLen = RTC::SrtpSession::GetMasterSaltLength(cryptoSuite);
		const Bytes material = this->dtls->ExportSrtpKeyingMaterial(2u * (keyLen + saltLen));
		// RFC 5764 section 4.2: client key, server key, client salt, server salt.
		const uint8_t* clientKey  = material.data();
		const uint8_t* serverKey  = clientKey + keyLen;
		const uint8_t* clientSalt = serverKey + keyLen;
		const uint8_t* serverSalt = clientSalt + saltLen;
		Bytes client(clientKey, clientKey + keyLen);
		Bytes server(serverKey, serverKey + keyLen);

		client.insert(client.end(), clientSalt, clientSalt + saltLen);
		server.insert(server.end(), serverSalt, serverSalt + saltLen);

		const Bytes& localKey  = this->options.dtlsClient ? client : server;
		const Bytes& remoteKey = this->options.dtlsClient ? server : client;

		this->suite = cryptoSuite;

		// Without libsrtp (a test of the worker's failure to build its sessions) the peer has none
		// either.
		try
		{
			this->srtpSend = std::make_unique<RTC::SrtpSession>(
			  RTC::SrtpSession::Type::OUTBOUND, cryptoSuite, localKey.data(), localKey.size());
			this->srtpRecv = std::make_unique<RTC::SrtpSession>(
			  RTC::SrtpSession::Type::INBOUND, cryptoSuite, remoteKey.data(), remoteKey.size());
		}
		catch (const QuorvenalError&)
		{
			this->srtpSend.reset();
			this->srtpRecv.reset();
		}
	}

	bool SendProtected(const Bytes& packet, bool isRtcp)
	{
		if (!this->srtpSend)
		{
			return false;
		}

		const uint8_t* data = packet.data();
		size_t len          = packet.size();

		if (!(isRtcp ? this->srtpSend->EncryptRtcp(&data, &len) : this->srtpSend->EncryptRtp(&data, &len)))
		{
			return false;
		}

		Send(Bytes(data, data + len));

		return true;
	}

 private:
	Options options;
	int fd{ -1 };
	uint16_t localPort{ 0u };
	sockaddr_in remote{};
	std::unique_ptr<DtlsTestPeer> dtls;
	std::unique_ptr<RTC::SrtpSession> srtpSend;
	std::unique_ptr<RTC::SrtpSession> srtpRecv;
	std::string lastCheckPassword;
	bool connected{ false };
	bool tcpClosed{ false };
	// Received TCP bytes not yet split into frames.
	Bytes stream;
};

#endif
