#ifndef QUORVENAL_CHANNEL_CHANNEL_REQUEST_HPP
#define QUORVENAL_CHANNEL_CHANNEL_REQUEST_HPP

#include "FBS/message_generated.h"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <string>

namespace Channel
{
	class ChannelSocket;

	// One received request, alive while it is dispatched. It is answered exactly once: by its
	// handler through Accept() or an error reply, or by the dispatch for the error thrown.
	class ChannelRequest
	{
	public:
		using Method = FBS::Request::RequestMethod;

	public:
		// This thread's builder for reply bodies; cleared after each reply is sent.
		static flatbuffers::FlatBufferBuilder& GetBufferBuilder();
		// The method's text ("worker.dump"), or nullptr for an id outside the table.
		static const char* GetMethodName(uint8_t method);

	public:
		// Throws QuorvenalError for an unknown method, after answering the request itself.
		ChannelRequest(ChannelSocket* channel, const FBS::Request::Request* request);

		ChannelRequest(const ChannelRequest&)            = delete;
		ChannelRequest& operator=(const ChannelRequest&) = delete;

	public:
		void Accept();

		template<class Body>
		void Accept(FBS::Response::ResponseBody type, flatbuffers::Offset<Body> body)
		{
			AcceptWithBody(type, body.Union());
		}

		// The request's body as the method's table. Throws QuorvenalTypeError when the body is
		// missing or of another type.
		template<class Body>
		const Body* GetBody() const
		{
			const auto* body = this->data->body_as<Body>();

			if (!body)
			{
				ThrowWrongBody();
			}

			return body;
		}

		void AcceptWithBody(FBS::Response::ResponseBody type, flatbuffers::Offset<void> body);
		void Error(const char* reason = nullptr);
		void TypeError(const char* reason = nullptr);
		void NotFoundError(const char* reason = nullptr);
		void Send(const uint8_t* buffer, size_t len);
		void SendResponse(const flatbuffers::Offset<FBS::Response::Response>& response);

	private:
		[[noreturn]] void ThrowWrongBody() const;
		void ErrorReply(const char* error, const char* reason);

	public:
		ChannelSocket* channel{ nullptr };
		const FBS::Request::Request* data{ nullptr };
		uint32_t id{ 0u };
		Method method;
		const char* methodName{ nullptr };
		std::string handlerId;
		bool replied{ false };
	};
} // namespace Channel

#endif
