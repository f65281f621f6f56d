/*
 * Checks Base64 encoding and decoding in Utils::String: known vectors, size limits, round trips,
 * skipped bytes and error texts. Two helpers wrap the decoder, one returning the decoded bytes as
 * a string and the other the text of the error it throws.
 */
#include "core/QuorvenalError.hpp"
#include "core/Utils/String.hpp"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
	// The string is built with outLen because decoded data may contain zero bytes.
	std::string Decode(const std::string& text)
	{
		size_t outLen{ 0 };
		const uint8_t* out = Utils::String::Base64Decode(text, outLen);

		return { reinterpret_cast<const char*>(out), outLen };
	}

	std::string DecodeError(const std::string& text)
	{
		try
		{
			Decode(text);
		}
		catch (const QuorvenalTypeError& error)
		{
			return error.what();
		}

		return "";
	}
} // namespace

TEST(StringTest, Base64Rfc4648Vectors)
{
	const std::pair<std::string, std::string> vectors[] = {
		{ "", "" },
		{ "f", "Zg==" },
		{ "fo", "Zm8=" },
		{ "foo", "Zm9v" },
		{ "foob", "Zm9vYg==" },
		{ "fooba", "Zm9vYmE=" },
		{ "foobar", "Zm9vYmFy" },
		{ std::string("\xfb\xff\xfe", 3), "+//+" },
	};

	for (const auto& [plain, encoded] : vectors)
	{
		EXPECT_EQ(Utils::String::Base64Encode(plain), encoded);

		// The empty string only encodes: the decoder rejects empty input as invalid data.
		if (!plain.empty())
		{
			EXPECT_EQ(Decode(encoded), plain);
		}
	}
}

TEST(StringTest, Base64EncodeSizeLimit)
{
	// 49148 bytes are 16382 full groups of three plus two bytes, so 16383 groups of four
	// characters: 65532.
	const std::vector<uint8_t> largest(49148, 0xA5);

	EXPECT_EQ(Utils::String::Base64Encode(largest.data(), largest.size()).size(), 65532u);

	const std::vector<uint8_t> tooBig(49149, 0xA5);

	try
	{
		Utils::String::Base64Encode(tooBig.data(), tooBig.size());
		FAIL() << "expected QuorvenalTypeError";
	}
	catch (const QuorvenalTypeError& error)
	{
		EXPECT_STREQ(error.what(), "data too big");
	}
}

TEST(StringTest, Base64RoundTripAllByteValues)
{
	std::string bytes;

	for (int i = 0; i < 256; ++i)
	{
		bytes += static_cast<char>(i);
	}

	// Steps of 37 give lengths 1, 38, 75 and so on, whose remainders by 3 run 1, 2, 0, so each
	// padding form is covered.
	for (size_t len = 1; len <= bytes.size(); len += 37)
	{
		const std::string plain = bytes.substr(0, len);

		EXPECT_EQ(Decode(Utils::String::Base64Encode(plain)), plain) << len;
	}
}

TEST(StringTest, Base64DecodeSkipsForeignBytes)
{
	std::string plain;

	for (int i = 0; i < 300; ++i)
	{
		plain += static_cast<char>(i * 7);
	}

	const std::string encoded = Utils::String::Base64Encode(plain);
	std::string wrapped;

	// 300 bytes encode to 400 characters, wrapped here into five lines of 76 and one of 20.
	for (size_t i = 0; i < encoded.size(); i += 76)
	{
		wrapped += encoded.substr(i, 76) + "\r\n";
	}

	EXPECT_EQ(Decode(wrapped), plain);
	EXPECT_EQ(Decode(" Zm9v\tYmFy "), "foobar");
}

TEST(StringTest, Base64DecodeErrors)
{
	EXPECT_EQ(DecodeError("Zm9"), "invalid data");
	EXPECT_EQ(DecodeError(""), "invalid data");
	EXPECT_EQ(DecodeError(" \n"), "invalid data");
	EXPECT_EQ(DecodeError("Zm9vY==="), "integer padding");
	EXPECT_EQ(DecodeError(std::string(65536, 'A')), "data too big");
	// An empty result here means that decoding succeeded.
	EXPECT_EQ(DecodeError(std::string(65532, 'A')), "");
}

TEST(StringTest, Base64DecodeStopsAfterPaddedGroup)
{
	// Whatever follows the padded group is ignored, be it valid Base64 or not.
	EXPECT_EQ(Decode("Zg==Zm9v"), "f");
	EXPECT_EQ(Decode("Zm8=!!!!"), "fo");
}
