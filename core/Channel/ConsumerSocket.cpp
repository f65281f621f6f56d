// Cuts the bytes collected by the base class into length-prefixed messages and gives each to the
// listener in order of arrival. An incomplete frame stays in the buffer until more data comes.
#define QV_CLASS "Channel::ConsumerSocket"

#include "core/Channel/ConsumerSocket.hpp"
#include "core/Logger.hpp"
#include <cstring>

namespace Channel
{
	namespace
	{
		constexpr size_t kFramePrefixLen{ 4u };

		uint32_t ReadLittleEndian32(const uint8_t* data)
		{
			// The bytes 2C 01 00 00 give 44 + 256 = 300. The casts come before the shifts so that
			// a high top byte is not shifted into the sign bit of an int.
			return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
			       static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
		}
	} // namespace

	ConsumerSocket::ConsumerSocket(int fd, Listener* socketListener)
	  : UnixStreamSocketHandle(fd, kReadBufferSize, UnixStreamSocketHandle::Role::CONSUMER),
	    listener(socketListener)
	{
	}

	void ConsumerSocket::UserOnUnixStreamDataReceived()
	{
		size_t position{ 0u };

		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                 length (little-endian) = L                    |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                  L bytes of FlatBuffers Message               |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		while (true)
		{
			// A message may close the channel: later frames are not delivered.
			if (IsClosed())
			{
				return;
			}

			const size_t remaining = this->bufferDataLen - position;

			if (remaining < kFramePrefixLen)
			{
				break;
			}

			const size_t msgLen = ReadLittleEndian32(this->buffer + position);

			// Subtracting is safe from wrapping because at least 4 bytes remain. With 10 bytes
			// left, a length of 6 is complete and a length of 7 waits.
			if (remaining - kFramePrefixLen < msgLen)
			{
				break;
			}

			this->listener->OnConsumerSocketMessage(
			  this, reinterpret_cast<char*>(this->buffer + position + kFramePrefixLen), msgLen);

			position += kFramePrefixLen + msgLen;
		}

		// Moves the unread tail to the front: with 25 bytes held and 20 consumed, the last 5 move
		// to offset 0. The ranges may overlap, hence memmove().
		if (position != 0u)
		{
			this->bufferDataLen -= position;

			if (this->bufferDataLen != 0u)
			{
				std::memmove(this->buffer, this->buffer + position, this->bufferDataLen);
			}
		}
	}

	void ConsumerSocket::UserOnUnixStreamSocketClosed()
	{
		this->listener->OnConsumerSocketClosed(this);
	}
} // namespace Channel
