#include "test/RTC/MediaHostFixture.hpp"
#include "test/core/Channel/CallbackHost.hpp"
#include <unistd.h>

namespace
{
	class DirectTransportTest : public MediaHostFixture
	{
	 protected:
		// Router "r", video producer "pv" on "t1" and its consumer "cv" on "t2"; debug lines of
		// tag rtcp on.
		void StartRoad()
		{
			StartRouter({ "t1", "t2" }, { "--logLevel=debug", "--logTags=rtcp", "--logTags=rtp" });
			ExpectAccepted(Produce("t1", Road::VideoProduce(), "pv"));
			ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "cv"));
		}

		uint64_t BytesReceived(const std::string& transportId)
		{
			const auto reply = Request(Method::TRANSPORT_GET_STATS, transportId);

			return reply->Response()
			  ->body_as_DirectTransport_GetStatsResponse()
			  ->base()
			  ->bytes_received();
		}
	};

	// RR packets whose blocks name unknown SSRCs from `firstSsrc` on: `blocks` per packet.
	std::vector<uint8_t> RrPackets(const std::vector<size_t>& blocksPerPacket, uint32_t firstSsrc)
	{
		std::vector<std::vector<uint8_t>> packets;
		uint32_t ssrc = firstSsrc;

		for (const size_t count : blocksPerPacket)
		{
			std::vector<Road::Rtcp::ReportBlock> blocks(count);

			for (auto& block : blocks)
			{
				block.ssrc = ssrc++;
			}

			packets.push_back(Road::Rtcp::Rr(0x1u, blocks));
		}

		return Road::Rtcp::Join(packets);
	}
} // namespace

TEST_F(DirectTransportTest, SendRtcpTakesAtMost1600Bytes)
{
	StartRoad();

	// 752 + 752 + 56 + 5 x 8 bytes: 64 blocks naming SSRCs that no consumer has, from 0x10000
	// to 0x1003F.
	const auto largest = RrPackets({ 31u, 31u, 2u, 0u, 0u, 0u, 0u, 0u }, 0x10000u);

	ASSERT_EQ(largest.size(), 1600u);

	auto tooLong = RrPackets({ 31u, 31u, 2u, 0u, 0u, 0u, 0u, 0u }, 0x20000u);

	tooLong.push_back(0u);

	const std::vector<uint8_t> garbage{ 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0 };
	// A header announcing more than the bytes hold.
	auto truncated = Road::Rtcp::Rr(0x1u, { { 0x30000u } });

	truncated.resize(truncated.size() - 4u);

	SendRtcp("t2", largest);
	SendRtcp("t2", tooLong);
	SendRtcp("t2", garbage);
	SendRtcp("t2", truncated);
	SendRtcp("t2", {});
	Sync();

	const std::string out = host->Stdout();
	const std::string err = host->Stderr();

	EXPECT_TRUE(Contains(out, "no Consumer found for received Receiver Report [ssrc:65536]\n"))
	  << out;
	EXPECT_TRUE(Contains(out, "no Consumer found for received Receiver Report [ssrc:65599]\n"));
	EXPECT_TRUE(Contains(err, "given RTCP packet exceeds maximum size [len:1601]\n")) << err;
	EXPECT_FALSE(Contains(out, "[ssrc:131072]"));
	EXPECT_FALSE(Contains(out, "[ssrc:196608]"));
	EXPECT_EQ(Count(err, "received data is not a valid RTCP compound or single packet\n"), 3u) << err;

	// Whatever it held, every byte counts as received.
	EXPECT_EQ(BytesReceived("t2"), 1600u + 1601u + garbage.size() + truncated.size());
}

TEST_F(DirectTransportTest, RtcpIsRoutedByTypeAndSsrc)
{
	StartRoad();

	// Learn the producer's stream first.
	SendRtp("pv", ReadRtpFixture("vp8_00.rtp"));
	Sync();

	struct Case
	{
		const char* name;
		std::string transportId;
		std::vector<uint8_t> rtcp;
		// Debug lines that must be printed, and a text that must not be.
		std::vector<std::string> lines;
		std::string absent;
	};

	using namespace Road::Rtcp;

	const std::vector<Case> cases = {
		{ "RR for an unknown SSRC",
		  "t2",
		  Rr(1u, { { 0x999u } }),
		  { "no Consumer found for received Receiver Report [ssrc:2457]" },
		  "" },
		// Reports on the consumer's RTX stream and on the probation SSRC are expected.
		{ "RR for the RTX SSRC",
		  "t2",
		  Rr(1u, { { Road::VideoConsumerRtxSsrc } }),
		  {},
		  "[ssrc:3221225474]" },
		{ "RR for the probation SSRC", "t2", Rr(1u, { { 1234u } }), {}, "[ssrc:1234]" },
		{ "SR for an unknown SSRC",
		  "t1",
		  Sr(0x777u, 1u, 2u, 3u, 4u, 5u),
		  { "no Producer found for received Sender Report [ssrc:1911]" },
		  "" },
		{ "BYE", "t1", Bye(Road::VideoSsrc), { "ignoring received RTCP BYE" }, "" },
		{ "NACK for an unknown SSRC",
		  "t2",
		  Nack(5u, 0x888u, 1u, 0u),
		  { "no Consumer found for received feedback packet [sender ssrc:5, media ssrc:2184]" },
		  "" },
		{ "TMMBR for the consumer",
		  "t2",
		  Feedback(205u, 3u, 5u, Road::VideoConsumerSsrc, { Road::VideoConsumerSsrc, 0u }),
		  { "ignoring unsupported TMMBR feedback packet [sender ssrc:5, media ssrc:3221225473]" },
		  "" },
		// Transport-wide feedback needs no consumer; without a client it goes nowhere.
		{ "transport-wide feedback",
		  "t2",
		  Feedback(205u, 15u, 5u, 0x888u, { 0x00010001u, 0x00000100u, 0x20010000u }),
		  {},
		  "media ssrc:2184" },
		{ "PLI for the probation SSRC", "t2", Pli(5u, 1234u), {}, "media ssrc:1234" },
		{ "PLI for an unknown SSRC",
		  "t2",
		  Pli(5u, 0x888u),
		  { "no Consumer found for received PLI feedback packet [sender ssrc:5, media ssrc:2184]" },
		  "" },
		{ "FIR for an unknown SSRC",
		  "t2",
		  Fir(5u, 0x888u, 1u),
		  { "no Consumer found for received FIR feedback packet [sender ssrc:5, media ssrc:0, item "
		    "ssrc:2184]" },
		  "" },
		{ "FIR for the probation SSRC", "t2", Fir(5u, 1234u, 1u), {}, "item ssrc:1234" },
		{ "SLI for the consumer",
		  "t2",
		  Feedback(206u, 2u, 5u, Road::VideoConsumerSsrc, { 0u }),
		  { "ignoring unsupported SLI feedback packet [sender ssrc:5, media ssrc:3221225473]" },
		  "" },
		{ "AFB that is not REMB",
		  "t2",
		  Feedback(206u, 15u, 5u, Road::VideoConsumerSsrc, { 0x41424344u }),
		  { "ignoring unsupported AFB feedback PS AFB packet [sender ssrc:5, media ssrc:3221225473]" },
		  "" },
		// A DLRR sub-block without SSRC is about the report's sender.
		{ "DLRR without SSRC",
		  "t1",
		  XrDlrr(0xABu, 0u, 1u, 2u),
		  { "no Producer found for received Sender Extended Report [ssrc:171]" },
		  "[ssrc:0]" },
		{ "DLRR for an unknown SSRC",
		  "t1",
		  XrDlrr(0xABu, 0xCDu, 1u, 2u),
		  { "no Producer found for received Sender Extended Report [ssrc:205]" },
		  "" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const size_t before = host->Stdout().size();

		SendRtcp(c.transportId, c.rtcp);
		Sync();

		const std::string out = host->Stdout().substr(before);

		for (const auto& line : c.lines)
		{
			EXPECT_TRUE(Contains(out, "() | " + line + "\n")) << out;
		}

		if (!c.absent.empty())
		{
			EXPECT_FALSE(Contains(out, c.absent)) << out;
		}
	}
}

// In callback mode the host's message buffer is the host's: the worker reads the RTCP that
// "transport.sendRtcp" carries without writing into it, although a DLRR sub-block without
// SSRC is rewritten while the packet is handled.
TEST(DirectTransportCallbackModeTest, SendRtcpLeavesTheHostBufferUntouched)
{
	int fds[2];

	ASSERT_EQ(pipe(fds), 0);

	InProcessWorker worker(fds[0], { "--logLevel=debug", "--logTags=rtcp" });

	ASSERT_TRUE(worker.host.Pop().has_value());

	uint32_t id{ 1u };

	auto request = [&](
	                 WorkerHost::Method method,
	                 const std::string& handlerId,
	                 FBS::Request::RequestBody bodyType,
	                 const WorkerHost::BodyMaker& body)
	{
		worker.host.Push(
		  WorkerHost::BuildRequest(id++, static_cast<uint8_t>(method), handlerId, bodyType, body));

		const auto reply = worker.host.Pop();

		ASSERT_TRUE(reply.has_value());
		EXPECT_TRUE(FBS::Message::GetMessage(reply->data())->data_as_Response()->accepted());
	};

	request(
	  WorkerHost::Method::WORKER_CREATE_ROUTER,
	  "",
	  FBS::Request::RequestBody::Worker_CreateRouterRequest,
	  [](flatbuffers::FlatBufferBuilder& builder)
	  { return FBS::Worker::CreateCreateRouterRequestDirect(builder, "r").Union(); });
	request(
	  WorkerHost::Method::ROUTER_CREATE_DIRECT_TRANSPORT,
	  "r",
	  FBS::Request::RequestBody::Router_CreateDirectTransportRequest,
	  [](flatbuffers::FlatBufferBuilder& builder)
	  {
		  const auto base    = FBS::Transport::CreateOptions(builder, true);
		  const auto options = FBS::DirectTransport::CreateDirectTransportOptions(builder, base);

		  return FBS::Router::CreateCreateDirectTransportRequestDirect(builder, "t", options).Union();
	  });
	request(
	  WorkerHost::Method::TRANSPORT_PRODUCE,
	  "t",
	  FBS::Request::RequestBody::Transport_ProduceRequest,
	  [](flatbuffers::FlatBufferBuilder& builder)
	  { return TestBodies::BuildProduceRequest(builder, Road::VideoProduce(), "pv").Union(); });

	// Sub-blocks without SSRC, one about the producer's stream (its SSRC is the XR sender's)
	// and one about nobody.
	const auto rtcp = Road::Rtcp::Join(
	  { Road::Rtcp::XrDlrr(Road::VideoSsrc, 0u, 1u, 2u), Road::Rtcp::XrDlrr(0xABu, 0u, 3u, 4u) });

	worker.host.Push(WorkerHost::BuildNotification(
	  static_cast<uint8_t>(WorkerHost::Event::TRANSPORT_SEND_RTCP),
	  "t",
	  FBS::Notification::NotificationBody::Transport_SendRtcpNotification,
	  [&rtcp](flatbuffers::FlatBufferBuilder& builder)
	  { return FBS::Transport::CreateSendRtcpNotificationDirect(builder, &rtcp).Union(); }));
	// A dump after it: the notification has been handled and released once this is answered.
	request(WorkerHost::Method::WORKER_DUMP, "", FBS::Request::RequestBody::NONE, nullptr);

	worker.host.Push(
	  WorkerHost::BuildNotification(static_cast<uint8_t>(WorkerHost::Event::WORKER_CLOSE), ""));
	worker.thread.join();

	EXPECT_EQ(worker.exitCode, 0);
	EXPECT_EQ(worker.host.freed, worker.host.handedOut);
	EXPECT_EQ(worker.host.modified, 0u);

	close(fds[0]);
	close(fds[1]);
}
