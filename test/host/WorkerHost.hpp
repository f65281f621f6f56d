#ifndef QUORVENAL_TEST_WORKER_HOST_HPP
#define QUORVENAL_TEST_WORKER_HOST_HPP

#include "FBS/message_generated.h"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Starts the worker program as its host would (channel on descriptors 3 and 4) and speaks the
// channel with the generated accessors.
class WorkerHost
{
public:
	struct Options
	{
		std::vector<std::string> args;
		// Without a version the worker refuses to run.
		std::optional<std::string> version{ "0.0.0-test" };
		// Keep the worker's stdout and stderr for Stdout()/Stderr(); else they are inherited.
		bool captureOutput{ true };
	};

	using Method    = FBS::Request::RequestMethod;
	using Event     = FBS::Notification::NotificationEvent;
	using BodyMaker = std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)>;

	// One received message: its bytes (no length prefix) and the root table.
	struct Message
	{
		std::vector<uint8_t> bytes;

		const FBS::Message::Message* Get() const
		{
			return FBS::Message::GetMessage(this->bytes.data());
		}
		const FBS::Response::Response* Response() const
		{
			return Get()->data_as_Response();
		}
		const FBS::Notification::Notification* Notification() const
		{
			return Get()->data_as_Notification();
		}
		std::string ToText() const;
	};

public:
	WorkerHost(std::string workerPath, Options options);
	~WorkerHost();

	WorkerHost(const WorkerHost&)            = delete;
	WorkerHost& operator=(const WorkerHost&) = delete;

public:
	// Forks and execs the worker. False when that fails.
	bool Start();

	// Writes raw bytes on the worker's reading pipe. False when the pipe is gone.
	bool SendBytes(const uint8_t* data, size_t len);
	// A Request frame (size-prefixed Message); returns its id.
	static std::vector<uint8_t> BuildRequest(
	  uint32_t id,
	  uint8_t method,
	  const std::string& handlerId,
	  FBS::Request::RequestBody bodyType = FBS::Request::RequestBody::NONE,
	  const BodyMaker& makeBody          = nullptr);
	static std::vector<uint8_t> BuildNotification(
	  uint8_t event,
	  const std::string& handlerId,
	  FBS::Notification::NotificationBody bodyType = FBS::Notification::NotificationBody::NONE,
	  const BodyMaker& makeBody                    = nullptr);
	uint32_t SendRequest(
	  Method method,
	  const std::string& handlerId                  = "",
	  FBS::Request::RequestBody bodyType = FBS::Request::RequestBody::NONE,
	  const BodyMaker& makeBody                     = nullptr);
	uint32_t SendRawMethodRequest(uint8_t method, const std::string& handlerId = "");
	void SendNotification(
	  Event event,
	  const std::string& handlerId                 = "",
	  FBS::Notification::NotificationBody bodyType = FBS::Notification::NotificationBody::NONE,
	  const BodyMaker& makeBody                    = nullptr);
	void SendRawEventNotification(uint8_t event, const std::string& handlerId = "");

	// The next message from the worker, or nothing on timeout or end of stream.
	std::optional<Message> ReadMessage(int timeoutMs = 5000);
	// Reads until the response to `id` arrives (notifications in between are kept in order).
	std::optional<Message> ReadResponse(uint32_t id, int timeoutMs = 5000);
	// True when the worker closed its writing pipe (end of stream) within the timeout.
	bool WaitChannelEnd(int timeoutMs = 5000);

	// Closes the host's end of the worker's reading pipe.
	void CloseWriting();
	// Closes the host's end of the worker's writing pipe: the worker's next write fails.
	void CloseReading();
	void Signal(int signum);
	// The exit code, or -1 when it did not exit within the timeout or died by a signal.
	int WaitExit(int timeoutMs = 10000);

	std::string Stdout() const;
	std::string Stderr() const;

	pid_t GetPid() const
	{
		return this->pid;
	}

	// Messages read while waiting for a response.
	std::vector<Message> pending;

private:
	bool FillReadBuffer(int timeoutMs);
	std::optional<Message> TakeBufferedMessage();

private:
	std::string workerPath;
	Options options;
	pid_t pid{ -1 };
	int toWorkerFd{ -1 };
	int fromWorkerFd{ -1 };
	std::string stdoutPath;
	std::string stderrPath;
	std::vector<uint8_t> readBuffer;
	bool endOfStream{ false };
	uint32_t nextRequestId{ 1u };
	std::optional<int> exitCode;
};

#endif
