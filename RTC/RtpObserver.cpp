// Serves the requests common to observers: pause and resume flip one flag and call the subclass
// hook, while add and remove look the producer up and pass it to the subclass first, then to the
// listener. Each branch accepts its request last, so an exception on the way leaves it unaccepted.
#define QV_CLASS "RTC::RtpObserver"

#include "RTC/RtpObserver.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"

namespace RTC
{
	RtpObserver::RtpObserver(SharedInterface* shared_, const std::string& id_, Listener* listener_)
	    : id(id_), shared(shared_), listener(listener_)
	{
	}

	template <class Body> RTC::Producer* RtpObserver::GetRequestProducer(const Body* body)
	{
		// The field may be absent from the table, so it is tested before str() reads it.
		if (!body || !body->producer_id())
		{
			QV_THROW_TYPE_ERROR("missing producerId");
		}

		return this->listener->RtpObserverGetProducer(this, body->producer_id()->str());
	}

	void RtpObserver::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
		case Channel::ChannelRequest::Method::RTPOBSERVER_PAUSE:
		{
			if (!this->paused)
			{
				// Set before the hook, so that IsPaused() is already true inside Paused(). A
				// second pause skips the hook and is still accepted.
				this->paused = true;

				Paused();
			}

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::RTPOBSERVER_RESUME:
		{
			if (this->paused)
			{
				this->paused = false;

				Resumed();
			}

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::RTPOBSERVER_ADD_PRODUCER:
		{
			auto* producer = GetRequestProducer(request->data->body_as_RtpObserver_AddProducerRequest());

			// The router relates the producer only once the subclass took it.
			AddProducer(producer);

			this->listener->OnRtpObserverAddProducer(this, producer);

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::RTPOBSERVER_REMOVE_PRODUCER:
		{
			auto* producer =
			  GetRequestProducer(request->data->body_as_RtpObserver_RemoveProducerRequest());

			RemoveProducer(producer);

			this->listener->OnRtpObserverRemoveProducer(this, producer);

			request->Accept();

			break;
		}

		default:
		{
			QV_THROW_ERROR("unknown method '%s'", request->methodName);
		}
		}
	}
} // namespace RTC
