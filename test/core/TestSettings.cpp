/*
 * Checks command line parsing into the settings record, its validation errors and its printout.
 * Parse() wraps the options in an Args object and passes its argc and argv to SetConfiguration();
 * ParseError() does the same and returns the text of a type error. The record belongs to the
 * thread and parsing writes onto what is already there, so the fixture starts each test from
 * defaults and puts the old record back afterwards. A test that needs a fresh start in between
 * resets the record by hand.
 */
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace
{
	// Owns a mutable argv (getopt permutes it).
	class Args
	{
	public:
		Args(std::initializer_list<const char*> args) : Args(std::vector<const char*>(args))
		{
		}

		explicit Args(const std::vector<const char*>& args)
		{
			// getopt starts reading at index 1, so the first entry is a program name.
			this->storage.emplace_back("quorvenal-worker");

			for (const auto* arg : args)
			{
				this->storage.emplace_back(arg);
			}

			// Pointers are taken once storage is complete: adding another string could move the
			// earlier ones, and short strings keep their characters inside the object.
			for (auto& arg : this->storage)
			{
				this->argv.push_back(arg.data());
			}

			// argv[argc] is a null pointer by convention; Argc() counts storage and so leaves it
			// out.
			this->argv.push_back(nullptr);
		}

		int Argc() const
		{
			return static_cast<int>(this->storage.size());
		}

		char** Argv()
		{
			return this->argv.data();
		}

	private:
		std::vector<std::string> storage;
		// Points into storage, so the pointers are good as long as this object lives and storage
		// is not changed.
		std::vector<char*> argv;
	};

	class SettingsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			this->saved             = Settings::configuration;
			Settings::configuration = Settings::Configuration{};
		}

		void TearDown() override
		{
			Settings::configuration = this->saved;
		}

		static void Parse(std::initializer_list<const char*> list)
		{
			Args args(list);

			Settings::SetConfiguration(args.Argc(), args.Argv());
		}

		// Parses and returns the QuorvenalTypeError text ("" when nothing was thrown).
		static std::string ParseError(std::initializer_list<const char*> list)
		{
			// Just type errors become text; another kind of exception goes on and fails the test.
			try
			{
				Parse(list);
			}
			catch (const QuorvenalTypeError& error)
			{
				return error.what();
			}

			return "";
		}

		// Joins the names of the set tags with commas, in the order of the table and not in the
		// order they were given: rtp followed by info reads "info,rtp".
		static std::string TagsOn()
		{
			const auto& tags = Settings::configuration.logTags;
			const std::pair<bool, const char*> flags[] = {
				{ tags.info, "info" },   { tags.ice, "ice" },     { tags.dtls, "dtls" },
				{ tags.rtp, "rtp" },     { tags.srtp, "srtp" },   { tags.rtcp, "rtcp" },
				{ tags.rtx, "rtx" },     { tags.bwe, "bwe" },     { tags.score, "score" },
				{ tags.simulcast, "simulcast" }, { tags.svc, "svc" }, { tags.sctp, "sctp" },
				{ tags.message, "message" },
			};
			std::string on;

			for (const auto& [flag, name] : flags)
			{
				if (flag)
				{
					on += on.empty() ? "" : ",";
					on += name;
				}
			}

			return on;
		}

		Settings::Configuration saved;
	};

	class TempFile
	{
	public:
		// The process id in the name keeps test processes running at the same time from sharing a
		// file.
		explicit TempFile(const char* name)
		  : path(std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid())))
		{
			// The unnamed stream is closed at the end of the statement, so the file is complete
			// when the constructor returns.
			std::ofstream(this->path) << "x";
		}

		~TempFile()
		{
			std::filesystem::remove(this->path);
		}

		std::string Path() const
		{
			return this->path.string();
		}

	private:
		std::filesystem::path path;
	};
} // namespace

TEST_F(SettingsTest, DefaultsWithoutOptions)
{
	Parse({});

	const auto& config = Settings::configuration;

	EXPECT_EQ(config.logLevel, Settings::LogLevel::LOG_ERROR);
	EXPECT_EQ(TagsOn(), "");
	EXPECT_EQ(config.rtcMinPort, 10000u);
	EXPECT_EQ(config.rtcMaxPort, 59999u);
	EXPECT_TRUE(config.dtlsCertificateFile.empty());
	EXPECT_TRUE(config.dtlsPrivateKeyFile.empty());
	EXPECT_EQ(config.libwebrtcFieldTrials, "WebRTC-Bwe-AlrLimitedBackoff/Enabled/");
}

TEST_F(SettingsTest, LogLevelAnyCase)
{
	Parse({ "--logLevel=DEBUG" });
	EXPECT_EQ(Settings::configuration.logLevel, Settings::LogLevel::LOG_DEBUG);

	Parse({ "--logLevel=Warn" });
	EXPECT_EQ(Settings::configuration.logLevel, Settings::LogLevel::LOG_WARN);

	Parse({ "--logLevel=none" });
	EXPECT_EQ(Settings::configuration.logLevel, Settings::LogLevel::LOG_NONE);

	// The value is lowercased before it is reported, as the message shows, and a rejected one
	// leaves the level of the previous call.
	EXPECT_EQ(ParseError({ "--logLevel=VERBOSE" }), "invalid value 'verbose' for logLevel");
	EXPECT_EQ(Settings::configuration.logLevel, Settings::LogLevel::LOG_NONE);
}

TEST_F(SettingsTest, LogTagsAccumulateOneNamePerOption)
{
	// A name that matches no tag is skipped without an error.
	Parse({ "--logTags=info", "--logTags=rtp", "--logTags=bogus" });
	EXPECT_EQ(TagsOn(), "info,rtp");

	// No splitting at commas: one name that matches none.
	Parse({ "--logTags=info,rtp" });
	// The option still replaced the earlier set, so info and rtp are off too.
	EXPECT_EQ(TagsOn(), "");

	// Without logTags options the tags stay as they are.
	Parse({ "--logTags=sctp" });
	Parse({ "--logLevel=debug" });
	EXPECT_EQ(TagsOn(), "sctp");
}

TEST_F(SettingsTest, SetLogTagsReplacesAllFlags)
{
	// Unlike log levels, tag names are case-sensitive: "Info" sets nothing.
	Settings::SetLogTags({ "ice", "dtls", "message", "Info" });
	EXPECT_EQ(TagsOn(), "ice,dtls,message");

	Settings::SetLogTags({});
	EXPECT_EQ(TagsOn(), "");
}

TEST_F(SettingsTest, PortsAndTheirErrors)
{
	Parse({ "--rtcMinPort=20000", "--rtcMaxPort=20000" });
	EXPECT_EQ(Settings::configuration.rtcMinPort, 20000u);
	EXPECT_EQ(Settings::configuration.rtcMaxPort, 20000u);

	Settings::configuration = Settings::Configuration{};
	// Parsing stops at the first character that is no digit, so 12x gives 12; below, a leading
	// blank and a plus sign are accepted too.
	Parse({ "--rtcMinPort=12x" });
	EXPECT_EQ(Settings::configuration.rtcMinPort, 12u);

	Parse({ "--rtcMinPort= +13" });
	EXPECT_EQ(Settings::configuration.rtcMinPort, 13u);

	Parse({ "--rtcMaxPort=65535", "--rtcMinPort=0" });
	EXPECT_EQ(Settings::configuration.rtcMinPort, 0u);
	EXPECT_EQ(Settings::configuration.rtcMaxPort, 65535u);

	struct Case
	{
		const char* option;
		const char* error;
	};

	// The texts come from two stages. A value with no digits or outside int fails in the
	// conversion, such as -2147483649, one below the smallest 32-bit int; 70000 and -1 convert
	// well and fail the port range.
	const Case cases[] = {
		{ "--rtcMinPort=abc", "invalid stoi argument" },
		{ "--rtcMinPort=", "invalid stoi argument" },
		{ "--rtcMaxPort=99999999999", "stoi argument out of range" },
		{ "--rtcMaxPort=-2147483649", "stoi argument out of range" },
		{ "--rtcMinPort=70000", "rtcMinPort must be a port between 0 and 65535 [value:70000]" },
		{ "--rtcMaxPort=-1", "rtcMaxPort must be a port between 0 and 65535 [value:-1]" },
	};

	for (const auto& c : cases)
	{
		// Each case starts from defaults, so that a port left by an earlier one cannot cause the
		// error.
		Settings::configuration = Settings::Configuration{};
		EXPECT_EQ(ParseError({ c.option }), c.error) << c.option;
	}

	Settings::configuration = Settings::Configuration{};
	// Either port would pass alone against the default of the other; the order is checked on the
	// pair.
	EXPECT_EQ(
	  ParseError({ "--rtcMinPort=30000", "--rtcMaxPort=20000" }),
	  "rtcMaxPort cannot be less than rtcMinPort");
}

TEST_F(SettingsTest, OptionForms)
{
	// One dash and unambiguous prefixes are long options too; non-options are skipped.
	Parse({ "-rtcMinPort=20000", "stray", "--rtcMax=30000" });
	EXPECT_EQ(Settings::configuration.rtcMinPort, 20000u);
	EXPECT_EQ(Settings::configuration.rtcMaxPort, 30000u);

	struct Case
	{
		std::vector<const char*> args;
		const char* error;
	};

	// A value must be attached with =: in "--logLevel debug" the second word is not taken as the
	// value. The message names the option by a single letter, l or M.
	const Case cases[] = {
		{ { "--logLevel" }, "missing value in command line argument in option 'l'" },
		{ { "--logLevel", "debug" }, "missing value in command line argument in option 'l'" },
		{ { "--rtcMaxPort" }, "missing value in command line argument in option 'M'" },
		{ { "--foo=1" }, "unknown long option given as argument" },
		// "l" is a prefix of three options.
		{ { "--l=x" }, "unknown long option given as argument" },
		// One dash: not a long option and 'f' is no short one.
		{ { "-foo=1" }, "unknown long option given as argument" },
	};

	for (const auto& c : cases)
	{
		Settings::configuration = Settings::Configuration{};

		Args args(c.args);
		std::string error;

		try
		{
			Settings::SetConfiguration(args.Argc(), args.Argv());
		}
		catch (const QuorvenalTypeError& e)
		{
			error = e.what();
		}

		EXPECT_EQ(error, c.error) << c.args[0];
	}
}

TEST_F(SettingsTest, EmptyAttachedValueIsAValue)
{
	// Both are given empty, which counts neither as a missing value nor as a file that cannot be
	// read.
	Parse({ "--dtlsCertificateFile=", "--dtlsPrivateKeyFile=" });
	EXPECT_TRUE(Settings::configuration.dtlsCertificateFile.empty());
}

TEST_F(SettingsTest, ErrorsAreLoggedAsThrowingLines)
{
	testing::internal::CaptureStderr();
	EXPECT_EQ(ParseError({ "--rtcMinPort=abc" }), "invalid stoi argument");
	const std::string err = testing::internal::GetCapturedStderr();

	// The first Settings is the label and the second the class of the function.
	EXPECT_NE(
	  err.find("Settings::Settings::SetConfiguration() | throwing QuorvenalTypeError: invalid stoi argument\n"),
	  std::string::npos)
	  << err;
}

TEST_F(SettingsTest, FieldTrialsOverrideWarning)
{
	struct Case
	{
		std::vector<const char*> args;
		bool warns;
	};

	// None of these warns: first the default value again, then error level, then tag info off, and
	// last a tag info given on the same command line, which comes too late for the check.
	const Case cases[] = {
		{ { "--libwebrtcFieldTrials=WebRTC-Bwe-AlrLimitedBackoff/Enabled/" }, false },
		{ { "--libwebrtcFieldTrials=A/B/" }, false },
		{ { "--logLevel=warn", "--libwebrtcFieldTrials=A/B/" }, false },
		{ { "--logLevel=warn", "--logTags=info", "--libwebrtcFieldTrials=A/B/" }, false },
	};

	for (const auto& c : cases)
	{
		Settings::configuration = Settings::Configuration{};

		Args args(c.args);

		testing::internal::CaptureStderr();
		Settings::SetConfiguration(args.Argc(), args.Argv());
		const std::string err = testing::internal::GetCapturedStderr();

		EXPECT_EQ(err.empty(), !c.warns) << err;
	}

	// The tags take effect only after the loop: tag info must already be on.
	Settings::configuration                = Settings::Configuration{};
	Settings::configuration.logLevel       = Settings::LogLevel::LOG_WARN;
	Settings::configuration.logTags.info   = true;

	testing::internal::CaptureStderr();
	Parse({ "--libwebrtcFieldTrials=A/B/" });
	const std::string err = testing::internal::GetCapturedStderr();

	EXPECT_EQ(
	  err,
	  "Settings::Settings::SetConfiguration() | overriding default value of libwebrtcFieldTrials may "
	  "generate crashes in quorvenal-worker\n");
	EXPECT_EQ(Settings::configuration.libwebrtcFieldTrials, "A/B/");

	// The same value again: no warning.
	testing::internal::CaptureStderr();
	// Compared with the value in force, not with the built-in default.
	Parse({ "--libwebrtcFieldTrials=A/B/" });
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SettingsTest, DtlsFiles)
{
	// One path without the other is refused, and the text names the absent option rather than the
	// file.
	EXPECT_EQ(ParseError({ "--dtlsCertificateFile=/x" }), "missing dtlsPrivateKeyFile");

	Settings::configuration = Settings::Configuration{};
	EXPECT_EQ(ParseError({ "--dtlsPrivateKeyFile=/x" }), "missing dtlsCertificateFile");

	TempFile cert("qv-settings-cert-");
	TempFile key("qv-settings-key-");
	// Kept in named strings because Parse() gets pointers into them.
	const std::string certOption = "--dtlsCertificateFile=" + cert.Path();
	const std::string keyOption  = "--dtlsPrivateKeyFile=" + key.Path();
	const std::string missing    = "/nonexistent/qv-cert.pem";
	const std::string missingOption = "--dtlsCertificateFile=" + missing;

	Settings::configuration = Settings::Configuration{};
	Parse({ certOption.c_str(), keyOption.c_str() });
	EXPECT_EQ(Settings::configuration.dtlsCertificateFile, cert.Path());
	EXPECT_EQ(Settings::configuration.dtlsPrivateKeyFile, key.Path());

	Settings::configuration = Settings::Configuration{};
	EXPECT_EQ(
	  ParseError({ missingOption.c_str(), keyOption.c_str() }),
	  "dtlsCertificateFile: cannot read file '" + missing + "': No such file or directory");

	const std::string dirKeyOption = "--dtlsPrivateKeyFile=/tmp";

	Settings::configuration = Settings::Configuration{};
	// The certificate passes, and then the key fails: a directory exists but is no regular file.
	EXPECT_EQ(
	  ParseError({ certOption.c_str(), dirKeyOption.c_str() }),
	  "dtlsPrivateKeyFile: '/tmp' is not a regular file");
}

TEST_F(SettingsTest, PrintConfiguration)
{
	Settings::configuration.logLevel     = Settings::LogLevel::LOG_DEBUG;
	Settings::configuration.logTags.info = true;
	Settings::configuration.logTags.rtp  = true;

	testing::internal::CaptureStdout();
	Settings::PrintConfiguration();
	std::string out = testing::internal::GetCapturedStdout();

	// Both DTLS paths are empty and therefore have no line.
	EXPECT_EQ(
	  out,
	  "Settings::Settings::PrintConfiguration() | <configuration>\n"
	  "Settings::Settings::PrintConfiguration() |   logLevel: debug\n"
	  "Settings::Settings::PrintConfiguration() |   logTags: info,rtp\n"
	  "Settings::Settings::PrintConfiguration() |   rtcMinPort: 10000\n"
	  "Settings::Settings::PrintConfiguration() |   rtcMaxPort: 59999\n"
	  "Settings::Settings::PrintConfiguration() |   libwebrtcFieldTrials: WebRTC-Bwe-AlrLimitedBackoff/Enabled/\n"
	  "Settings::Settings::PrintConfiguration() | </configuration>\n");

	Settings::configuration.dtlsCertificateFile  = "c.pem";
	Settings::configuration.dtlsPrivateKeyFile   = "k.pem";
	// Emptied to show that the line for the trials is dropped as well.
	Settings::configuration.libwebrtcFieldTrials = "";

	testing::internal::CaptureStdout();
	Settings::PrintConfiguration();
	out = testing::internal::GetCapturedStdout();

	EXPECT_NE(out.find("|   dtlsCertificateFile: c.pem\n"), std::string::npos);
	EXPECT_NE(out.find("|   dtlsPrivateKeyFile: k.pem\n"), std::string::npos);
	EXPECT_EQ(out.find("libwebrtcFieldTrials"), std::string::npos);

	// Not printed without tag info.
	Settings::configuration.logTags.info = false;

	// The level is still debug, so the tag alone silences it.
	testing::internal::CaptureStdout();
	Settings::PrintConfiguration();
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SettingsTest, RecordIsPerThread)
{
	Settings::configuration.rtcMinPort = 1234;

	uint16_t otherThreadPort{ 0 };

	// A new thread starts with its own record at defaults: it reads 10000, not the 1234 set above.
	std::thread other([&otherThreadPort]() { otherThreadPort = Settings::configuration.rtcMinPort; });
	other.join();

	EXPECT_EQ(otherThreadPort, 10000u);
}
