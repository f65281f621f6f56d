#ifndef QUORVENAL_WEBRTC_RTC_BASE_CHECKS_HPP
#define QUORVENAL_WEBRTC_RTC_BASE_CHECKS_HPP

#include "core/Logger.hpp"
#include <cstdio>
#include <stdexcept>
#include <string_view>

// A broken invariant of the estimation code: the "(ABORT)" line of QV_ASSERT with `text` as the
// assertion, then a std::runtime_error with the message, which nothing catches. Needs QV_CLASS.
#define QV_WEBRTC_CHECK(condition, text, message)                                                        \
	do                                                                                             \
	{                                                                                              \
		if (!(condition))                                                                          \
		{                                                                                          \
			const std::string_view qvFunctionName_ = QV_FUNCTION_NAME_;                            \
			std::fprintf(                                                                          \
			  stderr,                                                                              \
			  "(ABORT) %s::%.*s() | failed assertion `%s`: %s\n",                                  \
			  QV_CLASS,                                                                            \
			  static_cast<int>(qvFunctionName_.size()),                                            \
			  qvFunctionName_.data(),                                                              \
			  text,                                                                                \
			  message);                                                                            \
			std::fflush(stderr);                                                                   \
			throw std::runtime_error(message);                                                     \
		}                                                                                          \
	} while (false)

#endif
