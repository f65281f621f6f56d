#ifndef QUORVENAL_ERROR_HPP
#define QUORVENAL_ERROR_HPP

#include "core/Logger.hpp"
#include <cstddef>
#include <stdexcept>
#include <string_view>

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

namespace QuorvenalErrorDetail
{
	enum class Kind
	{
		ERROR,
		TYPE_ERROR,
		NOT_FOUND_ERROR
	};

	// Logs the "throwing" line (not cut), formats the text into this thread's buffer and throws.
	// The arguments are evaluated once, at the call.
	[[noreturn]] void Throw(Kind kind, const char* label, std::string_view function, const char* format, ...)
	  __attribute__((format(printf, 4, 5)));
} // namespace QuorvenalErrorDetail

#define QV_THROW_CLASS_(kind, desc, ...)                                                           \
	QuorvenalErrorDetail::Throw(kind, QV_CLASS, QV_FUNCTION_NAME_, desc __VA_OPT__(, ) __VA_ARGS__)

#define QV_THROW_ERROR(desc, ...)                                                                  \
	QV_THROW_CLASS_(QuorvenalErrorDetail::Kind::ERROR, desc __VA_OPT__(, ) __VA_ARGS__)

#define QV_THROW_TYPE_ERROR(desc, ...)                                                             \
	QV_THROW_CLASS_(QuorvenalErrorDetail::Kind::TYPE_ERROR, desc __VA_OPT__(, ) __VA_ARGS__)

#define QV_THROW_NOT_FOUND_ERROR(desc, ...)                                                        \
	QV_THROW_CLASS_(QuorvenalErrorDetail::Kind::NOT_FOUND_ERROR, desc __VA_OPT__(, ) __VA_ARGS__)

#endif
