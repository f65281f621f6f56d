/*
 * Runs a worker program as a child process and exchanges size-prefixed FlatBuffers messages with
 * it over two pipes. Start comes first, since it makes the pipes and the pid that sending, reading
 * and waiting use. Incoming bytes gather in readBuffer and are cut into messages there; messages
 * that arrive while a caller waits for something else go to pending, which later reads search
 * first. End of stream is remembered once seen. Destruction kills a worker that has not been
 * reaped and removes the captured output files.
 */
#include "test/host/WorkerHost.hpp"
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <flatbuffers/minireflect.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
	// Seen from the child: it reads the host's messages on 3 and writes its own on 4.
	constexpr int kConsumerFd{ 3 };
	constexpr int kProducerFd{ 4 };

	// mkstemp writes the final name into the string's own buffer, so the returned path is the real
	// one. Empty on failure, which the destructor takes as nothing to unlink.
	std::string MakeTempFile(const char* what)
	{
		std::string path = std::string("/tmp/quorvenal-host-") + what + "-XXXXXX";
		const int fd     = mkstemp(path.data());

		if (fd < 0)
		{
			return "";
		}

		close(fd);

		return path;
	}

	std::string ReadFile(const std::string& path)
	{
		std::ifstream file(path);
		std::stringstream text;

		text << file.rdbuf();

		return text.str();
	}

	int64_t NowMs()
	{
		return std::chrono::duration_cast<std::chrono::milliseconds>(
		         std::chrono::steady_clock::now().time_since_epoch())
		  .count();
	}
} // namespace

std::string WorkerHost::Message::ToText() const
{
	// One field a line, two spaces a level.
	flatbuffers::ToStringVisitor visitor("\n", false, "  ", true);

	flatbuffers::IterateFlatBuffer(this->bytes.data(), FBS::Message::MessageTypeTable(), &visitor);

	return visitor.s;
}

WorkerHost::WorkerHost(std::string path, Options hostOptions)
  : workerPath(std::move(path)), options(std::move(hostOptions))
{
	// Writing to a worker that is gone must fail, not kill the host.
	std::signal(SIGPIPE, SIG_IGN);
}

WorkerHost::~WorkerHost()
{
	// A stored exit code means the child was already reaped, so its pid may belong to another
	// process by now. The pid check matters too: kill with -1 would signal every process it may.
	if (this->pid > 0 && !this->exitCode.has_value())
	{
		kill(this->pid, SIGKILL);
		waitpid(this->pid, nullptr, 0);
	}

	if (this->toWorkerFd >= 0)
	{
		close(this->toWorkerFd);
	}

	if (this->fromWorkerFd >= 0)
	{
		close(this->fromWorkerFd);
	}

	if (!this->stdoutPath.empty())
	{
		unlink(this->stdoutPath.c_str());
	}

	if (!this->stderrPath.empty())
	{
		unlink(this->stderrPath.c_str());
	}
}

bool WorkerHost::Start()
{
	int toWorker[2];
	int fromWorker[2];

	// Close-on-exec keeps the host's pipe ends out of the worker. A worker that inherited the
	// writing end of its own input would never see end of file after CloseWriting.
	if (pipe2(toWorker, O_CLOEXEC) != 0)
	{
		return false;
	}

	if (pipe2(fromWorker, O_CLOEXEC) != 0)
	{
		close(toWorker[0]);
		close(toWorker[1]);

		return false;
	}

	int outFd{ -1 };
	int errFd{ -1 };

	if (this->options.captureOutput)
	{
		this->stdoutPath = MakeTempFile("stdout");
		this->stderrPath = MakeTempFile("stderr");
		// With an empty path open gives -1, and the child then keeps the inherited stream.
		outFd            = open(this->stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
		errFd            = open(this->stderrPath.c_str(), O_WRONLY | O_CLOEXEC);
	}

	// Everything the child needs is prepared before fork().
	std::vector<std::string> argStrings{ this->workerPath };

	argStrings.insert(argStrings.end(), this->options.args.begin(), this->options.args.end());

	std::vector<char*> argv;

	// The pointers refer into argStrings, which must not change or go away before execve.
	for (auto& arg : argStrings)
	{
		argv.push_back(arg.data());
	}

	argv.push_back(nullptr);

	std::vector<std::string> envStrings;

	for (char** env = environ; *env; ++env)
	{
		// 18 is the length of the prefix including "=". The inherited value is dropped so that the
		// option alone decides; without a version the worker gets no such variable.
		if (std::strncmp(*env, "QUORVENAL_VERSION=", 18) != 0)
		{
			envStrings.emplace_back(*env);
		}
	}

	if (this->options.version.has_value())
	{
		envStrings.push_back("QUORVENAL_VERSION=" + this->options.version.value());
	}

	std::vector<char*> envp;

	for (auto& env : envStrings)
	{
		envp.push_back(env.data());
	}

	envp.push_back(nullptr);

	this->pid = fork();

	if (this->pid < 0)
	{
		return false;
	}

	if (this->pid == 0)
	{
		// Child: only async-signal-safe calls from here.
		const int readFd  = fcntl(toWorker[0], F_DUPFD, 10);
		// Copies at 10 or above keep the two dup2 calls from clashing. If fromWorker[1] were 3,
		// the first dup2 would overwrite it; if toWorker[0] were already 3, dup2 onto itself would
		// leave close-on-exec set and exec would close it.
		const int writeFd = fcntl(fromWorker[1], F_DUPFD, 10);

		if (readFd < 0 || writeFd < 0 || dup2(readFd, kConsumerFd) < 0 || dup2(writeFd, kProducerFd) < 0)
		{
			_exit(127);
		}

		// F_DUPFD copies lack close-on-exec. A leftover writing copy would hide the end of stream
		// from the host when the worker closes 4.
		close(readFd);
		close(writeFd);

		if (outFd >= 0)
		{
			dup2(outFd, STDOUT_FILENO);
		}

		if (errFd >= 0)
		{
			dup2(errFd, STDERR_FILENO);
		}

		execve(this->workerPath.c_str(), argv.data(), envp.data());
		// Reached only when execve fails. Start still returns true in the host, which learns of
		// the failure as exit code 127 from WaitExit.
		_exit(127);
	}

	// While the host held the child's writing end, its own reads would never report end of stream.
	close(toWorker[0]);
	close(fromWorker[1]);

	if (outFd >= 0)
	{
		close(outFd);
	}

	if (errFd >= 0)
	{
		close(errFd);
	}

	this->toWorkerFd   = toWorker[1];
	this->fromWorkerFd = fromWorker[0];

	return true;
}

bool WorkerHost::SendBytes(const uint8_t* data, size_t len)
{
	// A pipe may take only part of a frame, so the rest is written in further rounds.
	while (len > 0)
	{
		const ssize_t written = write(this->toWorkerFd, data, len);

		if (written < 0)
		{
			if (errno == EINTR)
			{
				continue;
			}

			return false;
		}

		data += written;
		len -= static_cast<size_t>(written);
	}

	return true;
}

std::vector<uint8_t> WorkerHost::BuildRequest(
  uint32_t id,
  uint8_t method,
  const std::string& handlerId,
  FBS::Request::RequestBody bodyType,
  const BodyMaker& makeBody)
{
	flatbuffers::FlatBufferBuilder builder;

	// The body is finished before the request starts, because FlatBuffers cannot build one table
	// inside another.
	const auto body    = makeBody ? makeBody(builder) : flatbuffers::Offset<void>();
	const auto request = FBS::Request::CreateRequestDirect(
	  builder, id, static_cast<FBS::Request::RequestMethod>(method), handlerId.c_str(), bodyType, body);

	builder.FinishSizePrefixed(
	  FBS::Message::CreateMessage(builder, FBS::Message::MessageBody::Request, request.Union()));

	return { builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize() };
}

std::vector<uint8_t> WorkerHost::BuildNotification(
  uint8_t event,
  const std::string& handlerId,
  FBS::Notification::NotificationBody bodyType,
  const BodyMaker& makeBody)
{
	flatbuffers::FlatBufferBuilder builder;

	const auto body         = makeBody ? makeBody(builder) : flatbuffers::Offset<void>();
	const auto notification = FBS::Notification::CreateNotificationDirect(
	  builder, handlerId.c_str(), static_cast<FBS::Notification::NotificationEvent>(event), bodyType, body);

	builder.FinishSizePrefixed(
	  FBS::Message::CreateMessage(builder, FBS::Message::MessageBody::Notification, notification.Union()));

	return { builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize() };
}

uint32_t WorkerHost::SendRequest(
  Method method, const std::string& handlerId, FBS::Request::RequestBody bodyType, const BodyMaker& makeBody)
{
	const uint32_t id = this->nextRequestId++;
	const auto frame  = BuildRequest(id, static_cast<uint8_t>(method), handlerId, bodyType, makeBody);

	SendBytes(frame.data(), frame.size());

	return id;
}

uint32_t WorkerHost::SendRawMethodRequest(uint8_t method, const std::string& handlerId)
{
	const uint32_t id = this->nextRequestId++;
	const auto frame  = BuildRequest(id, method, handlerId);

	SendBytes(frame.data(), frame.size());

	return id;
}

void WorkerHost::SendNotification(
  Event event,
  const std::string& handlerId,
  FBS::Notification::NotificationBody bodyType,
  const BodyMaker& makeBody)
{
	const auto frame = BuildNotification(static_cast<uint8_t>(event), handlerId, bodyType, makeBody);

	SendBytes(frame.data(), frame.size());
}

void WorkerHost::SendRawEventNotification(uint8_t event, const std::string& handlerId)
{
	const auto frame = BuildNotification(event, handlerId);

	SendBytes(frame.data(), frame.size());
}

// Takes one whole message off the front, or leaves the buffer untouched. A prefix of 20 needs 24
// bytes: with 23 nothing is returned, with 30 the last 6 stay for the next message.
std::optional<WorkerHost::Message> WorkerHost::TakeBufferedMessage()
{
	if (this->readBuffer.size() < 4u)
	{
		return std::nullopt;
	}

	const uint32_t len = flatbuffers::ReadScalar<uint32_t>(this->readBuffer.data());

	if (this->readBuffer.size() - 4u < len)
	{
		return std::nullopt;
	}

	Message message;

	message.bytes.assign(this->readBuffer.begin() + 4, this->readBuffer.begin() + 4 + len);
	this->readBuffer.erase(this->readBuffer.begin(), this->readBuffer.begin() + 4 + len);

	return message;
}

// True only when bytes were added. False covers timeout, a failed poll and end of stream; callers
// tell the last apart by endOfStream.
bool WorkerHost::FillReadBuffer(int timeoutMs)
{
	if (this->endOfStream)
	{
		return false;
	}

	pollfd pfd{ this->fromWorkerFd, POLLIN, 0 };

	const int ready = poll(&pfd, 1, timeoutMs);

	if (ready <= 0)
	{
		return false;
	}

	uint8_t chunk[65536];

	const ssize_t nread = read(this->fromWorkerFd, chunk, sizeof(chunk));

	if (nread <= 0)
	{
		this->endOfStream = true;

		return false;
	}

	this->readBuffer.insert(this->readBuffer.end(), chunk, chunk + nread);

	return true;
}

std::optional<WorkerHost::Message> WorkerHost::ReadMessage(int timeoutMs)
{
	if (!this->pending.empty())
	{
		Message message = std::move(this->pending.front());

		this->pending.erase(this->pending.begin());

		return message;
	}

	const int64_t deadline = NowMs() + timeoutMs;

	while (true)
	{
		if (auto message = TakeBufferedMessage())
		{
			return message;
		}

		const int64_t left = deadline - NowMs();

		if (left <= 0 || !FillReadBuffer(static_cast<int>(left)))
		{
			// A fill that failed with time left and the stream open, such as a poll interrupted by
			// a signal, goes round again.
			if (this->endOfStream || left <= 0)
			{
				return TakeBufferedMessage();
			}
		}
	}
}

std::optional<WorkerHost::Message> WorkerHost::ReadResponse(uint32_t id, int timeoutMs)
{
	const int64_t deadline = NowMs() + timeoutMs;

	// Look at what was kept first.
	for (auto it = this->pending.begin(); it != this->pending.end(); ++it)
	{
		// Response() is null for a message that holds a notification.
		if (it->Response() && it->Response()->id() == id)
		{
			Message message = std::move(*it);

			this->pending.erase(it);

			return message;
		}
	}

	// pending is emptied so that ReadMessage goes to the pipe instead of handing back the messages
	// already passed over.
	std::vector<Message> kept = std::move(this->pending);

	this->pending.clear();

	std::optional<Message> found;

	while (true)
	{
		const int64_t left = deadline - NowMs();

		if (left <= 0)
		{
			break;
		}

		auto message = ReadMessage(static_cast<int>(left));

		if (!message)
		{
			break;
		}

		if (message->Response() && message->Response()->id() == id)
		{
			found = std::move(message);

			break;
		}

		kept.push_back(std::move(*message));
	}

	// Restored on timeout as well, in order of arrival: with N1 kept earlier and N2 read before
	// the response, pending ends as N1, N2.
	this->pending = std::move(kept);

	return found;
}

bool WorkerHost::WaitChannelEnd(int timeoutMs)
{
	const int64_t deadline = NowMs() + timeoutMs;

	while (!this->endOfStream)
	{
		const int64_t left = deadline - NowMs();

		if (left <= 0)
		{
			return false;
		}

		if (FillReadBuffer(static_cast<int>(left)))
		{
			// Reading on keeps a worker from blocking on a full pipe before it can close it; the
			// messages stay available through pending.
			while (auto message = TakeBufferedMessage())
			{
				this->pending.push_back(std::move(*message));
			}
		}
	}

	return true;
}

void WorkerHost::CloseWriting()
{
	if (this->toWorkerFd >= 0)
	{
		close(this->toWorkerFd);
		this->toWorkerFd = -1;
	}
}

void WorkerHost::CloseReading()
{
	if (this->fromWorkerFd >= 0)
	{
		close(this->fromWorkerFd);
		this->fromWorkerFd = -1;
		// Later reads then stop at once instead of polling a closed descriptor, though whole
		// messages already buffered can still be taken.
		this->endOfStream  = true;
	}
}

void WorkerHost::Signal(int signum)
{
	if (this->pid > 0)
	{
		kill(this->pid, signum);
	}
}

int WorkerHost::WaitExit(int timeoutMs)
{
	if (this->exitCode.has_value())
	{
		return this->exitCode.value();
	}

	const int64_t deadline = NowMs() + timeoutMs;

	while (true)
	{
		int status{ 0 };

		const pid_t done = waitpid(this->pid, &status, WNOHANG);

		if (done == this->pid)
		{
			// Kept because a reaped child cannot be waited for twice. Death by a signal is stored
			// as -1.
			this->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

			return this->exitCode.value();
		}

		// After a timeout no exit code is stored, so a later call can wait again.
		if (done < 0 || NowMs() >= deadline)
		{
			return -1;
		}

		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

// Reads the file afresh, so a running worker yields what it has written so far. Empty when output
// is not captured.
std::string WorkerHost::Stdout() const
{
	return ReadFile(this->stdoutPath);
}

std::string WorkerHost::Stderr() const
{
	return ReadFile(this->stderrPath);
}
