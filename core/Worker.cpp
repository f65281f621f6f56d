// Ties the worker's lifetime to its event loop and routes what arrives on the channel. The
// constructor registers the worker as listener, reports that it is running and then stays in the
// loop, from which requests, notifications and signals call back in. Requests that create or close
// Routers and WebRTC servers change two maps of owned pointers; methods without a case of their
// own go to the handler registered under the message's id. A close notification, a lost channel,
// SIGINT, SIGTERM and the destructor lead to Close(), whose flag lets the teardown run only once.
#define QV_CLASS "Worker"

#include "core/Worker.hpp"
#include "FBS/message_generated.h"
#include "RTC/webrtc-transport/WebRtcServer.hpp"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Channel/ChannelNotification.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/DepLibUV.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "core/Utils/FlatBuffers.hpp"
#include <csignal>

namespace
{
	constexpr float kMaxLoadFactor{ 0.8f };

	// Read before main() runs.
	const int64_t kPid{ static_cast<int64_t>(uv_os_getpid()) };

	// Drops the fraction of a millisecond: 1 s and 234567 us give 1234. Both parts are widened to
	// 64 bits before the arithmetic, so the multiplication is not done in a narrower type.
	uint64_t ToMs(const uv_timeval_t& time)
	{
		return static_cast<uint64_t>(time.tv_sec) * 1000u + static_cast<uint64_t>(time.tv_usec) / 1000u;
	}
} // namespace

int64_t Worker::GetPid()
{
	return kPid;
}

Worker::Worker(Channel::ChannelSocket* workerChannel, SharedInterface* workerShared)
  : channel(workerChannel), shared(workerShared)
{
	this->mapWebRtcServers.max_load_factor(kMaxLoadFactor);
	this->mapRouters.max_load_factor(kMaxLoadFactor);

	// The listener and the signals are set up before the running notification goes out and the
	// loop starts, so that what the loop delivers finds its receiver.
	this->channel->SetListener(this);

	this->signalHandle = new SignalHandle(this);

	this->signalHandle->AddSignal(SIGINT, "INT");
	this->signalHandle->AddSignal(SIGTERM, "TERM");

	this->shared->GetNotificationSender()->Emit(
	  std::to_string(kPid), FBS::Notification::NotificationEvent::WORKER_RUNNING);

	// Blocks here, so callbacks from the loop run while the constructor has not yet returned.
	// Members they use must be set above this line.
	DepLibUV::RunLoop();
}

Worker::~Worker()
{
	if (!this->closed)
	{
		Close();
	}
}

void Worker::Close()
{
	if (this->closed)
	{
		return;
	}

	// Set before anything is torn down: a nested call, for instance through OnChannelClosed(),
	// then returns at the check above instead of deleting twice.
	this->closed = true;

	delete this->signalHandle;
	this->signalHandle = nullptr;

	// Routers go before the WebRTC servers that their transports may use.
	for (auto& [routerId, router] : this->mapRouters)
	{
		delete router;
	}
	this->mapRouters.clear();

	for (auto& [webRtcServerId, webRtcServer] : this->mapWebRtcServers)
	{
		delete webRtcServer;
	}
	this->mapWebRtcServers.clear();

	this->channel->Close();
}

flatbuffers::Offset<FBS::Worker::WorkerDumpResponse> Worker::FillBuffer(
  flatbuffers::FlatBufferBuilder& builder) const
{
	// FlatBuffers forbids building a vector or table while another table is open, so these offsets
	// are finished before the response table is created.
	const auto webRtcServerIds = Utils::FlatBuffers::CreateKeysVector(builder, this->mapWebRtcServers);
	const auto routerIds       = Utils::FlatBuffers::CreateKeysVector(builder, this->mapRouters);
	const auto handlers        = this->shared->GetChannelMessageRegistrator()->FillBuffer(builder);

	return FBS::Worker::CreateWorkerDumpResponse(
	  builder, static_cast<uint32_t>(kPid), webRtcServerIds, routerIds, handlers);
}

flatbuffers::Offset<FBS::Worker::ResourceUsageResponse> Worker::FillBufferResourceUsage(
  flatbuffers::FlatBufferBuilder& builder) const
{
	uv_rusage_t usage;

	const int err = uv_getrusage(&usage);

	if (err != 0)
	{
		QV_THROW_ERROR("uv_getrusage() failed: %s", uv_strerror(err));
	}

	return FBS::Worker::CreateResourceUsageResponse(
	  builder,
	  ToMs(usage.ru_utime),
	  ToMs(usage.ru_stime),
	  usage.ru_maxrss,
	  usage.ru_ixrss,
	  usage.ru_idrss,
	  usage.ru_isrss,
	  usage.ru_minflt,
	  usage.ru_majflt,
	  usage.ru_nswap,
	  usage.ru_inblock,
	  usage.ru_oublock,
	  usage.ru_msgsnd,
	  usage.ru_msgrcv,
	  usage.ru_nsignals,
	  usage.ru_nvcsw,
	  usage.ru_nivcsw);
}

// The create and close cases run their checks before they touch a map, so a duplicate or unknown
// id throws with both maps unchanged. Accept() comes last, once the change has been made.
void Worker::HandleRequest(Channel::ChannelRequest* request)
{
	switch (request->method)
	{
		case Channel::ChannelRequest::Method::WORKER_DUMP:
		{
			auto dumpOffset = FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::Worker_WorkerDumpResponse, dumpOffset);

			break;
		}

		case Channel::ChannelRequest::Method::WORKER_GET_RESOURCE_USAGE:
		{
			auto usageOffset = FillBufferResourceUsage(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::Worker_ResourceUsageResponse, usageOffset);

			break;
		}

		case Channel::ChannelRequest::Method::WORKER_UPDATE_SETTINGS:
		{
			Settings::HandleRequest(request);

			break;
		}

		case Channel::ChannelRequest::Method::WORKER_CREATE_WEBRTC_SERVER:
		{
			const auto* body = request->GetBody<FBS::Worker::CreateWebRtcServerRequest>();
			const std::string webRtcServerId = body->web_rtc_server_id()->str();

			// Checked first because the assignment below would replace the stored pointer and
			// leave the old server without an owner.
			if (this->mapWebRtcServers.find(webRtcServerId) != this->mapWebRtcServers.end())
			{
				QV_THROW_ERROR(
				  "a WebRtcServer with same webRtcServerId already exists [method:%s]", request->methodName);
			}

			// Throws, binding nothing, when it cannot be built.
			auto* webRtcServer = new RTC::WebRtcServer(this->shared, webRtcServerId, body->listen_infos());

			// Inserted only once construction has succeeded, so a throwing constructor leaves no
			// null entry behind.
			this->mapWebRtcServers[webRtcServerId] = webRtcServer;

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::WORKER_CREATE_ROUTER:
		{
			const auto* body = request->data->body_as_Worker_CreateRouterRequest();

			const std::string routerId = body->router_id()->str();

			if (this->mapRouters.find(routerId) != this->mapRouters.end())
			{
				QV_THROW_ERROR("a Router with same routerId already exists [method:%s]", request->methodName);
			}

			auto* router = new RTC::Router(this->shared, routerId, this);

			this->mapRouters[routerId] = router;

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::WORKER_CLOSE_WEBRTC_SERVER:
		{
			const auto* body = request->GetBody<FBS::Worker::CloseWebRtcServerRequest>();
			auto it          = this->mapWebRtcServers.find(body->web_rtc_server_id()->str());

			if (it == this->mapWebRtcServers.end())
			{
				QV_THROW_NOT_FOUND_ERROR("WebRtcServer not found [method:%s]", request->methodName);
			}

			auto* webRtcServer = it->second;

			// Erased before the delete: GetId() needs the live object, and
			// OnRouterNeedWebRtcServer() must not hand out a server that is being destroyed. The
			// pointer was copied out above because the erase invalidates `it`.
			this->mapWebRtcServers.unordered_erase(webRtcServer->GetId());

			// Its transports go first, through their Routers.
			delete webRtcServer;

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::WORKER_CLOSE_ROUTER:
		{
			const auto* body = request->data->body_as_Worker_CloseRouterRequest();
			auto* router     = AssertAndGetRouterById(body->router_id()->str(), request->methodName);

			this->mapRouters.unordered_erase(router->GetId());

			delete router;

			request->Accept();

			break;
		}

		default:
		{
			// Methods not listed above are meant for another object, which is looked up by the
			// request's handlerId. That handler takes over the request, so nothing is accepted
			// here.
			auto* handler =
			  this->shared->GetChannelMessageRegistrator()->GetChannelRequestHandler(request->handlerId);

			if (!handler)
			{
				QV_THROW_NOT_FOUND_ERROR(
				  "Channel request handler with ID %s not found [method:%s]",
				  request->handlerId.c_str(),
				  request->methodName);
			}

			handler->HandleRequest(request);
		}
	}
}

// Throws for an unknown id, so callers use the result without a null check. The map keeps
// ownership; a caller that deletes the Router must also erase its entry.
RTC::Router* Worker::AssertAndGetRouterById(const std::string& routerId, const char* method) const
{
	auto it = this->mapRouters.find(routerId);

	if (it == this->mapRouters.end())
	{
		QV_THROW_NOT_FOUND_ERROR("Router not found [method:%s]", method);
	}

	return it->second;
}

void Worker::HandleNotification(Channel::ChannelNotification* notification)
{
	switch (notification->event)
	{
		case Channel::ChannelNotification::Event::WORKER_CLOSE:
		{
			if (!this->closed)
			{
				Close();
			}

			break;
		}

		default:
		{
			auto* handler =
			  this->shared->GetChannelMessageRegistrator()->GetChannelNotificationHandler(
			    notification->handlerId);

			if (!handler)
			{
				QV_THROW_NOT_FOUND_ERROR(
				  "Channel notification handler with ID %s not found", notification->handlerId.c_str());
			}

			handler->HandleNotification(notification);
		}
	}
}

void Worker::OnChannelClosed(Channel::ChannelSocket* /*channel*/)
{
	QV_ERROR("channel remotely closed, closing myself");

	Close();
}

void Worker::OnSignal(SignalHandle* /*signalHandle*/, int signum)
{
	if (this->closed)
	{
		return;
	}

	if (signum == SIGINT || signum == SIGTERM)
	{
		Close();
	}
}

RTC::WebRtcServer* Worker::OnRouterNeedWebRtcServer(
  RTC::Router* /*router*/, const std::string& webRtcServerId)
{
	auto it = this->mapWebRtcServers.find(webRtcServerId);

	// An unknown id gives nullptr instead of an exception, so the Router has to check. The Worker
	// keeps ownership, and the pointer is good only until that server is closed.
	return it != this->mapWebRtcServers.end() ? it->second : nullptr;
}
