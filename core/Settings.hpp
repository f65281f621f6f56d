#ifndef QUORVENAL_SETTINGS_HPP
#define QUORVENAL_SETTINGS_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace Channel
{
	class ChannelRequest;
} // namespace Channel

// The worker's configuration. The record is per thread so that several workers can run in one
// process, each with its own log level, tags, port range and files.
class Settings
{
public:
	enum class LogLevel : uint8_t
	{
		LOG_NONE  = 0,
		LOG_ERROR = 1,
		LOG_WARN  = 2,
		LOG_DEBUG = 3
	};

	struct LogTags
	{
		bool info{ false };
		bool ice{ false };
		bool dtls{ false };
		bool rtp{ false };
		bool srtp{ false };
		bool rtcp{ false };
		bool rtx{ false };
		bool bwe{ false };
		bool score{ false };
		bool simulcast{ false };
		bool svc{ false };
		bool sctp{ false };
		bool message{ false };
	};

	struct Configuration
	{
		LogLevel logLevel{ LogLevel::LOG_ERROR };
		LogTags logTags;
		uint16_t rtcMinPort{ 10000u };
		uint16_t rtcMaxPort{ 59999u };
		std::string dtlsCertificateFile;
		std::string dtlsPrivateKeyFile;
		std::string libwebrtcFieldTrials{ "WebRTC-Bwe-AlrLimitedBackoff/Enabled/" };
	};

public:
	static void SetConfiguration(int argc, char* argv[]);
	static void PrintConfiguration();
	static void HandleRequest(Channel::ChannelRequest* request);
	static void SetLogLevel(std::string& level);
	static void SetLogTags(const std::vector<std::string>& tags);
	static void SetDtlsCertificateAndPrivateKeyFiles();

public:
	// This thread's record, created with the defaults on first use.
	static thread_local Configuration configuration;
};

inline thread_local Settings::Configuration Settings::configuration;

#endif
