#ifndef QUORVENAL_WORKER_HPP
#define QUORVENAL_WORKER_HPP

#include "FBS/response_generated.h"
#include "RTC/Router.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/SharedInterface.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include "core/handles/SignalHandle.hpp"
#include <flatbuffers/flatbuffers.h>
#include <string>

namespace RTC
{
	class WebRtcServer;
} // namespace RTC

// The root of a running worker: the channel's listener, the owner of the Routers and WebRTC
// servers and the dispatcher of every request and notification by handler id. Its constructor
// runs the loop until the worker has closed.
class Worker : public Channel::ChannelSocket::Listener,
               public SignalHandle::Listener,
               public RTC::Router::Listener
{
public:
	Worker(Channel::ChannelSocket* channel, SharedInterface* shared);
	~Worker() override;

	Worker(const Worker&)            = delete;
	Worker& operator=(const Worker&) = delete;

public:
	// The process id, read once at program start.
	static int64_t GetPid();

private:
	void Close();
	RTC::Router* AssertAndGetRouterById(const std::string& routerId, const char* method) const;
	flatbuffers::Offset<FBS::Worker::WorkerDumpResponse> FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
	flatbuffers::Offset<FBS::Worker::ResourceUsageResponse> FillBufferResourceUsage(
	  flatbuffers::FlatBufferBuilder& builder) const;

	/* Methods inherited from Channel::ChannelSocket::Listener. */
public:
	void HandleRequest(Channel::ChannelRequest* request) override;
	void HandleNotification(Channel::ChannelNotification* notification) override;
	void OnChannelClosed(Channel::ChannelSocket* channel) override;

	/* Methods inherited from SignalHandle::Listener. */
public:
	void OnSignal(SignalHandle* signalHandle, int signum) override;

	/* Methods inherited from RTC::Router::Listener. */
public:
	RTC::WebRtcServer* OnRouterNeedWebRtcServer(
	  RTC::Router* router, const std::string& webRtcServerId) override;

private:
	Channel::ChannelSocket* channel{ nullptr };
	SignalHandle* signalHandle{ nullptr };
	SharedInterface* shared{ nullptr };
	// Owned.
	Utils::UnorderedMap<std::string, RTC::WebRtcServer*> mapWebRtcServers;
	// Owned.
	Utils::UnorderedMap<std::string, RTC::Router*> mapRouters;
	bool closed{ false };
};

#endif
