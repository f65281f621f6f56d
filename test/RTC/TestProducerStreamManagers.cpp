/*
 * Checks how the simple and pipe producer stream managers decide whether packets are forwarded,
 * buffered or dropped, when they request key frames, when they count as active and how a layer
 * change is applied. The tests build managers through the fixture, feed them events such as a
 * transport connecting, then pass in packets read from fixture files and run through the codec
 * handler. Verdicts are reduced to comparable values, while the managers' own requests are read
 * back from a recording listener. The managers of a test share that listener, so tests that loop
 * over cases replace it before each new manager. Time is moved by hand, so inactivity is reached
 * without waiting.
 */
#include "RTC/PipeProducerStreamManager.hpp"
#include "RTC/ProducerStreamManager.hpp"
#include "RTC/RTP/Codecs/Tools.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/SimpleProducerStreamManager.hpp"
#include "test/RTC/ProducerStreamManagerTestHelpers.hpp"
#include "test/RTC/ProducerTestHelpers.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/RTP/NullStreamListener.hpp"
#include "test/RTC/RTP/RtpStreamTestHelpers.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Layers = RTC::ConsumerTypes::VideoLayers;
using Result = RTC::ProducerStreamManager::RtpPacketProcessResult;
using Type   = Result::Type;
using Kind   = RTC::Media::Kind;

namespace
{
	// The base's own logic with layers the test chooses.
	class LayeredManager : public RTC::SimpleProducerStreamManager
	{
	 public:
		using SimpleProducerStreamManager::SimpleProducerStreamManager;

	 public:
		// Keeps returning 1, 1 in these tests, because UpdateTargetLayers only records its
		// arguments and does not write the target.
		Layers GetTargetLayers() const override
		{
			return this->target;
		}
		// Records the call, so a test can tell that layers were applied even when they equal the
		// current target.
		void UpdateTargetLayers(int16_t spatial, int16_t temporal) override
		{
			this->updates.push_back({ spatial, temporal });
		}
		// An empty optional plays a manager that finds nothing to choose: it returns false and
		// leaves the output argument untouched.
		bool RecalculateTargetLayers(Layers& newTargetLayers) override
		{
			if (!this->recalculated)
			{
				return false;
			}

			newTargetLayers = *this->recalculated;

			return true;
		}

	 public:
		Layers target{ 1, 1 };
		std::optional<Layers> recalculated;
		std::vector<Layers> updates;
	};

	// Gives one encoding per SSRC in the same order, with the other fields at their defaults. An
	// empty list gives an empty vector.
	std::vector<RTC::RtpEncodingParameters> EncodingsOf(const std::vector<uint32_t>& ssrcs)
	{
		std::vector<RTC::RtpEncodingParameters> encodings(ssrcs.size());

		for (size_t idx = 0u; idx < ssrcs.size(); ++idx)
		{
			encodings[idx].ssrc = ssrcs[idx];
		}

		return encodings;
	}

	// A fixture packet as a producer forwards it: SSRC, sequence number, the codec's handler.
	std::unique_ptr<ReceivedPacket> Packet(
	  const std::string& name,
	  uint32_t ssrc,
	  uint16_t seq,
	  const char* mimeType                                 = "video/VP8",
	  const std::function<void(RTC::RTP::Packet*)>& change = nullptr)
	{
		auto packet = std::make_unique<ReceivedPacket>(ReceivedPacket::ReadFixture(name));
		RTC::RtpCodecMimeType mime;
		std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure> structure;

		mime.SetMimeType(mimeType);
		(*packet)->SetSsrc(ssrc);
		(*packet)->SetSequenceNumber(seq);

		// The edit must come before the codec handler runs, because the handler reads the payload:
		// changed later, a delta frame would still be described as a key frame.
		if (change)
		{
			change(packet->get());
		}

		RTC::RTP::Codecs::ProcessRtpPacket(packet->get(), mime, structure);

		return packet;
	}

	// A VP8 frame start of the fixtures' 4-byte payload descriptor, made a delta frame.
	void Delta(RTC::RTP::Packet* packet)
	{
		// Byte 4 is the first after the descriptor and starts the VP8 frame header, whose lowest
		// bit is 0 for a key frame and 1 for an interframe. The payload must hold at least 5
		// bytes.
		packet->GetPayload()[4] |= 0x01u;
	}

	// The verdict fields the managers set.
	struct Verdict
	{
		// The defaults describe a plain forward, so { Type::FORWARD } expects no sync, no marker
		// and no release. The tables below fill these fields by position, so reordering them would
		// change what the tables expect.
		Type type{ Type::FORWARD };
		bool isSyncPacket{ false };
		uint16_t syncSeqValue{ 0u };
		bool marker{ false };
		bool sendBufferedPackets{ false };

		bool operator==(const Verdict& other) const = default;
	};

	Verdict VerdictOf(const Result& result)
	{
		return { result.type,
			       result.isSyncPacket,
			       result.syncSeqValue,
			       result.marker,
			       result.sendBufferedPackets };
	}

	// GoogleTest finds this operator through the namespace of Verdict and uses it to print both
	// sides of a failed comparison.
	std::ostream& operator<<(std::ostream& os, const Verdict& verdict)
	{
		return os << "{type " << static_cast<int>(verdict.type) << ", sync " << verdict.isSyncPacket
		          << "/" << verdict.syncSeqValue << ", marker " << verdict.marker << ", release "
		          << verdict.sendBufferedPackets << "}";
	}

	class ProducerStreamManagersTest : public ::testing::Test
	{
	 protected:
		// MakeStream and the default of MakeManager both use it, so a stream and a manager built
		// without arguments refer to the same SSRC.
		static constexpr uint32_t MappedSsrc{ 0xAAAA0001u };

		// The stream gets pointers to fixture members, which outlive it because a test's locals
		// are destroyed before the fixture.
		std::unique_ptr<RTC::RTP::RtpStreamRecv> MakeStream(bool useRtpInactivityCheck = false)
		{
			return std::make_unique<RTC::RTP::RtpStreamRecv>(
			  &this->streamListener,
			  &this->shared,
			  MakeStreamParams("video/VP8", MappedSsrc, 90000u),
			  10u,
			  useRtpInactivityCheck);
		}

		// Fits any manager with this constructor signature; LayeredManager qualifies by inheriting
		// its base's constructors. Ownership of the encoding context passes to the manager, and
		// null is accepted.
		template <typename Manager>
		std::unique_ptr<Manager> MakeManager(
		  Kind kind,
		  bool keyFrameSupported,
		  const std::vector<uint32_t>& ssrcs                                 = { MappedSsrc },
		  std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext = nullptr)
		{
			return std::make_unique<Manager>(
			  EncodingsOf(ssrcs),
			  Layers{},
			  std::move(encodingContext),
			  kind,
			  keyFrameSupported,
			  &this->listener,
			  &this->shared);
		}

		ManualShared shared;
		NullStreamListener streamListener;
		RecordingManagerListener listener;
	};
} // namespace

// New target layers: applied at once, or, when the transport distributes the bitrate, a new
// distribution asked for a new spatial layer (any change when forced).
TEST_F(ProducerStreamManagersTest, MayChangeLayers)
{
	struct Case
	{
		const char* name;
		bool externallyManaged;
		std::optional<Layers> recalculated;
		bool force;
		std::vector<Layers> updates;
		size_t needBitrateChange;
	};

	// The current target is 1, 1. When managed, 2, 1 changes the spatial layer and asks for one
	// new distribution, whereas 1, 2 changes only the temporal layer and asks for none unless
	// forced. The managed cases expect no updates, since asking for a distribution does not itself
	// apply the layers.
	const std::vector<Case> cases{
		{ "nothing to choose", false, std::nullopt, true, {}, 0u },
		{ "applied at once", false, Layers{ 2, 0 }, false, { { 2, 0 } }, 0u },
		{ "same layers applied again", false, Layers{ 1, 1 }, false, { { 1, 1 } }, 0u },
		{ "managed: new spatial layer", true, Layers{ 2, 1 }, false, {}, 1u },
		{ "managed: new temporal layer only", true, Layers{ 1, 2 }, false, {}, 0u },
		{ "managed: forced", true, Layers{ 1, 2 }, true, {}, 1u },
		{ "managed: nothing to choose, forced", true, std::nullopt, true, {}, 0u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		this->listener = RecordingManagerListener{};

		auto manager = MakeManager<LayeredManager>(Kind::VIDEO, true);

		manager->recalculated = c.recalculated;

		if (c.externallyManaged)
		{
			manager->SetExternallyManagedBitrate();
		}

		manager->MayChangeLayers(c.force);

		EXPECT_EQ(manager->updates, c.updates);
		EXPECT_EQ(this->listener.needBitrateChange, c.needBitrateChange);
	}
}

// The simple manager's verdicts after connecting: with key frames, delta frames wait and the
// key frame re-bases the numbering and releases the held-back packets; without (audio), the
// first packet re-bases it; empty payloads and refused DTX packets are dropped.
TEST_F(ProducerStreamManagersTest, SimpleVerdicts)
{
	struct Step
	{
		std::string fixture;
		uint16_t seq;
		std::function<void(RTC::RTP::Packet*)> change;
		Verdict verdict;
	};

	struct Case
	{
		const char* name;
		Kind kind;
		bool keyFrameSupported;
		bool ignoreDtx;
		std::vector<Step> steps;
	};

	const auto empty = [](RTC::RTP::Packet* packet) { packet->SetPayloadLength(0u); };
	// One byte of Opus payload counts as DTX: it is forwarded by default and dropped when the
	// context ignores DTX.
	const auto dtx   = [](RTC::RTP::Packet* packet) { packet->SetPayloadLength(1u); };

	// The sync value is the sequence number just before the sync packet: key frame 12 gives 11,
	// and key frame 0 wraps in 16 bits to 65535. Syncing does not set the marker: opus_00 syncs
	// with it, opus_01 without. A dropped DTX packet does not use up the pending sync, so after
	// 100 is dropped, 101 still syncs and gives 100.
	const std::vector<Case> cases{
		{ "video",
		  Kind::VIDEO,
		  true,
		  false,
		  { { "vp8_00.rtp", 10u, Delta, { Type::BUFFER } },
		    { "vp8_04.rtp", 11u, nullptr, { Type::BUFFER } },
		    { "vp8_03.rtp", 12u, nullptr, { Type::FORWARD, true, 11u, false, true } },
		    { "vp8_05.rtp", 13u, nullptr, { Type::FORWARD, false, 0u, true, false } },
		    { "vp8_00.rtp", 14u, Delta, { Type::FORWARD } } } },
		{ "video key frame at 0",
		  Kind::VIDEO,
		  true,
		  false,
		  { { "vp8_03.rtp", 0u, nullptr, { Type::FORWARD, true, 65535u, false, true } } } },
		{ "video, empty payloads",
		  Kind::VIDEO,
		  true,
		  false,
		  { // Without payload no key frame: it waits.
		    { "vp8_03.rtp", 10u, empty, { Type::BUFFER } },
		    { "vp8_03.rtp", 11u, nullptr, { Type::FORWARD, true, 10u, false, true } },
		    { "vp8_04.rtp", 12u, empty, { Type::DROP } } } },
		{ "audio",
		  Kind::AUDIO,
		  false,
		  false,
		  { { "opus_00.rtp", 100u, nullptr, { Type::FORWARD, true, 99u, true, false } },
		    { "opus_01.rtp", 101u, nullptr, { Type::FORWARD } },
		    { "opus_01.rtp", 102u, empty, { Type::DROP } },
		    { "opus_01.rtp", 103u, dtx, { Type::FORWARD } } } },
		{ "audio ignoring DTX",
		  Kind::AUDIO,
		  false,
		  true,
		  { { "opus_01.rtp", 100u, dtx, { Type::DROP } },
		    { "opus_01.rtp", 101u, nullptr, { Type::FORWARD, true, 100u, false, false } } } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		this->listener = RecordingManagerListener{};

		const char* mimeType = c.kind == Kind::AUDIO ? "audio/opus" : "video/VP8";
		// Stays null for video; the audio cases need a context because it carries the DTX setting.
		std::unique_ptr<RTC::RTP::Codecs::EncodingContext> context;

		if (c.kind == Kind::AUDIO)
		{
			RTC::RtpCodecMimeType mime;

			mime.SetMimeType(mimeType);
			context = RTC::RTP::Codecs::GetEncodingContext(mime, { 1u, 1u, false });
			context->SetIgnoreDtx(c.ignoreDtx);
		}

		auto stream  = MakeStream();
		auto manager = MakeManager<RTC::SimpleProducerStreamManager>(
		  c.kind, c.keyFrameSupported, { MappedSsrc }, std::move(context));

		// The stream must be attached before connecting, since a manager without one is not active
		// and requests no key frame.
		manager->ProducerRtpStream(stream.get(), MappedSsrc);
		manager->OnTransportConnected();

		EXPECT_EQ(
		  this->listener.keyFrameRequests,
		  c.kind == Kind::VIDEO ? std::vector<uint32_t>{ MappedSsrc } : std::vector<uint32_t>{});

		for (const auto& step : c.steps)
		{
			SCOPED_TRACE(step.seq);

			// All steps run through one manager, so order matters: the same delta frame is
			// buffered at 10 and forwarded at 14, after the key frame.
			auto packet = Packet(step.fixture, MappedSsrc, step.seq, mimeType, step.change);

			EXPECT_EQ(
			  VerdictOf(manager->ProcessRtpPacket(packet->get(), false, 90000u, 0u)), step.verdict);
		}
	}
}

// Pausing and disconnecting leave the simple manager's sync pending; resuming raises it again.
TEST_F(ProducerStreamManagersTest, SimpleSyncAfterResume)
{
	auto stream  = MakeStream();
	auto manager = MakeManager<RTC::SimpleProducerStreamManager>(Kind::VIDEO, true);

	manager->ProducerRtpStream(stream.get(), MappedSsrc);
	manager->OnTransportConnected();

	// The temporary packet lives until the end of the full expression, so the raw pointer stays
	// valid during the call. This key frame settles the sync raised by connecting.
	EXPECT_TRUE(manager->ProcessRtpPacket(Packet("vp8_03.rtp", MappedSsrc, 10u)->get(), false, 0u, 0u)
	              .isSyncPacket);

	manager->OnPaused();
	manager->OnTransportDisconnected();

	// A delta frame would be buffered if a sync were waiting, so forwarding shows that neither
	// call raised one.
	EXPECT_EQ(
	  manager->ProcessRtpPacket(Packet("vp8_04.rtp", MappedSsrc, 11u)->get(), false, 0u, 0u).type,
	  Type::FORWARD);

	manager->OnResumed();

	EXPECT_EQ(
	  manager->ProcessRtpPacket(Packet("vp8_04.rtp", MappedSsrc, 12u)->get(), false, 0u, 0u).type,
	  Type::BUFFER);
	// One request comes from connecting and one from resuming.
	EXPECT_EQ(this->listener.keyFrameRequests.size(), 2u);
}

// Active only with a usable producer stream: one that exists and has a score above 0 or no
// inactivity check. A new stream tells the consumer that the score changed.
TEST_F(ProducerStreamManagersTest, SimpleActivity)
{
	auto manager = MakeManager<RTC::SimpleProducerStreamManager>(Kind::VIDEO, true);

	EXPECT_FALSE(manager->IsActive());

	manager->OnTransportConnected();

	EXPECT_TRUE(this->listener.keyFrameRequests.empty()) << "no stream: not active";

	auto watched = MakeStream(/*useRtpInactivityCheck*/ true);

	manager->ProducerNewRtpStream(watched.get(), MappedSsrc);

	EXPECT_EQ(this->listener.scoreChanged, 1u);
	EXPECT_TRUE(manager->IsActive());
	EXPECT_EQ(manager->GetProducerCurrentRtpStream(), watched.get());
	EXPECT_EQ(manager->GetProducerTargetRtpStream(), watched.get());

	// The check finds it silent.
	this->shared.AdvanceTimeMs(3000u);

	// Stops the test here if the score has not dropped, because the activity check below would
	// then prove nothing.
	ASSERT_EQ(watched->GetScore(), 0u);
	EXPECT_FALSE(manager->IsActive());

	auto unwatched = MakeStream(false);

	// Takes the silent stream's place and sees the same 3000 ms pass, so the inactivity check is
	// what sets the two apart.
	manager->ProducerRtpStream(unwatched.get(), MappedSsrc);
	this->shared.AdvanceTimeMs(3000u);

	EXPECT_TRUE(manager->IsActive()) << "a stream without the check is never dead";

	// The listener has a veto: the stream is still usable, yet the manager is no longer active.
	this->listener.active = false;

	EXPECT_FALSE(manager->IsActive());
}

// The pipe manager: one sync flag per stream, key frames asked for every stream while active;
// no layers and no bitrate.
TEST_F(ProducerStreamManagersTest, PipeVerdictsAndRequests)
{
	const std::vector<uint32_t> ssrcs{ 0xAAAA0010u, 0xAAAA0011u, 0xAAAA0012u };

	struct Case
	{
		const char* name;
		Kind kind;
		bool active;
		std::vector<uint32_t> requested;
	};

	// Requests follow the order of the encodings and need no producer stream attached, unlike with
	// the simple manager.
	for (const auto& c : std::vector<Case>{ { "video", Kind::VIDEO, true, ssrcs },
	                                        { "video, not active", Kind::VIDEO, false, {} },
	                                        { "audio", Kind::AUDIO, true, {} } })
	{
		SCOPED_TRACE(c.name);

		this->listener        = RecordingManagerListener{};
		this->listener.active = c.active;

		auto manager =
		  MakeManager<RTC::PipeProducerStreamManager>(c.kind, c.kind == Kind::VIDEO, ssrcs);

		manager->OnTransportConnected();

		EXPECT_EQ(this->listener.keyFrameRequests, c.requested);
	}

	this->listener = RecordingManagerListener{};

	auto manager = MakeManager<RTC::PipeProducerStreamManager>(Kind::VIDEO, true, ssrcs);

	manager->OnTransportConnected();

	// Each stream's first key frame is its own sync packet; the markers pass as they are.
	EXPECT_EQ(
	  VerdictOf(manager->ProcessRtpPacket(Packet("vp8_04.rtp", ssrcs[0], 10u)->get(), false, 0u, 0u)),
	  Verdict{ Type::BUFFER });
	// Key frame 20 gives 19 and settles this SSRC alone; the first SSRC keeps waiting until its
	// own key frame 12 gives 11.
	EXPECT_EQ(
	  VerdictOf(manager->ProcessRtpPacket(Packet("vp8_03.rtp", ssrcs[1], 20u)->get(), false, 0u, 0u)),
	  (Verdict{ Type::FORWARD, true, 19u, false, true }));
	EXPECT_EQ(
	  VerdictOf(manager->ProcessRtpPacket(Packet("vp8_05.rtp", ssrcs[1], 21u)->get(), false, 0u, 0u)),
	  (Verdict{ Type::FORWARD, false, 0u, true, false }));
	EXPECT_EQ(
	  VerdictOf(manager->ProcessRtpPacket(Packet("vp8_03.rtp", ssrcs[0], 12u)->get(), false, 0u, 0u)),
	  (Verdict{ Type::FORWARD, true, 11u, false, true }));
	// An empty payload is buffered, not dropped, while its stream waits for a key frame. The third
	// SSRC thus still waits when the transport disconnects.
	EXPECT_EQ(
	  VerdictOf(manager->ProcessRtpPacket(
	    Packet(
	      "vp8_04.rtp",
	      ssrcs[2],
	      30u,
	      "video/VP8",
	      [](RTC::RTP::Packet* p) { p->SetPayloadLength(0u); })
	      ->get(),
	    false,
	    0u,
	    0u)),
	  Verdict{ Type::BUFFER });

	// Disconnecting lowers every flag: nothing waits any more.
	manager->OnTransportDisconnected();

	// This SSRC never had a key frame, yet its delta frame now passes as a plain forward, with no
	// sync and no release.
	EXPECT_EQ(
	  VerdictOf(manager->ProcessRtpPacket(Packet("vp8_04.rtp", ssrcs[2], 31u)->get(), false, 0u, 0u)),
	  Verdict{ Type::FORWARD });

	Layers layers;

	// The layer calls give neutral answers: no new layers, 0 taken of the 1000000 offered, -1 for
	// no spatial layer, and no single current stream.
	EXPECT_FALSE(manager->RecalculateTargetLayers(layers));
	EXPECT_EQ(manager->IncreaseLayer(1000000u, false, 0.0f, 0u), 0u);
	EXPECT_EQ(manager->GetDesiredBitrate(0u), 0u);
	EXPECT_EQ(manager->GetCurrentSpatialLayer(), -1);
	EXPECT_EQ(manager->GetProducerCurrentRtpStream(), nullptr);
}
