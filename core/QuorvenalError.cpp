/*
 * Turns a printf-style message into an error line on stderr and a C++ exception of the wanted
 * kind. Throw() first writes the full text if the error level is on, then formats it again into
 * the thread's fixed buffer and throws from there. The exception copies that buffer, so a later
 * throw on the thread cannot change an earlier exception's text.
 */
#include "core/QuorvenalError.hpp"
#include <cstdarg>
#include <string>

namespace
{
	thread_local char errorBuffer[QuorvenalError::kErrorBufferSize];
} // namespace

char* QuorvenalError::GetErrorBuffer()
{
	return errorBuffer;
}

namespace QuorvenalErrorDetail
{
	void Throw(Kind kind, const char* label, std::string_view function, const char* format, ...)
	{
		const char* className{ "QuorvenalError" };

		switch (kind)
		{
			case Kind::ERROR:
			{
				break;
			}

			case Kind::TYPE_ERROR:
			{
				className = "QuorvenalTypeError";

				break;
			}

			case Kind::NOT_FOUND_ERROR:
			{
				className = "QuorvenalNotFoundError";

				break;
			}
		}

		va_list args;

		va_start(args, format);

		if (Logger::IsLevelEnabled(Settings::LogLevel::LOG_ERROR))
		{
			va_list lengthArgs;
			va_list textArgs;

			// vsnprintf() uses up the list it reads, and the text is formatted up to three times,
			// so each pass needs its own.
			va_copy(lengthArgs, args);
			va_copy(textArgs, args);

			// One write of the whole line, whatever its length.
			const int textLen = std::vsnprintf(nullptr, 0, format, lengthArgs);
			std::string line(label);

			line += "::";
			line.append(function);
			line += "() | throwing ";
			line += className;
			line += ": ";

			if (textLen > 0)
			{
				const size_t offset = line.size();

				// The extra byte takes vsnprintf()'s terminating zero, which the newline then
				// replaces: a 5-character text adds 6 bytes.
				line.resize(offset + static_cast<size_t>(textLen) + 1u);
				std::vsnprintf(line.data() + offset, static_cast<size_t>(textLen) + 1u, format, textArgs);
				line.back() = '\n';
			}
			else
			{
				line += '\n';
			}

			std::fwrite(line.data(), 1, line.size(), stderr);
			std::fflush(stderr);

			va_end(textArgs);
			va_end(lengthArgs);
		}

		std::vsnprintf(errorBuffer, sizeof(errorBuffer), format, args);
		va_end(args);

		switch (kind)
		{
			case Kind::TYPE_ERROR:
			{
				throw QuorvenalTypeError(errorBuffer);
			}

			case Kind::NOT_FOUND_ERROR:
			{
				throw QuorvenalNotFoundError(errorBuffer);
			}

			default:
			{
				throw QuorvenalError(errorBuffer);
			}
		}
	}
} // namespace QuorvenalErrorDetail
