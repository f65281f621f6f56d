// Turns a codec MIME text into a type and a subtype, and back, through two constant tables.
// SetMimeType splits the text at the slash, lowers both halves, looks each one up and then has
// UpdateMimeType rebuild the text in its canonical spelling. The fields are written only after
// both lookups succeed, so a refused text leaves the object as it was.
#define QV_CLASS "RTC::RtpCodecMimeType"

#include "RTC/RtpCodecMimeType.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <algorithm>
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

		// Lookup texts must be in lower case, since the input is lowered before it is compared. A
		// subtype without an entry can't be parsed, and SubtypeToString gives "" for it.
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

		// The first entry that matches, or null.
		template<typename Table, typename Predicate>
		const typename Table::value_type* Find(const Table& table, Predicate predicate)
		{
			const auto it = std::find_if(table.begin(), table.end(), predicate);

			return it != table.end() ? &*it : nullptr;
		}

		std::string ToLower(std::string_view text)
		{
			std::string lower(text);

			for (auto& c : lower)
			{
				// std::tolower is undefined for negative values other than EOF, and a plain char
				// may be negative, hence the step through unsigned char.
				c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			}

			return lower;
		}
	} // namespace

	const char* RtpCodecMimeType::TypeToString(Type type)
	{
		const auto* entry = Find(Types, [type](const TypeEntry& e) { return e.type == type; });

		// The names are views of whole string literals, so data() is null-terminated.
		return entry ? entry->name.data() : "";
	}

	const char* RtpCodecMimeType::SubtypeToString(Subtype subtype)
	{
		const auto* entry = Find(Subtypes, [subtype](const SubtypeEntry& e) { return e.subtype == subtype; });

		return entry ? entry->canonical : "";
	}

	void RtpCodecMimeType::SetMimeType(std::string_view text)
	{
		const auto slashPos = text.find('/');

		// Refuses a text with no slash, nothing before it or nothing after it: in "video/" the
		// slash is at 5, which is size() - 1. Empty text already stops at the first test, before
		// size() - 1 could wrap.
		if (slashPos == std::string_view::npos || slashPos == 0 || slashPos == text.size() - 1)
		{
			QV_THROW_TYPE_ERROR("wrong codec MIME");
		}

		const std::string typeText    = ToLower(text.substr(0, slashPos));
		const std::string subtypeText = ToLower(text.substr(slashPos + 1));

		const auto* typeEntry =
		  Find(Types, [&typeText](const TypeEntry& entry) { return entry.name == typeText; });

		if (!typeEntry)
		{
			QV_THROW_TYPE_ERROR("unknown codec MIME type '%s'", typeText.c_str());
		}

		// The subtype is looked up without regard to the type, so the one "rtx" entry serves both
		// "audio/rtx" and "video/rtx".
		const auto* subtypeEntry =
		  Find(Subtypes, [&subtypeText](const SubtypeEntry& entry) { return entry.lookup == subtypeText; });

		if (!subtypeEntry)
		{
			QV_THROW_TYPE_ERROR("unknown codec MIME subtype '%s'", subtypeText.c_str());
		}

		this->type    = typeEntry->type;
		this->subtype = subtypeEntry->subtype;

		// "VIDEO/vp8" thus reads back as "video/VP8".
		UpdateMimeType();
	}

	void RtpCodecMimeType::UpdateMimeType()
	{
		this->mimeType = TypeToString(this->type);
		this->mimeType += '/';
		this->mimeType += SubtypeToString(this->subtype);
	}
} // namespace RTC
