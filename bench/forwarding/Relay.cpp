// quorvenal-relay: the least a forwarder does, as a yardstick for the worker. Receives RTP on one
// UDP socket and sends each packet to every destination from a socket of its own, with the SSRC,
// sequence number and timestamp rewritten for that destination. Runs until killed.
//
//   quorvenal-relay LISTEN_PORT DESTINATION_PORT... (all on 127.0.0.1)
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
	struct Destination
	{
		int fd;
		sockaddr_in addr;
		uint32_t ssrc;
		uint16_t seqOffset;
		uint32_t timestampOffset;
	};

	sockaddr_in Loopback(uint16_t port)
	{
		sockaddr_in addr{};

		addr.sin_family      = AF_INET;
		addr.sin_port        = htons(port);
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

		return addr;
	}

	int BoundSocket(uint16_t port)
	{
		const int fd     = ::socket(AF_INET, SOCK_DGRAM, 0);
		const auto addr  = Loopback(port);
		const int buffer = 4 * 1024 * 1024;

		if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
		{
			std::perror("quorvenal-relay: bind");
			std::exit(2);
		}

		::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));

		return fd;
	}

	void Put2(uint8_t* at, uint16_t value)
	{
		at[0] = static_cast<uint8_t>(value >> 8);
		at[1] = static_cast<uint8_t>(value);
	}

	void Put4(uint8_t* at, uint32_t value)
	{
		Put2(at, static_cast<uint16_t>(value >> 16));
		Put2(at + 2, static_cast<uint16_t>(value));
	}

	uint16_t Get2(const uint8_t* at)
	{
		return static_cast<uint16_t>((at[0] << 8) | at[1]);
	}

	uint32_t Get4(const uint8_t* at)
	{
		return (uint32_t{ Get2(at) } << 16) | Get2(at + 2);
	}
} // namespace

int main(int argc, char* argv[])
{
	if (argc < 3)
	{
		std::fprintf(stderr, "usage: %s LISTEN_PORT DESTINATION_PORT...\n", argv[0]);

		return 2;
	}

	const int in = BoundSocket(static_cast<uint16_t>(std::atoi(argv[1])));
	std::vector<Destination> destinations;

	for (int i = 2; i < argc; ++i)
	{
		const auto n = static_cast<uint32_t>(i);

		destinations.push_back({ BoundSocket(0),
		                         Loopback(static_cast<uint16_t>(std::atoi(argv[i]))),
		                         0xD0000000u + n,
		                         static_cast<uint16_t>(n * 1000u),
		                         n * 90000u });
	}

	uint8_t packet[2048];

	while (true)
	{
		const ssize_t len = ::recv(in, packet, sizeof(packet), 0);

		// Version 2 and a whole fixed header, else not RTP.
		if (len < 12 || (packet[0] >> 6) != 2)
		{
			continue;
		}

		const uint16_t seq       = Get2(packet + 2);
		const uint32_t timestamp = Get4(packet + 4);

		for (const auto& destination : destinations)
		{
			Put2(packet + 2, static_cast<uint16_t>(seq + destination.seqOffset));
			Put4(packet + 4, timestamp + destination.timestampOffset);
			Put4(packet + 8, destination.ssrc);

			::sendto(
			  destination.fd,
			  packet,
			  static_cast<size_t>(len),
			  0,
			  reinterpret_cast<const sockaddr*>(&destination.addr),
			  sizeof(destination.addr));
		}
	}
}
