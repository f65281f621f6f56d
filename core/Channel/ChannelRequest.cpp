// Represents one received request and builds its reply. The constructor resolves the method text
// and handler id, and the reply methods then write a Response into a builder shared by all
// requests of the thread. Both success and error replies end in SendResponse(), which wraps the
// Response in a size-prefixed Message, passes it to the channel and clears the builder for the
// next reply. A body given to an accept must therefore be built in that same builder, and no other
// reply may be sent between building the body and accepting.
#define QV_CLASS "Channel::ChannelRequest"

#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <array>

namespace Channel
{
	namespace
	{
		// Only a starting capacity: the builder grows when a reply needs more.
		constexpr size_t kBufferBuilderInitialSize{ 1024u };

		// The method table, by id.
		constexpr std::array<const char*, 68> kMethodNames = {
			"worker.dump",
			"worker.getResourceUsage",
			"worker.updateSettings",
			"worker.createWebRtcServer",
			"worker.createRouter",
			"worker.closeWebRtcServer",
			"worker.closeRouter",
			"webRtcServer.dump",
			"router.dump",
			"router.createWebRtcTransport",
			"router.createWebRtcTransportWithServer",
			"router.createPlainTransport",
			"router.createPipeTransport",
			"router.createDirectTransport",
			"router.closeTransport",
			"router.createActiveSpeakerObserver",
			"router.createAudioLevelObserver",
			"router.closeRtpObserver",
			"transport.dump",
			"transport.getStats",
			"transport.connect",
			"transport.setMaxIncomingBitrate",
			"transport.setMaxOutgoingBitrate",
			"transport.setMinOutgoingBitrate",
			"transport.restartIce",
			"transport.produce",
			"transport.produceData",
			"transport.consume",
			"transport.consumeData",
			"transport.enableTraceEvent",
			"transport.closeProducer",
			"transport.closeConsumer",
			"transport.closeDataProducer",
			"transport.closeDataConsumer",
			"plainTransport.connect",
			"pipeTransport.connect",
			"webRtcTransport.connect",
			"producer.dump",
			"producer.getStats",
			"producer.pause",
			"producer.resume",
			"producer.enableTraceEvent",
			"consumer.dump",
			"consumer.getStats",
			"consumer.pause",
			"consumer.resume",
			"consumer.setPreferredLayers",
			"consumer.setPriority",
			"consumer.requestKeyFrame",
			"consumer.enableTraceEvent",
			"dataProducer.dump",
			"dataProducer.getStats",
			"dataProducer.pause",
			"dataProducer.resume",
			"dataConsumer.dump",
			"dataConsumer.getStats",
			"dataConsumer.pause",
			"dataConsumer.resume",
			"dataConsumer.getBufferedAmount",
			"dataConsumer.setBufferedAmountLowThreshold",
			"dataConsumer.send",
			"dataConsumer.setSubchannels",
			"dataConsumer.addSubchannel",
			"dataConsumer.removeSubchannel",
			"rtpObserver.pause",
			"rtpObserver.resume",
			"rtpObserver.addProducer",
			"rtpObserver.removeProducer",
		};

		// With 68 names the highest method id has to be 67. This compares sizes only, so two names
		// in the wrong order would still compile: a new name must go at the index of its enum
		// value.
		static_assert(
		  kMethodNames.size() == static_cast<size_t>(FBS::Request::RequestMethod::MAX) + 1u,
		  "the method table must match the schema");

		// One builder per thread lets threads build replies at the same time without a lock.
		thread_local flatbuffers::FlatBufferBuilder bufferBuilder{ kBufferBuilderInitialSize };
	} // namespace

	flatbuffers::FlatBufferBuilder& ChannelRequest::GetBufferBuilder()
	{
		return bufferBuilder;
	}

	const char* ChannelRequest::GetMethodName(uint8_t method)
	{
		// Id 67 gives "rtpObserver.removeProducer", while 68 is past the table and gives nullptr.
		return method < kMethodNames.size() ? kMethodNames[method] : nullptr;
	}

	ChannelRequest::ChannelRequest(ChannelSocket* requestChannel, const FBS::Request::Request* request)
	  : channel(requestChannel), data(request), id(request->id()), method(request->method())
	{
		this->methodName = GetMethodName(static_cast<uint8_t>(this->method));

		if (!this->methodName)
		{
			// The answer has to go out before the throw: once the constructor throws there is no
			// request object left for the dispatch to reply through. The id and channel it needs
			// were already set by the initializer list.
			Error("unknown method");

			QV_THROW_ERROR("unknown method '%hhu'", static_cast<unsigned char>(this->method));
		}

		// Required by the schema; an absent one reads as empty rather than crashing.
		if (const auto* requestHandlerId = request->handler_id())
		{
			this->handlerId = requestHandlerId->str();
		}
	}

	void ChannelRequest::Accept()
	{
		QV_ASSERT(!this->replied, "request already replied");

		this->replied = true;

		auto& builder = GetBufferBuilder();

		SendResponse(FBS::Response::CreateResponse(builder, this->id, true));
	}

	void ChannelRequest::AcceptWithBody(FBS::Response::ResponseBody type, flatbuffers::Offset<void> body)
	{
		this->replied = true;

		auto& builder = GetBufferBuilder();

		SendResponse(FBS::Response::CreateResponse(builder, this->id, true, type, body));
	}

	// Raises the error behind GetBody(). When it leaves a handler during dispatch, ChannelSocket
	// turns it into a TypeError reply.
	void ChannelRequest::ThrowWrongBody() const
	{
		QV_THROW_TYPE_ERROR("missing or wrong request body [method:%s]", this->methodName);
	}

	void ChannelRequest::Error(const char* reason)
	{
		QV_ASSERT(!this->replied, "request already replied");

		ErrorReply("Error", reason);
	}

	void ChannelRequest::TypeError(const char* reason)
	{
		QV_ASSERT(!this->replied, "request already replied");

		ErrorReply("TypeError", reason);
	}

	void ChannelRequest::NotFoundError(const char* reason)
	{
		QV_ASSERT(!this->replied, "request already replied");

		ErrorReply("NotFoundError", reason);
	}

	void ChannelRequest::Send(const uint8_t* buffer, size_t len)
	{
		this->channel->Send(buffer, static_cast<uint32_t>(len));
	}

	void ChannelRequest::SendResponse(const flatbuffers::Offset<FBS::Response::Response>& response)
	{
		auto& builder = GetBufferBuilder();

		// The Response must be complete before the Message table that refers to it is started. The
		// size prefix added here is the 4-byte length that the reader uses to split the stream,
		// and GetSize() counts it.
		builder.FinishSizePrefixed(
		  FBS::Message::CreateMessage(builder, FBS::Message::MessageBody::Response, response.Union()));

		// The limit is 8388608 - 4 = 8388604 bytes: a reply of exactly that size is sent, one byte
		// more is replaced.
		if (builder.GetSize() > ChannelSocket::kMaxMessageLen)
		{
			QV_ERROR(
			  "response too big, answering with an error instead [method:%s, size:%u]",
			  this->methodName,
			  static_cast<unsigned int>(builder.GetSize()));

			// The host still gets its one answer.
			builder.Clear();

			// Clear() has invalidated the offset in `response`, so the replacement is built from
			// nothing. Strings come first because FlatBuffers does not allow creating one while a
			// table is under construction.
			const auto error  = builder.CreateString("Error");
			const auto reason = builder.CreateString("response too big");

			builder.FinishSizePrefixed(FBS::Message::CreateMessage(
			  builder,
			  FBS::Message::MessageBody::Response,
			  FBS::Response::CreateResponse(
			    builder, this->id, false, FBS::Response::ResponseBody::NONE, 0, error, reason)
			    .Union()));
		}

		// The pointer refers to the builder's own memory, so clearing has to wait until after the
		// send.
		Send(builder.GetBufferPointer(), builder.GetSize());

		builder.Clear();
	}

	// Shared tail of the error replies: `error` is the error's name and `reason` its text. A null
	// reason becomes a null offset, which leaves that field out of the Response.
	void ChannelRequest::ErrorReply(const char* error, const char* reason)
	{
		this->replied = true;

		auto& builder = GetBufferBuilder();

		const auto errorOffset  = builder.CreateString(error);
		const auto reasonOffset = reason ? builder.CreateString(reason) : flatbuffers::Offset<flatbuffers::String>();

		SendResponse(FBS::Response::CreateResponse(
		  builder, this->id, false, FBS::Response::ResponseBody::NONE, 0, errorOffset, reasonOffset));
	}
} // namespace Channel
