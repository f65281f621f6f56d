// Fills this thread's configuration from the command line, applies later changes of log level and
// tags, and prints the result. SetConfiguration() stores most options as it meets them, but
// applies the tags, compares the ports and checks the DTLS files after the scan, so option order
// does not matter to those steps. HandleRequest() reuses SetLogLevel() and SetLogTags() for a
// running worker. Bad values raise QuorvenalTypeError, and whatever was stored before the throw
// stays stored.
#define QV_CLASS "Settings"

#include "core/Settings.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/File.hpp"
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <getopt.h>
#include <mutex>
#include <string_view>

namespace
{
	// getopt keeps its state in process-wide variables.
	std::mutex parserMutex;

	struct LevelName
	{
		Settings::LogLevel level;
		std::string_view name;
	};

	constexpr LevelName kLevelNames[] = {
		{ Settings::LogLevel::LOG_DEBUG, "debug" },
		{ Settings::LogLevel::LOG_WARN, "warn" },
		{ Settings::LogLevel::LOG_ERROR, "error" },
		{ Settings::LogLevel::LOG_NONE, "none" },
	};

	struct TagName
	{
		bool Settings::LogTags::*flag;
		const char* name;
	};

	// One table serves both directions: PrintConfiguration() reads flags through the member
	// pointers and SetLogTags() sets them. A tag without a row here is never printed, and asking
	// for it has no effect.
	constexpr TagName kTagNames[] = {
		{ &Settings::LogTags::info, "info" },
		{ &Settings::LogTags::ice, "ice" },
		{ &Settings::LogTags::dtls, "dtls" },
		{ &Settings::LogTags::rtp, "rtp" },
		{ &Settings::LogTags::srtp, "srtp" },
		{ &Settings::LogTags::rtcp, "rtcp" },
		{ &Settings::LogTags::rtx, "rtx" },
		{ &Settings::LogTags::bwe, "bwe" },
		{ &Settings::LogTags::score, "score" },
		{ &Settings::LogTags::simulcast, "simulcast" },
		{ &Settings::LogTags::svc, "svc" },
		{ &Settings::LogTags::sctp, "sctp" },
		{ &Settings::LogTags::message, "message" },
	};

	const char* LevelToText(Settings::LogLevel level)
	{
		for (const auto& entry : kLevelNames)
		{
			if (entry.level == level)
			{
				// data() works as a C string because each name views a whole literal, which ends
				// in a zero.
				return entry.name.data();
			}
		}

		return "";
	}

	enum class IntParse
	{
		OK,
		INVALID,
		OUT_OF_RANGE
	};

	// Decimal text to int as std::stoi() reads it: leading blanks and a sign are accepted and the
	// conversion stops at the first non-digit.
	IntParse ParseInt(const char* text, int& value)
	{
		char* end{ nullptr };

		// strtol() sets errno on overflow but never clears it, so a stale ERANGE would reject a
		// good number.
		errno             = 0;
		const long result = std::strtol(text, &end, 10);

		// No digits were read: "" and "abc" end here, while "80x" gives 80.
		if (end == text)
		{
			return IntParse::INVALID;
		}
		else if (errno == ERANGE || result < INT_MIN || result > INT_MAX)
		{
			// Where long has 64 bits, 3000000000 fits it without ERANGE, and the INT_MAX test
			// catches it.
			return IntParse::OUT_OF_RANGE;
		}

		value = static_cast<int>(result);

		return IntParse::OK;
	}

} // namespace

void Settings::SetConfiguration(int argc, char* argv[])
{
	// Held until return, because optind, optarg and optopt are used throughout the scan; a throw
	// releases it too.
	const std::lock_guard<std::mutex> lock(parserMutex);

	// clang-format off
	static const struct option kOptions[] =
	{
		{ "logLevel",             optional_argument, nullptr, 'l' },
		{ "logTags",              optional_argument, nullptr, 't' },
		{ "rtcMinPort",           optional_argument, nullptr, 'm' },
		{ "rtcMaxPort",           optional_argument, nullptr, 'M' },
		{ "dtlsCertificateFile",  optional_argument, nullptr, 'c' },
		{ "dtlsPrivateKeyFile",   optional_argument, nullptr, 'p' },
		{ "libwebrtcFieldTrials", optional_argument, nullptr, 'W' },
		{ nullptr, 0, nullptr, 0 }
	};
	// clang-format on

	// 0 rather than 1: glibc then also drops what it kept of a previous, interrupted scan.
	optind = 0;
	opterr = 0;

	auto parsePort = [](const char* optionName, const char* text) -> uint16_t
	{
		int value{ 0 };

		switch (ParseInt(text, value))
		{
			case IntParse::INVALID:
			{
				QV_THROW_TYPE_ERROR("invalid stoi argument");
			}

			case IntParse::OUT_OF_RANGE:
			{
				QV_THROW_TYPE_ERROR("stoi argument out of range");
			}

			case IntParse::OK:
			{
				break;
			}
		}

		// Not cut to 16 bits: 70000 is no port.
		if (value < 0 || value > 65535)
		{
			QV_THROW_TYPE_ERROR("%s must be a port between 0 and 65535 [value:%d]", optionName, value);
		}

		return static_cast<uint16_t>(value);
	};
	std::vector<std::string> logTags;
	bool logTagsGiven{ false };
	int c;
	int optionIdx{ 0 };

	while ((c = getopt_long_only(argc, argv, "", kOptions, &optionIdx)) != -1)
	{
		if (c == '?')
		{
			// For a long option it does not know, getopt leaves optopt at 0, which is not
			// printable, so such an option gets the second message.
			if (std::isprint(optopt))
			{
				QV_THROW_TYPE_ERROR("invalid option '-%c'", static_cast<char>(optopt));
			}
			else
			{
				QV_THROW_TYPE_ERROR("unknown long option given as argument");
			}
		}
		else if (c == ':')
		{
			QV_THROW_TYPE_ERROR("option '%c' requires an argument", static_cast<char>(optopt));
		}

		// With optional_argument a value counts only when joined by an equals sign:
		// --logLevel=debug works, while "--logLevel debug" leaves optarg null and ends here.
		if (!optarg)
		{
			QV_THROW_TYPE_ERROR(
			  "missing value in command line argument in option '%c'", static_cast<char>(c));
		}

		switch (c)
		{
			case 'l':
			{
				std::string value{ optarg };

				Settings::SetLogLevel(value);

				break;
			}

			case 't':
			{
				// Each option names one tag: --logTags=info --logTags=rtp sets two, while
				// --logTags=info,rtp matches no name.
				logTags.emplace_back(optarg);
				logTagsGiven = true;

				break;
			}

			case 'm':
			{
				Settings::configuration.rtcMinPort = parsePort("rtcMinPort", optarg);

				break;
			}

			case 'M':
			{
				Settings::configuration.rtcMaxPort = parsePort("rtcMaxPort", optarg);

				break;
			}

			case 'c':
			{
				Settings::configuration.dtlsCertificateFile = optarg;

				break;
			}

			case 'p':
			{
				Settings::configuration.dtlsPrivateKeyFile = optarg;

				break;
			}

			case 'W':
			{
				if (Settings::configuration.libwebrtcFieldTrials != optarg)
				{
					// Tags given on this command line are not applied yet, so the info tag tested
					// here is the one in force before the scan.
					QV_WARN_TAG(
					  info,
					  "overriding default value of libwebrtcFieldTrials may generate crashes in quorvenal-worker");

					Settings::configuration.libwebrtcFieldTrials = optarg;
				}

				break;
			}

			default:
			{
				QV_THROW_TYPE_ERROR("'default' should never happen");
			}
		}
	}

	if (logTagsGiven)
	{
		Settings::SetLogTags(logTags);
	}

	// Waits for the end of the scan, since a port given alone is compared with the other's
	// configured value. Equal ports pass: 40000 to 40000 is a range of one.
	if (Settings::configuration.rtcMaxPort < Settings::configuration.rtcMinPort)
	{
		QV_THROW_TYPE_ERROR("rtcMaxPort cannot be less than rtcMinPort");
	}

	Settings::SetDtlsCertificateAndPrivateKeyFiles();
}

void Settings::PrintConfiguration()
{
	std::string logTags;

	for (const auto& tag : kTagNames)
	{
		if (Settings::configuration.logTags.*tag.flag)
		{
			if (!logTags.empty())
			{
				logTags += ',';
			}

			logTags += tag.name;
		}
	}

	QV_DEBUG_TAG(info, "<configuration>");

	QV_DEBUG_TAG(info, "  logLevel: %s", LevelToText(Settings::configuration.logLevel));
	QV_DEBUG_TAG(info, "  logTags: %s", logTags.c_str());
	QV_DEBUG_TAG(info, "  rtcMinPort: %hu", Settings::configuration.rtcMinPort);
	QV_DEBUG_TAG(info, "  rtcMaxPort: %hu", Settings::configuration.rtcMaxPort);

	// Testing the certificate is enough, because SetDtlsCertificateAndPrivateKeyFiles() lets
	// through both paths or neither.
	if (!Settings::configuration.dtlsCertificateFile.empty())
	{
		QV_DEBUG_TAG(
		  info, "  dtlsCertificateFile: %s", Settings::configuration.dtlsCertificateFile.c_str());
		QV_DEBUG_TAG(
		  info, "  dtlsPrivateKeyFile: %s", Settings::configuration.dtlsPrivateKeyFile.c_str());
	}

	if (!Settings::configuration.libwebrtcFieldTrials.empty())
	{
		QV_DEBUG_TAG(
		  info, "  libwebrtcFieldTrials: %s", Settings::configuration.libwebrtcFieldTrials.c_str());
	}

	QV_DEBUG_TAG(info, "</configuration>");
}

void Settings::SetLogLevel(std::string& level)
{
	// Changes the caller's string, so "WARN" is accepted and an error shows the lowered text. The
	// unsigned char cast is needed because tolower() is undefined for negative values other than
	// EOF.
	for (auto& c : level)
	{
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}

	for (const auto& entry : kLevelNames)
	{
		if (entry.name == level)
		{
			Settings::configuration.logLevel = entry.level;

			return;
		}
	}

	QV_THROW_TYPE_ERROR("invalid value '%s' for logLevel", level.c_str());
}

void Settings::SetLogTags(const std::vector<std::string>& tags)
{
	// Built from scratch and assigned whole, so the call replaces the earlier set instead of
	// adding to it. Tag names are case-sensitive, unlike levels, and unknown ones are skipped
	// silently.
	LogTags newTags;

	for (const auto& tag : tags)
	{
		for (const auto& entry : kTagNames)
		{
			if (tag == entry.name)
			{
				newTags.*entry.flag = true;
			}
		}
	}

	Settings::configuration.logTags = newTags;
}

void Settings::SetDtlsCertificateAndPrivateKeyFiles()
{
	const auto& certificateFile = Settings::configuration.dtlsCertificateFile;
	const auto& privateKeyFile  = Settings::configuration.dtlsPrivateKeyFile;

	if (!certificateFile.empty() && privateKeyFile.empty())
	{
		QV_THROW_TYPE_ERROR("missing dtlsPrivateKeyFile");
	}
	else if (certificateFile.empty() && !privateKeyFile.empty())
	{
		QV_THROW_TYPE_ERROR("missing dtlsCertificateFile");
	}
	else if (certificateFile.empty() && privateKeyFile.empty())
	{
		return;
	}

	try
	{
		Utils::File::CheckFile(certificateFile.c_str());
	}
	catch (const QuorvenalError& error)
	{
		// Rethrown as a type error to name the option, and because quorvenal_worker_run() catches
		// only that class while parsing settings.
		QV_THROW_TYPE_ERROR("dtlsCertificateFile: %s", error.what());
	}

	try
	{
		Utils::File::CheckFile(privateKeyFile.c_str());
	}
	catch (const QuorvenalError& error)
	{
		QV_THROW_TYPE_ERROR("dtlsPrivateKeyFile: %s", error.what());
	}
}

void Settings::HandleRequest(Channel::ChannelRequest* request)
{
	if (request->method != Channel::ChannelRequest::Method::WORKER_UPDATE_SETTINGS)
	{
		QV_THROW_ERROR("unknown method '%s'", request->methodName);
	}

	const auto* body = request->data->body_as_Worker_UpdateSettingsRequest();

	// A request without body changes nothing.
	if (body)
	{
		if (const auto* logLevel = body->log_level())
		{
			std::string level = logLevel->str();

			// On an invalid level the tags stay untouched.
			Settings::SetLogLevel(level);
		}

		// A missing list leaves the tags alone, but an empty one still reaches SetLogTags() and
		// replaces the current set with a fresh one.
		if (const auto* logTags = body->log_tags())
		{
			std::vector<std::string> tags;

			tags.reserve(logTags->size());

			for (const auto* tag : *logTags)
			{
				tags.push_back(tag->str());
			}

			Settings::SetLogTags(tags);
		}
	}

	Settings::PrintConfiguration();

	// Reached only when nothing threw, so a request with a bad level is not accepted here.
	request->Accept();
}
