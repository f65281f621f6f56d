#ifndef QUORVENAL_RTC_RTP_CODEC_MIME_TYPE_HPP
#define QUORVENAL_RTC_RTP_CODEC_MIME_TYPE_HPP

#include <cstdint>
#include <string>
#include <string_view>

namespace RTC
{
	// A codec's MIME type ("video/VP8"), parsed case-insensitively into a media type and a
	// subtype. Subtype values carry their class: 100-199 audio codecs, 200-299 video codecs,
	// 300-399 complementary codecs, 400 and above feature codecs (RTX, FEC, RED).
	class RtpCodecMimeType
	{
	public:
		enum class Type : uint8_t
		{
			AUDIO = 0,
			VIDEO = 1
		};

		enum class Subtype : int
		{
			// Audio codecs.
			OPUS      = 100,
			MULTIOPUS = 101,
			PCMA      = 102,
			PCMU      = 103,
			ISAC      = 104,
			G722      = 105,
			ILBC      = 106,
			SILK      = 107,
			// Video codecs.
			VP8  = 200,
			VP9  = 201,
			H264 = 202,
			AV1  = 203,
			// Complementary codecs.
			CN              = 300,
			TELEPHONE_EVENT = 301,
			// Feature codecs.
			RTX        = 400,
			ULPFEC     = 401,
			X_ULPFECUC = 402,
			FLEXFEC    = 403,
			RED        = 404
		};

	public:
		RtpCodecMimeType() = default;

	public:
		// Throws QuorvenalTypeError on a malformed or unknown MIME type.
		void SetMimeType(std::string_view text);
		// Rebuilds the canonical text from the type and the subtype.
		void UpdateMimeType();

		Type GetType() const
		{
			return this->type;
		}

		Subtype GetSubtype() const
		{
			return this->subtype;
		}

		// The canonical text: "audio/opus", "video/VP8", "audio/iLBC"...
		const std::string& ToString() const
		{
			return this->mimeType;
		}

		bool IsMediaCodec() const
		{
			return static_cast<int>(this->subtype) >= 100 && static_cast<int>(this->subtype) < 300;
		}

		bool IsComplementaryCodec() const
		{
			return static_cast<int>(this->subtype) >= 300 && static_cast<int>(this->subtype) < 400;
		}

		bool IsFeatureCodec() const
		{
			return static_cast<int>(this->subtype) >= 400;
		}

		bool operator==(const RtpCodecMimeType& other) const
		{
			return this->type == other.type && this->subtype == other.subtype;
		}

	public:
		static const char* TypeToString(Type type);
		static const char* SubtypeToString(Subtype subtype);

	private:
		Type type{ Type::AUDIO };
		Subtype subtype{ Subtype::OPUS };
		std::string mimeType;
	};
} // namespace RTC

#endif
