#ifndef QUORVENAL_ERROR_HPP
#define QUORVENAL_ERROR_HPP

#include "core/Logger.hpp"
#include <cstddef>
#include <stdexcept>

// The program's error classes. Raise them through the QV_THROW_* macros, which log the
// "throwing" line (error level), format the text into this thread's error buffer (at most
// kErrorBufferSize - 1 characters) and throw.
class QuorvenalError : public std::runtime_error
{
public:
	explicit QuorvenalError(const char* description) : std::runtime_error(description)
	{
	}

	QuorvenalError(const QuorvenalError&) = default;

public:
	static constexpr std::size_t kErrorBufferSize{ 2000 };

	// This thread's buffer, shared by every throwing site of the thread.
	static char* GetErrorBuffer();
};

class QuorvenalTypeError : public QuorvenalError
{
public:
	explicit QuorvenalTypeError(const char* description) : QuorvenalError(description)
	{
	}

	QuorvenalTypeError(const QuorvenalTypeError&) = default;
};

class QuorvenalNotFoundError : public QuorvenalError
{
public:
	explicit QuorvenalNotFoundError(const char* description) : QuorvenalError(description)
	{
	}

	QuorvenalNotFoundError(const QuorvenalNotFoundError&) = default;
};

#define QV_THROW_CLASS_(ErrorClass, desc, ...)                                                     \
	do                                                                                             \
	{                                                                                              \
		QV_ERROR("throwing " #ErrorClass ": " desc __VA_OPT__(, ) __VA_ARGS__);                    \
		char* qvErrorBuffer_ = QuorvenalError::GetErrorBuffer();                                   \
		std::snprintf(                                                                             \
		  qvErrorBuffer_, QuorvenalError::kErrorBufferSize, desc __VA_OPT__(, ) __VA_ARGS__);      \
		throw ErrorClass(qvErrorBuffer_);                                                          \
	} while (false)

#define QV_THROW_ERROR(desc, ...) QV_THROW_CLASS_(QuorvenalError, desc __VA_OPT__(, ) __VA_ARGS__)

#define QV_THROW_TYPE_ERROR(desc, ...)                                                             \
	QV_THROW_CLASS_(QuorvenalTypeError, desc __VA_OPT__(, ) __VA_ARGS__)

#define QV_THROW_NOT_FOUND_ERROR(desc, ...)                                                        \
	QV_THROW_CLASS_(QuorvenalNotFoundError, desc __VA_OPT__(, ) __VA_ARGS__)

#endif
