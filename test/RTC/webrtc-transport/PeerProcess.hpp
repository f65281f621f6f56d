#ifndef QUORVENAL_TEST_PEER_PROCESS_HPP
#define QUORVENAL_TEST_PEER_PROCESS_HPP

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A peer program (a script of an independent stack) talking to the test in lines on its standard
// input and output; its standard error goes to a file for the failure message.
class PeerProcess
{
 public:
	explicit PeerProcess(std::vector<std::string> args)
	{
		int toChild[2];
		int fromChild[2];

		if (pipe(toChild) != 0 || pipe(fromChild) != 0)
		{
			return;
		}

		char errPath[] = "/tmp/quorvenal-peer-XXXXXX";
		const int errFd = mkstemp(errPath);

		this->stderrPath = errPath;
		this->pid        = fork();

		if (this->pid == 0)
		{
			dup2(toChild[0], 0);
			dup2(fromChild[1], 1);

			if (errFd >= 0)
			{
				dup2(errFd, 2);
			}

			for (int fd = 3; fd < 1024; ++fd)
			{
				close(fd);
			}

			std::vector<char*> argv;

			for (auto& arg : args)
			{
				argv.push_back(arg.data());
			}

			argv.push_back(nullptr);
			execv(argv[0], argv.data());
			_exit(127);
		}

		close(toChild[0]);
		close(fromChild[1]);

		if (errFd >= 0)
		{
			close(errFd);
		}

		this->toFd   = toChild[1];
		this->fromFd = fromChild[0];
	}

	~PeerProcess()
	{
		if (this->toFd >= 0)
		{
			close(this->toFd);
		}

		if (this->fromFd >= 0)
		{
			close(this->fromFd);
		}

		if (this->pid > 0 && !this->exitStatus)
		{
			kill(this->pid, SIGKILL);
			waitpid(this->pid, nullptr, 0);
		}

		if (!this->stderrPath.empty())
		{
			unlink(this->stderrPath.c_str());
		}
	}

	PeerProcess(const PeerProcess&)            = delete;
	PeerProcess& operator=(const PeerProcess&) = delete;

 public:
	bool Started() const
	{
		return this->pid > 0;
	}

	bool WriteLine(const std::string& line)
	{
		const std::string text = line + "\n";

		return write(this->toFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	}

	// The next line, or nothing on timeout or end of output.
	std::optional<std::string> ReadLine(int timeoutMs)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

		while (true)
		{
			const auto newline = this->buffer.find('\n');

			if (newline != std::string::npos)
			{
				std::string line = this->buffer.substr(0, newline);

				this->buffer.erase(0, newline + 1u);

				return line;
			}

			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			                    deadline - std::chrono::steady_clock::now())
			                    .count();

			if (left <= 0)
			{
				return std::nullopt;
			}

			pollfd pfd{ this->fromFd, POLLIN, 0 };

			if (poll(&pfd, 1, static_cast<int>(left)) <= 0)
			{
				continue;
			}

			char chunk[4096];
			const ssize_t n = read(this->fromFd, chunk, sizeof(chunk));

			if (n <= 0)
			{
				return std::nullopt;
			}

			this->buffer.append(chunk, static_cast<size_t>(n));
		}
	}

	// The next line that starts with `name`, as its key=value pairs.
	std::optional<std::map<std::string, std::string>> ReadRecord(const std::string& name, int timeoutMs)
	{
		const auto line = ReadLine(timeoutMs);

		if (!line)
		{
			return std::nullopt;
		}

		std::istringstream words(*line);
		std::string word;
		std::map<std::string, std::string> record;

		if (!(words >> word) || word != name)
		{
			this->unexpected += *line + "\n";

			return std::nullopt;
		}

		while (words >> word)
		{
			const auto equals = word.find('=');

			if (equals != std::string::npos)
			{
				record[word.substr(0, equals)] = word.substr(equals + 1u);
			}
		}

		return record;
	}

	// Ends the peer at once, as a crash or a lost network would: it says nothing more.
	void Kill()
	{
		if (this->pid > 0 && !this->exitStatus)
		{
			int status{ 0 };

			kill(this->pid, SIGKILL);
			waitpid(this->pid, &status, 0);
			this->exitStatus = status;
		}
	}

	// The exit status (as waitpid gives it) within the timeout, or nothing.
	std::optional<int> Wait(int timeoutMs)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

		while (!this->exitStatus)
		{
			int status{ 0 };

			if (waitpid(this->pid, &status, WNOHANG) == this->pid)
			{
				this->exitStatus = status;

				break;
			}

			if (std::chrono::steady_clock::now() > deadline)
			{
				break;
			}

			usleep(10000);
		}

		return this->exitStatus;
	}

	// What the peer wrote on standard error, and any line it wrote out of turn.
	std::string Diagnostics() const
	{
		std::string text = this->unexpected;
		FILE* file       = std::fopen(this->stderrPath.c_str(), "r");

		if (file)
		{
			char chunk[4096];
			size_t n;

			while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
			{
				text.append(chunk, n);
			}

			std::fclose(file);
		}

		return text;
	}

 private:
	pid_t pid{ -1 };
	int toFd{ -1 };
	int fromFd{ -1 };
	std::string buffer;
	std::string stderrPath;
	std::string unexpected;
	std::optional<int> exitStatus;
};

#endif
