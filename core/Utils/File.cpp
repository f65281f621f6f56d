// Checks a path before use, in the order existence, file type and read permission, so that the
// error names the first obstacle.
#define QV_CLASS "Utils::File"

#include "core/Utils/File.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Utils
{
	void File::CheckFile(const char* file)
	{
		struct stat fileStat;

		if (stat(file, &fileStat) != 0)
		{
			// errno is saved at once because later library calls may overwrite it.
			const int err = errno;

			QV_THROW_ERROR("cannot read file '%s': %s", file, std::strerror(err));
		}

		if (!S_ISREG(fileStat.st_mode))
		{
			QV_THROW_ERROR("'%s' is not a regular file", file);
		}

		if (access(file, R_OK) != 0)
		{
			const int err = errno;

			QV_THROW_ERROR("cannot read file '%s': %s", file, std::strerror(err));
		}
	}
} // namespace Utils
