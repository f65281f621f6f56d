/*
 * Checks how a codec MIME text is parsed into a type and a subtype, how it is written back, and
 * which class its subtype belongs to. Each test walks a table of texts and parses each into a
 * fresh object, so no row can pass on values left by another. The text is added to the failure
 * messages to identify the row.
 */
#include "RTC/RtpCodecMimeType.hpp"
#include "core/QuorvenalError.hpp"
#include <gtest/gtest.h>
#include <string>

using MimeType = RTC::RtpCodecMimeType;

TEST(RtpCodecMimeTypeTest, ParsesAnyCaseIntoCanonicalText)
{
	struct Case
	{
		const char* text;
		MimeType::Type type;
		MimeType::Subtype subtype;
		// What ToString() returns after parsing; its letter case is fixed and does not follow the
		// input, so "audio/ilbc" becomes "audio/iLBC" and "video/RTX" becomes "video/rtx".
		const char* canonical;
	};

	const Case cases[] = {
		{ "VIDEO/Vp8", MimeType::Type::VIDEO, MimeType::Subtype::VP8, "video/VP8" },
		{ "audio/ilbc", MimeType::Type::AUDIO, MimeType::Subtype::ILBC, "audio/iLBC" },
		{ "audio/OPUS", MimeType::Type::AUDIO, MimeType::Subtype::OPUS, "audio/opus" },
		{ "audio/multiopus", MimeType::Type::AUDIO, MimeType::Subtype::MULTIOPUS, "audio/multiopus" },
		{ "audio/pcma", MimeType::Type::AUDIO, MimeType::Subtype::PCMA, "audio/PCMA" },
		{ "audio/PCMU", MimeType::Type::AUDIO, MimeType::Subtype::PCMU, "audio/PCMU" },
		{ "audio/isac", MimeType::Type::AUDIO, MimeType::Subtype::ISAC, "audio/ISAC" },
		{ "audio/g722", MimeType::Type::AUDIO, MimeType::Subtype::G722, "audio/G722" },
		{ "audio/silk", MimeType::Type::AUDIO, MimeType::Subtype::SILK, "audio/SILK" },
		{ "video/vp9", MimeType::Type::VIDEO, MimeType::Subtype::VP9, "video/VP9" },
		{ "video/h264", MimeType::Type::VIDEO, MimeType::Subtype::H264, "video/H264" },
		{ "video/Av1", MimeType::Type::VIDEO, MimeType::Subtype::AV1, "video/AV1" },
		{ "audio/cn", MimeType::Type::AUDIO, MimeType::Subtype::CN, "audio/CN" },
		{ "audio/Telephone-Event",
		  MimeType::Type::AUDIO,
		  MimeType::Subtype::TELEPHONE_EVENT,
		  "audio/telephone-event" },
		{ "video/RTX", MimeType::Type::VIDEO, MimeType::Subtype::RTX, "video/rtx" },
		{ "video/ulpfec", MimeType::Type::VIDEO, MimeType::Subtype::ULPFEC, "video/ulpfec" },
		{ "video/x-ulpfecuc", MimeType::Type::VIDEO, MimeType::Subtype::X_ULPFECUC, "video/x-ulpfecuc" },
		{ "video/flexfec", MimeType::Type::VIDEO, MimeType::Subtype::FLEXFEC, "video/flexfec" },
		{ "video/red", MimeType::Type::VIDEO, MimeType::Subtype::RED, "video/red" },
		// A subtype is accepted under either type.
		{ "audio/VP8", MimeType::Type::AUDIO, MimeType::Subtype::VP8, "audio/VP8" },
	};

	for (const auto& c : cases)
	{
		MimeType mimeType;

		// Ends the test if parsing throws, since the getters below would then have no parsed
		// values to compare.
		ASSERT_NO_THROW(mimeType.SetMimeType(c.text)) << c.text;
		EXPECT_EQ(mimeType.GetType(), c.type) << c.text;
		EXPECT_EQ(mimeType.GetSubtype(), c.subtype) << c.text;
		EXPECT_EQ(mimeType.ToString(), c.canonical) << c.text;
	}
}

TEST(RtpCodecMimeTypeTest, RejectsMalformedAndUnknownTexts)
{
	struct Case
	{
		const char* text;
		const char* error;
	};

	// A text that lacks a part on either side of the slash gets the general error. Otherwise the
	// error quotes the unknown part in lower case, so "TEXT" is reported as 'text'. Only the first
	// slash separates: "video/VP8/extra" has the subtype 'vp8/extra'.
	const Case cases[] = {
		{ "", "wrong codec MIME" },
		{ "video", "wrong codec MIME" },
		{ "video/", "wrong codec MIME" },
		{ "/vp8", "wrong codec MIME" },
		{ "text/vp8", "unknown codec MIME type 'text'" },
		{ "TEXT/vp8", "unknown codec MIME type 'text'" },
		{ "video/VP8/extra", "unknown codec MIME subtype 'vp8/extra'" },
		{ "video/mp4v", "unknown codec MIME subtype 'mp4v'" },
	};

	for (const auto& c : cases)
	{
		MimeType mimeType;

		try
		{
			mimeType.SetMimeType(c.text);
			// Reached only when nothing was thrown; without it, a wrongly accepted text would pass
			// unnoticed.
			ADD_FAILURE() << "no error for '" << c.text << "'";
		}
		catch (const QuorvenalTypeError& error)
		{
			// Both sides are C strings, so this compares their characters, not their addresses.
			EXPECT_STREQ(error.what(), c.error) << c.text;
		}
	}
}

TEST(RtpCodecMimeTypeTest, SubtypeClasses)
{
	// Exactly one of the three flags is true in each row, as the classes do not overlap.
	struct Case
	{
		const char* text;
		bool media;
		bool complementary;
		bool feature;
	};

	const Case cases[] = {
		{ "audio/opus", true, false, false },  { "video/AV1", true, false, false },
		{ "audio/CN", false, true, false },    { "audio/telephone-event", false, true, false },
		{ "video/rtx", false, false, true },   { "video/red", false, false, true },
	};

	for (const auto& c : cases)
	{
		MimeType mimeType;

		mimeType.SetMimeType(c.text);

		// Asking all three questions for each row catches a codec counted in two classes as well
		// as one counted in none.
		EXPECT_EQ(mimeType.IsMediaCodec(), c.media) << c.text;
		EXPECT_EQ(mimeType.IsComplementaryCodec(), c.complementary) << c.text;
		EXPECT_EQ(mimeType.IsFeatureCodec(), c.feature) << c.text;
	}
}
