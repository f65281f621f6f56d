// Forwards one producer's RTP to one receiver and answers the host's requests about it. The
// constructor checks the parameters, works out the type, and builds the stream manager, which
// decides what is forwarded, and the send streams, one per encoding for a pipe and a single one
// otherwise. SendRtpPacket asks the manager about a packet, rewrites its header, hands it to the
// send stream and the listener, then puts the header back. Packets to be held wait in a per-stream
// map until a sync packet releases them; pausing, disconnecting or a new target layer clears it.
#define QV_CLASS "RTC::Consumer"

#include "RTC/Consumer.hpp"
#include "RTC/PipeProducerStreamManager.hpp"
#include "RTC/RTP/Codecs/Tools.hpp"
#include "RTC/SimpleProducerStreamManager.hpp"
#include "RTC/SimulcastProducerStreamManager.hpp"
#include "RTC/SvcProducerStreamManager.hpp"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/Crypto.hpp"
#include <algorithm>
#include <random>
#include <type_traits>
#include <utility>

namespace RTC
{
	namespace
	{
		using Kind    = RTC::Media::Kind;
		using Type    = RTC::RtpParameters::Type;
		using Subtype = RTC::RtpCodecMimeType::Subtype;
		using Layers  = RTC::ConsumerTypes::VideoLayers;

		// A send stream's numbering starts at a random value of this range.
		constexpr uint16_t MinInitialSeq{ 1000u };
		// Even the highest start leaves 32768 more numbers before the 16-bit sequence wraps to 0.
		constexpr uint16_t MaxInitialSeq{ 32767u };

		const FBS::RtpParameters::RtpParameters*
		RequireRtpParameters(const FBS::Transport::ConsumeRequest* data)
		{
			// Called from the member initializers, so missing parameters throw before
			// rtpParameters is parsed from them.
			if (!data->rtp_parameters())
			{
				QV_THROW_TYPE_ERROR("missing rtpParameters");
			}

			return data->rtp_parameters();
		}

		bool
		IsVideoCodec(const RTC::RtpCodecMimeType& mimeType, std::initializer_list<Subtype> subtypes)
		{
			return mimeType.GetType() == RTC::RtpCodecMimeType::Type::VIDEO &&
			       std::find(subtypes.begin(), subtypes.end(), mimeType.GetSubtype()) != subtypes.end();
		}

		// Layers the host prefers, within what the encoding has; the highest ones by default.
		Layers PreferredLayers(
		  const FBS::Consumer::ConsumerLayers* requested, uint8_t spatialLayers, uint8_t temporalLayers)
		{
			// Layers are indexes from 0 and the arguments are counts. With 3 spatial and 3
			// temporal layers, a request for spatial 5 without a temporal layer gives spatial 2,
			// temporal 2.
			const auto maxSpatial  = static_cast<int16_t>(spatialLayers - 1);
			const auto maxTemporal = static_cast<int16_t>(temporalLayers - 1);

			if (!requested)
			{
				return { maxSpatial, maxTemporal };
			}

			const auto temporal = requested->temporal_layer();

			return { std::min<int16_t>(requested->spatial_layer(), maxSpatial),
				       temporal.has_value() ? std::min<int16_t>(temporal.value(), maxTemporal)
				                            : maxTemporal };
		}

		flatbuffers::Offset<FBS::Consumer::ConsumerLayers>
		FillBufferLayers(flatbuffers::FlatBufferBuilder& builder, Layers layers)
		{
			// The spatial layer must be 0 or more, as the cast would turn -1 into 255;
			// EmitLayersChange checks this first. A negative temporal layer is left out instead.
			return FBS::Consumer::CreateConsumerLayers(
			  builder,
			  static_cast<uint8_t>(layers.spatial),
			  layers.temporal >= 0 ? flatbuffers::Optional<uint8_t>(static_cast<uint8_t>(layers.temporal))
			                       : flatbuffers::nullopt);
		}
	} // namespace

	Consumer::Consumer(
	  SharedInterface* shared_,
	  const std::string& id_,
	  const std::string& producerId_,
	  Listener* listener_,
	  const FBS::Transport::ConsumeRequest* data)
	    : id(id_), producerId(producerId_), shared(shared_), listener(listener_),
	      kind(static_cast<Kind>(data->kind())), rtpParameters(RequireRtpParameters(data))
	{
		// Only the pipe type is taken from the request; the others follow below from the number of
		// consumable encodings and their layers.
		if (data->type() == FBS::RtpParameters::Type::PIPE)
		{
			this->type = Type::PIPE;
		}

		if (this->rtpParameters.encodings.empty())
		{
			QV_THROW_TYPE_ERROR("empty rtpParameters.encodings");
		}

		for (const auto& encoding : this->rtpParameters.encodings)
		{
			if (encoding.ssrc == 0u)
			{
				QV_THROW_TYPE_ERROR("invalid encoding in rtpParameters (missing ssrc)");
			}

			if (encoding.hasRtx && encoding.rtx.ssrc == 0u)
			{
				QV_THROW_TYPE_ERROR("invalid encoding in rtpParameters (missing rtx.ssrc)");
			}
		}

		const auto* consumableRtpEncodingsData = data->consumable_rtp_encodings();

		if (!consumableRtpEncodingsData || consumableRtpEncodingsData->size() == 0u)
		{
			QV_THROW_TYPE_ERROR("empty consumableRtpEncodings");
		}

		this->consumableRtpEncodings.reserve(consumableRtpEncodingsData->size());

		for (const auto* encodingData : *consumableRtpEncodingsData)
		{
			const auto& encoding = this->consumableRtpEncodings.emplace_back(encodingData);

			if (encoding.ssrc == 0u)
			{
				QV_THROW_TYPE_ERROR("wrong encoding in consumableRtpEncodings (missing ssrc)");
			}
		}

		// CreateRtpStreams pairs encodings and consumable encodings of a pipe by index, so a
		// differing count would leave some without a partner.
		if (
		  this->type == Type::PIPE &&
		  this->rtpParameters.encodings.size() != this->consumableRtpEncodings.size())
		{
			QV_THROW_TYPE_ERROR(
			  "number of rtpParameters.encodings and consumableRtpEncodings do not match");
		}

		// The first extension of a kind gives its id; KIND_9 is never sent to consumers.
		for (const auto& headerExtension : this->rtpParameters.headerExtensions)
		{
			if (headerExtension.id == 0u)
			{
				QV_THROW_TYPE_ERROR("RTP extension id cannot be 0");
			}

			if (
			  headerExtension.type != RtpHeaderExtensionType::KIND_9 &&
			  this->rtpHeaderExtensionIds.Get(headerExtension.type) == 0u)
			{
				this->rtpHeaderExtensionIds.Set(headerExtension.type, headerExtension.id);
			}
		}

		// Set before CreateRtpStreams, which pauses the new streams if the flag is set.
		this->paused = data->paused();

		// Comfort noise, telephone events, RTX, FEC and RED are not forwarded.
		for (const auto& codec : this->rtpParameters.codecs)
		{
			// SendRtpPacket tests this table for each packet; a payload type outside of it is
			// skipped rather than written past the end.
			if (
			  codec.mimeType.IsMediaCodec() &&
			  codec.payloadType < this->supportedCodecPayloadTypes.size())
			{
				this->supportedCodecPayloadTypes.set(codec.payloadType);
			}
		}

		for (const auto& encoding : this->rtpParameters.encodings)
		{
			this->mediaSsrcs.push_back(encoding.ssrc);

			if (encoding.hasRtx)
			{
				this->rtxSsrcs.push_back(encoding.rtx.ssrc);
			}
		}

		this->maxRtcpInterval = MaxRtcpIntervalMs;

		// The first encoding decides the codec for the whole consumer and, except for a pipe, the
		// layers.
		const auto& encoding = this->rtpParameters.encodings[0];
		const auto* codec    = this->rtpParameters.GetCodecForEncoding(encoding);
		const auto& mimeType = codec->mimeType;
		const bool keyFrameSupported =
		  IsVideoCodec(mimeType, { Subtype::VP8, Subtype::VP9, Subtype::H264 });
		const size_t numConsumableEncodings = this->consumableRtpEncodings.size();
		Layers preferredLayers;
		std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext;

		// Every kind takes the same arguments.
		const auto makeManager = [&](auto managerType)
		{
			using Manager = typename decltype(managerType)::type;

			// Reads preferredLayers and encodingContext as they are at the time of the call, so a
			// branch must set them first, and moves the context out, so it can be called once
			// only. The argument is an empty tag that carries just the manager type.
			this->producerStreamManager = std::make_unique<Manager>(
			  this->consumableRtpEncodings,
			  preferredLayers,
			  std::move(encodingContext),
			  this->kind,
			  keyFrameSupported,
			  this,
			  this->shared);
		};

		// A pipe keeps the default preferred layers and a null encoding context, as it forwards
		// every stream and has no layers to select.
		if (this->type == Type::PIPE)
		{
			makeManager(std::type_identity<RTC::PipeProducerStreamManager>{});
		}
		else if (numConsumableEncodings > 1u)
		{
			this->type = Type::SIMULCAST;

			// Each consumable encoding is one spatial layer here, so three of them need
			// spatialLayers to be 3.
			if (encoding.spatialLayers != numConsumableEncodings)
			{
				QV_THROW_TYPE_ERROR(
				  "encoding.spatialLayers does not match number of consumableRtpEncodings");
			}

			preferredLayers =
			  PreferredLayers(data->preferred_layers(), encoding.spatialLayers, encoding.temporalLayers);

			if (!IsVideoCodec(mimeType, { Subtype::VP8, Subtype::H264 }))
			{
				QV_THROW_TYPE_ERROR("%s codec not supported for simulcast", mimeType.ToString().c_str());
			}

			encodingContext = RTC::RTP::Codecs::GetEncodingContext(
			  mimeType, { encoding.spatialLayers, encoding.temporalLayers, false });

			QV_ASSERT(encodingContext, "no encoding context for this codec");

			makeManager(std::type_identity<RTC::SimulcastProducerStreamManager>{});
		}
		else if (
		  this->consumableRtpEncodings[0].spatialLayers > 1u ||
		  this->consumableRtpEncodings[0].temporalLayers > 1u)
		{
			// One stream that carries its layers inside. More than one layer of either sort is
			// enough: one spatial and three temporal layers make it SVC, and only an encoding with
			// fewer than two of both is refused.
			this->type = Type::SVC;

			if (encoding.spatialLayers < 2u && encoding.temporalLayers < 2u)
			{
				QV_THROW_TYPE_ERROR("invalid number of layers");
			}

			preferredLayers =
			  PreferredLayers(data->preferred_layers(), encoding.spatialLayers, encoding.temporalLayers);

			if (!IsVideoCodec(mimeType, { Subtype::VP8, Subtype::VP9, Subtype::H264, Subtype::AV1 }))
			{
				QV_THROW_TYPE_ERROR("%s codec not supported for svc", mimeType.ToString().c_str());
			}

			encodingContext = RTC::RTP::Codecs::GetEncodingContext(
			  mimeType, { encoding.spatialLayers, encoding.temporalLayers, encoding.ksvc });

			QV_ASSERT(encodingContext, "no encoding context for this codec");

			makeManager(std::type_identity<RTC::SvcProducerStreamManager>{});
		}
		else
		{
			this->type = Type::SIMPLE;

			if (
			  mimeType.GetType() == RTC::RtpCodecMimeType::Type::AUDIO &&
			  (mimeType.GetSubtype() == Subtype::OPUS || mimeType.GetSubtype() == Subtype::MULTIOPUS))
			{
				// Opus gets a context to hold the ignore-DTX setting; other codecs of this type
				// give the manager a null context.
				encodingContext = RTC::RTP::Codecs::GetEncodingContext(mimeType, { 1u, 1u, false });

				encodingContext->SetIgnoreDtx(data->ignore_dtx());
			}

			makeManager(std::type_identity<RTC::SimpleProducerStreamManager>{});
		}

		// The destructor does not run for a constructor that throws.
		try
		{
			// The type must be final by now, since it sets the number of streams. Registration
			// comes last, so no request finds the consumer half built.
			CreateRtpStreams();

			this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, nullptr);
		}
		catch (...)
		{
			// Frees the streams made before the throw; they are raw pointers and nothing else
			// would delete them.
			DeleteRtpStreams();

			throw;
		}
	}

	Consumer::~Consumer()
	{
		// Requests are cut off first. The manager goes after the streams, since the stream
		// callback OnRtpStreamScore still uses it.
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		DeleteRtpStreams();

		this->producerStreamManager.reset();
	}

	flatbuffers::Offset<FBS::Consumer::DumpResponse>
	Consumer::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// Nested tables, strings and vectors have to be finished before the table that refers to
		// them is begun, so all offsets are collected first.
		const auto rtpParametersOffset = this->rtpParameters.FillBuffer(builder);

		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> consumableEncodings;

		consumableEncodings.reserve(this->consumableRtpEncodings.size());

		for (const auto& encoding : this->consumableRtpEncodings)
		{
			consumableEncodings.emplace_back(encoding.FillBuffer(builder));
		}

		std::vector<uint8_t> supportedPayloadTypes;

		for (size_t payloadType = 0u; payloadType < this->supportedCodecPayloadTypes.size();
		     ++payloadType)
		{
			if (this->supportedCodecPayloadTypes[payloadType])
			{
				supportedPayloadTypes.push_back(static_cast<uint8_t>(payloadType));
			}
		}

		std::vector<FBS::Consumer::TraceEventType> enabledTraceEventTypes;

		if (this->traceEventTypes.rtp)
		{
			enabledTraceEventTypes.push_back(FBS::Consumer::TraceEventType::RTP);
		}
		if (this->traceEventTypes.keyframe)
		{
			enabledTraceEventTypes.push_back(FBS::Consumer::TraceEventType::KEYFRAME);
		}
		if (this->traceEventTypes.nack)
		{
			enabledTraceEventTypes.push_back(FBS::Consumer::TraceEventType::NACK);
		}
		if (this->traceEventTypes.pli)
		{
			enabledTraceEventTypes.push_back(FBS::Consumer::TraceEventType::PLI);
		}
		if (this->traceEventTypes.fir)
		{
			enabledTraceEventTypes.push_back(FBS::Consumer::TraceEventType::FIR);
		}

		// The casts rely on the FBS enums and the internal ones having the same numeric values.
		const auto baseOffset = FBS::Consumer::CreateBaseConsumerDumpDirect(
		  builder,
		  this->id.c_str(),
		  static_cast<FBS::RtpParameters::Type>(this->type),
		  this->producerId.c_str(),
		  static_cast<FBS::RtpParameters::MediaKind>(this->kind),
		  rtpParametersOffset,
		  &consumableEncodings,
		  &supportedPayloadTypes,
		  &enabledTraceEventTypes,
		  this->paused,
		  this->producerPaused,
		  this->priority);

		std::vector<flatbuffers::Offset<FBS::RtpStream::RtpStreamDump>> rtpStreamDumps;

		rtpStreamDumps.reserve(this->rtpStreams.size());

		for (const auto* rtpStream : this->rtpStreams)
		{
			rtpStreamDumps.emplace_back(rtpStream->FillBuffer(builder));
		}

		const auto preferredLayers = this->producerStreamManager->GetPreferredLayers();
		const auto targetLayers    = this->producerStreamManager->GetTargetLayers();

		const auto rtpStreamsOffset = builder.CreateVector(rtpStreamDumps);

		// Every layer is written, 0 included.
		builder.ForceDefaults(true);

		const auto dumpOffset = FBS::Consumer::CreateDumpResponse(
		  builder,
		  baseOffset,
		  rtpStreamsOffset,
		  preferredLayers.spatial,
		  targetLayers.spatial,
		  this->producerStreamManager->GetCurrentSpatialLayer(),
		  preferredLayers.temporal,
		  targetLayers.temporal,
		  this->producerStreamManager->GetCurrentTemporalLayer());

		// The builder is shared with other responses, so the setting must not outlast this table.
		builder.ForceDefaults(false);

		return dumpOffset;
	}

	flatbuffers::Offset<FBS::Consumer::GetStatsResponse>
	Consumer::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		std::vector<flatbuffers::Offset<FBS::RtpStream::RtpStreamStats>> stats;

		stats.reserve(this->rtpStreams.size() + 1u);

		for (auto* rtpStream : this->rtpStreams)
		{
			stats.emplace_back(rtpStream->FillBufferStats(builder));
		}

		// The producer's stream comes last and only if the manager has a current one, so the list
		// can be one shorter than reserved.
		if (auto* producerRtpStream = this->producerStreamManager->GetProducerCurrentRtpStream())
		{
			stats.emplace_back(producerRtpStream->FillBufferStats(builder));
		}

		return FBS::Consumer::CreateGetStatsResponseDirect(builder, &stats);
	}

	flatbuffers::Offset<FBS::Consumer::ConsumerScore>
	Consumer::FillBufferScore(flatbuffers::FlatBufferBuilder& builder) const
	{
		// A score can't be sent before the producer's scores have been set, and EmitScore ends up
		// here as well.
		QV_ASSERT(this->producerRtpStreamScores, "producerRtpStreamScores not set");

		// A pipe consumer forwards whatever the streams are like.
		if (this->type == Type::PIPE)
		{
			return FBS::Consumer::CreateConsumerScoreDirect(
			  builder, 10u, 10u, this->producerRtpStreamScores);
		}

		const auto* producerRtpStream = this->producerStreamManager->GetProducerCurrentRtpStream();

		return FBS::Consumer::CreateConsumerScoreDirect(
		  builder,
		  this->rtpStreams[0]->GetScore(),
		  producerRtpStream ? producerRtpStream->GetScore() : 0u,
		  this->producerRtpStreamScores);
	}

	void Consumer::HandleRequest(Channel::ChannelRequest* request)
	{
		// Each known method is accepted once; the throws for bad input come before any change of
		// state and before the answer.
		switch (request->method)
		{
		case Channel::ChannelRequest::Method::CONSUMER_DUMP:
		{
			const auto dumpOffset = FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::Consumer_DumpResponse, dumpOffset);

			break;
		}

		case Channel::ChannelRequest::Method::CONSUMER_GET_STATS:
		{
			const auto statsOffset = FillBufferStats(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::Consumer_GetStatsResponse, statsOffset);

			break;
		}

		case Channel::ChannelRequest::Method::CONSUMER_PAUSE:
		{
			if (!this->paused)
			{
				// Asked before the flag changes, since PausedWork is meant only for a consumer
				// that was active until now. Pausing twice is accepted and changes nothing.
				const bool wasActive = IsActive();

				this->paused = true;

				QV_DEBUG_TAG(rtp, "Consumer paused [consumerId:%s]", this->id.c_str());

				if (wasActive)
				{
					PausedWork();
				}
			}

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::CONSUMER_RESUME:
		{
			if (this->paused)
			{
				this->paused = false;

				QV_DEBUG_TAG(rtp, "Consumer resumed [consumerId:%s]", this->id.c_str());

				// Asked after the flag is cleared: the consumer may still be inactive for another
				// reason, such as a paused producer, and then ProducerResumed wakes the manager
				// later.
				if (IsActive())
				{
					this->producerStreamManager->OnResumed();
				}
			}

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::CONSUMER_SET_PREFERRED_LAYERS:
		{
			auto& builder = Channel::ChannelRequest::GetBufferBuilder();

			// Nothing to choose from.
			if (this->type == Type::SIMPLE || this->type == Type::PIPE)
			{
				const auto responseOffset = FBS::Consumer::CreateSetPreferredLayersResponse(builder);

				request->Accept(
				  FBS::Response::ResponseBody::Consumer_SetPreferredLayersResponse, responseOffset);

				break;
			}

			const auto* body = request->data->body_as_Consumer_SetPreferredLayersRequest();

			if (!body || !body->preferred_layers())
			{
				QV_THROW_TYPE_ERROR("missing preferredLayers");
			}

			const auto previousLayers = this->producerStreamManager->GetPreferredLayers();
			// Limited to the layers of the send stream, and the response tells the host the
			// limited values, not the requested ones.
			const auto newLayers      = PreferredLayers(
        body->preferred_layers(),
        this->rtpStreams[0]->GetSpatialLayers(),
        this->rtpStreams[0]->GetTemporalLayers());

			this->producerStreamManager->SetPreferredLayers(newLayers);

			const auto responseOffset = FBS::Consumer::CreateSetPreferredLayersResponse(
			  builder, FillBufferLayers(builder, newLayers));

			request->Accept(
			  FBS::Response::ResponseBody::Consumer_SetPreferredLayersResponse, responseOffset);

			// Comes after the answer, so the host has the new preference before any layers change
			// event it causes. Setting the same layers again starts nothing.
			if (IsActive() && newLayers != previousLayers)
			{
				this->producerStreamManager->MayChangeLayers(/*force*/ true);
			}

			break;
		}

		case Channel::ChannelRequest::Method::CONSUMER_SET_PRIORITY:
		{
			const auto* body = request->data->body_as_Consumer_SetPriorityRequest();

			// 0 is kept for GetBitratePriority, where it means that the consumer wants no bitrate.
			if (!body || body->priority() == 0u)
			{
				QV_THROW_TYPE_ERROR("wrong priority (must be higher than 0)");
			}

			this->priority = body->priority();

			const auto responseOffset = FBS::Consumer::CreateSetPriorityResponse(
			  Channel::ChannelRequest::GetBufferBuilder(), this->priority);

			request->Accept(FBS::Response::ResponseBody::Consumer_SetPriorityResponse, responseOffset);

			break;
		}

		case Channel::ChannelRequest::Method::CONSUMER_REQUEST_KEY_FRAME:
		{
			// A pipe consumer's manager asks for every stream.
			if (IsActive())
			{
				this->producerStreamManager->RequestKeyFrame();
			}

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::CONSUMER_ENABLE_TRACE_EVENT:
		{
			// The request gives the full set, not additions: events not named are switched off,
			// and a request without events switches all off. Unknown event values are ignored.
			this->traceEventTypes = TraceEventTypes{};

			const auto* body = request->data->body_as_Consumer_EnableTraceEventRequest();

			if (body && body->events())
			{
				for (const auto event : *body->events())
				{
					switch (event)
					{
					case FBS::Consumer::TraceEventType::KEYFRAME:
						this->traceEventTypes.keyframe = true;
						break;
					case FBS::Consumer::TraceEventType::FIR:
						this->traceEventTypes.fir = true;
						break;
					case FBS::Consumer::TraceEventType::NACK:
						this->traceEventTypes.nack = true;
						break;
					case FBS::Consumer::TraceEventType::PLI:
						this->traceEventTypes.pli = true;
						break;
					case FBS::Consumer::TraceEventType::RTP:
						this->traceEventTypes.rtp = true;
						break;
					default:
						break;
					}
				}
			}

			request->Accept();

			break;
		}

		default:
		{
			QV_THROW_ERROR("unknown method '%s'", request->methodName);
		}
		}
	}

	void Consumer::ProducerPaused()
	{
		if (this->producerPaused)
		{
			return;
		}

		const bool wasActive = IsActive();

		this->producerPaused = true;

		QV_DEBUG_TAG(rtp, "Producer paused [consumerId:%s]", this->id.c_str());

		if (wasActive)
		{
			PausedWork();
		}

		// Sent whether or not the consumer was active, as it reports the producer's state and not
		// the consumer's.
		this->shared->GetNotificationSender()->Emit(
		  this->id, FBS::Notification::NotificationEvent::CONSUMER_PRODUCER_PAUSE);
	}

	void Consumer::ProducerResumed()
	{
		if (!this->producerPaused)
		{
			return;
		}

		this->producerPaused = false;

		QV_DEBUG_TAG(rtp, "Producer resumed [consumerId:%s]", this->id.c_str());

		if (IsActive())
		{
			this->producerStreamManager->OnResumed();
		}

		this->shared->GetNotificationSender()->Emit(
		  this->id, FBS::Notification::NotificationEvent::CONSUMER_PRODUCER_RESUME);
	}

	void Consumer::ProducerClosed()
	{
		this->producerClosed = true;

		QV_DEBUG_TAG(rtp, "Producer closed [consumerId:%s]", this->id.c_str());

		// The event must go out before the listener call, after which no member may be touched.
		this->shared->GetNotificationSender()->Emit(
		  this->id, FBS::Notification::NotificationEvent::CONSUMER_PRODUCER_CLOSE);

		// Deletes this consumer.
		this->listener->OnConsumerProducerClosed(this);
	}

	void Consumer::ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		this->producerStreamManager->ProducerRtpStream(rtpStream, mappedSsrc);
	}

	void Consumer::ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		this->producerStreamManager->ProducerNewRtpStream(rtpStream, mappedSsrc);
	}

	void Consumer::ProducerRtpStreamScore(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore)
	{
		// The host gets the new score before any layer change the manager makes because of it.
		EmitScore();

		this->producerStreamManager->ProducerRtpStreamScore(rtpStream, score, previousScore);
	}

	void Consumer::ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* rtpStream, bool first)
	{
		this->producerStreamManager->ProducerRtcpSenderReport(rtpStream, first);
	}

	uint8_t Consumer::GetWorstRemoteFractionLost() const
	{
		if (!IsActive())
		{
			return 0u;
		}

		// The unit is 1/256, so 64 stands for 25 % lost. A pipe reports its worst stream.
		uint8_t worstRemoteFractionLost{ 0u };

		for (const auto* rtpStream : this->rtpStreams)
		{
			worstRemoteFractionLost = std::max(worstRemoteFractionLost, rtpStream->GetFractionLost());
		}

		return worstRemoteFractionLost;
	}

	void Consumer::SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket)
	{
		using ResultType = RTC::ProducerStreamManager::RtpPacketProcessResult::Type;

		RTC::RTP::RtpStreamSend* rtpStream;

		if (this->type == Type::PIPE)
		{
			// Two lookups: the SSRC of the consumable encoding leads to the SSRC sent out, and
			// that to its stream.
			const auto it = this->mapMappedSsrcSsrc.find(packet->GetSsrc());

			// The Router hands only the producer's consumable streams, which the host gave this
			// consumer as its consumable encodings.
			if (it == this->mapMappedSsrcSsrc.end())
			{
				QV_WARN_TAG(
				  rtp, "no stream for the packet's SSRC, dropping it [ssrc:%u]", packet->GetSsrc());

				return;
			}

			rtpStream = this->mapSsrcRtpStream.at(it->second);
		}
		else
		{
			rtpStream = this->rtpStreams[0];
		}

		auto& seqManager     = this->mapRtpStreamSeqManager.at(rtpStream);
		auto& pendingPackets = this->mapRtpStreamPendingPackets.at(rtpStream);

		if (!IsActive() || !this->supportedCodecPayloadTypes[packet->GetPayloadType()])
		{
			// No gap in the output for a packet that would have been forwarded.
			if (this->producerStreamManager->IsRtpPacketFromCurrentSpatialLayer(packet))
			{
				// If 100 went out as 5000 and 101 is dropped here, 102 goes out as 5001 and the
				// receiver sees no loss. Packets of other layers are numbered apart from the
				// output and must not be dropped in it.
				seqManager.Drop(packet->GetSequenceNumber());
			}

			return;
		}

		// The manager is told how the output stands: whether the last packet had a marker, the
		// clock rate and the highest timestamp. The payload may be changed on the way, which is
		// why each exit after FORWARD calls RestorePayload.
		const auto result = this->producerStreamManager->ProcessRtpPacket(
		  packet,
		  this->lastSentPacketHasMarker,
		  rtpStream->GetClockRate(),
		  rtpStream->GetMaxPacketTs());

		switch (result.type)
		{
		case ResultType::FORWARD:
		{
			break;
		}

		case ResultType::DROP:
		{
			seqManager.Drop(packet->GetSequenceNumber());

			return;
		}

		case ResultType::SILENT_DROP:
		{
			// Unlike for DROP, the sequence manager is not told about this packet.
			return;
		}

		case ResultType::BUFFER:
		{
			// No output number is given out yet; SendBufferedRtpPackets brings the packet through
			// this method again once a sync packet has been sent.
			BufferRtpPacket(pendingPackets, packet, sharedPacket);

			return;
		}
		}

		if (result.isSyncPacket)
		{
			// Has to come before Input below: it moves the base of the numbering to the new
			// source, so that this packet follows the last one sent.
			seqManager.Sync(result.syncSeqValue);
		}

		// The reset does not notify, as OnRtpStreamScore would emit the score and could ask for
		// another layer change in the middle of this packet. The score is emitted here instead,
		// after the reset, so it shows the new value.
		if (result.spatialLayerSwitched)
		{
			// A new source stream: its history says nothing about this stream.
			rtpStream->ResetScore(10u, /*notify*/ false);

			EmitLayersChange();
			EmitScore();
		}

		if (result.temporalLayerChanged)
		{
			EmitLayersChange();
		}

		// Everything overwritten below is kept, because the caller's packet must come back
		// unchanged for its next user.
		const uint32_t origSsrc      = packet->GetSsrc();
		const uint16_t origSeq       = packet->GetSequenceNumber();
		const uint32_t origTimestamp = packet->GetTimestamp();
		const bool origMarker        = packet->HasMarker();
		uint16_t seq;

		// An input marked as dropped (a late copy of a packet that was not forwarded) has no
		// place in the output.
		if (!seqManager.Input(origSeq, seq))
		{
			QV_DEBUG_TAG(
			  rtp,
			  "not sending packet of a dropped sequence number [ssrc:%u, seq:%hu]",
			  origSsrc,
			  origSeq);

			packet->RestorePayload();

			return;
		}

		packet->SetSsrc(
		  this->type == Type::PIPE ? rtpStream->GetSsrc() : this->rtpParameters.encodings[0].ssrc);
		packet->SetSequenceNumber(seq);
		// Unsigned arithmetic wraps as RTP timestamps do: 1000 less an offset of 4000 becomes
		// 4294964296.
		packet->SetTimestamp(origTimestamp - result.tsOffset);
		packet->SetMarker(result.marker);

		if (result.isSyncPacket)
		{
			QV_DEBUG_TAG(
			  rtp,
			  "sending sync packet [ssrc:%u, seq:%hu, ts:%u] from original [ssrc:%u, seq:%hu, ts:%u]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber(),
			  packet->GetTimestamp(),
			  origSsrc,
			  origSeq,
			  origTimestamp);
		}

		// The stream must see the packet with its outgoing header, since NACKs from the receiver
		// name the outgoing numbers.
		const auto sendResult = rtpStream->ReceivePacket(packet, sharedPacket);

		if (sendResult == RTC::RTP::RtpStreamSend::ReceivePacketResult::DISCARDED)
		{
			QV_WARN_TAG(
			  rtp,
			  "failed to send packet [ssrc:%u, seq:%hu, ts:%u] from original [ssrc:%u, seq:%hu, ts:%u]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber(),
			  packet->GetTimestamp(),
			  origSsrc,
			  origSeq,
			  origTimestamp);
		}
		else
		{
			// A packet arriving late has a lower output number and says nothing about how the
			// output ends, so it leaves the flag alone.
			if (seq == seqManager.GetMaxOutput())
			{
				this->lastSentPacketHasMarker = result.marker;
			}

			this->listener->OnConsumerSendRtpPacket(this, packet);

			// Traced before the header is put back, so the event shows what was sent.
			EmitTraceEventRtpAndKeyFrameTypes(packet, /*isRtx*/ false);
		}

		packet->SetSsrc(origSsrc);
		packet->SetSequenceNumber(origSeq);
		packet->SetTimestamp(origTimestamp);
		packet->SetMarker(origMarker);
		packet->RestorePayload();

		// The retransmission buffer keeps the holder; it gets the producer's packet.
		if (
		  sendResult == RTC::RTP::RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED &&
		  !sharedPacket.HasPacket())
		{
			// Only after the restore above, or the shared copy would carry this consumer's SSRC,
			// sequence number and timestamp. A holder filled earlier is kept.
			sharedPacket.Assign(packet);
		}

		// The sync packet is the point the held packets continue from. If it was discarded they
		// would have no start, so they are thrown away. The original number is passed because held
		// packets are keyed by input numbers.
		if (result.sendBufferedPackets)
		{
			if (sendResult != RTC::RTP::RtpStreamSend::ReceivePacketResult::DISCARDED)
			{
				SendBufferedRtpPackets(pendingPackets, origSeq);
			}
			else
			{
				pendingPackets.Clear();
			}
		}
	}

	void Consumer::TransportConnected()
	{
		if (this->transportConnected)
		{
			return;
		}

		this->transportConnected = true;

		QV_DEBUG_TAG(rtp, "Transport connected [consumerId:%s]", this->id.c_str());

		this->producerStreamManager->OnTransportConnected();
	}

	void Consumer::TransportDisconnected()
	{
		if (!this->transportConnected)
		{
			return;
		}

		this->transportConnected = false;

		QV_DEBUG_TAG(rtp, "Transport disconnected [consumerId:%s]", this->id.c_str());

		for (auto* rtpStream : this->rtpStreams)
		{
			rtpStream->Pause();
		}

		// They belong to the time before the break, and the manager is told only when streams and
		// held packets are settled.
		ClearPendingPackets();

		this->producerStreamManager->OnTransportDisconnected();
	}

	void
	Consumer::ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc)
	{
		if (this->kind != Kind::VIDEO)
		{
			return;
		}

		// Traced before the lookup, so a request for an unknown SSRC shows up as well.
		EmitTraceEventKeyFrameRequestType(messageType, ssrc);

		const auto it = this->mapSsrcRtpStream.find(ssrc);

		if (it == this->mapSsrcRtpStream.end())
		{
			QV_WARN_TAG(rtcp, "no send stream for the key frame request's SSRC [ssrc:%u]", ssrc);

			return;
		}

		// The send stream takes note of the request even while the consumer is inactive; only
		// asking the producer is skipped then.
		it->second->ReceiveKeyFrameRequest(messageType);

		if (!IsActive())
		{
			return;
		}

		// A pipe consumer's manager asks for every stream, not just the requested one.
		this->producerStreamManager->RequestKeyFrameForCurrentSpatialLayer();
	}

	void Consumer::ReceiveNack(const RTC::RTCP::FeedbackRtpNackPacket* nackPacket)
	{
		if (!IsActive())
		{
			return;
		}

		EmitTraceEventNackType();

		RTC::RTP::RtpStreamSend* rtpStream;

		// Only a pipe has several streams to choose from; otherwise a NACK is taken for the single
		// stream whatever its SSRC.
		if (this->type == Type::PIPE)
		{
			const auto it = this->mapSsrcRtpStream.find(nackPacket->GetMediaSsrc());

			if (it == this->mapSsrcRtpStream.end())
			{
				QV_WARN_TAG(
				  rtcp, "no send stream for the NACK's SSRC [ssrc:%u]", nackPacket->GetMediaSsrc());

				return;
			}

			rtpStream = it->second;
		}
		else
		{
			rtpStream = this->rtpStreams[0];
		}

		// Packets to resend come back through OnRtpStreamRetransmitRtpPacket.
		rtpStream->ReceiveNack(nackPacket);
	}

	void Consumer::ReceiveRtcpReceiverReport(const RTC::RTCP::ReceiverReport* report)
	{
		const auto it = this->mapSsrcRtpStream.find(report->GetSsrc());

		if (it == this->mapSsrcRtpStream.end())
		{
			QV_WARN_TAG(rtcp, "no send stream for the report's SSRC [ssrc:%u]", report->GetSsrc());

			return;
		}

		it->second->ReceiveRtcpReceiverReport(report);
	}

	void Consumer::ReceiveRtcpXrReceiverReferenceTime(const RTC::RTCP::ReceiverReferenceTime* report)
	{
		for (auto* rtpStream : this->rtpStreams)
		{
			rtpStream->ReceiveRtcpXrReceiverReferenceTime(report);
		}
	}

	bool Consumer::GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs)
	{
		// Reports go out about once per interval; 15 % early is close enough. A pipe consumer
		// may report twice in the same millisecond.
		if (
		  !(this->type == Type::PIPE && nowMs == this->lastRtcpSentTime) &&
		  static_cast<float>(nowMs - this->lastRtcpSentTime) * 1.15f <
		    static_cast<float>(this->maxRtcpInterval))
		{
			// With an interval of 1000 ms, 869 ms gives 999.35 and waits, while 870 ms gives
			// 1000.5 and reports. True means nothing went wrong, not that something was added.
			return true;
		}

		std::vector<RTC::RTCP::SenderReport*> senderReports;
		std::vector<RTC::RTCP::SdesChunk*> sdesChunks;
		std::vector<RTC::RTCP::DelaySinceLastRr::SsrcInfo*> delaySinceLastRrSsrcInfos;

		for (auto* rtpStream : this->rtpStreams)
		{
			auto* report = rtpStream->GetRtcpSenderReport(nowMs);

			if (!report)
			{
				continue;
			}

			// Both lists grow together, so a chunk has the same index as its report; the third may
			// be shorter, as the delay information can be missing.
			senderReports.push_back(report);
			sdesChunks.push_back(rtpStream->GetRtcpSdesChunk());

			if (auto* delaySinceLastRrSsrcInfo = rtpStream->GetRtcpXrDelaySinceLastRrSsrcInfo(nowMs))
			{
				delaySinceLastRrSsrcInfos.push_back(delaySinceLastRrSsrcInfo);
			}
		}

		if (!packet->AddSenderReports(senderReports, sdesChunks, delaySinceLastRrSsrcInfos))
		{
			// The time is left as it was, so the same reports are due again on the next call.
			return false;
		}

		this->lastRtcpSentTime = nowMs;

		return true;
	}

	float Consumer::GetRtt() const
	{
		float rtt{ 0.0f };

		for (const auto* rtpStream : this->rtpStreams)
		{
			rtt = std::max(rtt, rtpStream->GetRtt());
		}

		return rtt;
	}

	void Consumer::SetExternallyManagedBitrate()
	{
		// From now on OnRtpStreamScore no longer asks for layer changes by itself; they are left
		// to IncreaseLayer and ApplyLayers. The methods that assert this flag may be called only
		// afterwards.
		this->externallyManagedBitrate = true;

		this->producerStreamManager->SetExternallyManagedBitrate();
	}

	uint8_t Consumer::GetBitratePriority() const
	{
		QV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");

		// 0 tells the caller to leave this consumer out of the bitrate distribution.
		if (this->kind != Kind::VIDEO || !IsActive())
		{
			return 0u;
		}

		return this->priority;
	}

	uint32_t Consumer::IncreaseLayer(uint32_t bitrate, bool considerLoss)
	{
		QV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");
		QV_ASSERT(IsActive(), "should be active");

		if (this->type == Type::PIPE)
		{
			return 0u;
		}

		// Fraction lost is in 1/256 units.
		const float lossPercentage =
		  considerLoss ? static_cast<float>(this->rtpStreams[0]->GetFractionLost()) * 100.0f / 256.0f
		               : 0.0f;
		// A fraction of 64 is passed on as 25 %; without considerLoss the manager gets 0.
		const uint32_t usedBitrate = this->producerStreamManager->IncreaseLayer(
		  bitrate, considerLoss, lossPercentage, this->shared->GetTimeMs());

		// Never more than was offered, so the caller can subtract the result from what it has
		// left.
		return std::min(usedBitrate, bitrate);
	}

	void Consumer::ApplyLayers()
	{
		QV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");
		QV_ASSERT(IsActive(), "should be active");

		if (this->type == Type::PIPE)
		{
			return;
		}

		this->producerStreamManager->ApplyLayers(this->rtpStreams[0]->GetActiveMs());
	}

	uint32_t Consumer::GetDesiredBitrate() const
	{
		QV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");

		if (this->type == Type::PIPE || this->kind != Kind::VIDEO || !IsActive())
		{
			return 0u;
		}

		// The maximum bitrate of the encoding works as a lower bound here: if the manager wants
		// 500000 and the encoding allows 900000, the result is 900000.
		return std::max(
		  this->producerStreamManager->GetDesiredBitrate(this->shared->GetTimeMs()),
		  this->rtpParameters.encodings[0].maxBitrate);
	}

	void Consumer::CreateRtpStreams()
	{
		// Without a pipe all input encodings end up in one output stream, so only the first
		// encoding is used.
		const size_t numRtpStreams =
		  this->type == Type::PIPE ? this->rtpParameters.encodings.size() : 1u;

		for (size_t encodingIdx = 0u; encodingIdx < numRtpStreams; ++encodingIdx)
		{
			const auto& encoding = this->rtpParameters.encodings[encodingIdx];
			const auto* codec    = this->rtpParameters.GetCodecForEncoding(encoding);

			QV_DEBUG_TAG(rtp, "[ssrc:%u, payloadType:%hhu]", encoding.ssrc, codec->payloadType);

			RTC::RTP::RtpStream::Params params;

			params.encodingIdx    = encodingIdx;
			params.ssrc           = encoding.ssrc;
			params.payloadType    = codec->payloadType;
			params.mimeType       = codec->mimeType;
			params.clockRate      = codec->clockRate;
			params.cname          = this->rtpParameters.rtcp.cname;
			params.spatialLayers  = encoding.spatialLayers;
			params.temporalLayers = encoding.temporalLayers;

			// RFC 7587.
			if (
			  codec->parameters.HasInteger("useinbandfec") &&
			  codec->parameters.GetInteger("useinbandfec") == 1)
			{
				QV_DEBUG_TAG(rtp, "in band FEC enabled");

				params.useInBandFec = true;
			}

			// DTX can be switched on by the codec parameters or by the encoding; either is enough.
			if (codec->parameters.HasInteger("usedtx") && codec->parameters.GetInteger("usedtx") == 1)
			{
				QV_DEBUG_TAG(rtp, "DTX enabled");

				params.useDtx = true;
			}

			if (encoding.dtx)
			{
				QV_DEBUG_TAG(rtp, "DTX enabled");

				params.useDtx = true;
			}

			for (const auto& feedback : codec->rtcpFeedback)
			{
				// A plain nack entry has no parameter, while PLI is listed as nack with the
				// parameter pli. A repeated entry falls through all branches without effect.
				if (!params.useNack && feedback.type == "nack" && feedback.parameter.empty())
				{
					QV_DEBUG_2TAGS(rtp, rtcp, "NACK supported");

					params.useNack = true;
				}
				else if (!params.usePli && feedback.type == "nack" && feedback.parameter == "pli")
				{
					QV_DEBUG_2TAGS(rtp, rtcp, "PLI supported");

					params.usePli = true;
				}
				else if (!params.useFir && feedback.type == "ccm" && feedback.parameter == "fir")
				{
					QV_DEBUG_2TAGS(rtp, rtcp, "FIR supported");

					params.useFir = true;
				}
			}

			auto* rtpStream =
			  new RTC::RTP::RtpStreamSend(this, this->shared, params, this->rtpParameters.mid);

			// Stored right after its creation, so that DeleteRtpStreams can free it if a later
			// step throws.
			this->rtpStreams.push_back(rtpStream);

			if (this->paused || this->producerPaused)
			{
				rtpStream->Pause();
			}

			const auto* rtxCodec = this->rtpParameters.GetRtxCodecForEncoding(encoding);

			// RTX needs both a codec and an SSRC; with only one of them the stream stays without
			// it.
			if (rtxCodec && encoding.hasRtx)
			{
				rtpStream->SetRtx(rtxCodec->payloadType, encoding.rtx.ssrc);
			}

			const auto initialSeq = std::uniform_int_distribution<uint16_t>(MinInitialSeq, MaxInitialSeq)(
			  Utils::Crypto::GetRandomEngine());

			// If consumable encoding 1 has SSRC 1111 and encoding 1 has 2222, packets from 1111 go
			// to the stream of 2222. Without a pipe only the first pair is entered, and
			// SendRtpPacket does not use it.
			this->mapMappedSsrcSsrc[this->consumableRtpEncodings[encodingIdx].ssrc] = encoding.ssrc;
			this->mapSsrcRtpStream[encoding.ssrc]                                   = rtpStream;
			this->mapRtpStreamSeqManager.emplace(rtpStream, RTC::SeqManager<uint16_t>(initialSeq));
			this->mapRtpStreamPendingPackets.emplace(rtpStream, PendingPackets{});
		}
	}

	void Consumer::DeleteRtpStreams()
	{
		// rtpStreams owns the streams and the maps only point to them, so they are emptied
		// together. A second call finds nothing left to delete.
		for (auto* rtpStream : this->rtpStreams)
		{
			delete rtpStream;
		}

		this->rtpStreams.clear();
		this->mapMappedSsrcSsrc.clear();
		this->mapSsrcRtpStream.clear();
		this->mapRtpStreamSeqManager.clear();
		this->mapRtpStreamPendingPackets.clear();
	}

	void Consumer::BufferRtpPacket(
	  PendingPackets& pendingPackets, RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket)
	{
		// The holder is shared with other users of the same packet: the first one stores it, and
		// the later ones must mean the same packet.
		if (!sharedPacket.HasPacket())
		{
			sharedPacket.Assign(packet);
		}
		else
		{
			sharedPacket.AssertSamePacket(packet);
		}

		auto& packets = pendingPackets.packets;

		// The 64-bit key keeps the order across a wrap: 0 after 65535 becomes 65536. A duplicate
		// replaces its earlier entry instead of adding one.
		packets[pendingPackets.unwrapper.Unwrap(packet->GetSequenceNumber())] = sharedPacket;

		if (packets.size() > MaxPendingPackets)
		{
			packets.erase(packets.begin());
		}
	}

	void Consumer::SendBufferedRtpPackets(PendingPackets& pendingPackets, uint16_t syncInputSeq)
	{
		// A packet sent below may hold back, release or clear packets of this stream again: walk
		// a map of our own.
		std::map<int64_t, RTC::RTP::SharedPacket> packets;

		packets.swap(pendingPackets.packets);

		// Taken while the unwrapper still has the numbering under which the packets were stored;
		// otherwise the keys could not be compared.
		const int64_t syncKey = pendingPackets.unwrapper.PeekUnwrap(syncInputSeq);

		pendingPackets.Clear();

		// Read after this method's own Clear, so that only later ones count.
		const uint64_t clears = pendingPackets.clears;
		const auto& mid       = this->rtpParameters.mid;
		std::string origMid;

		for (auto& [key, holder] : packets)
		{
			// Older than the sync packet: before the point the decoder starts from.
			if (key <= syncKey)
			{
				// The sync packet itself has just been sent, so an equal key is skipped as well.
				continue;
			}

			auto* storedPacket = holder.GetPacket();

			// The stored copy carries the MID of the consumer that made it.
			const bool rewriteMid = !mid.empty() && storedPacket->ReadMid(origMid) && origMid != mid &&
			                        storedPacket->UpdateMid(mid);

			// Goes through the manager like a new packet, so it may be forwarded, dropped or held
			// again in the emptied map. SendRtpPacket does not rewrite the MID, hence the change
			// above.
			SendRtpPacket(storedPacket, holder);

			if (rewriteMid)
			{
				// Other consumers may hold the same copy, so it gets its MID back.
				storedPacket->UpdateMid(origMid);
			}

			// Cleared while sending (paused, disconnected, switched): the rest is stale.
			if (pendingPackets.clears != clears)
			{
				break;
			}
		}
	}

	void Consumer::ClearPendingPackets()
	{
		for (auto it = this->mapRtpStreamPendingPackets.begin();
		     it != this->mapRtpStreamPendingPackets.end();
		     ++it)
		{
			it.value().Clear();
		}
	}

	// Called when an active consumer stops because of a pause, its own or the producer's; the
	// callers set the flag before they come here.
	void Consumer::PausedWork()
	{
		for (auto* rtpStream : this->rtpStreams)
		{
			rtpStream->Pause();
		}

		ClearPendingPackets();

		this->producerStreamManager->OnPaused();

		// Gives back the bitrate assigned to this consumer; audio has none, as its priority is 0.
		if (this->externallyManagedBitrate && this->kind == Kind::VIDEO)
		{
			this->listener->OnConsumerNeedZeroBitrate(this);
		}
	}

	void Consumer::EmitScore() const
	{
		// The scores of a pipe are fixed at 10, so there is no change to report.
		if (this->type == Type::PIPE)
		{
			return;
		}

		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		const auto notification =
		  FBS::Consumer::CreateScoreNotification(builder, FillBufferScore(builder));

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::CONSUMER_SCORE,
		  FBS::Notification::NotificationBody::Consumer_ScoreNotification,
		  notification);
	}

	void Consumer::EmitLayersChange() const
	{
		auto* notificationSender   = this->shared->GetNotificationSender();
		auto& builder              = notificationSender->GetBufferBuilder();
		const int16_t spatialLayer = this->producerStreamManager->GetCurrentSpatialLayer();
		// An offset left at its default means the field is absent, which tells the host that there
		// is no current layer.
		flatbuffers::Offset<FBS::Consumer::ConsumerLayers> layersOffset;

		if (spatialLayer >= 0)
		{
			layersOffset = FillBufferLayers(
			  builder, { spatialLayer, this->producerStreamManager->GetCurrentTemporalLayer() });
		}

		const auto notification = FBS::Consumer::CreateLayersChangeNotification(builder, layersOffset);

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::CONSUMER_LAYERS_CHANGE,
		  FBS::Notification::NotificationBody::Consumer_LayersChangeNotification,
		  notification);
	}

	void Consumer::EmitTraceEventRtpAndKeyFrameTypes(const RTC::RTP::Packet* packet, bool isRtx) const
	{
		// A key frame gives one event, not two, when both kinds are enabled; with only rtp enabled
		// it is traced as an ordinary packet.
		if (this->traceEventTypes.keyframe && packet->IsKeyFrame())
		{
			auto& builder   = this->shared->GetNotificationSender()->GetBufferBuilder();
			const auto dump = packet->FillBuffer(builder);
			const auto info = FBS::Producer::CreateKeyFrameTraceInfo(builder, dump, isRtx);

			EmitTraceEvent(
			  FBS::Consumer::TraceEventType::KEYFRAME,
			  FBS::Producer::TraceDirection::DIRECTION_OUT,
			  FBS::Consumer::TraceInfo::KeyFrameTraceInfo,
			  info.Union());
		}
		else if (this->traceEventTypes.rtp)
		{
			auto& builder   = this->shared->GetNotificationSender()->GetBufferBuilder();
			const auto dump = packet->FillBuffer(builder);
			const auto info = FBS::Producer::CreateRtpTraceInfo(builder, dump, isRtx);

			EmitTraceEvent(
			  FBS::Consumer::TraceEventType::RTP,
			  FBS::Producer::TraceDirection::DIRECTION_OUT,
			  FBS::Consumer::TraceInfo::RtpTraceInfo,
			  info.Union());
		}
	}

	void Consumer::EmitTraceEventKeyFrameRequestType(
	  RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc) const
	{
		auto& builder = this->shared->GetNotificationSender()->GetBufferBuilder();

		if (messageType == RTC::RTCP::FeedbackPs::MessageType::PLI && this->traceEventTypes.pli)
		{
			const auto info = FBS::Producer::CreatePliTraceInfo(builder, ssrc);

			EmitTraceEvent(
			  FBS::Consumer::TraceEventType::PLI,
			  FBS::Producer::TraceDirection::DIRECTION_IN,
			  FBS::Consumer::TraceInfo::PliTraceInfo,
			  info.Union());
		}
		else if (messageType == RTC::RTCP::FeedbackPs::MessageType::FIR && this->traceEventTypes.fir)
		{
			const auto info = FBS::Producer::CreateFirTraceInfo(builder, ssrc);

			EmitTraceEvent(
			  FBS::Consumer::TraceEventType::FIR,
			  FBS::Producer::TraceDirection::DIRECTION_IN,
			  FBS::Consumer::TraceInfo::FirTraceInfo,
			  info.Union());
		}
	}

	void Consumer::EmitTraceEventNackType() const
	{
		if (!this->traceEventTypes.nack)
		{
			return;
		}

		// A NACK has no details, so the info type is NONE and the offset 0.
		EmitTraceEvent(
		  FBS::Consumer::TraceEventType::NACK,
		  FBS::Producer::TraceDirection::DIRECTION_IN,
		  FBS::Consumer::TraceInfo::NONE,
		  0);
	}

	void Consumer::EmitTraceEvent(
	  FBS::Consumer::TraceEventType type_,
	  FBS::Producer::TraceDirection direction,
	  FBS::Consumer::TraceInfo infoType,
	  flatbuffers::Offset<void> info) const
	{
		// info must have been built with this same builder, as an offset means nothing in another
		// one.
		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		const auto notification  = FBS::Consumer::CreateTraceNotification(
      builder, type_, this->shared->GetTimeMs(), direction, infoType, info);

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::CONSUMER_TRACE,
		  FBS::Notification::NotificationBody::Consumer_TraceNotification,
		  notification);
	}

	void Consumer::OnRtpStreamScore(
	  RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/)
	{
		EmitScore();

		// With external management the layers are chosen through IncreaseLayer and ApplyLayers,
		// and a change made here would go against that.
		if (IsActive() && !this->externallyManagedBitrate)
		{
			this->producerStreamManager->MayChangeLayers(/*force*/ false);
		}
	}

	void Consumer::OnRtpStreamRetransmitRtpPacket(
	  RTC::RTP::RtpStreamSend* rtpStream, RTC::RTP::Packet* packet)
	{
		this->listener->OnConsumerRetransmitRtpPacket(this, packet);

		EmitTraceEventRtpAndKeyFrameTypes(packet, rtpStream->HasRtx());
	}

	void Consumer::OnProducerStreamManagerKeyFrameRequested(uint32_t mappedSsrc)
	{
		this->listener->OnConsumerKeyFrameRequested(this, mappedSsrc);
	}

	void Consumer::OnProducerStreamManagerNeedBitrateChange()
	{
		this->listener->OnConsumerNeedBitrateChange(this);
	}

	void Consumer::OnProducerStreamManagerLayersChanged()
	{
		EmitLayersChange();
	}

	// Can be called while SendBufferedRtpPackets is walking its packets; clearing makes it stop
	// there.
	void Consumer::OnProducerStreamManagerTargetSpatialLayerChanged()
	{
		// Held back for the previous target.
		ClearPendingPackets();
	}

	void Consumer::OnProducerStreamManagerScoreChanged()
	{
		EmitScore();
	}
} // namespace RTC
