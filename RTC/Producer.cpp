// Matches each incoming RTP packet to a receive stream, creating it when first seen, and rewrites
// the packet in place to the mapped payload type, SSRC and extension ids before handing it to the
// listener. ReceiveRtpPacket() sets the order: lookup, stream accounting, announcement of a new
// stream, rewrite, capture time and orientation, delivery. CreateRtpStream() fills the maps that
// join SSRC, mapped SSRC and stream, and AssociateRtx() adds the RTX entry; mapSsrcRtpStream owns
// the streams. Key frame requests run the other way, from mapped SSRC to stream. Scores,
// orientation and traces leave as channel notifications.
#define QV_CLASS "RTC::Producer"

#include "RTC/Producer.hpp"
#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "RTC/RTP/ReportMath.hpp"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/Byte.hpp"
#include <array>
#include <cmath>
#include <cstring>

namespace RTC
{
	namespace
	{
		using Extension = RTC::RTP::Packet::GenericExtension;
		using Kind      = RTC::Media::Kind;

		// A received packet whose rewritten form is longer than this cannot be forwarded.
		constexpr size_t MaxRewrittenLength{ Producer::MaxRtpPacketLength -
			                                   Producer::SendGrowthMargin };
		// An abs-capture-time clock offset is Q32.32 seconds; one whose ms do not fit that range
		// (2^31 s) cannot be written.
		constexpr int64_t MaxCaptureClockOffsetMs{ 2147483647999 };
		// 2^32 / 1000: ms to Q32.32 seconds.
		constexpr double Q32PerMs{ 4294967.296 };
		// Room the MID extension reserves for the Router to write each consumer's MID in.
		constexpr uint8_t MidLength{ RTC::RTP::Packet::MidRtpExtensionMaxLength };

		// The extensions being written into one packet, and their values copied out of it (the
		// rewrite moves the bytes they came from). Reused by every producer of the thread.
		struct ExtensionScratch
		{
			ExtensionScratch()
			{
				// Space for more entries than one rewrite adds, so that the vector does not grow
				// while packets are handled.
				this->extensions.reserve(24u);
			}

			// Must run before each rewrite. The bytes in `values` stay but will be overwritten, so
			// pointers handed out earlier no longer hold their values.
			void Clear()
			{
				this->extensions.clear();
				this->used = 0u;
			}

			// Copies the value; false when it does not fit (it cannot: at most twelve values of
			// at most 255 bytes).
			bool Add(RtpHeaderExtensionType type, const uint8_t* value, uint8_t len)
			{
				// Twelve values of 255 bytes take 3060 of the 4096 bytes.
				if (this->used + len > this->values.size())
				{
					return false;
				}

				uint8_t* copy = this->values.data() + this->used;

				if (value)
				{
					std::memcpy(copy, value, len);
				}
				else
				{
					// A null value reserves a zeroed slot of `len` bytes, to be filled in later by
					// whoever sends the packet.
					std::memset(copy, 0, len);
				}

				this->used += len;
				// The numeric value of the type doubles as the extension id, which gives consumers
				// the same id for a kind whatever the sender negotiated. `copy` points into the
				// fixed array, so later additions do not move it.
				this->extensions.push_back({ type, static_cast<uint8_t>(type), len, copy });

				return true;
			}

			std::vector<Extension> extensions;
			std::array<uint8_t, 4096> values{};
			// Bytes of `values` taken so far, which is also the offset of the next copy.
			size_t used{ 0u };
		};

		ExtensionScratch& GetExtensionScratch()
		{
			// One instance for each thread, so no lock is needed. Only one rewrite at a time may
			// use it on a thread: a second Clear() would pull the values from under the first.
			static thread_local ExtensionScratch scratch;

			return scratch;
		}

		// "producer.send" packets are parsed here, with room for the rewrite to grow them.
		uint8_t* GetSendBuffer()
		{
			// Shared by all producers of the thread; the next "producer.send" on it overwrites the
			// bytes, so a packet that must outlive the call has to be copied.
			static thread_local std::array<uint8_t, 65536> buffer;

			return buffer.data();
		}

		// Must stay equal to the array size in GetSendBuffer(): Parse() is given it as the room
		// the packet may grow into.
		constexpr size_t SendBufferLength{ 65536u };

		// The value of a present extension (negotiated id, non-empty value), else null.
		const uint8_t* PresentValue(const RTC::RTP::Packet* packet, uint8_t id, uint8_t& len)
		{
			// Id 0 marks a kind that was not negotiated. The constructor refuses 0 as a real id,
			// so the two cannot be confused.
			if (id == 0u)
			{
				len = 0u;

				return nullptr;
			}

			const uint8_t* value = packet->GetExtensionValue(id, len);

			// An extension that is there but has no bytes is treated as absent, so callers can
			// test the pointer alone.
			return len > 0u ? value : nullptr;
		}

		// Called from the constructor's initializer list, so a request without RTP parameters
		// throws before that member is built from a null pointer.
		const FBS::RtpParameters::RtpParameters*
		RequireRtpParameters(const FBS::Transport::ProduceRequest* data)
		{
			if (!data->rtp_parameters())
			{
				QV_THROW_TYPE_ERROR("missing rtpParameters");
			}

			return data->rtp_parameters();
		}
	} // namespace

	// Checks the request step by step and throws at the first thing that is wrong. Registration on
	// the channel comes last: the destructor does not run when a constructor throws, so a handler
	// registered earlier would be left pointing at a dead object.
	Producer::Producer(
	  SharedInterface* shared_,
	  const std::string& id_,
	  Listener* listener_,
	  const FBS::Transport::ProduceRequest* data)
	    : id(id_), shared(shared_), listener(listener_), kind(static_cast<Kind>(data->kind())),
	      rtpParameters(RequireRtpParameters(data))
	{
		const auto type_ = this->rtpParameters.GetType();

		if (!type_.has_value())
		{
			QV_THROW_TYPE_ERROR("invalid RTP parameters");
		}

		this->type = type_.value();

		const size_t numEncodings = this->rtpParameters.encodings.size();

		// Both arrays are indexed by encoding. A null stream means that no packet has created the
		// stream of that encoding yet, and its score is 0 until then.
		this->rtpStreamByEncodingIdx.resize(numEncodings, nullptr);
		this->rtpStreamScores.resize(numEncodings, 0u);

		const auto* codec = this->rtpParameters.GetCodecForEncoding(this->rtpParameters.encodings[0]);

		if (!RTC::RtpParameters::IsCodecAllowedForType(this->type, *codec))
		{
			QV_THROW_TYPE_ERROR(
			  "%s codec not supported for %s",
			  codec->mimeType.ToString().c_str(),
			  RTC::RtpParameters::GetTypeString(this->type));
		}

		const auto* rtpMappingData = data->rtp_mapping();

		if (!rtpMappingData)
		{
			QV_THROW_TYPE_ERROR("missing rtpMapping");
		}

		if (!rtpMappingData->codecs())
		{
			QV_THROW_TYPE_ERROR("missing rtpMapping.codecs");
		}

		if (!rtpMappingData->encodings())
		{
			QV_THROW_TYPE_ERROR("missing rtpMapping.encodings");
		}

		// A later entry for a payload type replaces the earlier one.
		for (const auto* codecMapping : *rtpMappingData->codecs())
		{
			this->rtpMapping.codecs[codecMapping->payload_type()] = codecMapping->mapped_payload_type();
		}

		const auto* encodingMappings     = rtpMappingData->encodings();
		const size_t numEncodingMappings = encodingMappings->size();

		this->rtpMapping.encodings.reserve(numEncodingMappings);

		for (const auto* encodingMapping : *encodingMappings)
		{
			auto& entry = this->rtpMapping.encodings.emplace_back();

			// 0 stands for an encoding mapping without SSRC; FillBuffer() turns it back into an
			// absent field.
			entry.ssrc = encodingMapping->ssrc().value_or(0u);

			// What counts is that ssrc or rid is given, whatever its value.
			const bool hasSsrcOrRid =
			  encodingMapping->ssrc().has_value() || encodingMapping->rid() != nullptr;

			// With several encodings each one needs its own ssrc or rid, or the mappings could not
			// be told apart.
			if (numEncodingMappings > 1u && !hasSsrcOrRid)
			{
				QV_THROW_TYPE_ERROR("wrong entry in rtpMapping.encodings (missing ssrc or rid)");
			}

			// A single encoding may lack both as long as a MID is given, since the MID is then
			// enough to find the producer.
			if (this->rtpParameters.mid.empty() && numEncodingMappings == 1u && !hasSsrcOrRid)
			{
				QV_THROW_TYPE_ERROR(
				  "wrong entry in rtpMapping.encodings (missing ssrc or rid, or rtpParameters.mid)");
			}

			// 0 is taken as not given, so a mapped SSRC of 0 cannot be used.
			if (encodingMapping->mapped_ssrc() == 0u)
			{
				QV_THROW_TYPE_ERROR("wrong entry in rtpMapping.encodings (missing mappedSsrc)");
			}

			entry.mappedSsrc = encodingMapping->mapped_ssrc();
		}

		this->paused         = data->paused();
		this->enablePacketId = data->enable_packet_id();

		// CreateRtpStream() uses an index into rtpParameters.encodings to read
		// rtpMapping.encodings, so the two lists must have the same length. With 3 encodings and 2
		// mappings, index 2 would read past the end.
		if (numEncodings != numEncodingMappings)
		{
			QV_THROW_TYPE_ERROR("rtpParameters.encodings size does not match rtpMapping.encodings size");
		}

		// The first extension of a kind gives its id.
		for (const auto& headerExtension : this->rtpParameters.headerExtensions)
		{
			if (headerExtension.id == 0u)
			{
				QV_THROW_TYPE_ERROR("RTP extension id cannot be 0");
			}

			// 0 means the slot is still free. If a kind is listed with id 3 and again with id 5, 3
			// is kept.
			if (this->rtpHeaderExtensionIds.Get(headerExtension.type) == 0u)
			{
				this->rtpHeaderExtensionIds.Set(headerExtension.type, headerExtension.id);
			}
		}

		// Milliseconds between reports; GetRtcp() compares it with the time since the last one.
		this->maxRtcpInterval = 1000u;

		// Audio leaves the manager null, and the other methods test that pointer to know whether
		// key frames apply at all.
		if (this->kind == Kind::VIDEO)
		{
			this->keyFrameRequestManager = std::make_unique<RTC::KeyFrameRequestManager>(
			  this, this->shared, data->key_frame_request_delay());
		}

		// The same object takes both requests and notifications for this id.
		this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, this);
	}

	Producer::~Producer()
	{
		// Done first, so that no channel message can reach the object while its streams are being
		// deleted.
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		// Only this map owns streams. The others hold the same pointers or plain SSRCs, so
		// deleting through them as well would free a stream twice.
		for (auto& [ssrc, rtpStream] : this->mapSsrcRtpStream)
		{
			delete rtpStream;
		}

		this->mapSsrcRtpStream.clear();
		this->keyFrameRequestManager.reset();
		this->rtpStreamByEncodingIdx.clear();
		this->mapRtxSsrcRtpStream.clear();
		this->mapRtpStreamMappedSsrc.clear();
		this->mapMappedSsrcSsrc.clear();
	}

	// FlatBuffers needs nested tables and vectors finished before their parent is started, so each
	// part is written first and the response last.
	flatbuffers::Offset<FBS::Producer::DumpResponse>
	Producer::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto rtpParametersOffset = this->rtpParameters.FillBuffer(builder);

		std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecMappings;

		codecMappings.reserve(this->rtpMapping.codecs.size());

		for (const auto& [payloadType, mappedPayloadType] : this->rtpMapping.codecs)
		{
			codecMappings.emplace_back(
			  FBS::RtpParameters::CreateCodecMapping(builder, payloadType, mappedPayloadType));
		}

		std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodingMappings;

		encodingMappings.reserve(this->rtpMapping.encodings.size());

		for (const auto& encodingMapping : this->rtpMapping.encodings)
		{
			encodingMappings.emplace_back(FBS::RtpParameters::CreateEncodingMappingDirect(
			  builder,
			  encodingMapping.rid.c_str(),
			  encodingMapping.ssrc != 0u ? flatbuffers::Optional<uint32_t>(encodingMapping.ssrc)
			                             : flatbuffers::nullopt,
			  nullptr,
			  encodingMapping.mappedSsrc));
		}

		const auto rtpMappingOffset =
		  FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecMappings, &encodingMappings);

		std::vector<flatbuffers::Offset<FBS::RtpStream::RtpStreamDump>> rtpStreams;

		for (const auto* rtpStream : this->rtpStreamByEncodingIdx)
		{
			// Encodings without a stream yet are left out, so positions in this list are not
			// encoding indexes.
			if (rtpStream)
			{
				rtpStreams.emplace_back(rtpStream->FillBuffer(builder));
			}
		}

		std::vector<FBS::Producer::TraceEventType> enabledTraceEventTypes;

		if (this->traceEventTypes.rtp)
		{
			enabledTraceEventTypes.push_back(FBS::Producer::TraceEventType::RTP);
		}
		if (this->traceEventTypes.keyframe)
		{
			enabledTraceEventTypes.push_back(FBS::Producer::TraceEventType::KEYFRAME);
		}
		if (this->traceEventTypes.nack)
		{
			enabledTraceEventTypes.push_back(FBS::Producer::TraceEventType::NACK);
		}
		if (this->traceEventTypes.pli)
		{
			enabledTraceEventTypes.push_back(FBS::Producer::TraceEventType::PLI);
		}
		if (this->traceEventTypes.fir)
		{
			enabledTraceEventTypes.push_back(FBS::Producer::TraceEventType::FIR);
		}
		if (this->traceEventTypes.sr)
		{
			enabledTraceEventTypes.push_back(FBS::Producer::TraceEventType::SR);
		}

		return FBS::Producer::CreateDumpResponseDirect(
		  builder,
		  this->id.c_str(),
		  static_cast<FBS::RtpParameters::MediaKind>(this->kind),
		  static_cast<FBS::RtpParameters::Type>(this->type),
		  rtpParametersOffset,
		  rtpMappingOffset,
		  &rtpStreams,
		  &enabledTraceEventTypes,
		  this->paused);
	}

	flatbuffers::Offset<FBS::Producer::GetStatsResponse>
	Producer::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		std::vector<flatbuffers::Offset<FBS::RtpStream::RtpStreamStats>> stats;

		// Goes by encoding rather than by SSRC, which keeps the stats in the order of the
		// encodings.
		for (auto* rtpStream : this->rtpStreamByEncodingIdx)
		{
			if (rtpStream)
			{
				stats.emplace_back(rtpStream->FillBufferStats(builder));
			}
		}

		return FBS::Producer::CreateGetStatsResponseDirect(builder, &stats);
	}

	void Producer::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
		case Channel::ChannelRequest::Method::PRODUCER_DUMP:
		{
			const auto dumpOffset = FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::Producer_DumpResponse, dumpOffset);

			break;
		}

		case Channel::ChannelRequest::Method::PRODUCER_GET_STATS:
		{
			const auto statsOffset = FillBufferStats(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::Producer_GetStatsResponse, statsOffset);

			break;
		}

		case Channel::ChannelRequest::Method::PRODUCER_PAUSE:
		{
			// A repeated pause is accepted but does nothing, so the streams and the listener see
			// each change once.
			if (!this->paused)
			{
				for (auto& [ssrc, rtpStream] : this->mapSsrcRtpStream)
				{
					rtpStream->Pause();
				}

				this->paused = true;

				this->listener->OnProducerPaused(this);
			}

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::PRODUCER_RESUME:
		{
			if (this->paused)
			{
				for (auto& [ssrc, rtpStream] : this->mapSsrcRtpStream)
				{
					rtpStream->Resume();
				}

				// Cleared before the listener is told: consumers may react by asking for a key
				// frame, and RequestKeyFrame() ignores requests while this flag is set.
				this->paused = false;

				this->listener->OnProducerResumed(this);

				if (this->keyFrameRequestManager)
				{
					QV_DEBUG_2TAGS(rtcp, rtx, "requesting forced key frame(s) after resumed");

					// Packets received during the pause were not forwarded, so decoding has to
					// restart from a new key frame in each stream.
					for (auto& [ssrc, rtpStream] : this->mapSsrcRtpStream)
					{
						this->keyFrameRequestManager->ForceKeyFrameNeeded(ssrc);
					}
				}
			}

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::PRODUCER_ENABLE_TRACE_EVENT:
		{
			// The list given replaces the previous selection. Sending only "rtp" after "nack"
			// turns nack off, and an absent or empty list turns all of them off.
			this->traceEventTypes = TraceEventTypes{};

			const auto* body = request->data->body_as_Producer_EnableTraceEventRequest();

			if (body && body->events())
			{
				for (const auto event : *body->events())
				{
					switch (event)
					{
					case FBS::Producer::TraceEventType::KEYFRAME:
						this->traceEventTypes.keyframe = true;
						break;
					case FBS::Producer::TraceEventType::FIR:
						this->traceEventTypes.fir = true;
						break;
					case FBS::Producer::TraceEventType::NACK:
						this->traceEventTypes.nack = true;
						break;
					case FBS::Producer::TraceEventType::PLI:
						this->traceEventTypes.pli = true;
						break;
					case FBS::Producer::TraceEventType::RTP:
						this->traceEventTypes.rtp = true;
						break;
					case FBS::Producer::TraceEventType::SR:
						this->traceEventTypes.sr = true;
						break;
					// Event types without a flag here are passed over, and the request is still
					// accepted.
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
			// An unknown request throws, while an unknown notification below is only logged, as it
			// has no reply to carry an error.
			QV_THROW_ERROR("unknown method '%s'", request->methodName);
		}
		}
	}

	void Producer::HandleNotification(Channel::ChannelNotification* notification)
	{
		switch (notification->event)
		{
		case Channel::ChannelNotification::Event::PRODUCER_SEND:
		{
			HandleProducerSend(notification);

			break;
		}

		default:
		{
			QV_ERROR("unknown event '%s'", notification->eventName);
		}
		}
	}

	// Entry for packets that come through the channel instead of the network. It copies the bytes,
	// parses them and passes the packet to the listener; it does not call ReceiveRtpPacket()
	// itself.
	void Producer::HandleProducerSend(const Channel::ChannelNotification* notification)
	{
		const auto* body = notification->data->body_as_Producer_SendNotification();
		const auto* data = body ? body->data() : nullptr;
		// A missing body or missing data counts as 0 bytes.
		const size_t len = data ? data->size() : 0u;

		// Reported before the checks, so data refused below is counted as received too.
		this->listener->OnProducerReceiveData(this, len);

		if (len > MaxRtpPacketLength)
		{
			QV_WARN_TAG(
			  rtp,
			  "ignoring RTP packet exceeding maximum size [len:%zu, max len:%zu]",
			  len,
			  MaxRtpPacketLength);

			return;
		}

		// The host's bytes are copied: the packet is rewritten in place and may grow.
		uint8_t* buffer = GetSendBuffer();

		// With no data the pointer is null and must not be read.
		if (len > 0u)
		{
			std::memcpy(buffer, data->data(), len);
		}

		// The third argument is the whole buffer, not `len`, which leaves room behind the packet
		// for longer header extensions.
		auto* packet = RTC::RTP::Packet::Parse(buffer, len, SendBufferLength);

		if (!packet)
		{
			QV_WARN_TAG(rtp, "received data is not a valid RTP packet");

			return;
		}

		this->listener->OnProducerReceiveRtpPacket(this, packet);
	}

	// Takes one packet through the producer. The result tells whether it was media or a
	// retransmission and is also returned when the packet stops here because the stream refused it
	// or the producer is paused; DISCARDED means that no stream was found or that the rewrite
	// failed or made it too long.
	Producer::ReceiveRtpPacketResult Producer::ReceiveRtpPacket(RTC::RTP::Packet* packet)
	{
		// Starts empty for each packet, so that RequestKeyFrame() cannot compare against an
		// earlier one.
		this->currentRtpPacket = nullptr;

		// GetRtpStream() adds at most one stream, so a larger map afterwards shows that this
		// packet created it.
		const size_t numRtpStreamsBefore = this->mapSsrcRtpStream.size();
		bool preMediaRtx{ false };
		auto* rtpStream = GetRtpStream(packet, preMediaRtx);

		if (!rtpStream)
		{
			if (preMediaRtx)
			{
				QV_DEBUG_2TAGS(
				  rtp, rtx, "no stream found for pre-media RTX packet [ssrc:%u]", packet->GetSsrc());
			}
			else
			{
				QV_WARN_TAG(rtp, "no stream found for received packet [ssrc:%u]", packet->GetSsrc());
			}

			return ReceiveRtpPacketResult::DISCARDED;
		}

		// Read before the stream takes the packet, as PostProcessRtpPacket() needs the old value
		// to see whether the packet moved it forward.
		const uint32_t maxPacketTsBefore = rtpStream->GetMaxPacketTs();
		const bool isNewRtpStream        = this->mapSsrcRtpStream.size() > numRtpStreamsBefore;
		ReceiveRtpPacketResult result;
		bool isRtx{ false };

		if (packet->GetSsrc() == rtpStream->GetSsrc())
		{
			result = ReceiveRtpPacketResult::MEDIA;

			// The stream does its own accounting here, before the rewrite, and so sees the
			// sender's SSRC and payload type.
			if (!rtpStream->ReceivePacket(packet))
			{
				// The stream exists all the same: announce it, without key-frame request.
				if (isNewRtpStream)
				{
					this->listener->OnProducerNewRtpStream(
					  this, rtpStream, this->mapRtpStreamMappedSsrc.at(rtpStream));
				}

				return result;
			}
		}
		else if (rtpStream->HasRtx() && packet->GetSsrc() == rtpStream->GetRtxSsrc())
		{
			result = ReceiveRtpPacketResult::RETRANSMISSION;
			isRtx  = true;

			// Turns the packet back into the media packet it carries (RFC 4588).
			if (!rtpStream->ReceiveRtxPacket(packet))
			{
				return result;
			}
		}
		else
		{
			// GetRtpStream() finds streams by media or RTX SSRC, or has just recorded the packet's
			// SSRC as one of them, so a mismatch means that the maps and the stream disagree.
			QV_ABORT("found stream does not match received packet");
		}

		if (packet->IsKeyFrame())
		{
			QV_DEBUG_TAG(
			  rtp,
			  "key frame received [ssrc:%u, seq:%hu]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber());

			// For a retransmission the SSRC is by now that of the media stream, which is the one
			// key frame requests are kept under.
			if (this->keyFrameRequestManager)
			{
				this->keyFrameRequestManager->KeyFrameReceived(packet->GetSsrc());
			}
		}

		// Still before the rewrite: RequestKeyFrame() compares the packet's SSRC with the sender's
		// SSRC, and after MangleRtpPacket() the packet carries the mapped one.
		if (isNewRtpStream)
		{
			// A stream that does not start with a key frame cannot be decoded until one comes.
			if (this->keyFrameRequestManager && !this->paused && !packet->IsKeyFrame())
			{
				this->keyFrameRequestManager->ForceKeyFrameNeeded(packet->GetSsrc());
			}

			// Consumers told of the stream may ask for a key frame; this packet may be one.
			this->currentRtpPacket = packet;

			this->listener->OnProducerNewRtpStream(
			  this, rtpStream, this->mapRtpStreamMappedSsrc.at(rtpStream));

			// The pointer is valid only while the listener runs.
			this->currentRtpPacket = nullptr;
		}

		// Paused: the stream has counted the packet, nobody gets it.
		if (this->paused)
		{
			return result;
		}

		// Traced before the rewrite, so the dump shows the ids and SSRC as the sender used them.
		EmitTraceEventRtpAndKeyFrameTypes(packet, isRtx);

		// A failure leaves the packet partly rewritten, with the new payload type and possibly the
		// new SSRC, so it must not be used further.
		if (!MangleRtpPacket(packet, rtpStream))
		{
			return ReceiveRtpPacketResult::DISCARDED;
		}

		// The length is checked after the rewrite, which can lengthen the packet. SendGrowthMargin
		// is held back for what sending may still add.
		if (packet->GetLength() > MaxRewrittenLength)
		{
			QV_WARN_TAG(
			  rtp,
			  "discarding RTP packet that would exceed maximum size once sent [ssrc:%u, seq:%hu, "
			  "len:%zu, max len:%zu]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber(),
			  packet->GetLength() + SendGrowthMargin,
			  MaxRtpPacketLength);

			return ReceiveRtpPacketResult::DISCARDED;
		}

		// Needs the final packet and must come before delivery, as it puts the capture time on the
		// packet the listener gets.
		PostProcessRtpPacket(packet, rtpStream, maxPacketTsBefore);

		this->listener->OnProducerRtpPacketReceived(this, packet);

		return result;
	}

	// A report for a media SSRC goes to the stream, the listener and the trace. One for an RTX
	// SSRC only updates the stream.
	void Producer::ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report)
	{
		const uint32_t ssrc = report->GetSsrc();

		if (const auto it = this->mapSsrcRtpStream.find(ssrc); it != this->mapSsrcRtpStream.end())
		{
			auto* rtpStream  = it->second;
			// Must be read before the stream stores this report; afterwards there would always be
			// a last one and `first` would be false.
			const bool first = !rtpStream->GetLastSenderReport().has_value();

			rtpStream->ReceiveRtcpSenderReport(report);

			this->listener->OnProducerRtcpSenderReport(this, rtpStream, first);

			EmitTraceEventSrType(report);

			return;
		}

		if (const auto it = this->mapRtxSsrcRtpStream.find(ssrc); it != this->mapRtxSsrcRtpStream.end())
		{
			it->second->ReceiveRtxRtcpSenderReport(report);

			return;
		}

		QV_DEBUG_TAG(rtcp, "RtpStream not found [ssrc:%u]", ssrc);
	}

	// Looks among media SSRCs only, so a block for an RTX SSRC ends in the warning.
	void
	Producer::ReceiveRtcpXrDelaySinceLastRr(const RTC::RTCP::DelaySinceLastRr::SsrcInfo* ssrcInfo)
	{
		const uint32_t ssrc = ssrcInfo->GetSsrc();
		const auto it       = this->mapSsrcRtpStream.find(ssrc);

		if (it == this->mapSsrcRtpStream.end())
		{
			QV_WARN_TAG(rtcp, "RtpStream not found [ssrc:%u]", ssrc);

			return;
		}

		it->second->ReceiveRtcpXrDelaySinceLastRr(ssrcInfo);
	}

	// Adds this producer's receiver reports to the packet when they are due. True means that they
	// were added or are not due yet; false means that they did not go in, and the caller has to
	// try again with another packet.
	bool Producer::GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs)
	{
		// Reports go out about once per interval; 15 % early is close enough.
		if (
		  static_cast<float>(this->maxRtcpInterval) >
		  static_cast<float>(nowMs - this->lastRtcpSentTime) * 1.15f)
		{
			// With an interval of 1000 ms, 869 ms since the last report gives 999.35 and is too
			// early, while 870 ms gives 1000.5 and lets the reports go.
			return true;
		}

		std::vector<RTC::RTCP::ReceiverReport*> receiverReports;

		for (auto& [ssrc, rtpStream] : this->mapSsrcRtpStream)
		{
			receiverReports.push_back(rtpStream->GetRtcpReceiverReport());

			// Null when the stream has no RTX report to give.
			if (auto* rtxReport = rtpStream->GetRtxRtcpReceiverReport())
			{
				receiverReports.push_back(rtxReport);
			}
		}

		RTC::RTCP::ReceiverReferenceTime* receiverReferenceTime{ nullptr };

		// One block per compound packet serves all producers (RFC 3611 section 4.4).
		if (!packet->HasReceiverReferenceTime())
		{
			// The offset moves the local clock to NTP time before the conversion.
			const auto ntp = RTC::RTP::ReportMath::MsToNtp(nowMs + this->shared->GetNtpOffsetMs());

			receiverReferenceTime = new RTC::RTCP::ReceiverReferenceTime();

			receiverReferenceTime->SetNtpSec(ntp.seconds);
			receiverReferenceTime->SetNtpFrac(ntp.fractions);
		}

		if (!packet->AddReceiverReports(receiverReports, receiverReferenceTime))
		{
			// lastRtcpSentTime is left alone, so the reports stay due at the next call.
			return false;
		}

		this->lastRtcpSentTime = nowMs;

		return true;
	}

	// Called with the mapped SSRC that consumers know. The request is translated to the sender's
	// SSRC and given to the manager, which calls back OnKeyFrameNeeded() when one is to be sent.
	void Producer::RequestKeyFrame(uint32_t mappedSsrc)
	{
		// No manager means that this is not video. While paused, a key frame would not be
		// forwarded, and resuming asks for new ones anyway.
		if (!this->keyFrameRequestManager || this->paused)
		{
			return;
		}

		const auto it = this->mapMappedSsrcSsrc.find(mappedSsrc);

		// The entry appears when the stream is created, so a request made before the first packet
		// of an encoding ends here.
		if (it == this->mapMappedSsrcSsrc.end())
		{
			QV_WARN_TAG(rtcp, "given mappedSsrc not found, ignoring");

			return;
		}

		const uint32_t ssrc = it->second;

		// The packet being announced is already the key frame asked for.
		if (
		  this->currentRtpPacket && this->currentRtpPacket->GetSsrc() == ssrc &&
		  this->currentRtpPacket->IsKeyFrame())
		{
			return;
		}

		this->keyFrameRequestManager->KeyFrameNeeded(ssrc);
	}

	// Finds the stream of a packet, or creates it. Known SSRCs come first, then the configured
	// SSRCs, then the RID, and last a lone encoding that has neither. An RTX packet cannot create
	// a stream, only attach its SSRC to an existing one. Null means the packet is to be ignored,
	// and preMediaRtx tells the caller when this is just RTX ahead of its media.
	RTC::RTP::RtpStreamRecv* Producer::GetRtpStream(RTC::RTP::Packet* packet, bool& preMediaRtx)
	{
		preMediaRtx = false;

		const uint32_t ssrc       = packet->GetSsrc();
		const uint8_t payloadType = packet->GetPayloadType();

		// The usual path: once a stream exists its packets are found here, whatever their payload
		// type.
		if (const auto it = this->mapSsrcRtpStream.find(ssrc); it != this->mapSsrcRtpStream.end())
		{
			return it->second;
		}

		if (const auto it = this->mapRtxSsrcRtpStream.find(ssrc); it != this->mapRtxSsrcRtpStream.end())
		{
			return it->second;
		}

		const auto& encodings = this->rtpParameters.encodings;

		// By SSRC. An encoding without (RTX) SSRC has 0 there, which is also a valid SSRC on the
		// wire: it matches nothing here.
		for (size_t encodingIdx = 0u; encodingIdx < encodings.size(); ++encodingIdx)
		{
			const auto& encoding   = encodings[encodingIdx];
			const auto* mediaCodec = this->rtpParameters.GetCodecForEncoding(encoding);
			const auto* rtxCodec   = this->rtpParameters.GetRtxCodecForEncoding(encoding);

			// The payload type must match too; the SSRC alone does not tell whether the packet is
			// in the media codec.
			if (payloadType == mediaCodec->payloadType && encoding.ssrc != 0u && ssrc == encoding.ssrc)
			{
				return CreateRtpStream(packet, *mediaCodec, encodingIdx);
			}

			if (
			  rtxCodec && payloadType == rtxCodec->payloadType && encoding.hasRtx &&
			  encoding.rtx.ssrc != 0u && ssrc == encoding.rtx.ssrc)
			{
				// Looks up the media SSRC of the same encoding, as RTX can only be restored into a
				// stream that already exists.
				const auto it = this->mapSsrcRtpStream.find(encoding.ssrc);

				if (it == this->mapSsrcRtpStream.end())
				{
					preMediaRtx = true;

					QV_DEBUG_2TAGS(
					  rtp, rtx, "ignoring RTX packet for not yet created RtpStream (ssrc lookup)");

					return nullptr;
				}

				auto* rtpStream = it->second;

				// A known RTX SSRC was already found above, so this one is new. A stream keeps the
				// first RTX SSRC it was given, and a second is refused.
				if (!rtpStream->HasRtx())
				{
					AssociateRtx(rtpStream, payloadType, ssrc);

					return rtpStream;
				}

				QV_DEBUG_2TAGS(rtp, rtx, "ignoring RTX packet with new ssrc (ssrc lookup)");

				return nullptr;
			}
		}

		std::string rid;

		// By RID.
		if (packet->ReadRid(rid))
		{
			for (size_t encodingIdx = 0u; encodingIdx < encodings.size(); ++encodingIdx)
			{
				const auto& encoding = encodings[encodingIdx];

				if (encoding.rid != rid)
				{
					continue;
				}

				const auto* mediaCodec = this->rtpParameters.GetCodecForEncoding(encoding);
				const auto* rtxCodec   = this->rtpParameters.GetRtxCodecForEncoding(encoding);

				if (payloadType == mediaCodec->payloadType)
				{
					// A stream already exists for this RID under another SSRC. For instance, if
					// "hi" was created with SSRC 1111, a media packet with "hi" and SSRC 2222 is
					// ignored.
					if (FindRtpStreamByRid(rid))
					{
						QV_WARN_TAG(
						  rtp, "ignoring packet with unknown ssrc but already handled RID (RID lookup)");

						return nullptr;
					}

					return CreateRtpStream(packet, *mediaCodec, encodingIdx);
				}

				if (rtxCodec && payloadType == rtxCodec->payloadType)
				{
					auto* rtpStream = FindRtpStreamByRid(rid);

					if (!rtpStream)
					{
						preMediaRtx = true;

						QV_DEBUG_2TAGS(
						  rtp, rtx, "ignoring RTX packet for not yet created RtpStream (RID lookup)");

						return nullptr;
					}

					if (!rtpStream->HasRtx())
					{
						AssociateRtx(rtpStream, payloadType, ssrc);

						return rtpStream;
					}

					QV_DEBUG_2TAGS(rtp, rtx, "ignoring RTX packet with new SSRC (RID lookup)");

					return nullptr;
				}
			}

			// Also reached when the RID is known but the payload type is neither the media nor the
			// RTX one of its encoding.
			QV_WARN_TAG(rtp, "ignoring packet with unknown RID (RID lookup)");

			return nullptr;
		}

		// A single encoding identified by neither (the transport matched the packet by MID).
		if (encodings.size() == 1u && encodings[0].ssrc == 0u && encodings[0].rid.empty())
		{
			const auto& encoding   = encodings[0];
			const auto* mediaCodec = this->rtpParameters.GetCodecForEncoding(encoding);
			const auto* rtxCodec   = this->rtpParameters.GetRtxCodecForEncoding(encoding);

			if (payloadType == mediaCodec->payloadType)
			{
				// Without an SSRC or RID to compare, the first media SSRC seen becomes the stream,
				// and media packets with other SSRCs are refused from then on.
				if (this->mapSsrcRtpStream.empty())
				{
					return CreateRtpStream(packet, *mediaCodec, 0u);
				}

				QV_WARN_TAG(
				  rtp,
				  "ignoring packet with unknown ssrc not matching the already existing stream (single "
				  "RtpStream lookup)");

				return nullptr;
			}

			if (rtxCodec && payloadType == rtxCodec->payloadType)
			{
				if (this->mapSsrcRtpStream.empty())
				{
					QV_DEBUG_2TAGS(
					  rtp, rtx, "ignoring RTX packet for not yet created RtpStream (single stream lookup)");

					return nullptr;
				}

				// With one encoding there is at most one stream, so the first entry of the map is
				// the one.
				auto* rtpStream = this->mapSsrcRtpStream.begin()->second;

				if (!rtpStream->HasRtx())
				{
					AssociateRtx(rtpStream, payloadType, ssrc);

					return rtpStream;
				}

				QV_DEBUG_2TAGS(rtp, rtx, "ignoring RTX packet with new SSRC (single stream lookup)");

				return nullptr;
			}
		}

		// Nothing matched: an unknown SSRC without RID, or a payload type foreign to the lone
		// encoding.
		return nullptr;
	}

	// Builds the stream of one encoding from the negotiated codec and enters it in all the maps in
	// one go. Null when the encoding already has a stream, in which case nothing has been changed.
	RTC::RTP::RtpStreamRecv* Producer::CreateRtpStream(
	  RTC::RTP::Packet* packet, const RTC::RtpCodecParameters& mediaCodec, size_t encodingIdx)
	{
		const uint32_t ssrc  = packet->GetSsrc();
		const auto& encoding = this->rtpParameters.encodings[encodingIdx];

		// GetRtpStream() returns known SSRCs before it gets here; a second insert would overwrite
		// the owning pointer and lose the first stream.
		QV_ASSERT(
		  this->mapSsrcRtpStream.find(ssrc) == this->mapSsrcRtpStream.end(),
		  "RtpStream with given SSRC already exists");

		// An encoding with both ssrc and rid may have got its stream by RID under another SSRC;
		// a packet with the configured SSRC must not make it a second one.
		if (this->rtpStreamByEncodingIdx[encodingIdx])
		{
			QV_WARN_TAG(
			  rtp,
			  "ignoring packet with unknown ssrc for an encoding that already has a stream "
			  "[encodingIdx:%zu, ssrc:%u]",
			  encodingIdx,
			  ssrc);

			return nullptr;
		}

		QV_DEBUG_TAG(
		  rtp,
		  "[encodingIdx:%zu, ssrc:%u, rid:%s, payloadType:%hhu]",
		  encodingIdx,
		  ssrc,
		  encoding.rid.c_str(),
		  mediaCodec.payloadType);

		RTC::RTP::RtpStream::Params params;

		params.encodingIdx    = encodingIdx;
		// Taken from the packet, not the encoding, since an encoding found by RID or MID may have
		// no SSRC configured.
		params.ssrc           = ssrc;
		params.payloadType    = mediaCodec.payloadType;
		params.mimeType       = mediaCodec.mimeType;
		params.clockRate      = mediaCodec.clockRate;
		params.rid            = encoding.rid;
		params.cname          = this->rtpParameters.rtcp.cname;
		params.spatialLayers  = encoding.spatialLayers;
		params.temporalLayers = encoding.temporalLayers;

		// RFC 7587.
		if (
		  mediaCodec.parameters.HasInteger("useinbandfec") &&
		  mediaCodec.parameters.GetInteger("useinbandfec") == 1)
		{
			QV_DEBUG_TAG(rtcp, "in band FEC enabled");

			params.useInBandFec = true;
		}

		if (
		  mediaCodec.parameters.HasInteger("usedtx") && mediaCodec.parameters.GetInteger("usedtx") == 1)
		{
			QV_DEBUG_TAG(rtp, "DTX enabled");

			params.useDtx = true;
		}

		// DTX can be switched on by the codec or by the encoding; either is enough.
		if (encoding.dtx)
		{
			QV_DEBUG_TAG(rtp, "DTX enabled");

			params.useDtx = true;
		}

		for (const auto& feedback : mediaCodec.rtcpFeedback)
		{
			// The type "nack" has two meanings: with an empty parameter it is the plain NACK, with
			// "pli" it is PLI. The tests on `params` only stop a repeated entry from being logged
			// twice.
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

		// Simulcast streams are watched for inactivity so that consumers can switch away.
		const bool useRtpInactivityCheck =
		  this->type == RTC::RtpParameters::Type::SIMULCAST && this->rtpMapping.encodings.size() > 1u;
		auto* rtpStream = new RTC::RTP::RtpStreamRecv(
		  this, this->shared, params, /*sendNackDelayMs*/ 10u, useRtpInactivityCheck);
		const uint32_t mappedSsrc = this->rtpMapping.encodings[encodingIdx].mappedSsrc;

		// From here the map owns the stream, and the destructor frees it.
		this->mapSsrcRtpStream[ssrc]              = rtpStream;
		this->rtpStreamByEncodingIdx[encodingIdx] = rtpStream;
		this->rtpStreamScores[encodingIdx]        = rtpStream->GetScore();
		// Both directions are stored: stream to mapped SSRC for rewriting packets, mapped SSRC to
		// sender SSRC for key frame requests.
		this->mapRtpStreamMappedSsrc[rtpStream]   = mappedSsrc;
		this->mapMappedSsrcSsrc[mappedSsrc]       = ssrc;

		// The pause request only reached the streams that existed then, so one created later has
		// to be paused here.
		if (this->paused)
		{
			rtpStream->Pause();
		}

		// Comes after the maps are filled, because EmitScore() lists the streams found in
		// rtpStreamByEncodingIdx.
		EmitScore();

		return rtpStream;
	}

	void
	Producer::AssociateRtx(RTC::RTP::RtpStreamRecv* rtpStream, uint8_t payloadType, uint32_t ssrc)
	{
		// The stream learns its RTX SSRC first, so that ReceiveRtxPacket() can take the very
		// packet that led here. The map entry then makes the next lookups direct.
		rtpStream->SetRtx(payloadType, ssrc);

		this->mapRtxSsrcRtpStream[ssrc] = rtpStream;
	}

	// A plain scan of the streams created so far, not of the encodings: null means that no packet
	// has yet created a stream for this RID.
	RTC::RTP::RtpStreamRecv* Producer::FindRtpStreamByRid(const std::string& rid) const
	{
		for (const auto& [ssrc, rtpStream] : this->mapSsrcRtpStream)
		{
			if (rtpStream->GetRid() == rid)
			{
				return rtpStream;
			}
		}

		return nullptr;
	}

	// Rewrites payload type, SSRC and header extensions to the values shared by all consumers.
	// Extension values are first copied into the scratch and then written at once, because
	// SetExtensions() moves the bytes that PresentValue() points to. False means that the packet
	// cannot be forwarded.
	bool Producer::MangleRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv* rtpStream)
	{
		const uint8_t payloadType = packet->GetPayloadType();
		const auto it             = this->rtpMapping.codecs.find(payloadType);

		// A payload type without mapping is refused before anything in the packet is changed.
		if (it == this->rtpMapping.codecs.end())
		{
			QV_WARN_TAG(rtp, "unknown payload type [payloadType:%hhu]", payloadType);

			return false;
		}

		packet->SetPayloadType(it->second);
		// at() throws on a missing entry; CreateRtpStream() has stored one for every stream it
		// returns.
		packet->SetSsrc(this->mapRtpStreamMappedSsrc.at(rtpStream));

		// Every consumable extension goes under the id equal to its kind.
		auto& scratch   = GetExtensionScratch();
		// The sender's ids, used only for reading; the values are written under the ids of their
		// types.
		const auto& ids = this->rtpHeaderExtensionIds;
		uint8_t len;
		const uint8_t* value;

		scratch.Clear();

		// Room for the MID that the Router writes for each consumer.
		scratch.Add(RtpHeaderExtensionType::MID, nullptr, MidLength);

		value = PresentValue(packet, ids.absCaptureTime, len);

		// The value is 8 bytes for a timestamp alone or 16 with a clock offset. With another
		// length the extension is left out of the rewritten packet.
		if (value && (len == 8u || len == 16u))
		{
			// Without an estimate the offset counts as 0, and the extension is still written.
			const auto offsetMs = this->listener->OnProducerNeedCaptureClockOffset(this);

			if (
			  !offsetMs ||
			  (*offsetMs >= -MaxCaptureClockOffsetMs && *offsetMs <= MaxCaptureClockOffsetMs))
			{
				// Absolute capture timestamp, then the estimated capture clock offset moved to the
				// local clock. The sender's offset is any 64-bit value: wrapping arithmetic.
				uint8_t absCaptureTime[16];
				const uint64_t senderOffset = len == 16u ? Utils::Byte::Get8Bytes(value, 8u) : 0u;
				// Milliseconds to Q32.32 seconds: 500 ms gives 2147483648, which is half of 2^32.
				// The range test above keeps the result within 64 signed bits, as llround() has no
				// defined value outside them.
				const auto localOffset =
				  static_cast<uint64_t>(std::llround(static_cast<double>(offsetMs.value_or(0)) * Q32PerMs));

				std::memcpy(absCaptureTime, value, 8u);
				// Always written as 16 bytes, so an 8-byte value gains an offset field. With no
				// sender offset and 500 ms here, 0 - 2^31 wraps to the two's complement form of
				// -0.5 s.
				Utils::Byte::Set8Bytes(absCaptureTime, 8u, senderOffset - localOffset);

				scratch.Add(RtpHeaderExtensionType::ABS_CAPTURE_TIME, absCaptureTime, 16u);
			}
		}

		if ((value = PresentValue(packet, ids.playoutDelay, len)))
		{
			scratch.Add(RtpHeaderExtensionType::PLAYOUT_DELAY, value, len);
		}

		if (this->kind == Kind::AUDIO)
		{
			if ((value = PresentValue(packet, ids.ssrcAudioLevel, len)))
			{
				scratch.Add(RtpHeaderExtensionType::SSRC_AUDIO_LEVEL, value, len);
			}
		}
		else if (this->kind == Kind::VIDEO)
		{
			// Room for the sending transport's values.
			scratch.Add(RtpHeaderExtensionType::ABS_SEND_TIME, nullptr, 3u);
			// These zeroed slots mean the transport can write its values in place for each send,
			// without moving the payload.
			scratch.Add(RtpHeaderExtensionType::TRANSPORT_WIDE_CC_01, nullptr, 2u);

			if ((value = PresentValue(packet, ids.dependencyDescriptor, len)))
			{
				scratch.Add(RtpHeaderExtensionType::DEPENDENCY_DESCRIPTOR, value, len);
			}

			if ((value = PresentValue(packet, ids.videoOrientation, len)))
			{
				scratch.Add(RtpHeaderExtensionType::VIDEO_ORIENTATION, value, len);
			}

			if ((value = PresentValue(packet, ids.kind9, len)))
			{
				scratch.Add(RtpHeaderExtensionType::KIND_9, value, len);
			}
		}

		// An id already in the packet is kept, so it stays the same across several hops. A new one
		// is taken only when there is none and the producer was asked to add them.
		if ((value = PresentValue(packet, ids.packetId, len)))
		{
			scratch.Add(RtpHeaderExtensionType::PACKET_ID, value, len);
		}
		else if (this->enablePacketId)
		{
			uint8_t packetId[4];

			Utils::Byte::Set4Bytes(packetId, 0u, RTC::RTP::Packet::GetNextPacketId());

			scratch.Add(RtpHeaderExtensionType::PACKET_ID, packetId, 4u);
		}

		// Fails when the buffer behind the packet is too small for the longer header.
		if (!packet->SetExtensions(RTC::RTP::Packet::ExtensionsType::Auto, scratch.extensions))
		{
			QV_WARN_TAG(
			  rtp,
			  "no room in the packet for its header extensions, discarding it [ssrc:%u, seq:%hu, "
			  "len:%zu, buffer len:%zu]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber(),
			  packet->GetLength(),
			  packet->GetBufferLength());

			return false;
		}

		return true;
	}

	// Adds the capture time to a packet that starts a new timestamp and reports changes of video
	// orientation.
	void Producer::PostProcessRtpPacket(
	  RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t maxPacketTsBefore)
	{
		// Only a packet that moved the stream's highest timestamp gets a capture time. Further
		// packets of the same frame share the timestamp and skip this, as do late or retransmitted
		// ones with an older timestamp.
		if (rtpStream->GetMaxPacketTs() != maxPacketTsBefore)
		{
			const uint32_t rtpTimestamp = packet->GetTimestamp();
			const auto captureMs =
			  this->listener->OnProducerNeedCaptureTime(this, rtpStream, rtpTimestamp);

			if (captureMs.has_value())
			{
				packet->SetCaptureMs(captureMs.value());
				// The pair ties one RTP timestamp to one capture time, a reference point for the
				// stream.
				rtpStream->SetCaptureMapping({ captureMs.value(), rtpTimestamp });
			}
		}

		if (this->kind != Kind::VIDEO)
		{
			return;
		}

		bool camera;
		bool flip;
		uint16_t rotation;

		if (!packet->ReadVideoOrientation(camera, flip, rotation))
		{
			return;
		}

		// The detected flag is needed for the first value: without it, an orientation equal to the
		// initial contents of the field would not be reported.
		if (
		  this->videoOrientationDetected && camera == this->videoOrientation.camera &&
		  flip == this->videoOrientation.flip && rotation == this->videoOrientation.rotation)
		{
			return;
		}

		// Stored before the notification, so the next packet with the same orientation stays
		// quiet.
		this->videoOrientationDetected = true;
		this->videoOrientation         = { camera, flip, rotation };

		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		const auto notification =
		  FBS::Producer::CreateVideoOrientationChangeNotification(builder, camera, flip, rotation);

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::PRODUCER_VIDEO_ORIENTATION_CHANGE,
		  FBS::Notification::NotificationBody::Producer_VideoOrientationChangeNotification,
		  notification);
	}

	// Sends the scores of all existing streams, not just the changed one, so each notification
	// replaces the one before it.
	void Producer::EmitScore() const
	{
		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		std::vector<flatbuffers::Offset<FBS::Producer::Score>> scores;

		for (const auto* rtpStream : this->rtpStreamByEncodingIdx)
		{
			// An encoding without stream is left out; the index sent with each score tells which
			// encodings are present.
			if (!rtpStream)
			{
				continue;
			}

			scores.emplace_back(FBS::Producer::CreateScoreDirect(
			  builder,
			  rtpStream->GetEncodingIdx(),
			  rtpStream->GetSsrc(),
			  rtpStream->GetRid().empty() ? nullptr : rtpStream->GetRid().c_str(),
			  rtpStream->GetScore()));
		}

		const auto notification = FBS::Producer::CreateScoreNotificationDirect(builder, &scores);

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::PRODUCER_SCORE,
		  FBS::Notification::NotificationBody::Producer_ScoreNotification,
		  notification);
	}

	void Producer::EmitTraceEventRtpAndKeyFrameTypes(RTC::RTP::Packet* packet, bool isRtx) const
	{
		// One packet gives at most one event. With both types on, a key frame is traced as
		// KEYFRAME only; with just rtp on, it is traced as RTP.
		if (this->traceEventTypes.keyframe && packet->IsKeyFrame())
		{
			auto& builder   = this->shared->GetNotificationSender()->GetBufferBuilder();
			const auto dump = packet->FillBuffer(builder);
			const auto info = FBS::Producer::CreateKeyFrameTraceInfo(builder, dump, isRtx);

			EmitTraceEvent(
			  FBS::Producer::TraceEventType::KEYFRAME,
			  FBS::Producer::TraceDirection::DIRECTION_IN,
			  FBS::Producer::TraceInfo::KeyFrameTraceInfo,
			  info.Union());
		}
		else if (this->traceEventTypes.rtp)
		{
			auto& builder   = this->shared->GetNotificationSender()->GetBufferBuilder();
			const auto dump = packet->FillBuffer(builder);
			const auto info = FBS::Producer::CreateRtpTraceInfo(builder, dump, isRtx);

			EmitTraceEvent(
			  FBS::Producer::TraceEventType::RTP,
			  FBS::Producer::TraceDirection::DIRECTION_IN,
			  FBS::Producer::TraceInfo::RtpTraceInfo,
			  info.Union());
		}
	}

	void Producer::EmitTraceEventKeyFrameRequestType(
	  FBS::Producer::TraceEventType type_, uint32_t ssrc) const
	{
		// Any type but PLI is handled as FIR, so callers must pass one of these two.
		const bool pli = type_ == FBS::Producer::TraceEventType::PLI;

		// Tested before the builder is used, so a disabled trace costs almost nothing.
		if (pli ? !this->traceEventTypes.pli : !this->traceEventTypes.fir)
		{
			return;
		}

		auto& builder   = this->shared->GetNotificationSender()->GetBufferBuilder();
		// Union() drops the table's type, which lets both kinds share one variable; the matching
		// tag is chosen again below.
		const auto info = pli ? FBS::Producer::CreatePliTraceInfo(builder, ssrc).Union()
		                      : FBS::Producer::CreateFirTraceInfo(builder, ssrc).Union();

		EmitTraceEvent(
		  type_,
		  FBS::Producer::TraceDirection::DIRECTION_OUT,
		  pli ? FBS::Producer::TraceInfo::PliTraceInfo : FBS::Producer::TraceInfo::FirTraceInfo,
		  info);
	}

	void Producer::EmitTraceEventNackType() const
	{
		if (!this->traceEventTypes.nack)
		{
			return;
		}

		// NACK has no details to send: the tag NONE goes with a null offset.
		EmitTraceEvent(
		  FBS::Producer::TraceEventType::NACK,
		  FBS::Producer::TraceDirection::DIRECTION_OUT,
		  FBS::Producer::TraceInfo::NONE,
		  0);
	}

	void Producer::EmitTraceEventSrType(const RTC::RTCP::SenderReport* report) const
	{
		if (!this->traceEventTypes.sr)
		{
			return;
		}

		auto& builder   = this->shared->GetNotificationSender()->GetBufferBuilder();
		const auto info = FBS::Producer::CreateSrTraceInfo(
		  builder,
		  report->GetSsrc(),
		  report->GetNtpSec(),
		  report->GetNtpFrac(),
		  report->GetRtpTs(),
		  report->GetPacketCount(),
		  report->GetOctetCount());

		// Inbound, unlike the PLI, FIR and NACK traces, which are for packets the producer sends.
		EmitTraceEvent(
		  FBS::Producer::TraceEventType::SR,
		  FBS::Producer::TraceDirection::DIRECTION_IN,
		  FBS::Producer::TraceInfo::SrTraceInfo,
		  info.Union());
	}

	// Common end of all traces. `info` must have been built in the notification sender's own
	// builder, since a FlatBuffers offset means nothing in another one.
	void Producer::EmitTraceEvent(
	  FBS::Producer::TraceEventType type_,
	  FBS::Producer::TraceDirection direction,
	  FBS::Producer::TraceInfo infoType,
	  flatbuffers::Offset<void> info) const
	{
		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		const auto notification  = FBS::Producer::CreateTraceNotification(
      builder, type_, this->shared->GetTimeMs(), direction, infoType, info);

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::PRODUCER_TRACE,
		  FBS::Notification::NotificationBody::Producer_TraceNotification,
		  notification);
	}

	void
	Producer::OnRtpStreamScore(RTC::RTP::RtpStream* rtpStream, uint8_t score, uint8_t previousScore)
	{
		// Every stream of a producer is a receive stream.
		auto* rtpStreamRecv = static_cast<RTC::RTP::RtpStreamRecv*>(rtpStream);

		// Indexed by encoding, like rtpStreamByEncodingIdx. The new score is in place before the
		// listener is called.
		this->rtpStreamScores[rtpStream->GetEncodingIdx()] = score;

		this->listener->OnProducerRtpStreamScore(this, rtpStreamRecv, score, previousScore);

		EmitScore();
	}

	// The streams send their feedback through here. The packet is only looked at for tracing and
	// then goes to the listener in every case, whatever its type.
	void Producer::OnRtpStreamSendRtcpPacket(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* packet)
	{
		switch (packet->GetType())
		{
		case RTC::RTCP::Type::PSFB:
		{
			// The packet type just tested is what makes this cast valid; the same goes for the
			// RTPFB case.
			const auto* feedback = static_cast<const RTC::RTCP::FeedbackPsPacket*>(packet);

			switch (feedback->GetMessageType())
			{
			case RTC::RTCP::FeedbackPs::MessageType::PLI:
			{
				EmitTraceEventKeyFrameRequestType(
				  FBS::Producer::TraceEventType::PLI, feedback->GetMediaSsrc());

				break;
			}

			case RTC::RTCP::FeedbackPs::MessageType::FIR:
			{
				EmitTraceEventKeyFrameRequestType(
				  FBS::Producer::TraceEventType::FIR, feedback->GetMediaSsrc());

				break;
			}

			default:
			{
				break;
			}
			}

			break;
		}

		case RTC::RTCP::Type::RTPFB:
		{
			const auto* feedback = static_cast<const RTC::RTCP::FeedbackRtpPacket*>(packet);

			if (feedback->GetMessageType() == RTC::RTCP::FeedbackRtp::MessageType::NACK)
			{
				EmitTraceEventNackType();
			}

			break;
		}

		default:
		{
			break;
		}
		}

		this->listener->OnProducerSendRtcpPacket(this, packet);
	}

	// The listener knows streams by mapped SSRC, so the pointer is translated first. A stream that
	// is not in the map gives 0, meaning no loss.
	uint8_t Producer::OnRtpStreamNeedWorstRemoteFractionLost(RTC::RTP::RtpStreamRecv* rtpStream)
	{
		const auto it = this->mapRtpStreamMappedSsrc.find(rtpStream);

		if (it == this->mapRtpStreamMappedSsrc.end())
		{
			return 0u;
		}

		return this->listener->OnProducerNeedWorstRemoteFractionLost(this, it->second);
	}

	// Called by the manager with the sender's SSRC. The stream then builds the actual request,
	// which comes back through OnRtpStreamSendRtcpPacket() on its way out.
	void
	Producer::OnKeyFrameNeeded(RTC::KeyFrameRequestManager* /*keyFrameRequestManager*/, uint32_t ssrc)
	{
		const auto it = this->mapSsrcRtpStream.find(ssrc);

		if (it == this->mapSsrcRtpStream.end())
		{
			QV_WARN_TAG(rtcp, "no associated RtpStream found [ssrc:%u]", ssrc);

			return;
		}

		it->second->RequestKeyFrame();
	}
} // namespace RTC
