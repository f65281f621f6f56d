#ifndef QUORVENAL_CHANNEL_PRODUCER_SOCKET_HPP
#define QUORVENAL_CHANNEL_PRODUCER_SOCKET_HPP

#include "core/handles/UnixStreamSocketHandle.hpp"

namespace Channel
{
	// The writing pipe of the channel. It never reads.
	class ProducerSocket : public UnixStreamSocketHandle
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// A write failed and the pipe is closed: what follows the lost bytes can no longer
			// be framed.
			virtual void OnProducerSocketClosed(ProducerSocket* producerSocket) = 0;
		};

	public:
		ProducerSocket(int fd, Listener* socketListener);

		/* Pure virtual methods inherited from UnixStreamSocketHandle. */
	protected:
		void UserOnUnixStreamDataReceived() override
		{
		}
		void UserOnUnixStreamSocketClosed() override;

	private:
		Listener* listener{ nullptr };
	};
} // namespace Channel

#endif
