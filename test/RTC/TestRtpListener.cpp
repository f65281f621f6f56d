/*
 * Checks how a transport's RTP listener maps SSRCs, MIDs and RIDs to producers, by sending
 * requests and packets to direct transport "t" and reading its dump. Spec builds the produce
 * requests, ListenerTables takes a snapshot of the three tables, SendPacket injects a packet and
 * ReceivedPackets tells which producer took it. One test compares snapshots around refused produce
 * requests; the other sends SSRCs that no producer signalled and follows how they are routed,
 * learned and dropped again. Packets are followed by Sync() before tables or counters are read.
 */
#include "test/RTC/MediaHostFixture.hpp"
#include <map>

namespace
{
	class RtpListenerTest : public MediaHostFixture
	{
	 protected:
		void SetUp() override
		{
			StartRouter({ "t" });
		}

		// A VP8 producer with the given MID and encodings (SSRC 0 and an empty RID are absent).
		static TestBodies::ProduceSpec Spec(
		  const std::optional<std::string>& mid,
		  const std::vector<std::pair<uint32_t, std::string>>& encodings,
		  std::optional<uint32_t> rtxSsrc = std::nullopt)
		{
			auto spec = Road::VideoProduce();

			spec.rtpParameters->mid = mid;
			// Both lists are emptied together because the loop below refills them in step, one
			// mapping per encoding at the same index.
			spec.rtpParameters->encodings->clear();
			spec.encodingMappings->clear();
			// These ids are the ones SendPacket writes into its packets, so both sides must keep
			// using the same constants.
			spec.rtpParameters->headerExtensions = { { Road::Uri::Mid, Road::EndpointId::Mid },
				                                       { Road::Uri::Rid, Road::EndpointId::Rid } };

			// Incremented before use: the first mapping gets 0xAB000001, the second 0xAB000002.
			// They differ within one spec but repeat from spec to spec.
			uint32_t mappedSsrc{ 0xAB000000u };

			for (const auto& [ssrc, rid] : encodings)
			{
				TestBodies::EncodingSpec encoding;

				if (ssrc != 0u)
				{
					encoding.ssrc = ssrc;
				}
				if (!rid.empty())
				{
					encoding.rid = rid;
				}
				// The RTX SSRC goes to the first encoding and is then reset, since giving it to
				// each encoding would repeat one SSRC within a producer.
				encoding.rtxSsrc = rtxSsrc;
				rtxSsrc.reset();

				spec.rtpParameters->encodings->push_back(encoding);
				spec.encodingMappings->push_back(
				  { rid.empty() ? std::nullopt : std::optional<std::string>(rid),
				    ssrc != 0u ? std::optional<uint32_t>(ssrc) : std::nullopt,
				    ++mappedSsrc });
			}

			return spec;
		}

		// Key to producer id for each table. Sorted maps make the comparison independent of the
		// order in which the dump lists its entries.
		struct Tables
		{
			std::map<uint32_t, std::string> ssrc;
			std::map<std::string, std::string> mid;
			std::map<std::string, std::string> rid;

			bool operator==(const Tables& other) const = default;
		};

		// Copies the strings out of the dump, because the reply that holds them ends with this
		// method.
		Tables ListenerTables()
		{
			const auto reply = Request(Method::TRANSPORT_DUMP, "t");
			const auto* listener =
			  reply->Response()->body_as_DirectTransport_DumpResponse()->base()->rtp_listener();
			Tables tables;

			for (const auto* entry : *listener->ssrc_table())
			{
				tables.ssrc[entry->key()] = entry->value()->str();
			}
			for (const auto* entry : *listener->mid_table())
			{
				tables.mid[entry->key()->str()] = entry->value()->str();
			}
			for (const auto* entry : *listener->rid_table())
			{
				tables.rid[entry->key()->str()] = entry->value()->str();
			}

			return tables;
		}

		// A VP8 key frame of that SSRC with a MID and/or RID extension.
		void SendPacket(
		  const std::string& producerId,
		  uint32_t ssrc,
		  uint16_t seq,
		  const std::string& mid = "",
		  const std::string& rid = "")
		{
			// The given producer is the one the packet is sent through, not necessarily the one
			// that receives it: the listener picks that from the packet itself, and the tests use
			// the difference.
			Road::RtpSpec spec;

			spec.ssrc        = ssrc;
			spec.payloadType = Road::Vp8PayloadType;
			spec.seq         = seq;
			spec.timestamp   = 1000u;
			spec.marker      = true;
			spec.payload     = Road::FixturePayload("vp8_00.rtp");

			// An empty text leaves the extension out altogether instead of sending it empty.
			if (!mid.empty())
			{
				spec.extensions.push_back({ Road::EndpointId::Mid, Road::Text(mid) });
			}
			if (!rid.empty())
			{
				spec.extensions.push_back({ Road::EndpointId::Rid, Road::Text(rid) });
			}

			SendRtp(producerId, Road::BuildRtp(spec));
		}

		// Sums over the producer's streams, so a producer that has no stream yet gives 0.
		uint64_t ReceivedPackets(const std::string& producerId)
		{
			uint64_t packets{ 0u };

			for (const auto& stream : GetStats(producerId, false))
			{
				packets += stream.packetCount;
			}

			return packets;
		}
	};
} // namespace

TEST_F(RtpListenerTest, ClashingProducersAreRefusedWithoutLeavingEntries)
{
	ExpectAccepted(Produce("t", Spec("m1", { { 1000u, "" } }, 1001u), "p1"));
	ExpectAccepted(Produce("t", Spec(std::nullopt, { { 0u, "r0" }, { 0u, "r1" } }), "p2"));

	// The reference for every refused case below. The producer p1 holds two SSRCs and a MID, while
	// p2 holds nothing but RIDs.
	const Tables before = ListenerTables();

	EXPECT_EQ(before.ssrc, (std::map<uint32_t, std::string>{ { 1000u, "p1" }, { 1001u, "p1" } }));
	EXPECT_EQ(before.mid, (std::map<std::string, std::string>{ { "m1", "p1" } }));
	// Encodings without SSRC enter none.
	EXPECT_EQ(before.rid, (std::map<std::string, std::string>{ { "r0", "p2" }, { "r1", "p2" } }));

	struct Case
	{
		const char* name;
		TestBodies::ProduceSpec spec;
		std::string reason;
	};

	// Each spec also carries at least one free key, such as SSRC 2000, so a refusal that left part
	// of its entries behind would show up in the tables.
	const std::vector<Case> cases = {
		{ "media SSRC taken",
		  Spec("m3", { { 2000u, "" }, { 1000u, "" } }),
		  "ssrc already exists in RTP listener [ssrc:1000]" },
		// The media SSRC entered just before goes again.
		{ "RTX SSRC taken by a media SSRC",
		  Spec("m3", { { 2000u, "" } }, 1000u),
		  "RTX ssrc already exists in RTP listener [ssrc:1000]" },
		{ "RTX SSRC taken",
		  Spec("m3", { { 2000u, "" } }, 1001u),
		  "RTX ssrc already exists in RTP listener [ssrc:1001]" },
		{ "MID taken",
		  Spec("m1", { { 2000u, "" } }, 2001u),
		  "MID already exists in RTP listener [mid:m1]" },
		{ "RID taken without MID",
		  Spec(std::nullopt, { { 2000u, "r9" }, { 2002u, "r1" } }),
		  "RID already exists in RTP listener and no MID is given [rid:r1]" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// The id p3 serves every case and is accepted afterwards, so a refused producer must not
		// keep its id either.
		ExpectError(Produce("t", c.spec, "p3"), "Error", c.reason);
		EXPECT_EQ(ListenerTables(), before);
	}

	// With a MID a producer may share RIDs; the earlier producer keeps them.
	ExpectAccepted(Produce("t", Spec("m3", { { 0u, "r0" }, { 0u, "r5" } }), "p3"));

	const Tables after = ListenerTables();

	EXPECT_EQ(after.mid, (std::map<std::string, std::string>{ { "m1", "p1" }, { "m3", "p3" } }));
	EXPECT_EQ(
	  after.rid,
	  (std::map<std::string, std::string>{ { "r0", "p2" }, { "r1", "p2" }, { "r5", "p3" } }));
}

TEST_F(RtpListenerTest, UnsignalledStreamsAreFoundByMidOrRidAndLearned)
{
	// The order matters: byRid has no MID, so it would be refused if r0 were already taken. The
	// producer byMid has one and may name r0 again.
	ExpectAccepted(Produce("t", Spec(std::nullopt, { { 0u, "r0" } }), "byRid"));
	ExpectAccepted(Produce("t", Spec("m", { { 0u, "r0" } }), "byMid"));

	// The MID wins over the RID.
	SendPacket("byRid", 0x5001u, 10u, "m", "r0");
	// Only a RID: the producer that entered it first.
	SendPacket("byMid", 0x5002u, 10u, "", "r0");
	// An unknown MID is not rescued by a known RID; no extension at all finds nothing.
	SendPacket("byMid", 0x5003u, 10u, "zz", "r0");
	SendPacket("byMid", 0x5004u, 10u);
	Sync();

	// Two of the four SSRCs are learned, each for the producer that took the packet and not for
	// the one it was sent through.
	EXPECT_EQ(
	  ListenerTables().ssrc,
	  (std::map<uint32_t, std::string>{ { 0x5001u, "byMid" }, { 0x5002u, "byRid" } }));
	EXPECT_EQ(ReceivedPackets("byMid"), 1u);
	EXPECT_EQ(ReceivedPackets("byRid"), 1u);

	// The log prints SSRCs in decimal: 0x5003 is 20483 and 0x5004 is 20484.
	const std::string err = host->Stderr();

	EXPECT_TRUE(
	  Contains(err, "no suitable Producer for received RTP packet [ssrc:20483, payloadType:96]"))
	  << err;
	EXPECT_TRUE(
	  Contains(err, "no suitable Producer for received RTP packet [ssrc:20484, payloadType:96]"))
	  << err;

	// Learned SSRCs find their producer without any extension.
	SendPacket("byRid", 0x5001u, 11u);
	SendPacket("byRid", 0x5002u, 11u);
	Sync();

	// Both packets went through byRid, yet each count rises from 1 to 2, as the learned entry for
	// 0x5001 leads to byMid.
	EXPECT_EQ(ReceivedPackets("byMid"), 2u);
	EXPECT_EQ(ReceivedPackets("byRid"), 2u);

	// A closed producer takes its learned entries along.
	ExpectAccepted(CloseProducer("t", "byMid"));

	// The entry for 0x5002 stays because it belongs to byRid, which is still open.
	EXPECT_EQ(ListenerTables().ssrc, (std::map<uint32_t, std::string>{ { 0x5002u, "byRid" } }));
	EXPECT_TRUE(ListenerTables().mid.empty());
}
