#ifndef QUORVENAL_LOGGER_HPP
#define QUORVENAL_LOGGER_HPP

// Log lines, assertions, aborts and dumps.
//
// Every source file defines its label before including this header:
//
//   #define QV_CLASS "RTC::Producer"
//   #include "core/Logger.hpp"
//
// A line reads "<label>::<function>() | <text>\n", where <function> is the calling function's
// name qualified by its class and namespaces ("RTC::Producer::ReceiveRtpPacket"). The gates read
// this thread's Settings::configuration at the moment of the call; the arguments of a line that a
// gate suppresses are not evaluated. Every line is written by one formatted write and flushed.
//
//   QV_DEBUG_TAG(tag, fmt, ...)         debug level and tag on: stdout
//   QV_DEBUG_2TAGS(tag1, tag2, fmt, ...) debug level and either tag on: stdout
//   QV_WARN_TAG(tag, fmt, ...)          warn or debug level and tag on: stderr
//   QV_ERROR(fmt, ...)                  error level or higher: stderr
//   QV_DUMP(fmt, ...)                   always: stdout, "%*s" indentation by the caller
//   QV_ASSERT(condition, fmt, ...)      condition false: "(ABORT) ... failed assertion" and abort
//   QV_ABORT(fmt, ...)                  always: "(ABORT) ..." and abort
//
// The label of the macro sets can be given explicitly with the *_STD variants' siblings:
// QV_ERROR_LABEL(label, fmt, ...) uses `label` in place of QV_CLASS.

#include "core/Settings.hpp"
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace Logger
{
	// Extracts "Ns::Class::Function" from the compiler's pretty function text
	// ("static void Ns::Class::Function(int, char**)", "Ns::Class::~Class()",
	// "Ns::Class::Function(...)::<lambda(int)>", "T Ns::f(T) [with T = int]").
	constexpr std::string_view QualifiedFunctionName(std::string_view pretty)
	{
		// End: the first '(' outside angle brackets, skipping "operator()".
		std::size_t end   = std::string_view::npos;
		int depth         = 0;
		const auto opSize = std::string_view("operator").size();

		for (std::size_t i = 0; i < pretty.size(); ++i)
		{
			const char c = pretty[i];

			if (c == '<')
			{
				// "operator<", "operator<<" and "operator<=" are not brackets.
				if (i >= opSize && pretty.substr(i - opSize, opSize) == "operator")
				{
					continue;
				}
				++depth;
			}
			else if (c == '>')
			{
				if (i >= 1 && pretty[i - 1] == '-')
				{
					continue; // "operator->"
				}
				if (depth > 0)
				{
					--depth;
				}
			}
			else if (c == '(' && depth == 0)
			{
				if (i >= opSize && pretty.substr(i - opSize, opSize) == "operator" &&
				    i + 1 < pretty.size() && pretty[i + 1] == ')')
				{
					end = i + 2;
					break;
				}
				end = i;
				break;
			}
		}

		if (end == std::string_view::npos)
		{
			return pretty;
		}

		// Begin: just after the last blank before `end` outside angle brackets.
		std::size_t begin = 0;
		depth             = 0;

		for (std::size_t i = end; i > 0; --i)
		{
			const char c = pretty[i - 1];

			if (c == '>')
			{
				++depth;
			}
			else if (c == '<')
			{
				if (depth > 0)
				{
					--depth;
				}
			}
			else if (c == ' ' && depth == 0)
			{
				begin = i;
				break;
			}
		}

		// clang writes a pointer or reference return type against the name ("T *Ns::F()").
		while (begin < end && (pretty[begin] == '*' || pretty[begin] == '&'))
		{
			++begin;
		}

		return pretty.substr(begin, end - begin);
	}

	inline bool IsLevelEnabled(Settings::LogLevel level)
	{
		return Settings::configuration.logLevel >= level;
	}
} // namespace Logger

#define QV_FUNCTION_NAME_ (Logger::QualifiedFunctionName(__PRETTY_FUNCTION__))

// Writes one line: label, "::", function, "() | ", the formatted text and a newline.
#define QV_WRITE_LINE_(stream, label, desc, ...)                                                   \
	do                                                                                             \
	{                                                                                              \
		const std::string_view qvFunctionName_ = QV_FUNCTION_NAME_;                                \
		std::fprintf(                                                                              \
		  stream,                                                                                  \
		  "%s::%.*s() | " desc "\n",                                                               \
		  label,                                                                                   \
		  static_cast<int>(qvFunctionName_.size()),                                                \
		  qvFunctionName_.data() __VA_OPT__(, ) __VA_ARGS__);                                      \
		std::fflush(stream);                                                                       \
	} while (false)

#define QV_TAG_ENABLED(tag) (Settings::configuration.logTags.tag)

#define QV_DEBUG_TAG(tag, desc, ...)                                                               \
	do                                                                                             \
	{                                                                                              \
		if (Settings::configuration.logLevel == Settings::LogLevel::LOG_DEBUG && QV_TAG_ENABLED(tag)) \
		{                                                                                          \
			QV_WRITE_LINE_(stdout, QV_CLASS, desc __VA_OPT__(, ) __VA_ARGS__);                     \
		}                                                                                          \
	} while (false)

#define QV_DEBUG_2TAGS(tag1, tag2, desc, ...)                                                      \
	do                                                                                             \
	{                                                                                              \
		if (                                                                                       \
		  Settings::configuration.logLevel == Settings::LogLevel::LOG_DEBUG &&                     \
		  (QV_TAG_ENABLED(tag1) || QV_TAG_ENABLED(tag2)))                                          \
		{                                                                                          \
			QV_WRITE_LINE_(stdout, QV_CLASS, desc __VA_OPT__(, ) __VA_ARGS__);                     \
		}                                                                                          \
	} while (false)

#define QV_WARN_TAG(tag, desc, ...)                                                                \
	do                                                                                             \
	{                                                                                              \
		if (Settings::configuration.logLevel >= Settings::LogLevel::LOG_WARN && QV_TAG_ENABLED(tag)) \
		{                                                                                          \
			QV_WRITE_LINE_(stderr, QV_CLASS, desc __VA_OPT__(, ) __VA_ARGS__);                     \
		}                                                                                          \
	} while (false)

#define QV_ERROR_LABEL(label, desc, ...)                                                           \
	do                                                                                             \
	{                                                                                              \
		if (Settings::configuration.logLevel >= Settings::LogLevel::LOG_ERROR)                     \
		{                                                                                          \
			QV_WRITE_LINE_(stderr, label, desc __VA_OPT__(, ) __VA_ARGS__);                        \
		}                                                                                          \
	} while (false)

#define QV_ERROR(desc, ...) QV_ERROR_LABEL(QV_CLASS, desc __VA_OPT__(, ) __VA_ARGS__)

#define QV_DUMP(desc, ...)                                                                         \
	do                                                                                             \
	{                                                                                              \
		std::fprintf(stdout, desc "\n" __VA_OPT__(, ) __VA_ARGS__);                                \
		std::fflush(stdout);                                                                       \
	} while (false)

#define QV_ABORT(desc, ...)                                                                        \
	do                                                                                             \
	{                                                                                              \
		const std::string_view qvFunctionName_ = QV_FUNCTION_NAME_;                                \
		std::fprintf(                                                                              \
		  stderr,                                                                                  \
		  "(ABORT) %s::%.*s() | " desc "\n",                                                       \
		  QV_CLASS,                                                                                \
		  static_cast<int>(qvFunctionName_.size()),                                                \
		  qvFunctionName_.data() __VA_OPT__(, ) __VA_ARGS__);                                      \
		std::fflush(stderr);                                                                       \
		std::abort();                                                                              \
	} while (false)

#define QV_ASSERT(condition, desc, ...)                                                            \
	do                                                                                             \
	{                                                                                              \
		if (!(condition))                                                                          \
		{                                                                                          \
			QV_ABORT("failed assertion `%s`: " desc, #condition __VA_OPT__(, ) __VA_ARGS__);       \
		}                                                                                          \
	} while (false)

#endif
