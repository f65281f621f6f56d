#ifndef QUORVENAL_TEST_PEER_PROGRAM_HPP
#define QUORVENAL_TEST_PEER_PROGRAM_HPP

#include "test/core/handles/SocketPeers.hpp"
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// Real peers (GStreamer, ffmpeg) run beside the worker.
namespace PlainHost
{
	// A started program (a GStreamer or ffmpeg peer) with its output in a file; killed when
	// destroyed.
	class Program
	{
	public:
		explicit Program(std::vector<std::string> argv) : args(std::move(argv))
		{
			char path[] = "/tmp/quorvenal-peer-XXXXXX";
			const int fd = ::mkstemp(path);

			this->outputPath = path;

			posix_spawn_file_actions_t actions;

			posix_spawn_file_actions_init(&actions);
			posix_spawn_file_actions_adddup2(&actions, fd, 1);
			posix_spawn_file_actions_adddup2(&actions, fd, 2);

			std::vector<char*> cargs;

			for (auto& arg : this->args)
			{
				cargs.push_back(arg.data());
			}
			cargs.push_back(nullptr);

			if (posix_spawnp(&this->pid, cargs[0], &actions, nullptr, cargs.data(), environ) != 0)
			{
				this->pid = -1;
			}

			posix_spawn_file_actions_destroy(&actions);
			::close(fd);
		}

		~Program()
		{
			Stop();
			::unlink(this->outputPath.c_str());
		}

		Program(const Program&)            = delete;
		Program& operator=(const Program&) = delete;

		bool Started() const
		{
			return this->pid > 0;
		}

		// The exit code, or -1 when it is still running after `timeoutMs` (it is then killed).
		int Wait(int timeoutMs)
		{
			for (int waited = 0; this->pid > 0; waited += 10)
			{
				int status{ 0 };

				if (::waitpid(this->pid, &status, WNOHANG) == this->pid)
				{
					this->pid = -1;

					return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
				}

				if (waited >= timeoutMs)
				{
					Stop();

					return -1;
				}

				::usleep(10000);
			}

			return -1;
		}

		void Stop()
		{
			if (this->pid > 0)
			{
				::kill(this->pid, SIGKILL);
				::waitpid(this->pid, nullptr, 0);
				this->pid = -1;
			}
		}

		std::string Output() const
		{
			std::string text;

			if (FILE* file = std::fopen(this->outputPath.c_str(), "rb"))
			{
				char chunk[4096];
				size_t read;

				while ((read = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
				{
					text.append(chunk, read);
				}

				std::fclose(file);
			}

			return text;
		}

	private:
		std::vector<std::string> args;
		std::string outputPath;
		pid_t pid{ -1 };
	};

	// A UDP port that the system just gave and took back, for a peer program to bind.
	inline uint16_t FreeUdpPort()
	{
		SocketPeers::UdpPeer probe;

		return probe.port;
	}

	inline size_t FileSize(const std::string& path)
	{
		struct stat st
		{
		};

		return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0u;
	}
} // namespace PlainHost

#endif
