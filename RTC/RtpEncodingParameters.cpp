// Reads one RTP encoding from its FlatBuffers form and writes it back, and parses scalability mode
// names by hand. MatchScalabilityMode walks the text with a position that ReadLayerCount advances,
// and returns nothing on a mismatch. parseScalabilityMode turns that into default layers, while
// the constructor then leaves the mode text and the layer fields at their defaults, which agree
// with each other.
#define QV_CLASS "RTC::RtpEncodingParameters"

#include "RTC/RtpEncodingParameters.hpp"
#include <optional>
#include <string_view>

namespace RTC
{
	namespace
	{
		bool IsDigit(char c)
		{
			return c >= '0' && c <= '9';
		}

		// A layer count: a digit 1-9, then an optional second digit (1 to 99), read greedily.
		bool ReadLayerCount(std::string_view text, size_t& pos, uint8_t& count)
		{
			// A leading 0 is refused, so "L0T1" is not a mode. The position moves only past
			// characters that were accepted.
			if (pos >= text.size() || text[pos] < '1' || text[pos] > '9')
			{
				return false;
			}

			count = static_cast<uint8_t>(text[pos++] - '0');

			if (pos < text.size() && IsDigit(text[pos]))
			{
				// For "12" the count is 1, then 1 * 10 + 2 = 12. A third digit stays in the text,
				// so "L123T1" fails where the 'T' is expected.
				count = static_cast<uint8_t>(count * 10u + static_cast<uint8_t>(text[pos++] - '0'));
			}

			return true;
		}

		// Matches the whole text against ^[LS]([1-9]\d?)T([1-9]\d?)(_KEY)?.* (W3C WebRTC-SVC mode
		// names; anything may follow the prefix, but, as "." in a regular expression, no line
		// terminator). Nothing when the text does not match.
		std::optional<ScalabilityMode> MatchScalabilityMode(std::string_view text)
		{
			ScalabilityMode mode;
			size_t pos{ 0u };

			if (text.empty() || (text[0] != 'L' && text[0] != 'S'))
			{
				return std::nullopt;
			}

			++pos;

			if (!ReadLayerCount(text, pos, mode.spatialLayers))
			{
				return std::nullopt;
			}

			if (pos >= text.size() || text[pos] != 'T')
			{
				return std::nullopt;
			}

			++pos;

			if (!ReadLayerCount(text, pos, mode.temporalLayers))
			{
				return std::nullopt;
			}

			const std::string_view rest = text.substr(pos);

			if (rest.find_first_of("\r\n") != std::string_view::npos)
			{
				return std::nullopt;
			}

			// substr stops at the end of the text, so a short rest just compares unequal.
			// "L3T2_KEY" gives 3, 2 and true; "L1T3" leaves an empty rest and gives 1, 3 and
			// false.
			mode.ksvc = rest.substr(0, 4) == "_KEY";

			return mode;
		}
	} // namespace

	ScalabilityMode parseScalabilityMode(const std::string& text)
	{
		return MatchScalabilityMode(text).value_or(ScalabilityMode{});
	}

	RtpEncodingParameters::RtpEncodingParameters(
	  const FBS::RtpParameters::RtpEncodingParameters* data)
	{
		// An explicit 0 keeps "none".
		this->ssrc = data->ssrc().value_or(0u);

		if (data->rid())
		{
			this->rid = data->rid()->str();
		}

		if (data->codec_payload_type().has_value())
		{
			this->codecPayloadType    = data->codec_payload_type().value();
			// The flag tells an absent payload type from payload type 0, which is a valid value.
			this->hasCodecPayloadType = true;
		}

		if (data->rtx())
		{
			this->rtx    = RtpRtxParameters(data->rtx());
			this->hasRtx = true;
		}

		this->maxBitrate = data->max_bitrate().value_or(0u);
		this->dtx        = data->dtx();

		if (data->scalability_mode())
		{
			const std::string text = data->scalability_mode()->str();

			// A text that is not a scalability mode is ignored.
			if (const auto mode = MatchScalabilityMode(text))
			{
				// The received text is kept whole, with whatever follows the matched prefix,
				// because FillBuffer writes it back.
				this->scalabilityMode = text;
				this->spatialLayers   = mode->spatialLayers;
				this->temporalLayers  = mode->temporalLayers;
				this->ksvc            = mode->ksvc;
			}
		}
	}

	flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>
	RtpEncodingParameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// A default offset is null, which leaves the RTX field out. Otherwise the RTX table has to
		// be finished before the encoding's own table starts.
		flatbuffers::Offset<FBS::RtpParameters::RtpRtxParameters> rtxOffset;

		if (this->hasRtx)
		{
			rtxOffset = this->rtx.FillBuffer(builder);
		}

		return FBS::RtpParameters::CreateRtpEncodingParametersDirect(
		  builder,
		  this->ssrc != 0u ? std::optional<uint32_t>(this->ssrc) : std::nullopt,
		  this->rid.empty() ? nullptr : this->rid.c_str(),
		  this->hasCodecPayloadType ? std::optional<uint8_t>(this->codecPayloadType) : std::nullopt,
		  rtxOffset,
		  this->dtx,
		  this->scalabilityMode.c_str());
	}
} // namespace RTC
