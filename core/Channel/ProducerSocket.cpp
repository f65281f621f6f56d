// Sets up the channel's writing pipe in the producer role, with the reading side's buffer size,
// and forwards its closing to the listener.
#define QV_CLASS "Channel::ProducerSocket"

#include "core/Channel/ProducerSocket.hpp"
#include "core/Channel/ConsumerSocket.hpp"
#include "core/Logger.hpp"

namespace Channel
{
	ProducerSocket::ProducerSocket(int fd, Listener* socketListener)
	  : UnixStreamSocketHandle(fd, ConsumerSocket::kReadBufferSize, UnixStreamSocketHandle::Role::PRODUCER),
	    listener(socketListener)
	{
	}

	void ProducerSocket::UserOnUnixStreamSocketClosed()
	{
		this->listener->OnProducerSocketClosed(this);
	}
} // namespace Channel
