// Feeds a TCP connection's RFC 4571 receive loop with hostile byte streams cut into arbitrary
// reads, with a receive buffer of arbitrary size and a listener that may drop the connection on
// any frame. Every frame handed out must be the one that a straight parse of the stream finds,
// no frame may be lost, and the buffer is never left full while the connection is open.
//
// Input: byte 0 picks the buffer size, byte 1 the frame on which the listener closes the
// connection (0: never); then each read is a length byte (1 to 256 bytes) and the bytes read.
#include "RTC/transports/TcpConnection.hpp"
#include "core/DepLibUV.hpp"
#include "core/Settings.hpp"
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <vector>

namespace
{
	using Bytes = std::vector<uint8_t>;

	class Listener : public RTC::TcpConnection::Listener, public TcpConnectionHandle::Listener
	{
	public:
		void OnTcpConnectionPacketReceived(
		  RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen) override
		{
			if (len == 0 || len > bufferLen)
			{
				__builtin_trap();
			}

			this->frames.emplace_back(data, data + len);

			if (this->frames.size() == this->closeOnFrame)
			{
				connection->CloseAndNotify();
			}
		}

		// As the TCP server does: forget and delete it.
		void OnTcpConnectionClosed(TcpConnectionHandle* connection) override
		{
			if (this->closed)
			{
				__builtin_trap();
			}

			this->closed = true;

			TcpConnectionHandle::Destroy(connection);
		}

	public:
		std::vector<Bytes> frames;
		size_t closeOnFrame{ 0u };
		bool closed{ false };
	};

	// The frames of `stream` that a receive buffer of `bufferSize` bytes can deliver, in order;
	// `unfitAt` is where a frame too long for the buffer starts (or the stream's length).
	std::vector<Bytes> ParseStream(const Bytes& stream, size_t bufferSize, size_t& unfitAt)
	{
		std::vector<Bytes> frames;
		size_t pos{ 0u };

		unfitAt = stream.size();

		while (stream.size() - pos >= 2u)
		{
			const size_t payloadLen = size_t{ stream[pos] } << 8 | stream[pos + 1];

			if (payloadLen + 2u > bufferSize)
			{
				unfitAt = pos;

				break;
			}

			if (stream.size() - pos < payloadLen + 2u)
			{
				break;
			}

			if (payloadLen > 0u)
			{
				frames.emplace_back(stream.begin() + pos + 2, stream.begin() + pos + 2 + payloadLen);
			}

			pos += payloadLen + 2u;
		}

		return frames;
	}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

	DepLibUV::ClassInit();

	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 2u)
	{
		return 0;
	}

	// Small buffers reach the compaction and the frame-too-long paths with small inputs.
	const size_t bufferSize = data[0] == 0xFF ? RTC::TcpConnection::kBufferSize : 4u + data[0] * 8u;
	Listener listener;

	listener.closeOnFrame = data[1];

	auto* connection = new RTC::TcpConnection(&listener, bufferSize);
	sockaddr_storage localAddr{};

	connection->Setup(
	  &listener, reinterpret_cast<const struct sockaddr*>(&localAddr), "127.0.0.1", 1);

	Bytes stream;
	size_t pos{ 2u };

	while (pos < size && !listener.closed)
	{
		const size_t wanted = size_t{ data[pos++] } + 1u;
		uv_buf_t buf;

		connection->OnUvReadAlloc(&buf);

		// The loop either makes room or closes: a full buffer of an open connection would be
		// reported by libuv as a read error.
		if (buf.len == 0u)
		{
			__builtin_trap();
		}

		const size_t len = std::min({ wanted, static_cast<size_t>(buf.len), size - pos });

		if (len == 0u)
		{
			break;
		}

		std::memcpy(buf.base, data + pos, len);
		stream.insert(stream.end(), data + pos, data + pos + len);
		pos += len;

		connection->OnUvRead(static_cast<ssize_t>(len));
	}

	size_t unfitAt;
	auto expected = ParseStream(stream, bufferSize, unfitAt);

	if (listener.closeOnFrame != 0u && expected.size() >= listener.closeOnFrame)
	{
		expected.resize(listener.closeOnFrame);

		if (!listener.closed)
		{
			__builtin_trap();
		}
	}
	// A frame that cannot fit closes the connection once it fills the buffer.
	else if ((stream.size() - unfitAt >= bufferSize) != listener.closed)
	{
		__builtin_trap();
	}

	if (listener.frames != expected)
	{
		__builtin_trap();
	}

	if (!listener.closed)
	{
		TcpConnectionHandle::Destroy(connection);
	}

	// Let the closed handles go.
	uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);

	return 0;
}
