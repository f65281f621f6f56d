// Builds the RTP description of a stream set from a FlatBuffers table, checks it as a whole,
// classifies it and writes it back. The constructor copies the fields first and validates at the
// end, codecs before encodings. Validation also fills in the payload type of encodings that named
// none, so the lookups by encoding that follow can count on a codec.
#define QV_CLASS "RTC::RtpParameters"

#include "RTC/RtpParameters.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <array>

namespace RTC
{
	namespace
	{
		using Subtype = RtpCodecMimeType::Subtype;

		constexpr std::array<const char*, 4> TypeNames{ "simple", "simulcast", "svc", "pipe" };

		const RtpCodecParameters*
		FindCodec(const std::vector<RtpCodecParameters>& candidates, uint32_t payloadType)
		{
			// Returns the first match. Once ValidateCodecs has passed, payload types are unique
			// and the first match is the only one.
			for (const auto& codec : candidates)
			{
				if (codec.payloadType == payloadType)
				{
					return &codec;
				}
			}

			return nullptr;
		}
	} // namespace

	const char* RtpParameters::GetTypeString(Type type)
	{
		const auto index = static_cast<size_t>(type);

		// A value outside the enum gives an empty string and reads nothing past the table.
		return index < TypeNames.size() ? TypeNames[index] : "";
	}

	bool RtpParameters::IsCodecAllowedForType(Type type, const RtpCodecParameters& codec)
	{
		const bool video   = codec.mimeType.GetType() == RtpCodecMimeType::Type::VIDEO;
		const auto subtype = codec.mimeType.GetSubtype();

		switch (type)
		{
		case Type::SIMPLE:
		case Type::PIPE:
		{
			return true;
		}

		case Type::SIMULCAST:
		{
			return video && (subtype == Subtype::VP8 || subtype == Subtype::H264);
		}

		case Type::SVC:
		{
			return video && (subtype == Subtype::VP8 || subtype == Subtype::VP9 ||
			                 subtype == Subtype::H264 || subtype == Subtype::AV1);
		}
		}

		// Reached only by a value outside the enum, since each case above returns.
		return false;
	}

	RtpParameters::RtpParameters(const FBS::RtpParameters::RtpParameters* data)
	{
		if (data->mid())
		{
			this->mid = data->mid()->str();
		}

		if (!data->codecs())
		{
			QV_THROW_TYPE_ERROR("missing codecs");
		}

		this->codecs.reserve(data->codecs()->size());

		for (const auto* codec : *data->codecs())
		{
			this->codecs.emplace_back(codec);
		}

		if (this->codecs.empty())
		{
			QV_THROW_TYPE_ERROR("empty codecs");
		}

		if (!data->encodings())
		{
			QV_THROW_TYPE_ERROR("missing encodings");
		}

		this->encodings.reserve(data->encodings()->size());

		for (const auto* encoding : *data->encodings())
		{
			this->encodings.emplace_back(encoding);
		}

		if (this->encodings.empty())
		{
			QV_THROW_TYPE_ERROR("empty encodings");
		}

		if (!data->header_extensions())
		{
			QV_THROW_TYPE_ERROR("missing headerExtensions");
		}

		this->headerExtensions.reserve(data->header_extensions()->size());

		for (const auto* headerExtension : *data->header_extensions())
		{
			this->headerExtensions.emplace_back(headerExtension);
		}

		if (!data->rtcp())
		{
			QV_THROW_TYPE_ERROR("missing rtcp");
		}

		this->rtcp = RtcpParameters(data->rtcp());

		if (data->msid())
		{
			this->msid = data->msid()->str();
		}

		// Codecs come first: ValidateEncodings looks codecs up by payload type, which is
		// unambiguous only once duplicates are ruled out.
		ValidateCodecs();
		ValidateEncodings();
	}

	flatbuffers::Offset<FBS::RtpParameters::RtpParameters>
	RtpParameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>> codecOffsets;
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>>
		  headerExtensionOffsets;
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> encodingOffsets;

		codecOffsets.reserve(this->codecs.size());
		headerExtensionOffsets.reserve(this->headerExtensions.size());
		encodingOffsets.reserve(this->encodings.size());

		// FlatBuffers does not allow a table to be started while another is open, so the children
		// are finished here and only their offsets go into the parent.
		for (const auto& codec : this->codecs)
		{
			codecOffsets.emplace_back(codec.FillBuffer(builder));
		}

		for (const auto& headerExtension : this->headerExtensions)
		{
			headerExtensionOffsets.emplace_back(headerExtension.FillBuffer(builder));
		}

		for (const auto& encoding : this->encodings)
		{
			encodingOffsets.emplace_back(encoding.FillBuffer(builder));
		}

		const auto rtcpOffset = this->rtcp.FillBuffer(builder);

		// c_str() is never null, so an empty mid or msid is written as an empty string and not
		// left out.
		return FBS::RtpParameters::CreateRtpParametersDirect(
		  builder,
		  this->mid.c_str(),
		  &codecOffsets,
		  &headerExtensionOffsets,
		  &encodingOffsets,
		  rtcpOffset,
		  this->msid.c_str());
	}

	const RtpCodecParameters*
	RtpParameters::GetCodecForEncoding(const RtpEncodingParameters& encoding) const
	{
		const auto* codec = FindCodec(this->codecs, encoding.codecPayloadType);

		// ValidateEncodings has matched every stored encoding to a codec, so this stands for a
		// broken invariant and not for bad input.
		if (!codec)
		{
			QV_ABORT("no valid codec payload type for the given encoding");
		}

		return codec;
	}

	const RtpCodecParameters*
	RtpParameters::GetRtxCodecForEncoding(const RtpEncodingParameters& encoding) const
	{
		// With VP8 at 96 and RTX at 97 whose apt is 96, an encoding of payload type 96 gets the
		// codec at 97.
		for (const auto& codec : this->codecs)
		{
			if (
			  codec.mimeType.IsFeatureCodec() && codec.parameters.HasInteger("apt") &&
			  codec.parameters.GetInteger("apt") == encoding.codecPayloadType)
			{
				return &codec;
			}
		}

		return nullptr;
	}

	std::optional<RtpParameters::Type> RtpParameters::GetType() const
	{
		if (this->encodings.size() == 1u)
		{
			const auto& encoding = this->encodings.front();
			const auto* codec    = GetCodecForEncoding(encoding);

			// Either kind of layer is enough to leave SIMPLE: one spatial and three temporal
			// layers with VP8 give SVC, while the same layers on an audio codec give no type.
			if (encoding.spatialLayers <= 1u && encoding.temporalLayers <= 1u)
			{
				return Type::SIMPLE;
			}

			if (IsCodecAllowedForType(Type::SVC, *codec))
			{
				return Type::SVC;
			}

			return std::nullopt;
		}

		// The codec is not looked at here, and PIPE is never a result of this method.
		if (this->encodings.size() > 1u)
		{
			return Type::SIMULCAST;
		}

		return std::nullopt;
	}

	void RtpParameters::ValidateCodecs()
	{
		// Indexed by payload type, one flag for each value of a byte.
		std::array<bool, 256> seen{};

		for (const auto& codec : this->codecs)
		{
			if (seen[codec.payloadType])
			{
				QV_THROW_TYPE_ERROR("duplicated payloadType");
			}

			seen[codec.payloadType] = true;

			if (codec.mimeType.GetSubtype() != Subtype::RTX)
			{
				continue;
			}

			// Present and not negative: the codec's own check.
			const int32_t apt = codec.parameters.GetInteger("apt");
			// The whole list is searched, so an RTX codec may stand before the one it repairs. The
			// bound is tested before the cast: an apt of 300 finds nothing and is refused.
			const auto* repaired =
			  apt <= 255 ? FindCodec(this->codecs, static_cast<uint32_t>(apt)) : nullptr;

			if (!repaired)
			{
				QV_THROW_TYPE_ERROR("apt in RTX codec points to a non existing codec");
			}

			switch (repaired->mimeType.GetSubtype())
			{
			// Also catches an RTX codec that names itself, such as payload type 97 with apt 97.
			case Subtype::RTX:
			{
				QV_THROW_TYPE_ERROR("apt in RTX codec points to a RTX codec");
			}

			case Subtype::ULPFEC:
			{
				QV_THROW_TYPE_ERROR("apt in RTX codec points to a ULPFEC codec");
			}

			case Subtype::FLEXFEC:
			{
				QV_THROW_TYPE_ERROR("apt in RTX codec points to a FLEXFEC codec");
			}

			default:
			{
				break;
			}
			}
		}
	}

	void RtpParameters::ValidateEncodings()
	{
		const RtpCodecParameters* defaultCodec{ nullptr };

		// The first media codec in list order is the default, so the order the host gave matters.
		for (const auto& codec : this->codecs)
		{
			if (codec.mimeType.IsMediaCodec())
			{
				defaultCodec = &codec;

				break;
			}
		}

		if (!defaultCodec)
		{
			QV_THROW_TYPE_ERROR("no media codecs found");
		}

		for (auto& encoding : this->encodings)
		{
			// A single encoding may have several spatial layers; with two encodings, one of them
			// having two spatial layers is enough to throw.
			if (encoding.spatialLayers > 1u && this->encodings.size() > 1u)
			{
				QV_THROW_TYPE_ERROR(
				  "cannot use both simulcast and encodings with multiple SVC spatial layers");
			}

			if (!encoding.hasCodecPayloadType)
			{
				// With VP8 at 96 listed first, an encoding without a payload type becomes 96. The
				// flag is set too, so later readers see it as given.
				encoding.codecPayloadType    = defaultCodec->payloadType;
				encoding.hasCodecPayloadType = true;

				continue;
			}

			const auto* codec = FindCodec(this->codecs, encoding.codecPayloadType);

			if (!codec)
			{
				QV_THROW_TYPE_ERROR("unknown codecPayloadType");
			}

			// The payload type exists but belongs to a codec such as RTX, which cannot be the main
			// codec of an encoding.
			if (!codec->mimeType.IsMediaCodec())
			{
				QV_THROW_TYPE_ERROR("invalid codecPayloadType");
			}
		}
	}
} // namespace RTC
