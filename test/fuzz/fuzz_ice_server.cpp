// Drives one ICE server with a script read from the input: authenticated Binding requests with
// the input's flags (USE-CANDIDATE, nomination, old or current or wrong credentials, a role
// claim) on up to 16 paths, raw datagrams, ICE restarts, path removals, forced selections and
// time. After every step the server's invariants are checked from the outside: a selected tuple
// exactly when connected or completed, and one the server still keeps; never more than 8 tuples;
// every answer a valid STUN message; and nothing left once the server is gone.
#include "RTC/ICE/IceServer.hpp"
#include "RTC/ICE/StunPacket.hpp"
#include "RTC/transports/TransportTuple.hpp"
#include "RTC/transports/UdpSocket.hpp"
#include "core/DepLibUV.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <string>
#include <vector>

namespace
{
	using IceServer  = RTC::ICE::IceServer;
	using IceState   = IceServer::IceState;
	using StunPacket = RTC::ICE::StunPacket;

	// Does not depend on assert(), so the checks also hold in builds with NDEBUG.
	void Check(bool condition)
	{
		if (!condition)
		{
			std::abort();
		}
	}

	// Path n: IPv4 for even n, IPv6 for odd n.
	struct sockaddr_storage RemoteAddress(uint8_t n)
	{
		// The empty braces zero the storage, so fields not set below have a fixed value.
		struct sockaddr_storage storage
		{
		};

		if (n % 2u == 0u)
		{
			auto* addr = reinterpret_cast<struct sockaddr_in*>(&storage);

			addr->sin_family      = AF_INET;
			addr->sin_port        = htons(static_cast<uint16_t>(5000u + n));
			// Even paths share this address and differ by port alone: path 2 uses 5002, path 4
			// uses 5004.
			addr->sin_addr.s_addr = htonl(0xC6336407u);
		}
		else
		{
			auto* addr = reinterpret_cast<struct sockaddr_in6*>(&storage);

			addr->sin6_family           = AF_INET6;
			addr->sin6_port             = htons(static_cast<uint16_t>(5000u + n));
			addr->sin6_addr.s6_addr[0]  = 0x20;
			addr->sin6_addr.s6_addr[1]  = 0x01;
			addr->sin6_addr.s6_addr[15] = n;
		}

		return storage;
	}

	// Mirrors what the server reports in two sets, so that a tuple or fragment added twice, or
	// removed without having been added, fails at once.
	class Listener : public IceServer::Listener
	{
	 public:
		void OnIceServerSendStunPacket(
		  const IceServer* /*iceServer*/,
		  const StunPacket* packet,
		  RTC::TransportTuple* /*tuple*/) override
		{
			// Parsed from a copy, so the check leaves the server's own packet alone.
			std::vector<uint8_t> bytes(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());

			// Answers to methods from 0x080 up begin with byte 3, which is not taken for STUN.
			if (bytes[0] != 3u)
			{
				std::unique_ptr<StunPacket> parsed(StunPacket::Parse(bytes.data(), bytes.size()));

				Check(parsed != nullptr);
			}
		}

		void OnIceServerLocalUsernameFragmentAdded(
		  const IceServer* /*iceServer*/, const std::string& fragment) override
		{
			Check(this->fragments.insert(fragment).second);
		}

		void OnIceServerLocalUsernameFragmentRemoved(
		  const IceServer* /*iceServer*/, const std::string& fragment) override
		{
			Check(this->fragments.erase(fragment) == 1u);
		}

		void OnIceServerTupleAdded(const IceServer* /*iceServer*/, RTC::TransportTuple* tuple) override
		{
			Check(this->tuples.insert(tuple).second);
		}

		void
		OnIceServerTupleRemoved(const IceServer* /*iceServer*/, RTC::TransportTuple* tuple) override
		{
			Check(this->tuples.erase(tuple) == 1u);
		}

		void OnIceServerSelectedTuple(const IceServer* iceServer, RTC::TransportTuple* tuple) override
		{
			// A tuple must be reported as added before it is selected, and the getter must already
			// return it during this callback.
			Check(this->tuples.count(tuple) == 1u);
			Check(iceServer->GetSelectedTuple() == tuple);
		}

		void OnIceServerConnected(const IceServer* iceServer) override
		{
			// The state has to change before the listener is told, as a listener may query the
			// server from here.
			Check(iceServer->GetState() == IceState::CONNECTED);
		}

		void OnIceServerCompleted(const IceServer* iceServer) override
		{
			Check(iceServer->GetState() == IceState::COMPLETED);
		}

		void OnIceServerDisconnected(const IceServer* iceServer) override
		{
			Check(iceServer->GetState() == IceState::DISCONNECTED);
		}

	 public:
		std::set<std::string> fragments;
		// Owned by the server. The pointers serve only as identities and are not dereferenced
		// here.
		std::set<RTC::TransportTuple*> tuples;
	};

	// Runs between steps, when no callback is in progress and the mirrored sets must agree with
	// the server.
	void CheckInvariants(const IceServer& server, const Listener& listener)
	{
		const auto state     = server.GetState();
		auto* selected       = server.GetSelectedTuple();
		const bool connected = state == IceState::CONNECTED || state == IceState::COMPLETED;

		Check(listener.tuples.size() <= IceServer::MaxTuples);
		Check((selected != nullptr) == connected);
		Check(!selected || listener.tuples.count(selected) == 1u);
		Check(!selected || server.IsValidTuple(selected));
		// Where consent checks are supported, they must run exactly while a tuple is selected;
		// otherwise nothing is asked.
		Check(!server.IsConsentCheckSupported() || server.IsConsentCheckRunning() == connected);
	}

	// Reads the script.
	class Reader
	{
	 public:
		Reader(const uint8_t* data_, size_t size_) : data(data_), size(size_)
		{
		}

		bool AtEnd() const
		{
			return this->offset >= this->size;
		}

		// Gives 0 past the end, so a step cut off by the end of the input still runs with zero
		// operands.
		uint8_t Byte()
		{
			return AtEnd() ? 0u : this->data[this->offset++];
		}

		std::vector<uint8_t> Bytes(size_t len)
		{
			// Asking for 10 bytes with 3 left returns 3. The inner min keeps the subtraction from
			// wrapping.
			len = std::min(len, this->size - std::min(this->offset, this->size));

			std::vector<uint8_t> bytes(this->data + this->offset, this->data + this->offset + len);

			this->offset += len;

			return bytes;
		}

	 private:
		const uint8_t* data;
		size_t size;
		size_t offset{ 0u };
	};

	// Made once and used for the tuples of all inputs, which differ only in their remote address.
	RTC::UdpSocket* udpSocket{ nullptr };
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
	if (!std::freopen("/dev/null", "w", stdout))
	{
		std::abort();
	}

	Utils::Crypto::ClassInit();
	// The event loop must exist before the socket below is opened on it.
	DepLibUV::ClassInit();

	std::string ip{ "127.0.0.1" };

	udpSocket = new RTC::UdpSocket(nullptr, ip, 0, RTC::SocketFlags{});

	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	Reader reader(data, size);
	ManualShared shared;
	Listener listener;
	// Counts the credentials handed out. It starts at 1 to match "frag1" and "pass1" below.
	unsigned int generation{ 1u };
	auto server = std::make_unique<IceServer>(&listener, &shared, "frag1", "pass1", reader.Byte());

	// Maps any byte to one of the 16 paths. The tuple lives only for the call, so the server has
	// to keep a copy of its own.
	auto withTuple = [](uint8_t n, auto&& f)
	{
		auto storage = RemoteAddress(n % 16u);
		RTC::TransportTuple tuple(udpSocket, reinterpret_cast<const struct sockaddr*>(&storage));

		f(&tuple);

		// The receive path reuses the address: the server must have copied it.
		std::memset(&storage, 0xA5, sizeof(storage));
	};

	// Each step takes at least its operation byte, so the loop ends with the input.
	while (!reader.AtEnd())
	{
		switch (reader.Byte() % 7u)
		{
		// An authenticated Binding request.
		case 0:
		{
			const uint8_t n     = reader.Byte();
			const uint8_t flags = reader.Byte();
			const uint8_t value = reader.Byte();
			// Current, previous, or older credentials.
			const unsigned int credentials = (flags >> 4) % 3u;
			// In generation 3 a choice of 2 uses "frag1"; in generation 1 there is nothing older
			// and the current one is used. Flag 0x40 counts here too: 4 % 3 = 1 picks the previous
			// fragment along with the wrong password.
			const unsigned int used    = generation > credentials ? generation - credentials : generation;
			const std::string fragment = "frag" + std::to_string(used);
			const std::string password = (flags & 0x40u) ? "wrong" : "pass" + std::to_string(used);
			uint8_t buffer[256];
			std::unique_ptr<StunPacket> request(StunPacket::Factory(
			  buffer, sizeof(buffer), StunPacket::Class::REQUEST, StunPacket::Method::BINDING));

			request->AddUsername(fragment + ":remote");
			request->AddPriority(1u);

			if (flags & 0x01u)
			{
				request->AddUseCandidate();
			}

			if (flags & 0x02u)
			{
				request->AddNomination(value);
			}

			// Every request claims exactly one role, so role conflicts come from the flag alone.
			if (flags & 0x04u)
			{
				request->AddIceControlled(value);
			}
			else
			{
				request->AddIceControlling(value);
			}

			// Must follow the last attribute, since the integrity value covers what stands before
			// it.
			request->Protect(password);

			std::vector<uint8_t> bytes(request->GetBuffer(), request->GetBuffer() + request->GetLength());
			// The server gets a packet parsed from bytes, as it would from the network, not the
			// one built here.
			std::unique_ptr<StunPacket> parsed(StunPacket::Parse(bytes.data(), bytes.size()));

			Check(parsed != nullptr);

			withTuple(
			  n, [&](RTC::TransportTuple* tuple) { server->ProcessStunPacket(parsed.get(), tuple); });

			break;
		}

		// A datagram from anyone.
		case 1:
		{
			const uint8_t n            = reader.Byte();
			std::vector<uint8_t> bytes = reader.Bytes(reader.Byte());
			std::unique_ptr<StunPacket> parsed(StunPacket::Parse(bytes.data(), bytes.size()));

			// Bytes that do not parse as STUN yield no packet and the server is not called.
			if (parsed)
			{
				withTuple(
				  n, [&](RTC::TransportTuple* tuple) { server->ProcessStunPacket(parsed.get(), tuple); });
			}

			break;
		}

		case 2:
		{
			// Raised first, so each restart brings a fragment not used before, which the
			// listener's duplicate check relies on.
			++generation;

			server->RestartIce("frag" + std::to_string(generation), "pass" + std::to_string(generation));

			break;
		}

		// The path may have no tuple in the server, so removing an unknown one is covered too.
		case 3:
		{
			withTuple(reader.Byte(), [&](RTC::TransportTuple* tuple) { server->RemoveTuple(tuple); });

			break;
		}

		case 4:
		{
			withTuple(
			  reader.Byte(), [&](RTC::TransportTuple* tuple) { server->MayForceSelectedTuple(tuple); });

			break;
		}

		case 5:
		{
			// Up to 255 seconds in one step, so timeouts can strike between any two requests.
			shared.AdvanceTimeMs(uint64_t{ reader.Byte() } * 1000u);

			break;
		}

		// Only the lookup itself is exercised; the answer may be either.
		case 6:
		{
			withTuple(
			  reader.Byte(), [&](RTC::TransportTuple* tuple) { (void)server->IsValidTuple(tuple); });

			break;
		}
		}

		CheckInvariants(*server, listener);
	}

	// The listener must still be alive here, because the server reports its remaining tuples and
	// fragments as removed while it is destroyed. Both sets have to end up empty.
	server.reset();

	Check(listener.tuples.empty());
	Check(listener.fragments.empty());

	return 0;
}
