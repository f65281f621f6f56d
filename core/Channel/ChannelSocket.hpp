#ifndef QUORVENAL_CHANNEL_CHANNEL_SOCKET_HPP
#define QUORVENAL_CHANNEL_CHANNEL_SOCKET_HPP

#include "core/Channel/ConsumerSocket.hpp"
#include "core/Channel/ProducerSocket.hpp"
#include "core/Run.hpp"
#include "core/handles/TimerHandle.hpp"
#include <cstddef>
#include <cstdint>
#include <uv.h>

namespace FBS::Message
{
	struct Message;
} // namespace FBS::Message

namespace Channel
{
	class ChannelRequest;
	class ChannelNotification;

	// The worker's end of the control channel: two inherited pipes (pipe mode) or the host's
	// read and write callbacks (callback mode).
	class ChannelSocket : public ConsumerSocket::Listener,
	                      public ProducerSocket::Listener,
	                      public TimerHandleInterface::Listener
	{
	public:
		class RequestHandler
		{
		public:
			virtual ~RequestHandler() = default;

		public:
			virtual void HandleRequest(Channel::ChannelRequest* request) = 0;
		};

		class NotificationHandler
		{
		public:
			virtual ~NotificationHandler() = default;

		public:
			virtual void HandleNotification(Channel::ChannelNotification* notification) = 0;
		};

		class Listener : public RequestHandler, public NotificationHandler
		{
		public:
			~Listener() override = default;

		public:
			virtual void OnChannelClosed(Channel::ChannelSocket* channel) = 0;
		};

	public:
		// Largest outgoing message, size prefix included: the peer's read buffer less one prefix.
		static constexpr size_t kMaxMessageLen{ ConsumerSocket::kReadBufferSize - 4u };

	public:
		ChannelSocket(int consumerFd, int producerFd);
		ChannelSocket(
		  ChannelReadFn channelReadFn,
		  ChannelReadCtx channelReadCtx,
		  ChannelWriteFn channelWriteFn,
		  ChannelWriteCtx channelWriteCtx);
		~ChannelSocket() override;

		ChannelSocket(const ChannelSocket&)            = delete;
		ChannelSocket& operator=(const ChannelSocket&) = delete;

	public:
		void Close();
		void SetListener(Listener* channelListener);
		// Sends one size-prefixed message. Returns false when it was dropped (channel closed,
		// message too big or writing pipe failed).
		bool Send(const uint8_t* message, uint32_t messageLen);
		// Callback mode: the async handle's drain step. Returns false when nothing was read.
		bool CallbackRead();

		/* Pure virtual methods inherited from ConsumerSocket::Listener. */
	public:
		void OnConsumerSocketMessage(ConsumerSocket* consumerSocket, char* msg, size_t msgLen) override;
		void OnConsumerSocketClosed(ConsumerSocket* consumerSocket) override;

		/* Pure virtual methods inherited from ProducerSocket::Listener. */
	public:
		void OnProducerSocketClosed(ProducerSocket* producerSocket) override;

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

	private:
		void DispatchMessage(const FBS::Message::Message* message);

	private:
		Listener* listener{ nullptr };
		bool closed{ false };
		ConsumerSocket* consumerSocket{ nullptr };
		ProducerSocket* producerSocket{ nullptr };
		ChannelReadFn channelReadFn{ nullptr };
		ChannelReadCtx channelReadCtx{ nullptr };
		ChannelWriteFn channelWriteFn{ nullptr };
		ChannelWriteCtx channelWriteCtx{ nullptr };
		uv_async_t* uvReadHandle{ nullptr };
		// Reports a failed writing pipe from the loop, outside whatever was sending.
		TimerHandle* writeFailureTimer{ nullptr };
	};
} // namespace Channel

#endif
