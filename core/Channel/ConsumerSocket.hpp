#ifndef QUORVENAL_CHANNEL_CONSUMER_SOCKET_HPP
#define QUORVENAL_CHANNEL_CONSUMER_SOCKET_HPP

#include "core/handles/UnixStreamSocketHandle.hpp"

namespace Channel
{
	// The reading pipe of the channel: splits the byte stream into frames, each a 4-byte
	// little-endian length and that many bytes of message.
	class ConsumerSocket : public UnixStreamSocketHandle
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// `msg` points into the read buffer and is valid only during the call.
			virtual void OnConsumerSocketMessage(ConsumerSocket* consumerSocket, char* msg, size_t msgLen) = 0;
			virtual void OnConsumerSocketClosed(ConsumerSocket* consumerSocket) = 0;
		};

	public:
		static constexpr size_t kReadBufferSize{ 8388608u };

	public:
		ConsumerSocket(int fd, Listener* socketListener);

		/* Pure virtual methods inherited from UnixStreamSocketHandle. */
	protected:
		void UserOnUnixStreamDataReceived() override;
		void UserOnUnixStreamSocketClosed() override;

	private:
		Listener* listener{ nullptr };
	};
} // namespace Channel

#endif
