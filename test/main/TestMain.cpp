/*
 * Runs the worker through a shell with QUORVENAL_VERSION removed, then checks its exit status and
 * its complete output.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <sys/wait.h>

// The program refuses to run without QUORVENAL_VERSION.
TEST(WorkerProgram, ExitsWith41WithoutVersion)
{
	// Standard error is merged into standard output because popen reads only the latter.
	const std::string command =
	  std::string("env -u QUORVENAL_VERSION ") + QUORVENAL_WORKER_PATH + " 2>&1 3</dev/null 4>/dev/null";

	FILE* pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);

	std::string output;
	char buffer[256];

	while (std::fgets(buffer, sizeof(buffer), pipe))
	{
		output += buffer;
	}

	const int status = pclose(pipe);

	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 41);
	EXPECT_EQ(output, "quorvenal-worker::main() | you don't seem to be my real father!\n");
}
