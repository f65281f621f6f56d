#define QV_CLASS "RTC::RtpCodecMimeType"

#include "RTC/RtpCodecMimeType.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <array>
#include <cctype>

namespace RTC
{
	namespace
	{
		struct TypeEntry
		{
			std::string_view name;
			RtpCodecMimeType::Type type;
		};

		struct SubtypeEntry
		{
			// Lower-case text looked up.
			std::string_view lookup;
			// Text shown in the canonical MIME type.
			const char* canonical;
			RtpCodecMimeType::Subtype subtype;
		};

		using Subtype = RtpCodecMimeType::Subtype;

		constexpr std::array<TypeEntry, 2> Types{ {
		  { "audio", RtpCodecMimeType::Type::AUDIO },
		  { "video", RtpCodecMimeType::Type::VIDEO },
		} };

		constexpr std::array<SubtypeEntry, 19> Subtypes{ {
		  { "opus", "opus", Subtype::OPUS },
		  { "multiopus", "multiopus", Subtype::MULTIOPUS },
		  { "pcma", "PCMA", Subtype::PCMA },
		  { "pcmu", "PCMU", Subtype::PCMU },
		  { "isac", "ISAC", Subtype::ISAC },
		  { "g722", "G722", Subtype::G722 },
		  { "ilbc", "iLBC", Subtype::ILBC },
		  { "silk", "SILK", Subtype::SILK },
		  { "vp8", "VP8", Subtype::VP8 },
		  { "vp9", "VP9", Subtype::VP9 },
		  { "h264", "H264", Subtype::H264 },
		  { "av1", "AV1", Subtype::AV1 },
		  { "cn", "CN", Subtype::CN },
		  { "telephone-event", "telephone-event", Subtype::TELEPHONE_EVENT },
		  { "rtx", "rtx", Subtype::RTX },
		  { "ulpfec", "ulpfec", Subtype::ULPFEC },
		  { "x-ulpfecuc", "x-ulpfecuc", Subtype::X_ULPFECUC },
		  { "flexfec", "flexfec", Subtype::FLEXFEC },
		  { "red", "red", Subtype::RED },
		} };

		std::string ToLower(std::string_view text)
		{
			std::string lower(text);

			for (auto& c : lower)
			{
				c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			}

			return lower;
		}
	} // namespace

	const char* RtpCodecMimeType::TypeToString(Type type)
	{
		for (const auto& entry : Types)
		{
			if (entry.type == type)
			{
				return entry.name.data();
			}
		}

		return "";
	}

	const char* RtpCodecMimeType::SubtypeToString(Subtype subtype)
	{
		for (const auto& entry : Subtypes)
		{
			if (entry.subtype == subtype)
			{
				return entry.canonical;
			}
		}

		return "";
	}

	void RtpCodecMimeType::SetMimeType(std::string_view text)
	{
		const auto slashPos = text.find('/');

		if (slashPos == std::string_view::npos || slashPos == 0 || slashPos == text.size() - 1)
		{
			QV_THROW_TYPE_ERROR("wrong codec MIME");
		}

		const std::string typeText    = ToLower(text.substr(0, slashPos));
		const std::string subtypeText = ToLower(text.substr(slashPos + 1));

		const TypeEntry* typeEntry{ nullptr };

		for (const auto& entry : Types)
		{
			if (entry.name == typeText)
			{
				typeEntry = &entry;
				break;
			}
		}

		if (!typeEntry)
		{
			QV_THROW_TYPE_ERROR("unknown codec MIME type '%s'", typeText.c_str());
		}

		const SubtypeEntry* subtypeEntry{ nullptr };

		for (const auto& entry : Subtypes)
		{
			if (entry.lookup == subtypeText)
			{
				subtypeEntry = &entry;
				break;
			}
		}

		if (!subtypeEntry)
		{
			QV_THROW_TYPE_ERROR("unknown codec MIME subtype '%s'", subtypeText.c_str());
		}

		this->type    = typeEntry->type;
		this->subtype = subtypeEntry->subtype;

		UpdateMimeType();
	}

	void RtpCodecMimeType::UpdateMimeType()
	{
		this->mimeType = TypeToString(this->type);
		this->mimeType += '/';
		this->mimeType += SubtypeToString(this->subtype);
	}
} // namespace RTC
