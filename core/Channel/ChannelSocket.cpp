// Carries messages between the host and the worker. In pipe mode ConsumerSocket delivers whole
// frames, and in callback mode an async handle makes CallbackRead() fetch them; both paths meet in
// DispatchMessage(), which hands each request or notification to the listener and turns a thrown
// QuorvenalError into a reply or a log line. Outgoing messages leave through Send(). SetListener()
// must be called before the loop delivers anything, since the dispatch uses the listener directly.
#define QV_CLASS "Channel::ChannelSocket"

#include "core/Channel/ChannelSocket.hpp"
#include "FBS/message_generated.h"
#include "core/Channel/ChannelNotification.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/DepLibUV.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <cstdlib>

namespace Channel
{
	namespace
	{
		// Runs on the loop thread when the async handle is signalled. The handle's data is null
		// once the channel has let go of it.
		void onAsync(uv_async_t* handle)
		{
			auto* channel = static_cast<ChannelSocket*>(handle->data);

			if (!channel)
			{
				return;
			}

			// libuv may merge several uv_async_send() calls into one callback, so everything
			// waiting is read now; reading one message per wakeup could leave some behind.
			while (channel->CallbackRead())
			{
			}
		}
	} // namespace

	ChannelSocket::ChannelSocket(int consumerFd, int producerFd)
	{
		this->consumerSocket = new ConsumerSocket(consumerFd, this);

		try
		{
			this->producerSocket = new ProducerSocket(producerFd, this);
		}
		catch (const QuorvenalError&)
		{
			// The destructor does not run for an object whose constructor throws, so the first
			// socket has to be released by hand.
			delete this->consumerSocket;

			throw;
		}
	}

	ChannelSocket::ChannelSocket(
	  ChannelReadFn readFn, ChannelReadCtx readCtx, ChannelWriteFn writeFn, ChannelWriteCtx writeCtx)
	  : channelReadFn(readFn), channelReadCtx(readCtx), channelWriteFn(writeFn), channelWriteCtx(writeCtx)
	{
		this->uvReadHandle = static_cast<uv_async_t*>(std::malloc(sizeof(uv_async_t)));

		int err = uv_async_init(DepLibUV::GetLoop(), this->uvReadHandle, onAsync);

		if (err != 0)
		{
			// A handle that failed to initialize is unknown to the loop and can be freed directly.
			// After a successful init it has to go through uv_close(), as below, and its memory
			// must last until the close callback.
			std::free(this->uvReadHandle);
			this->uvReadHandle = nullptr;

			QV_THROW_ERROR("uv_async_init() failed: %s", uv_strerror(err));
		}

		this->uvReadHandle->data = static_cast<void*>(this);

		// Read what is waiting as soon as the loop runs.
		err = uv_async_send(this->uvReadHandle);

		if (err != 0)
		{
			this->uvReadHandle->data = nullptr;
			uv_close(reinterpret_cast<uv_handle_t*>(this->uvReadHandle), DepLibUV::FreeClosedHandle);
			this->uvReadHandle = nullptr;

			QV_THROW_ERROR("uv_async_send() failed: %s", uv_strerror(err));
		}
	}

	ChannelSocket::~ChannelSocket()
	{
		if (!this->closed)
		{
			Close();
		}

		// The sockets are deleted here and not in Close(), because a message handler may close the
		// channel while ConsumerSocket is still walking its buffer.
		delete this->consumerSocket;
		delete this->producerSocket;
	}

	void ChannelSocket::Close()
	{
		if (this->closed)
		{
			return;
		}

		// Set before anything is torn down, so that a nested Close() returns at once and
		// OnProducerSocketClosed() starts no new timer.
		this->closed = true;

		if (this->uvReadHandle)
		{
			this->uvReadHandle->data = nullptr;
			uv_close(reinterpret_cast<uv_handle_t*>(this->uvReadHandle), DepLibUV::FreeClosedHandle);
			this->uvReadHandle = nullptr;
		}

		// Also drops a write failure not yet reported: the channel is closing anyway.
		delete this->writeFailureTimer;
		this->writeFailureTimer = nullptr;

		if (this->consumerSocket)
		{
			this->consumerSocket->Close();
		}

		if (this->producerSocket)
		{
			this->producerSocket->Close();
		}
	}

	void ChannelSocket::SetListener(Listener* channelListener)
	{
		this->listener = channelListener;
	}

	bool ChannelSocket::Send(const uint8_t* message, uint32_t messageLen)
	{
		if (this->closed)
		{
			return false;
		}

		if (messageLen > kMaxMessageLen)
		{
			QV_ERROR("message too big");

			return false;
		}

		if (this->channelWriteFn)
		{
			// In callback mode, true means only that the message was handed to the host's
			// function.
			this->channelWriteFn(message, messageLen, this->channelWriteCtx);

			return true;
		}

		this->producerSocket->Write(message, messageLen);

		// A failed writing pipe is closed (the channel follows it from the loop): whatever it
		// was given then did not go out.
		return !this->producerSocket->IsClosed();
	}

	bool ChannelSocket::CallbackRead()
	{
		if (this->closed)
		{
			return false;
		}

		uint8_t* message{ nullptr };
		uint32_t messageLen{ 0u };
		size_t messageCtx{ 0u };

		// The host fills in the message, its length and a context value, and returns the function
		// that releases them. A null function means that nothing is waiting.
		const ChannelReadFreeFn freeFn = this->channelReadFn(
		  &message, &messageLen, &messageCtx, static_cast<const void*>(this->uvReadHandle), this->channelReadCtx);

		if (!freeFn)
		{
			return false;
		}

		// The buffer starts at the Message itself, without a length prefix. Request and
		// notification objects point into it, so it is released only after the dispatch has
		// returned.
		DispatchMessage(FBS::Message::GetMessage(message));

		freeFn(message, messageLen, messageCtx);

		return true;
	}

	void ChannelSocket::OnConsumerSocketMessage(ConsumerSocket* /*consumerSocket*/, char* msg, size_t /*msgLen*/)
	{
		DispatchMessage(FBS::Message::GetMessage(msg));
	}

	void ChannelSocket::OnConsumerSocketClosed(ConsumerSocket* /*consumerSocket*/)
	{
		this->listener->OnChannelClosed(this);
	}

	void ChannelSocket::OnProducerSocketClosed(ProducerSocket* /*producerSocket*/)
	{
		// An existing timer means that a report is already pending, so repeated failures lead to
		// one report.
		if (this->closed || this->writeFailureTimer)
		{
			return;
		}

		// The write may have failed inside a request handler: report it from the loop.
		this->writeFailureTimer = new TimerHandle(this);
		this->writeFailureTimer->Start(0u, 0u);
	}

	// Gives the listener the same event as a closed reading pipe, so it handles the loss of either
	// pipe in one place.
	void ChannelSocket::OnTimer(TimerHandleInterface* /*timer*/)
	{
		this->listener->OnChannelClosed(this);
	}

	void ChannelSocket::DispatchMessage(const FBS::Message::Message* message)
	{
		switch (message->data_type())
		{
			case FBS::Message::MessageBody::Request:
			{
				// The optional lets construction have its own try block while the request stays
				// alive for the catch clauses further down, which reply through it.
				std::optional<ChannelRequest> request;

				try
				{
					request.emplace(this, message->data_as_Request());
				}
				catch (const QuorvenalError&)
				{
					// Unknown method: the request answered itself.
					return;
				}

				// The first matching catch wins, so the specific errors come before QuorvenalError
				// to keep their own names in the reply. A handler must not throw after replying,
				// because the error replies assert that no reply was made.
				try
				{
					this->listener->HandleRequest(std::addressof(*request));
				}
				catch (const QuorvenalTypeError& error)
				{
					request->TypeError(error.what());
				}
				catch (const QuorvenalNotFoundError& error)
				{
					request->NotFoundError(error.what());
				}
				catch (const QuorvenalError& error)
				{
					request->Error(error.what());
				}

				break;
			}

			case FBS::Message::MessageBody::Notification:
			{
				// A notification has no reply, so a failure, including an unknown event thrown by
				// the constructor, is only logged.
				try
				{
					ChannelNotification notification(message->data_as_Notification());

					this->listener->HandleNotification(std::addressof(notification));
				}
				catch (const QuorvenalError& error)
				{
					QV_ERROR("notification failed: %s", error.what());
				}

				break;
			}

			default:
			{
				QV_ERROR("discarding wrong Channel data");
			}
		}
	}
} // namespace Channel
