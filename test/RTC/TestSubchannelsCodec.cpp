#include "RTC/SubchannelsCodec.hpp"
#include "core/Settings.hpp"
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace
{
	RTC::SCTP::Message MakeMessage(Bytes payload)
	{
		return RTC::SCTP::Message(7u, 51u, std::move(payload));
	}

	// Magic and flags, as written.
	Bytes Prefix(uint8_t flags)
	{
		return { 0xA5, 0xF0, 0x9C, 0xB3, 0xD6, 0xE1, 0xF2, flags };
	}

	Bytes Concat(std::initializer_list<Bytes> parts)
	{
		Bytes all;

		for (const auto& part : parts)
		{
			all.insert(all.end(), part.begin(), part.end());
		}

		return all;
	}
} // namespace

TEST(SubchannelsCodecTest, EncodesTheLayoutAndDecodesItBack)
{
	struct Case
	{
		const char* name;
		std::vector<uint16_t> subchannels;
		std::optional<uint16_t> required;
		std::optional<uint16_t> ignored;
		Bytes payload;
		// The header in front of the payload.
		Bytes header;
	};

	const Case cases[] = {
		{ "ids and both values",
		  { 1, 0x1234, 0xFFFF },
		  5,
		  0xABCD,
		  { 'h', 'i' },
		  Concat({ Prefix(0x8F),
		           { 0x00, 0x03, 0x00, 0x01, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x05, 0xAB, 0xCD } }) },
		{ "ids only",
		  { 9, 10 },
		  std::nullopt,
		  std::nullopt,
		  { 'x' },
		  Concat({ Prefix(0x8C), { 0x00, 0x02, 0x00, 0x09, 0x00, 0x0A } }) },
		{ "required only",
		  {},
		  0,
		  std::nullopt,
		  { 'x' },
		  Concat({ Prefix(0x8E), { 0x00, 0x00, 0x00, 0x00 } }) },
		{ "ignored only",
		  {},
		  std::nullopt,
		  0x0102,
		  { 'x' },
		  Concat({ Prefix(0x8D), { 0x00, 0x00, 0x01, 0x02 } }) },
		{ "ids and ignored",
		  { 3 },
		  std::nullopt,
		  4,
		  { 'x', 'y' },
		  Concat({ Prefix(0x8D), { 0x00, 0x01, 0x00, 0x03, 0x00, 0x04 } }) },
		{ "an empty payload",
		  { 3 },
		  1,
		  std::nullopt,
		  {},
		  Concat({ Prefix(0x8E), { 0x00, 0x01, 0x00, 0x03, 0x00, 0x01 } }) },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		auto message = MakeMessage(c.payload);

		ASSERT_TRUE(
		  RTC::SubchannelsCodec::EncodeSubchannels(message, c.subchannels, c.required, c.ignored));
		EXPECT_EQ(message.GetPayload(), Concat({ c.header, c.payload }));
		EXPECT_EQ(message.GetStreamId(), 7u);
		EXPECT_EQ(message.GetPayloadProtocolId(), 51u);

		std::vector<uint16_t> subchannels;
		std::optional<uint16_t> required;
		std::optional<uint16_t> ignored;

		ASSERT_TRUE(RTC::SubchannelsCodec::DecodeSubchannels(message, subchannels, required, ignored));
		EXPECT_EQ(subchannels, c.subchannels);
		EXPECT_EQ(required, c.required);
		EXPECT_EQ(ignored, c.ignored);
		EXPECT_EQ(message.GetPayload(), c.payload);
		EXPECT_EQ(message.GetPayloadLength(), c.payload.size());
	}
}

TEST(SubchannelsCodecTest, NothingToEncode)
{
	auto message = MakeMessage({ 1, 2, 3 });

	EXPECT_FALSE(RTC::SubchannelsCodec::EncodeSubchannels(message, {}, std::nullopt, std::nullopt));
	EXPECT_EQ(message.GetPayload(), Bytes({ 1, 2, 3 }));
}

TEST(SubchannelsCodecTest, TooManySubchannels)
{
	const auto saved                 = Settings::configuration;
	Settings::configuration.logLevel = Settings::LogLevel::LOG_ERROR;

	// 65535 ids still fit the count.
	{
		auto message = MakeMessage({ 'x' });

		ASSERT_TRUE(RTC::SubchannelsCodec::EncodeSubchannels(
		  message, std::vector<uint16_t>(65535u, 1u), std::nullopt, std::nullopt));
		EXPECT_EQ(message.GetPayloadLength(), 10u + 2u * 65535u + 1u);
		EXPECT_EQ(message.GetPayload()[8], 0xFF);
		EXPECT_EQ(message.GetPayload()[9], 0xFF);
	}

	auto message = MakeMessage({ 'x' });

	testing::internal::CaptureStderr();
	const bool encoded = RTC::SubchannelsCodec::EncodeSubchannels(
	  message, std::vector<uint16_t>(65536u, 1u), 1, std::nullopt);
	const std::string log = testing::internal::GetCapturedStderr();

	Settings::configuration = saved;

	EXPECT_FALSE(encoded);
	EXPECT_EQ(message.GetPayload(), Bytes({ 'x' }));
	EXPECT_NE(log.find("too many subchannels to encode [count:65536]"), std::string::npos) << log;
}

// What does not begin with a complete header is delivered as it came, outputs untouched.
TEST(SubchannelsCodecTest, RefusesWhatIsNotACompleteHeader)
{
	struct Case
	{
		const char* name;
		Bytes payload;
	};

	const Case cases[] = {
		{ "empty", {} },
		{ "shorter than 10 bytes", Concat({ Prefix(0x8C), { 0x00 } }) },
		{ "magic byte differs",
		  Concat({ { 0xA5, 0xF0, 0x9C, 0xB3, 0xD6, 0xE1, 0xF3, 0x8C }, { 0x00, 0x00 } }) },
		{ "flags byte below", Concat({ Prefix(0x8B), { 0x00, 0x00 } }) },
		{ "flags byte above", Concat({ Prefix(0x90), { 0x00, 0x00 } }) },
		{ "flags byte with other upper bits", Concat({ Prefix(0x0C), { 0x00, 0x00 } }) },
		{ "more ids announced than present", Concat({ Prefix(0x8C), { 0x00, 0x02, 0x00, 0x01 } }) },
		{ "required flag without its field", Concat({ Prefix(0x8E), { 0x00, 0x01, 0x00, 0x01 } }) },
		{ "both flags, room for one field", Concat({ Prefix(0x8F), { 0x00, 0x00, 0x00, 0x01 } }) },
		{ "plain text", { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd' } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		auto message = MakeMessage(c.payload);
		std::vector<uint16_t> subchannels{ 42 };
		std::optional<uint16_t> required;
		std::optional<uint16_t> ignored{ 43 };

		EXPECT_FALSE(RTC::SubchannelsCodec::DecodeSubchannels(message, subchannels, required, ignored));
		EXPECT_EQ(message.GetPayload(), c.payload);
		EXPECT_EQ(subchannels, std::vector<uint16_t>{ 42 });
		EXPECT_FALSE(required.has_value());
		EXPECT_EQ(ignored, 43);
	}
}

// The bounds: a header that exactly fills the payload, and one field absent leaves the
// caller's value as it was.
TEST(SubchannelsCodecTest, DecodesAHeaderThatFillsThePayload)
{
	auto message = MakeMessage(Concat({ Prefix(0x8D), { 0x00, 0x01, 0x00, 0x07, 0x00, 0x08 } }));
	std::vector<uint16_t> subchannels;
	std::optional<uint16_t> required;
	std::optional<uint16_t> ignored;

	ASSERT_TRUE(RTC::SubchannelsCodec::DecodeSubchannels(message, subchannels, required, ignored));
	EXPECT_EQ(subchannels, std::vector<uint16_t>{ 7 });
	EXPECT_FALSE(required.has_value());
	EXPECT_EQ(ignored, 8);
	EXPECT_EQ(message.GetPayloadLength(), 0u);
}
