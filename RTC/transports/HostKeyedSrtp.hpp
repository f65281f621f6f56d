#ifndef QUORVENAL_RTC_HOST_KEYED_SRTP_HPP
#define QUORVENAL_RTC_HOST_KEYED_SRTP_HPP

#include "FBS/srtpParameters_generated.h"
#include "RTC/webrtc-transport/SrtpSession.hpp"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	// The SRTP of a plain or pipe transport, whose keys the host exchanges: the local key of one
	// suite (sent with the outbound session) and, once the remote key is given, both sessions.
	// Keys are never logged and are wiped when replaced and on destruction.
	class HostKeyedSrtp
	{
	public:
		// The suite of a channel value; nothing for a value outside the enum.
		static std::optional<RTC::SrtpSession::CryptoSuite>
		CryptoSuiteFromFbs(FBS::SrtpParameters::SrtpCryptoSuite cryptoSuite);

	public:
		// Generates a local key of the suite.
		explicit HostKeyedSrtp(RTC::SrtpSession::CryptoSuite cryptoSuite);
		~HostKeyedSrtp();

		HostKeyedSrtp(const HostKeyedSrtp&)            = delete;
		HostKeyedSrtp& operator=(const HostKeyedSrtp&) = delete;

	public:
		RTC::SrtpSession::CryptoSuite GetCryptoSuite() const
		{
			return this->cryptoSuite;
		}
		// Another suite: a new local key of its length replaces the old one.
		void SetCryptoSuite(RTC::SrtpSession::CryptoSuite cryptoSuite);
		// Creates both sessions from the local key and the remote Base64 key. Throws
		// QuorvenalTypeError when the key is missing, malformed or of the wrong length, and
		// QuorvenalError when a session cannot be created; no session is left then.
		void CreateSessions(const flatbuffers::String* remoteKeyBase64);
		void DeleteSessions();
		bool HasSessions() const
		{
			return this->sendSession != nullptr;
		}
		RTC::SrtpSession* GetSendSession() const
		{
			return this->sendSession.get();
		}
		RTC::SrtpSession* GetRecvSession() const
		{
			return this->recvSession.get();
		}
		// The local suite and key.
		flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	private:
		void GenerateKey();
		void WipeKey();

	private:
		RTC::SrtpSession::CryptoSuite cryptoSuite;
		std::vector<uint8_t> key;
		std::string keyBase64;
		std::unique_ptr<RTC::SrtpSession> sendSession;
		std::unique_ptr<RTC::SrtpSession> recvSession;
	};
} // namespace RTC

#endif
