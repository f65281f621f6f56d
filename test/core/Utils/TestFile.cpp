/*
 * Checks that Utils::File::CheckFile accepts a readable regular file and reports a missing path, a
 * directory, a device and an unreadable file with exact messages. A helper turns the thrown error
 * into text, so one comparison covers both outcomes.
 */
#include "core/QuorvenalError.hpp"
#include "core/Utils/File.hpp"
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
	// Returns the error text, or an empty string when CheckFile accepts the path.
	std::string CheckFileError(const std::string& path)
	{
		try
		{
			Utils::File::CheckFile(path.c_str());
		}
		catch (const QuorvenalError& error)
		{
			return error.what();
		}

		return "";
	}
} // namespace

TEST(FileTest, CheckFile)
{
	// The process id keeps test processes running at the same time out of each other's directory.
	const auto dir = std::filesystem::temp_directory_path() / ("qv-file-test-" + std::to_string(::getpid()));

	std::filesystem::create_directories(dir);

	const std::string regular = (dir / "regular").string();
	const std::string missing = (dir / "missing").string();

	std::ofstream(regular) << "data";

	EXPECT_EQ(CheckFileError(regular), "");
	EXPECT_EQ(CheckFileError(missing), "cannot read file '" + missing + "': No such file or directory");
	EXPECT_EQ(CheckFileError(dir.string()), "'" + dir.string() + "' is not a regular file");
	EXPECT_EQ(CheckFileError("/dev/null"), "'/dev/null' is not a regular file");

	// Read permission (root reads anything, so only check as another user).
	if (::geteuid() != 0)
	{
		::chmod(regular.c_str(), 0200);
		EXPECT_EQ(CheckFileError(regular), "cannot read file '" + regular + "': Permission denied");
	}

	std::filesystem::remove_all(dir);
}
