#define QV_CLASS "RTC::TcpConnection"

#include "RTC/transports/TcpConnection.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Byte.hpp"
#include <cstring>

namespace
{
	// Frames are handed over in a copy so that the listener may decrypt in place without
	// touching the frames behind it. Shared by every connection of the thread.
	thread_local uint8_t frameBuffer[RTC::TcpConnection::kFrameBufferSize];
} // namespace

namespace RTC
{
	TcpConnection::TcpConnection(Listener* connListener, size_t connBufferSize)
	    : ::TcpConnectionHandle(connBufferSize), listener(connListener)
	{
	}

	void
	TcpConnection::Send(const uint8_t* data, size_t len, ::TcpConnectionHandle::onSendCallback* cb)
	{
		if (len > kMaxFrameLength)
		{
			QV_WARN_TAG(rtp, "frame too long for its 16-bit length, dropping it [len:%zu]", len);

			::SendCallback::Done(cb, false);

			return;
		}

		uint8_t frameLen[kFrameHeaderLength];

		Utils::Byte::Set2Bytes(frameLen, 0, static_cast<uint16_t>(len));

		Write(frameLen, kFrameHeaderLength, data, len, cb);
	}

	void TcpConnection::UserOnTcpConnectionDataReceived()
	{
		// Lengths in size_t: a header of FF FF is a frame of 65537 bytes, not of 1.
		while (true)
		{
			// A listener may close the connection while handling a frame.
			if (IsClosed())
			{
				return;
			}

			const size_t pendingLen = this->bufferDataLen - this->frameStart;

			if (pendingLen >= kFrameHeaderLength)
			{
				const size_t payloadLen = Utils::Byte::Get2Bytes(this->buffer, this->frameStart);
				const size_t frameLen   = kFrameHeaderLength + payloadLen;

				if (pendingLen >= frameLen)
				{
					// A zero-length frame carries nothing.
					if (payloadLen > 0)
					{
						std::memcpy(
						  frameBuffer, this->buffer + this->frameStart + kFrameHeaderLength, payloadLen);

						this->listener->OnTcpConnectionPacketReceived(
						  this, frameBuffer, payloadLen, kFrameBufferSize);
					}

					this->frameStart += frameLen;

					// All consumed: start again at the front.
					if (this->frameStart == this->bufferDataLen)
					{
						this->frameStart    = 0u;
						this->bufferDataLen = 0u;

						return;
					}

					continue;
				}
			}

			// An incomplete frame. Wait for more bytes while there is room for them.
			if (this->bufferDataLen < this->bufferSize)
			{
				return;
			}

			// Full: make room by dropping the consumed bytes, or, when the incomplete frame already
			// starts at the front, it can never fit.
			if (this->frameStart > 0u)
			{
				std::memmove(this->buffer, this->buffer + this->frameStart, pendingLen);

				this->bufferDataLen = pendingLen;
				this->frameStart    = 0u;

				return;
			}

			QV_WARN_TAG(
			  rtp,
			  "frame does not fit in the receive buffer, closing the connection [len:%zu]",
			  pendingLen);

			CloseOnReceiveError();

			return;
		}
	}
} // namespace RTC
