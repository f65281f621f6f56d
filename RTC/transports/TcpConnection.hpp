#ifndef QUORVENAL_RTC_TCP_CONNECTION_HPP
#define QUORVENAL_RTC_TCP_CONNECTION_HPP

#include "core/SharedInterface.hpp"
#include "core/handles/TcpConnectionHandle.hpp"
#include "core/handles/TimerHandleInterface.hpp"
#include <cstdint>

namespace RTC
{
	// A media TCP connection framed as RFC 4571: every packet is preceded by its length as a 16-bit
	// big-endian number, in both directions.
	class TcpConnection : public ::TcpConnectionHandle, public TimerHandleInterface::Listener
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// One frame's payload, copied into the thread's frame buffer (bufferLen bytes of room)
			// and valid during the call only.
			virtual void OnTcpConnectionPacketReceived(
			  RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen) = 0;
		};

	public:
		// Receive buffer of every media connection: the largest frame it takes is 65534 bytes.
		static constexpr size_t kBufferSize{ 65536u };
		// RFC 4571 §2: the length field.
		static constexpr size_t kFrameHeaderLength{ 2u };
		static constexpr size_t kMaxFrameLength{ 65535u };
		static constexpr size_t kFrameBufferSize{ 65536u };

	public:
		TcpConnection(Listener* connListener, size_t connBufferSize);
		~TcpConnection() override;

	public:
		// Writes one frame. A frame longer than 65535 bytes cannot be framed: it fails.
		void Send(const uint8_t* data, size_t len, ::TcpConnectionHandle::onSendCallback* cb);
		// Closes the connection (telling its server) unless SetAuthenticated() is called within
		// `timeoutMs`: a peer that never authenticates must not keep its buffer and descriptor.
		void CloseUnlessAuthenticatedWithin(SharedInterface* shared, uint64_t timeoutMs);
		void SetAuthenticated();

		bool IsAwaitingAuthentication() const
		{
			return this->authenticationTimer != nullptr;
		}

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

		/* Pure virtual methods inherited from ::TcpConnectionHandle. */
	protected:
		void UserOnTcpConnectionDataReceived() override;

	private:
		Listener* listener{ nullptr };
		// Offset of the first byte of the buffer not yet consumed.
		size_t frameStart{ 0u };
		// Owned; running until the peer authenticates.
		TimerHandleInterface* authenticationTimer{ nullptr };
	};
} // namespace RTC

#endif
