#ifndef QUORVENAL_UTILS_FILE_HPP
#define QUORVENAL_UTILS_FILE_HPP

namespace Utils
{
	class File
	{
	public:
		// Returns when `file` is a regular file that this process may read; throws QuorvenalError
		// otherwise.
		static void CheckFile(const char* file);
	};
} // namespace Utils

#endif
