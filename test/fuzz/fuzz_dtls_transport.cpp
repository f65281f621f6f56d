// Feeds arbitrary datagrams to a DTLS transport that runs as server or as client, each in a copy
// of exactly its size. Hostile records must never crash the transport or leave it in a state
// outside its table, nor leave an error in the thread's OpenSSL queue.
//
// Input: one byte (bit 0: server role, bit 1: fingerprint announced first), then datagrams, each
// a 2-byte big-endian length and that many bytes.
#include "RTC/webrtc-transport/DtlsTransport.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/webrtc-transport/DtlsTestPeer.hpp"
#include <openssl/err.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
	if (!std::freopen("/dev/null", "w", stdout))
	{
		std::abort();
	}

	// Failed handshakes log at error level; the fuzzer would spend its time writing them.
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

	Utils::Crypto::ClassInit();
	RTC::DtlsTransport::ClassInit();

	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using State = RTC::DtlsTransport::DtlsState;

	if (size == 0)
	{
		return 0;
	}

	ManualShared shared;
	RecordingDtlsListener listener;
	RTC::DtlsTransport transport(&listener, &shared);
	const auto role = (data[0] & 0x01) != 0 ? RTC::DtlsTransport::Role::SERVER
	                                        : RTC::DtlsTransport::Role::CLIENT;

	if ((data[0] & 0x02) != 0)
	{
		transport.SetRemoteFingerprint(
		  { RTC::DtlsTransport::FingerprintAlgorithm::SHA256, "00:11:22:33:44:55:66:77:88:99" });
	}

	transport.Run(role);

	size_t offset = 1;

	while (offset + 2 <= size)
	{
		const size_t len = (size_t{ data[offset] } << 8) | data[offset + 1];

		offset += 2;

		if (len > size - offset)
		{
			break;
		}

		const std::vector<uint8_t> datagram(data + offset, data + offset + len);

		offset += len;

		const State state = transport.GetState();

		if (state == State::CONNECTING || state == State::CONNECTED)
		{
			transport.ProcessDtlsData(datagram.data(), datagram.size());
		}

		shared.AdvanceTimeMs(150u);
		listener.sent.clear();
	}

	// No peer can pass the fingerprint check, so the transport never connects.
	if (transport.GetState() == State::CONNECTED || ERR_peek_error() != 0)
	{
		std::abort();
	}

	return 0;
}
