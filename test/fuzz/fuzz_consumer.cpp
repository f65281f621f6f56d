// Feeds the consumers of one VP8 producer (two simple ones with different MIDs, one with RTX,
// and a pipe one of the same stream) arbitrary sequences of producer packets, consumable
// packets of any sequence number, NACK, PLI, FIR, receiver reports, reference times, RTCP
// rounds, clock steps, pause, resume, connect, disconnect and bitrate rounds: the rewrite must
// always be undone, the held-back packets replayed without overrun, and nothing may abort or
// read out of bounds.
#include "RTC/Consumer.hpp"
#include "RTC/Producer.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "RTC/RTP/Codecs/Tools.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Byte.hpp"
#include "test/RTC/ConsumeRequestTestHelpers.hpp"
#include "test/RTC/ProducerTestHelpers.hpp"
#include "test/fuzz/ChannelFuzzWorld.hpp"
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
	using namespace TestBodies;

	// Case 0 stamps this SSRC on endpoint packets, so they match the single encoding Produce()
	// declares.
	constexpr uint32_t ProducerSsrc{ 0x01u };
	// Consumable packets carry this SSRC. Produce() maps to it and Consume() names it as its
	// consumable encoding, so the two must stay equal.
	constexpr uint32_t MappedSsrc{ 0xA1u };
	// By index: "a" and its RTX stream, "b", the pipe consumer, and last an SSRC no consumer owns,
	// so that feedback for an unknown stream is tried too.
	constexpr std::array<uint32_t, 5> ConsumerSsrcs{ 0xC1u, 0xC2u, 0xC3u, 0xD1u, 0x1234u };

	ProduceSpec Produce()
	{
		ProduceSpec spec;
		auto vp8 = Codec("video/VP8", 96);

		vp8.rtcpFeedback = { { "nack", std::nullopt }, { "nack", "pli" }, { "ccm", "fir" } };

		spec.kind                     = 1u;
		spec.rtpParameters->codecs    = { vp8, TestBodies::Rtx(97, 96) };
		spec.rtpParameters->encodings = { EncodingSpec{
			ProducerSsrc, std::nullopt, std::nullopt, 0x11u } };
		// Payload types 96 and 97 become 100 and 101, the numbers Consume() builds its codecs
		// with. Change both together.
		spec.codecMappings            = { { 96, 100 }, { 97, 101 } };
		spec.encodingMappings         = { { std::nullopt, ProducerSsrc, MappedSsrc } };

		return spec;
	}

	// A null mid leaves the MID unset, and FanOut() then does not write one. Without an rtxSsrc
	// the encoding has no RTX stream, although the RTX codec is still listed.
	ConsumeSpec Consume(const char* mid, uint32_t ssrc, std::optional<uint32_t> rtxSsrc, uint8_t type)
	{
		ConsumeSpec spec;
		auto vp8 = Codec("video/VP8", 100);

		vp8.rtcpFeedback = { { "nack", std::nullopt }, { "nack", "pli" }, { "ccm", "fir" } };

		spec.kind                     = 1u;
		spec.type                     = type;
		spec.rtpParameters->codecs    = { vp8, TestBodies::Rtx(101, 100) };
		spec.rtpParameters->mid       = mid ? std::optional<std::string>(mid) : std::nullopt;
		spec.rtpParameters->encodings = { EncodingSpec{ ssrc, std::nullopt, std::nullopt, rtxSsrc } };
		spec.rtpParameters->headerExtensions = { { 0u, 1u }, { 3u, 4u }, { 4u, 5u } };
		spec.consumableEncodings             = { EncodingSpec{ MappedSsrc } };

		return spec;
	}

	// The Router's part: each accepted packet to every consumer with one holder, the consumer's
	// MID first; the packet must come back as it went.
	class Router : public RecordingProducerListener, public RTC::Consumer::Listener
	{
	 public:
		void OnProducerNewRtpStream(
		  RTC::Producer* /*producer*/, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override
		{
			// Consumers are built before any packet arrives, so this callback is how they get hold
			// of the producer's stream.
			for (auto& consumer : this->consumers)
			{
				consumer->ProducerNewRtpStream(rtpStream, mappedSsrc);
			}
		}
		void OnProducerRtpStreamScore(
		  RTC::Producer* /*producer*/,
		  RTC::RTP::RtpStreamRecv* rtpStream,
		  uint8_t score,
		  uint8_t previousScore) override
		{
			for (auto& consumer : this->consumers)
			{
				consumer->ProducerRtpStreamScore(rtpStream, score, previousScore);
			}
		}
		void OnProducerRtpPacketReceived(RTC::Producer* /*producer*/, RTC::RTP::Packet* packet) override
		{
			FanOut(packet);
		}
		void
		OnProducerSendRtcpPacket(RTC::Producer* /*producer*/, RTC::RTCP::Packet* /*packet*/) override
		{
		}

		// One holder serves the whole round, so a copy stored for one consumer is there for the
		// next ones to share.
		void FanOut(RTC::RTP::Packet* packet)
		{
			RTC::RTP::SharedPacket sharedPacket;

			for (auto& consumer : this->consumers)
			{
				// The pipe consumer has no MID and comes last, so it sees the packet as the MID
				// update for "b" left it.
				if (!consumer->GetRtpParameters().mid.empty())
				{
					packet->UpdateMid(consumer->GetRtpParameters().mid);
				}

				// Taken after the MID update, so that only changes made by SendRtpPacket() count
				// as a rewrite that was not undone.
				this->before.assign(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());

				consumer->SendRtpPacket(packet, sharedPacket);

				// The lengths are compared first, which keeps memcmp() within both blocks.
				if (
				  packet->GetLength() != this->before.size() ||
				  std::memcmp(packet->GetBuffer(), this->before.data(), this->before.size()) != 0)
				{
					__builtin_trap();
				}

				// The holder stays empty as long as no consumer has stored the packet. Once
				// filled, it is compared again after each later consumer.
				if (sharedPacket.HasPacket())
				{
					sharedPacket.AssertSamePacket(packet);
				}
			}

			// Other transports' retransmission buffers keep some copies alive.
			this->holders[this->nextHolder++ % this->holders.size()] = sharedPacket;
		}

		void OnConsumerSendRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet) override
		{
			this->bytesSent += packet->GetLength();
		}
		void
		OnConsumerRetransmitRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet) override
		{
			this->bytesSent += packet->GetLength();
		}
		void OnConsumerKeyFrameRequested(RTC::Consumer* /*consumer*/, uint32_t mappedSsrc) override
		{
			// Closes the loop from consumer feedback back to the producer. The producer pointer
			// must be set before a consumer can ask for a key frame.
			this->producer->RequestKeyFrame(mappedSsrc);
		}
		void OnConsumerNeedBitrateChange(RTC::Consumer* /*consumer*/) override
		{
		}
		void OnConsumerNeedZeroBitrate(RTC::Consumer* /*consumer*/) override
		{
		}
		void OnConsumerProducerClosed(RTC::Consumer* /*consumer*/) override
		{
		}

	 public:
		// Not owned. It is filled in after construction, because the producer itself takes the
		// router as its listener.
		RTC::Producer* producer{ nullptr };
		std::vector<std::unique_ptr<RTC::Consumer>> consumers;
		// A ring: the ninth round has index 8 % 8 = 0 and replaces the copy of the first.
		std::array<RTC::RTP::SharedPacket, 8> holders;
		size_t nextHolder{ 0u };
		std::vector<uint8_t> before;
		size_t bytesSent{ 0u };
	};

	// Any bytes as a packet in a buffer with a transport's room.
	std::unique_ptr<RTC::RTP::Packet>
	ParsePacket(std::vector<uint8_t>& buffer, const uint8_t* record, size_t len)
	{
		// One buffer serves all records, so a packet must be gone before the next call overwrites
		// it. Each case drops its packet at its end.
		buffer.assign(record, record + len);
		// The extra 256 bytes let a rewrite grow the packet: a 20-byte record is parsed with a
		// buffer length of 276.
		buffer.resize(len + 256u);

		return std::unique_ptr<RTC::RTP::Packet>(
		  RTC::RTP::Packet::Parse(buffer.data(), len, buffer.size()));
	}
} // namespace

// Byte 0 holds the options, of which bit 0 is used, and the records follow. Consumers, producer
// and router are built anew for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

	if (size < 1u)
	{
		return 0;
	}

	auto& world = ChannelFuzz::GetWorld();

	// The world is fetched, not built, here. Setting its clock and emptying its messages makes a
	// run independent of the input before it.
	world.shared.SetTimeMs(1000000u);
	world.channel.messages.clear();

	Router router;
	const auto produceBody = ProduceRequestBody(Produce());
	auto producer =
	  std::make_unique<RTC::Producer>(&world.shared, "producer", &router, produceBody.Get());

	router.producer = producer.get();

	// The MIDs are one and six characters long, so FanOut() has to switch between different
	// lengths on the same packet.
	const std::array<std::pair<std::string, ConsumeSpec>, 3> specs{ {
		{ "a", Consume("a", ConsumerSsrcs[0], ConsumerSsrcs[1], 0u) },
		{ "b", Consume("longer", ConsumerSsrcs[2], std::nullopt, 0u) },
		{ "pipe", Consume(nullptr, ConsumerSsrcs[3], std::nullopt, 3u) },
	} };

	for (const auto& [id, spec] : specs)
	{
		const auto body = ConsumeRequestBody(spec, id, "producer");

		router.consumers.push_back(
		  std::make_unique<RTC::Consumer>(&world.shared, id, "producer", &router, body.Get()));
		router.consumers.back()->SetProducerRtpStreamScores(producer->GetRtpStreamScores());

		if ((data[0] & 0x01u) != 0u)
		{
			router.consumers.back()->SetExternallyManagedBitrate();
		}

		router.consumers.back()->TransportConnected();
	}

	// The same bit that chose SetExternallyManagedBitrate() above. Case 11 depends on it and does
	// nothing when the bit is clear.
	const bool externallyManaged = (data[0] & 0x01u) != 0u;
	std::vector<uint8_t> buffer;
	RTC::RtpCodecMimeType vp8;

	// Needed by case 1, whose packets skip the producer and have their payload processed here.
	vp8.SetMimeType("video/VP8");

	// Records: operation, target consumer, 2-byte length, that many bytes (cut to what is left).
	size_t offset = 1u;

	// A record needs its whole 4-byte header, so up to three bytes left at the end are ignored.
	while (offset + 4u <= size)
	{
		const uint8_t op = data[offset] % 12u;
		auto& consumer   = *router.consumers[data[offset + 1u] % router.consumers.size()];
		size_t len       = Utils::Byte::Get2Bytes(data, offset + 2u);

		offset += 4u;
		// With 10 bytes of input and a first record claiming 300, offset is 5 and len becomes 5.
		// As offset never passes size, the subtraction cannot wrap.
		len = std::min(len, size - offset);

		const uint8_t* record = data + offset;

		offset += len;

		// A first byte of 9 gives index 9 % 5 = 4, the SSRC without an owner. Packet cases do not
		// use this value.
		const uint32_t ssrc =
		  len > 0u ? ConsumerSsrcs[record[0] % ConsumerSsrcs.size()] : ConsumerSsrcs[0];

		switch (op)
		{
		// A packet from the endpoint, on the producer's SSRC.
		case 0:
		{
			auto packet = ParsePacket(buffer, record, len);

			if (packet)
			{
				RTC::RTP::HeaderExtensionIds ids;

				// The record's own SSRC is arbitrary and would seldom match the encoding, so it is
				// replaced before the producer sees the packet.
				packet->SetSsrc(ProducerSsrc);
				packet->AssignExtensionIds(ids);
				producer->ReceiveRtpPacket(packet.get());
			}

			break;
		}

		// A consumable packet of any sequence number, straight to the consumers.
		case 1:
		{
			auto packet = ParsePacket(buffer, record, len);

			// Waits until case 0 has made the producer create its stream, since the consumers
			// learn of it only then.
			if (packet && producer->GetRtpStreams().size() == 1u)
			{
				RTC::RTP::HeaderExtensionIds ids;
				std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure>
				  structure;

				ids.mid = 1u;
				packet->AssignExtensionIds(ids);
				packet->SetSsrc(MappedSsrc);
				// Stands in for the producer's processing of the VP8 payload. The structure is new
				// for each record, so nothing in it carries over to the next.
				RTC::RTP::Codecs::ProcessRtpPacket(packet.get(), vp8, structure);
				router.FanOut(packet.get());
			}

			break;
		}

		// A NACK takes five bytes: the SSRC choice, a sequence number and a bitmask of the 16 that
		// follow. Number 100 with mask 0x0005 asks for 100, 101 and 103.
		case 2:
		{
			if (len < 5u)
			{
				break;
			}

			RTC::RTCP::FeedbackRtpNackPacket nack(0u, ssrc);

			nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(
			  Utils::Byte::Get2Bytes(record, 1u), Utils::Byte::Get2Bytes(record, 3u)));
			consumer.ReceiveNack(&nack);

			break;
		}

		// FIR needs a second byte with its low bit set. Shorter records give PLI.
		case 3:
		{
			consumer.ReceiveKeyFrameRequest(
			  len > 1u && (record[1] & 0x01u) ? RTC::RTCP::FeedbackPs::MessageType::FIR
			                                  : RTC::RTCP::FeedbackPs::MessageType::PLI,
			  ssrc);

			break;
		}

		// The last field starts at byte 17 and takes four bytes, hence the minimum of 21.
		case 4:
		{
			if (len < 21u)
			{
				break;
			}

			RTC::RTCP::ReceiverReport report;

			report.SetSsrc(ssrc);
			report.SetFractionLost(record[1]);
			// The field is 24 bits wide in a receiver report, so the mask drops byte 2. Byte 5 is
			// used twice, here and in the last sequence number.
			report.SetTotalLost(static_cast<int32_t>(Utils::Byte::Get4Bytes(record, 2u) & 0x00FFFFFFu));
			report.SetLastSeq(Utils::Byte::Get4Bytes(record, 5u));
			report.SetJitter(Utils::Byte::Get4Bytes(record, 9u));
			report.SetLastSenderReport(Utils::Byte::Get4Bytes(record, 13u));
			report.SetDelaySinceLastSenderReport(Utils::Byte::Get4Bytes(record, 17u));
			consumer.ReceiveRtcpReceiverReport(&report);

			break;
		}

		case 5:
		{
			if (len < 8u)
			{
				break;
			}

			RTC::RTCP::ReceiverReferenceTime rrt;

			rrt.SetNtpSec(Utils::Byte::Get4Bytes(record, 0u));
			rrt.SetNtpFrac(Utils::Byte::Get4Bytes(record, 4u));
			consumer.ReceiveRtcpXrReceiverReferenceTime(&rrt);

			break;
		}

		// An RTCP round as the transport runs it.
		case 6:
		{
			auto compound = std::make_unique<RTC::RTCP::CompoundPacket>();

			for (auto& each : router.consumers)
			{
				// False is handled as a full compound: a fresh one is started and the same
				// consumer asked once more, so that its reports are not skipped.
				if (!each->GetRtcp(compound.get(), world.shared.GetTimeMs()))
				{
					compound = std::make_unique<RTC::RTCP::CompoundPacket>();
					each->GetRtcp(compound.get(), world.shared.GetTimeMs());
				}
			}

			(void)consumer.GetRtt();
			(void)consumer.GetWorstRemoteFractionLost();

			break;
		}

		case 7:
		{
			// Steps run from 0 to 255 * 20 = 5100 ms, and an empty record moves the clock by 1 ms.
			world.shared.AdvanceTimeMs(len > 0u ? record[0] * 20u : 1u);

			break;
		}

		case 8:
		{
			const uint8_t which = len > 0u ? record[0] % 5u : 0u;

			ChannelFuzz::Request(
			  world,
			  consumer,
			  consumer.GetId().c_str(),
			  which == 0u   ? FBS::Request::RequestMethod::CONSUMER_PAUSE
			  : which == 1u ? FBS::Request::RequestMethod::CONSUMER_RESUME
			  : which == 2u ? FBS::Request::RequestMethod::CONSUMER_REQUEST_KEY_FRAME
			  : which == 3u ? FBS::Request::RequestMethod::CONSUMER_DUMP
			                : FBS::Request::RequestMethod::CONSUMER_GET_STATS);

			break;
		}

		// Consumers start connected and nothing tracks the state here, so connecting twice in a
		// row is part of the test.
		case 9:
		{
			if (len > 0u && (record[0] & 0x01u))
			{
				consumer.TransportDisconnected();
			}
			else
			{
				consumer.TransportConnected();
			}

			break;
		}

		case 10:
		{
			if (len > 0u && (record[0] & 0x01u))
			{
				consumer.ProducerPaused();
			}
			else
			{
				consumer.ProducerResumed();
			}

			break;
		}

		// A bitrate distribution round, as the transport runs it.
		case 11:
		{
			if (!externallyManaged)
			{
				break;
			}

			// A record too short to hold an offer still runs the round, with 1000000.
			const uint32_t offer = len >= 4u ? Utils::Byte::Get4Bytes(record, 0u) : 1000000u;

			for (auto& each : router.consumers)
			{
				// Priority 0 means the consumer takes no part in this round.
				if (each->GetBitratePriority() == 0u)
				{
					continue;
				}

				const uint32_t used = each->IncreaseLayer(offer, len > 4u && (record[4] & 0x01u));

				// A consumer must not claim more than it was offered. Each one gets the full
				// offer, not what the one before left over.
				if (used > offer)
				{
					__builtin_trap();
				}

				each->IncreaseLayer(offer, false);
				each->ApplyLayers();
				(void)each->GetDesiredBitrate();
			}

			break;
		}
		}

		// Keeps the recorded messages from piling up over a long input.
		world.channel.messages.clear();
	}

	// Whatever the records did, each consumer must still be able to describe its state.
	for (auto& consumer : router.consumers)
	{
		ChannelFuzz::Request(
		  world, *consumer, consumer->GetId().c_str(), FBS::Request::RequestMethod::CONSUMER_DUMP);
	}

	// Consumers were handed raw pointers to the producer's streams, so they go first. The router,
	// listener to both, outlives them.
	router.consumers.clear();
	producer.reset();
	world.channel.messages.clear();

	return 0;
}
