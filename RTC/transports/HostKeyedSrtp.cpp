// Holds the local SRTP key in raw and Base64 form and builds an outbound session from it and an
// inbound one from the host's remote key. The constructor makes the local key, FillBuffer() hands
// it out with its suite, and CreateSessions() completes the exchange once the remote key is known.
// Key copies made along the way are wiped on both the success and the handled error paths.
#define QV_CLASS "RTC::HostKeyedSrtp"

#include "RTC/transports/HostKeyedSrtp.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/Crypto.hpp"
#include "core/Utils/String.hpp"
#include <cstring>
#include <openssl/crypto.h>

namespace RTC
{
	namespace
	{
		// The longest key material of any suite (AEAD_AES_256_GCM).
		constexpr size_t MaxKeyMaterialLength{ 44u };
	} // namespace

	std::optional<RTC::SrtpSession::CryptoSuite>
	HostKeyedSrtp::CryptoSuiteFromFbs(FBS::SrtpParameters::SrtpCryptoSuite cryptoSuite)
	{
		using Fbs = FBS::SrtpParameters::SrtpCryptoSuite;
		using Suite = RTC::SrtpSession::CryptoSuite;

		// With no default case, a compiler that checks enum switches can warn when a suite is
		// added but not mapped here.
		switch (cryptoSuite)
		{
			case Fbs::AEAD_AES_256_GCM:
				return Suite::AEAD_AES_256_GCM;
			case Fbs::AEAD_AES_128_GCM:
				return Suite::AEAD_AES_128_GCM;
			case Fbs::AES128_CM_SHA1_80:
				return Suite::AES128_CM_SHA1_80;
			case Fbs::AES128_CM_SHA1_32:
				return Suite::AES128_CM_SHA1_32;
		}

		return std::nullopt;
	}

	HostKeyedSrtp::HostKeyedSrtp(RTC::SrtpSession::CryptoSuite cryptoSuite_) : cryptoSuite(cryptoSuite_)
	{
		GenerateKey();
	}

	HostKeyedSrtp::~HostKeyedSrtp()
	{
		WipeKey();
	}

	void HostKeyedSrtp::SetCryptoSuite(RTC::SrtpSession::CryptoSuite cryptoSuite_)
	{
		// Choosing the current suite again keeps the key, so one the host has already passed on
		// stays valid.
		if (cryptoSuite_ == this->cryptoSuite)
		{
			return;
		}

		this->cryptoSuite = cryptoSuite_;

		GenerateKey();
	}

	void HostKeyedSrtp::CreateSessions(const flatbuffers::String* remoteKeyBase64)
	{
		if (!remoteKeyBase64)
		{
			QV_THROW_TYPE_ERROR("missing srtpParameters.keyBase64");
		}

		size_t remoteKeyLen{ 0u };
		uint8_t* decoded = Utils::String::Base64Decode(
		  reinterpret_cast<const uint8_t*>(remoteKeyBase64->data()), remoteKeyBase64->size(), remoteKeyLen);

		// The decoded bytes lie in the thread's Base64 buffer until the next Base64 call: copy
		// them out first and wipe them there.
		uint8_t remoteKey[MaxKeyMaterialLength];
		// Both directions use one suite, so the local key's size is the length required of the
		// remote key. It also bounds the copy: a 44-byte key fills `remoteKey` exactly.
		const bool validLength = remoteKeyLen == this->key.size();

		if (validLength)
		{
			std::memcpy(remoteKey, decoded, remoteKeyLen);
		}

		OPENSSL_cleanse(decoded, remoteKeyLen);

		if (!validLength)
		{
			QV_THROW_TYPE_ERROR("invalid decoded SRTP key length");
		}

		// Reached only with a key of the right length; a missing or wrong-length key throws
		// earlier and leaves existing sessions in place.
		DeleteSessions();

		try
		{
			this->sendSession = std::make_unique<RTC::SrtpSession>(
			  RTC::SrtpSession::Type::OUTBOUND, this->cryptoSuite, this->key.data(), this->key.size());
		}
		catch (const QuorvenalError& error)
		{
			// The throw below skips the wipe at the end of the method, so each handler does its
			// own.
			OPENSSL_cleanse(remoteKey, sizeof(remoteKey));

			QV_THROW_ERROR("error creating SRTP sending session: %s", error.what());
		}

		try
		{
			this->recvSession = std::make_unique<RTC::SrtpSession>(
			  RTC::SrtpSession::Type::INBOUND, this->cryptoSuite, remoteKey, remoteKeyLen);
		}
		catch (const QuorvenalError& error)
		{
			OPENSSL_cleanse(remoteKey, sizeof(remoteKey));
			// HasSessions() looks at the send session alone, so keeping that one would report a
			// pair that is only half there.
			DeleteSessions();

			QV_THROW_ERROR("error creating SRTP receiving session: %s", error.what());
		}

		OPENSSL_cleanse(remoteKey, sizeof(remoteKey));
	}

	void HostKeyedSrtp::DeleteSessions()
	{
		this->sendSession.reset();
		this->recvSession.reset();
	}

	flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters>
	HostKeyedSrtp::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// The cast holds only while both enums give each suite the same number.
		return FBS::SrtpParameters::CreateSrtpParametersDirect(
		  builder,
		  static_cast<FBS::SrtpParameters::SrtpCryptoSuite>(this->cryptoSuite),
		  this->keyBase64.c_str());
	}

	void HostKeyedSrtp::GenerateKey()
	{
		// Wiping comes before the resize, which may move the vector and free the old bytes without
		// erasing them.
		WipeKey();

		this->key.resize(RTC::SrtpSession::GetKeyMaterialLength(this->cryptoSuite));

		Utils::Crypto::WriteRandomBytes(this->key.data(), this->key.size());

		this->keyBase64 = Utils::String::Base64Encode(this->key.data(), this->key.size());
	}

	void HostKeyedSrtp::WipeKey()
	{
		// Wiping must precede clear(), which only sets the size to 0. OPENSSL_cleanse() is used
		// because a plain memset() before the release could be optimized away.
		if (!this->key.empty())
		{
			OPENSSL_cleanse(this->key.data(), this->key.size());
		}

		if (!this->keyBase64.empty())
		{
			OPENSSL_cleanse(this->keyBase64.data(), this->keyBase64.size());
		}

		this->key.clear();
		this->keyBase64.clear();
	}
} // namespace RTC
