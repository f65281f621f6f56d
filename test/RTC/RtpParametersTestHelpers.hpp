/*
 * Turns plain spec structs into finished FlatBuffers messages for tests. A test fills in a spec,
 * and RtpParametersBody or ProduceRequestBody passes it to the Build functions, which write the
 * innermost strings, vectors and tables first and hand their offsets outwards to the root. Body
 * owns the builder and so the bytes that the returned table points into. FlatBuffers allows no
 * string, vector or table to be created while another table is open, and that dictates the order
 * of steps throughout. An absent optional becomes a null offset or a skipped field, which lets
 * tests send incomplete messages.
 */
#ifndef QUORVENAL_TEST_RTP_PARAMETERS_TEST_HELPERS_HPP
#define QUORVENAL_TEST_RTP_PARAMETERS_TEST_HELPERS_HPP

#include "FBS/rtpParameters_generated.h"
#include "FBS/transport_generated.h"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Channel bodies described as plain values and built with the generated builders, as a host
// would send them. Optional members that are empty are not written.
namespace TestBodies
{
	// The type picks the one value member that BuildParameters reads; the others are ignored. The
	// tag and the value are not checked against each other, so a String without stringValue is
	// written as a String table with no text.
	struct ParameterSpec
	{
		std::optional<std::string> name;
		FBS::RtpParameters::Value type{ FBS::RtpParameters::Value::NONE };
		bool booleanValue{ false };
		int32_t integerValue{ 0 };
		double doubleValue{ 0.0 };
		std::optional<std::string> stringValue;
		std::optional<std::vector<int32_t>> arrayValue;
	};

	inline ParameterSpec Integer(const std::string& name, int32_t value)
	{
		// Sets the first two members only; the rest keep their defaults until the matching value
		// is filled in below.
		ParameterSpec spec{ name, FBS::RtpParameters::Value::Integer32 };

		spec.integerValue = value;

		return spec;
	}

	inline ParameterSpec Text(const std::string& name, const std::string& value)
	{
		ParameterSpec spec{ name, FBS::RtpParameters::Value::String };

		spec.stringValue = value;

		return spec;
	}

	struct FeedbackSpec
	{
		std::optional<std::string> type;
		std::optional<std::string> parameter;
	};

	struct CodecSpec
	{
		std::optional<std::string> mimeType;
		uint8_t payloadType{ 0u };
		uint32_t clockRate{ 90000u };
		std::optional<uint8_t> channels;
		std::vector<ParameterSpec> parameters;
		std::vector<FeedbackSpec> rtcpFeedback;
	};

	inline CodecSpec
	Codec(const std::string& mimeType, uint8_t payloadType, uint32_t clockRate = 90000u)
	{
		return CodecSpec{ mimeType, payloadType, clockRate };
	}

	// An RTX codec names the payload type it retransmits in "apt": Rtx(97, 96) describes payload
	// type 97 carrying retransmissions of 96.
	inline CodecSpec Rtx(uint8_t payloadType, int32_t apt)
	{
		CodecSpec spec{ "video/rtx", payloadType, 90000u };

		spec.parameters.push_back(Integer("apt", apt));

		return spec;
	}

	struct EncodingSpec
	{
		std::optional<uint32_t> ssrc;
		std::optional<std::string> rid;
		std::optional<uint8_t> codecPayloadType;
		std::optional<uint32_t> rtxSsrc;
		bool dtx{ false };
		std::optional<std::string> scalabilityMode;
		std::optional<uint32_t> maxBitrate;
	};

	struct HeaderExtensionSpec
	{
		// A bare number instead of the enum, so a test can also send a value the enum doesn't
		// have; it is cast when written.
		std::optional<uint8_t> uri;
		std::optional<uint8_t> id;
		bool encrypt{ false };
		std::vector<ParameterSpec> parameters;
	};

	struct RtpParametersSpec
	{
		std::optional<std::string> mid;
		// Three states: nullopt leaves the vector out of the message, an empty vector is written
		// as present with no elements, and a filled one is written in order. The default is the
		// empty vector.
		std::optional<std::vector<CodecSpec>> codecs{ std::vector<CodecSpec>{} };
		std::optional<std::vector<HeaderExtensionSpec>> headerExtensions{
			std::vector<HeaderExtensionSpec>{}
		};
		// Unlike the codecs, this starts with one element, an encoding in which no optional member
		// is set.
		std::optional<std::vector<EncodingSpec>> encodings{ std::vector<EncodingSpec>{
			EncodingSpec{} } };
		// When false the whole RTCP table is left out, and cname and reducedSize have no effect.
		bool hasRtcp{ true };
		std::optional<std::string> cname{ "qvcname" };
		std::optional<bool> reducedSize;
		std::optional<std::string> msid;
	};

	struct EncodingMappingSpec
	{
		std::optional<std::string> rid;
		std::optional<uint32_t> ssrc;
		std::optional<uint32_t> mappedSsrc;
	};

	struct ProduceSpec
	{
		// A bare number cast to MediaKind when written, so values outside the enum can be sent
		// too.
		uint8_t kind{ 1u };
		std::optional<RtpParametersSpec> rtpParameters{ RtpParametersSpec{} };
		// When false no mapping table is written, whatever the two mapping lists below hold.
		bool hasRtpMapping{ true };
		// Pairs of payload type and mapped payload type, in that order.
		std::optional<std::vector<std::pair<uint8_t, uint8_t>>> codecMappings{
			std::vector<std::pair<uint8_t, uint8_t>>{}
		};
		std::optional<std::vector<EncodingMappingSpec>> encodingMappings{
			std::vector<EncodingMappingSpec>{}
		};
		bool paused{ false };
		uint32_t keyFrameRequestDelay{ 0u };
		bool enablePacketId{ false };
	};

	// The default offset is null, and the generated builders skip a field given a null offset. A
	// string that is present but has no characters is still written, so the two cases stay
	// distinct for the reader.
	inline flatbuffers::Offset<flatbuffers::String>
	OptionalString(flatbuffers::FlatBufferBuilder& builder, const std::optional<std::string>& text)
	{
		return text ? builder.CreateString(*text) : flatbuffers::Offset<flatbuffers::String>();
	}

	inline flatbuffers::Offset<
	  flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>>>
	BuildParameters(flatbuffers::FlatBufferBuilder& builder, const std::vector<ParameterSpec>& specs)
	{
		std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> parameters;

		for (const auto& spec : specs)
		{
			// Holds any of the value tables as an untyped union offset; spec.type, stored beside
			// it, tells the reader which one it is.
			flatbuffers::Offset<void> value;

			switch (spec.type)
			{
			case FBS::RtpParameters::Value::Boolean:
				value = FBS::RtpParameters::CreateBoolean(builder, spec.booleanValue ? 1u : 0u).Union();
				break;
			case FBS::RtpParameters::Value::Integer32:
				value = FBS::RtpParameters::CreateInteger32(builder, spec.integerValue).Union();
				break;
			case FBS::RtpParameters::Value::Double:
				value = FBS::RtpParameters::CreateDouble(builder, spec.doubleValue).Union();
				break;
			case FBS::RtpParameters::Value::String:
				value = FBS::RtpParameters::CreateString(builder, OptionalString(builder, spec.stringValue))
				          .Union();
				break;
			case FBS::RtpParameters::Value::Integer32Array:
				// Without arrayValue the table is still created, but its vector field is absent.
				value = FBS::RtpParameters::CreateInteger32Array(
				          builder, spec.arrayValue ? builder.CreateVector(*spec.arrayValue) : 0)
				          .Union();
				break;
			default:
				// An unknown tag carries some table.
				value = FBS::RtpParameters::CreateInteger32(builder, spec.integerValue).Union();
			}

			// Must be created before the parameter's own table is started, like the value above.
			const auto name = OptionalString(builder, spec.name);

			parameters.push_back(FBS::RtpParameters::CreateParameter(builder, name, spec.type, value));
		}

		return builder.CreateVector(parameters);
	}

	inline flatbuffers::Offset<
	  flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>>>
	BuildEncodings(flatbuffers::FlatBufferBuilder& builder, const std::vector<EncodingSpec>& specs)
	{
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> offsets;

		for (const auto& encoding : specs)
		{
			const auto rid             = OptionalString(builder, encoding.rid);
			const auto scalabilityMode = OptionalString(builder, encoding.scalabilityMode);
			// The nested table exists only when an RTX SSRC is given; otherwise the null offset
			// leaves the field out.
			const auto rtx             = encoding.rtxSsrc
			                               ? FBS::RtpParameters::CreateRtpRtxParameters(builder, *encoding.rtxSsrc)
			                               : flatbuffers::Offset<FBS::RtpParameters::RtpRtxParameters>();

			// The optional scalars keep "not set" apart from zero: an ssrc of 0 is written, while
			// an empty one leaves no field.
			offsets.push_back(FBS::RtpParameters::CreateRtpEncodingParameters(
			  builder,
			  encoding.ssrc ? flatbuffers::Optional<uint32_t>(*encoding.ssrc) : flatbuffers::nullopt,
			  rid,
			  encoding.codecPayloadType ? flatbuffers::Optional<uint8_t>(*encoding.codecPayloadType)
			                            : flatbuffers::nullopt,
			  rtx,
			  encoding.dtx,
			  scalabilityMode,
			  encoding.maxBitrate ? flatbuffers::Optional<uint32_t>(*encoding.maxBitrate)
			                      : flatbuffers::nullopt));
		}

		return builder.CreateVector(offsets);
	}

	inline flatbuffers::Offset<FBS::RtpParameters::RtpParameters>
	BuildRtpParameters(flatbuffers::FlatBufferBuilder& builder, const RtpParametersSpec& spec)
	{
		// These offsets start out null, and a block skipped below leaves its offset so, which
		// makes the final call omit that field.
		flatbuffers::Offset<
		  flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>>>
		  codecs;
		flatbuffers::Offset<
		  flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>>>
		  headerExtensions;
		flatbuffers::Offset<
		  flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>>>
		  encodings;
		flatbuffers::Offset<FBS::RtpParameters::RtcpParameters> rtcp;

		if (spec.codecs)
		{
			std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>> offsets;

			for (const auto& codec : *spec.codecs)
			{
				// Collected per codec. The entries and the vector made from them have to be
				// complete before the codec table that refers to them.
				std::vector<flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>> feedback;

				for (const auto& entry : codec.rtcpFeedback)
				{
					const auto type      = OptionalString(builder, entry.type);
					const auto parameter = OptionalString(builder, entry.parameter);

					feedback.push_back(FBS::RtpParameters::CreateRtcpFeedback(builder, type, parameter));
				}

				const auto mimeType    = OptionalString(builder, codec.mimeType);
				const auto parameters  = BuildParameters(builder, codec.parameters);
				const auto feedbackVec = builder.CreateVector(feedback);

				offsets.push_back(FBS::RtpParameters::CreateRtpCodecParameters(
				  builder,
				  mimeType,
				  codec.payloadType,
				  codec.clockRate,
				  codec.channels ? flatbuffers::Optional<uint8_t>(*codec.channels) : flatbuffers::nullopt,
				  parameters,
				  feedbackVec));
			}

			codecs = builder.CreateVector(offsets);
		}

		if (spec.headerExtensions)
		{
			std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>> offsets;

			for (const auto& extension : *spec.headerExtensions)
			{
				// Built before the table builder on the next line, whose constructor opens the
				// table; creating a vector after that would break the nesting rule.
				const auto parameters = BuildParameters(builder, extension.parameters);
				// The builder class is used instead of the Create function so that uri and id can
				// each be left out on their own.
				FBS::RtpParameters::RtpHeaderExtensionParametersBuilder b(builder);

				if (extension.uri)
				{
					b.add_uri(static_cast<FBS::RtpParameters::RtpHeaderExtensionUri>(*extension.uri));
				}
				if (extension.id)
				{
					b.add_id(*extension.id);
				}
				b.add_encrypt(extension.encrypt);
				b.add_parameters(parameters);
				offsets.push_back(b.Finish());
			}

			headerExtensions = builder.CreateVector(offsets);
		}

		if (spec.encodings)
		{
			encodings = BuildEncodings(builder, *spec.encodings);
		}

		if (spec.hasRtcp)
		{
			// The string comes first because the builder below opens the RTCP table at once.
			const auto cname = OptionalString(builder, spec.cname);
			FBS::RtpParameters::RtcpParametersBuilder b(builder);

			b.add_cname(cname);
			if (spec.reducedSize)
			{
				// Written even when it equals the default, as some hosts do.
				builder.ForceDefaults(true);
				// The switch acts on the whole builder, so it encloses this one field. Left on,
				// later scalars equal to their defaults would be written as well, and HasField
				// would report them as present.
				b.add_reduced_size(*spec.reducedSize);
				builder.ForceDefaults(false);
			}
			rtcp = b.Finish();
		}

		// Created here, after the RTCP table is finished and before the root table is started.
		const auto mid  = OptionalString(builder, spec.mid);
		const auto msid = OptionalString(builder, spec.msid);

		return FBS::RtpParameters::CreateRtpParameters(
		  builder, mid, codecs, headerExtensions, encodings, rtcp, msid);
	}

	inline flatbuffers::Offset<FBS::Transport::ProduceRequest> BuildProduceRequest(
	  flatbuffers::FlatBufferBuilder& builder,
	  const ProduceSpec& spec,
	  const std::string& producerId = "p")
	{
		// Both stay null, and so are missing from the request, when the spec leaves out the
		// parameters or the mapping.
		flatbuffers::Offset<FBS::RtpParameters::RtpParameters> rtpParameters;
		flatbuffers::Offset<FBS::RtpParameters::RtpMapping> rtpMapping;

		if (spec.rtpParameters)
		{
			rtpParameters = BuildRtpParameters(builder, *spec.rtpParameters);
		}

		if (spec.hasRtpMapping)
		{
			flatbuffers::Offset<
			  flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>>>
			  codecs;
			flatbuffers::Offset<
			  flatbuffers::Vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>>>
			  encodings;

			if (spec.codecMappings)
			{
				std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> offsets;

				for (const auto& [payloadType, mappedPayloadType] : *spec.codecMappings)
				{
					offsets.push_back(
					  FBS::RtpParameters::CreateCodecMapping(builder, payloadType, mappedPayloadType));
				}

				codecs = builder.CreateVector(offsets);
			}

			if (spec.encodingMappings)
			{
				std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> offsets;

				for (const auto& mapping : *spec.encodingMappings)
				{
					// Same order as for the header extensions: the string before the builder that
					// opens the table.
					const auto rid = OptionalString(builder, mapping.rid);
					FBS::RtpParameters::EncodingMappingBuilder b(builder);

					// Adding a null offset writes nothing, so this needs no check, unlike the
					// scalars below, whose optionals must hold a value to be read.
					b.add_rid(rid);
					if (mapping.ssrc)
					{
						b.add_ssrc(*mapping.ssrc);
					}
					if (mapping.mappedSsrc)
					{
						b.add_mapped_ssrc(*mapping.mappedSsrc);
					}
					offsets.push_back(b.Finish());
				}

				encodings = builder.CreateVector(offsets);
			}

			// A mapping table is written even when both lists are absent, so a test can tell a
			// missing mapping from one with missing lists.
			rtpMapping = FBS::RtpParameters::CreateRtpMapping(builder, codecs, encodings);
		}

		// The id string can be created inside the argument list because arguments are evaluated
		// before the function starts its table.
		return FBS::Transport::CreateProduceRequest(
		  builder,
		  builder.CreateString(producerId),
		  static_cast<FBS::RtpParameters::MediaKind>(spec.kind),
		  rtpParameters,
		  rtpMapping,
		  spec.paused,
		  spec.keyFrameRequestDelay,
		  spec.enablePacketId);
	}

	// Whether a table carries a field (FlatBuffers does not write a scalar equal to its default).
	template <typename Table> bool HasField(const Table* table, flatbuffers::voffset_t field)
	{
		// Generated tables inherit from flatbuffers::Table privately, hence the cast. The field is
		// a vtable offset, one of the generated VT_ constants. For a scalar, false can mean either
		// never set or set to its default.
		return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(field);
	}

	// A finished buffer and its root table.
	template <typename Table> class Body
	{
	 public:
		// Calls build once, during construction; it must return the offset of the root table,
		// which Finish needs to close the buffer.
		template <typename Build> explicit Body(Build&& build)
		{
			this->builder.Finish(build(this->builder));
		}

		// The pointer leads into the builder's memory, so the Body must outlive every use of the
		// table. Keep it in a variable: with RtpParametersBody(spec).Get() the table is gone at
		// the end of the full expression.
		const Table* Get() const
		{
			return flatbuffers::GetRoot<Table>(this->builder.GetBufferPointer());
		}

	 private:
		flatbuffers::FlatBufferBuilder builder;
	};

	inline Body<FBS::RtpParameters::RtpParameters> RtpParametersBody(const RtpParametersSpec& spec)
	{
		// Capturing by reference is enough, as the constructor runs the lambda before it returns
		// and the bytes hold copies of the spec's values.
		return Body<FBS::RtpParameters::RtpParameters>([&spec](flatbuffers::FlatBufferBuilder& builder)
		                                               { return BuildRtpParameters(builder, spec); });
	}

	inline Body<FBS::Transport::ProduceRequest> ProduceRequestBody(const ProduceSpec& spec)
	{
		// Leaves the producer id at its default "p"; a test that needs another id has to call
		// BuildProduceRequest itself.
		return Body<FBS::Transport::ProduceRequest>([&spec](flatbuffers::FlatBufferBuilder& builder)
		                                            { return BuildProduceRequest(builder, spec); });
	}
} // namespace TestBodies

#endif
