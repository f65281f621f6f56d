/*
 * Checks the SCTP chunk classes by reading chunks from bytes and by building the same bytes with
 * setters. ChunkCases pairs expected bytes with a dump text and, for most rows, a builder; one
 * test parses each row, another runs the builders, and both compare against the same text. The
 * other tests cover input that must be refused with a given warning, nested items that must be
 * finished one at a time, and copying a chunk to another buffer. Chunks write into memory owned by
 * the test, so that buffer must outlive the chunk using it.
 */
#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/ForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/IForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownCompleteChunk.hpp"
#include "RTC/SCTP/packet/chunks/UnknownChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/CookiePreservativeParameter.hpp"
#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "RTC/SCTP/packet/parameters/IPv4AddressParameter.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/SCTP/SctpTestHelpers.hpp"
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace SctpTest;
using namespace RTC::SCTP;

namespace
{
	class SctpChunkTest : public SctpLogTest
	{
	};

	using Build = std::function<Chunk*(uint8_t* buffer, size_t bufferLength)>;

	// One row of the table shared by the parse and build tests. The bytes hold the whole chunk
	// with header and padding, so their size is the expected GetLength(), which can exceed the
	// length field: 20 against 19 in the first DATA row.
	struct ChunkCase
	{
		const char* name;
		Bytes bytes;
		// Builds the same bytes with Factory() and the setters; null for parse-only classes.
		Build build;
		// Compared as a whole, so a change of a space, a line or the order of lines in Dump()
		// fails the row.
		std::string dump;
	};

	const uint8_t Ipv4[4]{ 192, 168, 0, 3 };

	// Fills a parameter built in place and consolidates it.
	template <typename T> void WithParameter(Chunk* chunk, const std::function<void(T*)>& fill)
	{
		// The pointer refers to an item inside the chunk, and nothing here deletes it. The
		// caller's function sets its fields while the item is still open.
		auto* parameter = chunk->BuildParameterInPlace<T>();

		fill(parameter);
		// Until this call the chunk counts as unfinished and refuses to start another parameter,
		// as NestedItemsBuiltInPlaceOneAtATime checks. Callers that add two parameters depend on
		// it.
		parameter->Consolidate();
	}

	// Makes the table anew on each call. A new row is picked up by both tests; one with a null
	// builder is only parsed. Rows keep the length field and the padding apart: the field counts
	// the header and the value, and the padding brings the total to a multiple of 4.
	std::vector<ChunkCase> ChunkCases()
	{
		return {
			{ "DATA with flags I, B and E",
			  ChunkBytes(0, 0x0B, Concat({ U32(1), U16(2), U16(3), U32(51), Text("abc") })),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // The flags 0x0B are I (8), B (2) and E (1), with U (4) left clear. The length is
			    // 4 + 12 + 3 = 19, and one padding byte makes it 20.
			    auto* c = DataChunk::Factory(b, l);

			    c->SetI(true);
			    c->SetB(true);
			    c->SetE(true);
			    c->SetTsn(1);
			    c->SetStreamId(2);
			    c->SetStreamSequenceNumber(3);
			    c->SetPayloadProtocolId(51);
			    c->SetUserDataPayload(reinterpret_cast<const uint8_t*>("abc"), 3);

			    return c;
			  },
			  "<SCTP::DataChunk>\n"
			  "  type: 0 (DATA) (unknown: no)\n"
			  "  flags: 00001011\n"
			  "  length field: 19 (padding: 1, buffer length: 20)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  flag I: 1\n"
			  "  flag U: 0\n"
			  "  flag B: 1\n"
			  "  flag E: 1\n"
			  "  tsn: 1\n"
			  "  stream id: 2\n"
			  "  stream sequence number: 3\n"
			  "  payload protocol id (PPID): 51\n"
			  "  user data length: 3 (has user data: yes)\n"
			  "</SCTP::DataChunk>\n" },
			{ "I-DATA first fragment",
			  ChunkBytes(64, 0x06, Concat({ U32(2), U16(7), U16(0), U32(9), U32(51), Text("hello") })),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // The flags 0x06 are U (4) and B (2). In a first fragment the last fixed word
			    // holds the PPID, here 51, so the dump has no FSN line. The length is 4 + 16 + 5 =
			    // 25, padded to 28.
			    auto* c = IDataChunk::Factory(b, l);

			    c->SetU(true);
			    c->SetB(true);
			    c->SetTsn(2);
			    c->SetStreamId(7);
			    c->SetMessageId(9);
			    c->SetPayloadProtocolId(51);
			    c->SetUserDataPayload(reinterpret_cast<const uint8_t*>("hello"), 5);

			    return c;
			  },
			  "<SCTP::IDataChunk>\n"
			  "  type: 64 (I-DATA) (unknown: no)\n"
			  "  flags: 00000110\n"
			  "  length field: 25 (padding: 3, buffer length: 28)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  flag I: 0\n"
			  "  flag U: 1\n"
			  "  flag B: 1\n"
			  "  flag E: 0\n"
			  "  tsn: 2\n"
			  "  stream id: 7\n"
			  "  message id: 9\n"
			  "  payload protocol id (PPID): 51\n"
			  "  user data length: 5 (has user data: yes)\n"
			  "</SCTP::IDataChunk>\n" },
			{ "I-DATA later fragment",
			  ChunkBytes(64, 0x01, Concat({ U32(3), U16(7), U16(0), U32(9), U32(4), Text("x") })),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // Without B the same word that held the PPID above now holds the fragment sequence
			    // number, here 4, and the dump shows that instead. The length is 4 + 16 + 1 = 21,
			    // padded to 24.
			    auto* c = IDataChunk::Factory(b, l);

			    c->SetE(true);
			    c->SetTsn(3);
			    c->SetStreamId(7);
			    c->SetMessageId(9);
			    c->SetFragmentSequenceNumber(4);
			    c->SetUserDataPayload(reinterpret_cast<const uint8_t*>("x"), 1);

			    return c;
			  },
			  "<SCTP::IDataChunk>\n"
			  "  type: 64 (I-DATA) (unknown: no)\n"
			  "  flags: 00000001\n"
			  "  length field: 21 (padding: 3, buffer length: 24)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  flag I: 0\n"
			  "  flag U: 0\n"
			  "  flag B: 0\n"
			  "  flag E: 1\n"
			  "  tsn: 3\n"
			  "  stream id: 7\n"
			  "  message id: 9\n"
			  "  fragment sequence number (FSN): 4\n"
			  "  user data length: 1 (has user data: yes)\n"
			  "</SCTP::IDataChunk>\n" },
			{ "SACK with blocks and duplicates",
			  ChunkBytes(
			    3,
			    0,
			    Concat(
			      { U32(100), U32(65536), U16(2), U16(1), U16(2), U16(3), U16(10), U16(12), U32(90) })),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // The length is 16 + 2 x 4 for the blocks + 1 x 4 for the duplicate = 28. Block
			    // bounds are offsets from the cumulative TSN, so with 100 the blocks 2-3 and 10-12
			    // mean TSNs 102-103 and 110-112.
			    auto* c = SackChunk::Factory(b, l);

			    c->SetCumulativeTsnAck(100);
			    c->SetAdvertisedReceiverWindowCredit(65536);
			    // Added first although duplicates come after the gap blocks in the bytes, so each
			    // later AddGapAckBlock has to make room in front of it.
			    c->AddDuplicateTsn(90);
			    c->AddGapAckBlock(2, 3);
			    c->AddGapAckBlock(10, 12);

			    return c;
			  },
			  "<SCTP::SackChunk>\n"
			  "  type: 3 (SACK) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 28 (padding: 0, buffer length: 28)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  cumulative tsn ack: 100\n"
			  "  advertised receiver window credit: 65536\n"
			  "  validated gap ack blocks:\n"
			  "  - start: 2, end:3\n"
			  "  - start: 10, end:12\n"
			  "  duplicate tsns:\n"
			  "  - tsn: 90\n"
			  "</SCTP::SackChunk>\n" },
			{ "FORWARD-TSN",
			  ChunkBytes(192, 0, Concat({ U32(50), U16(1), U16(2), U16(3), U16(4) })),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // Each skipped stream takes 4 bytes, a stream id and an SSN, which gives 4 + 4 + 2
			    // x 4 = 16 and leaves nothing to pad.
			    auto* c = ForwardTsnChunk::Factory(b, l);

			    c->SetNewCumulativeTsn(50);
			    c->AddSkippedStream({ 1, 2 });
			    c->AddSkippedStream({ 3, 4 });

			    return c;
			  },
			  "<SCTP::ForwardTsnChunk>\n"
			  "  type: 192 (FORWARD-TSN) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 16 (padding: 0, buffer length: 16)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  new cumulative tsn: 50\n"
			  "  number of skipped streams: 2\n"
			  "  skipped streams:\n"
			  "  - stream id: 1, ssn:2\n"
			  "  - stream id: 3, ssn:4\n"
			  "</SCTP::ForwardTsnChunk>\n" },
			{ "I-FORWARD-TSN",
			  ChunkBytes(194, 0, Concat({ U32(60), U16(1), { 0, 1 }, U32(7), U16(2), { 0, 0 }, U32(8) })),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // An entry takes 8 bytes here, because it carries a flags field and a 4-byte
			    // message id: 4 + 4 + 2 x 8 = 24.
			    auto* c = IForwardTsnChunk::Factory(b, l);

			    c->SetNewCumulativeTsn(60);
			    // The unordered mark comes first in this initializer, but in the bytes it is the
			    // lowest bit of the two bytes after the stream id, hence { 0, 1 } there.
			    c->AddSkippedStream({ true, 1, 7 });
			    c->AddSkippedStream({ false, 2, 8 });

			    return c;
			  },
			  "<SCTP::IForwardTsnChunk>\n"
			  "  type: 194 (I-FORWARD-TSN) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 24 (padding: 0, buffer length: 24)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  new cumulative tsn: 60\n"
			  "  number of skipped streams: 2\n"
			  "  skipped streams:\n"
			  "  - unordered:yes, stream id: 1, mid:7\n"
			  "  - unordered:no, stream id: 2, mid:8\n"
			  "</SCTP::IForwardTsnChunk>\n" },
			{ "INIT with two parameters",
			  ChunkBytes(
			    1,
			    0,
			    Concat({ U32(0xCAFEBABE),
			             U32(131072),
			             U16(1000),
			             U16(2048),
			             U32(4000),
			             Item(5, { 192, 168, 0, 3 }),
			             Item(9, U32(5000)) })),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // The fixed part ends at byte 20, and two 8-byte parameters follow in the order
			    // they are built, giving 36. The dump prints the tag 0xCAFEBABE in decimal, as
			    // 3405691582.
			    auto* c = InitChunk::Factory(b, l);

			    c->SetInitiateTag(0xCAFEBABE);
			    c->SetAdvertisedReceiverWindowCredit(131072);
			    c->SetNumberOfOutboundStreams(1000);
			    c->SetNumberOfInboundStreams(2048);
			    c->SetInitialTsn(4000);
			    WithParameter<IPv4AddressParameter>(c, [](auto* p) { p->SetIPv4Address(Ipv4); });
			    WithParameter<CookiePreservativeParameter>(
			      c, [](auto* p) { p->SetLifeSpanIncrement(5000); });

			    return c;
			  },
			  "<SCTP::InitChunk>\n"
			  "  type: 1 (INIT) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 36 (padding: 0, buffer length: 36)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  initiate tag: 3405691582\n"
			  "  advertised receiver window credit: 131072\n"
			  "  number of outbound streams: 1000\n"
			  "  number of inbound streams: 2048\n"
			  "  initial tsn: 4000\n"
			  "  parameters count: 2\n"
			  "  <SCTP::IPv4AddressParameter>\n"
			  "    type: 5 (IPV4-ADDRESS) (unknown: no)\n"
			  "    length field: 8 (padding: 0, buffer length: 8)\n"
			  "    ipv4 address: 192.168.0.3\n"
			  "  </SCTP::IPv4AddressParameter>\n"
			  "  <SCTP::CookiePreservativeParameter>\n"
			  "    type: 9 (COOKIE-PRESERVATIVE) (unknown: no)\n"
			  "    length field: 8 (padding: 0, buffer length: 8)\n"
			  "    suggested cookie life-span increment: 5000\n"
			  "  </SCTP::CookiePreservativeParameter>\n"
			  "</SCTP::InitChunk>\n" },
			{ "INIT-ACK with a state cookie",
			  ChunkBytesWithItems(
			    2, 0, Concat({ U32(1), U32(2), U16(3), U16(4), U32(5), Item(7, Text("cookie")) }), 2),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // The cookie parameter is 4 + 6 = 10 bytes long and padded to 12. The chunk's
			    // length field leaves that last padding out, so it is 4 + 16 + 10 = 30 while the
			    // chunk fills 32 bytes.
			    auto* c = InitAckChunk::Factory(b, l);

			    c->SetInitiateTag(1);
			    c->SetAdvertisedReceiverWindowCredit(2);
			    c->SetNumberOfOutboundStreams(3);
			    c->SetNumberOfInboundStreams(4);
			    c->SetInitialTsn(5);
			    WithParameter<StateCookieParameter>(
			      c, [](auto* p) { p->SetCookie(reinterpret_cast<const uint8_t*>("cookie"), 6); });

			    return c;
			  },
			  "<SCTP::InitAckChunk>\n"
			  "  type: 2 (INIT-ACK) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 30 (padding: 2, buffer length: 32)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  initiate tag: 1\n"
			  "  advertised receiver window credit: 2\n"
			  "  number of outbound streams: 3\n"
			  "  number of inbound streams: 4\n"
			  "  initial tsn: 5\n"
			  "  parameters count: 1\n"
			  "  <SCTP::StateCookieParameter>\n"
			  "    type: 7 (STATE-COOKIE) (unknown: no)\n"
			  "    length field: 10 (padding: 2, buffer length: 12)\n"
			  "    cookie length: 6 (has cookie: yes)\n"
			  "  </SCTP::StateCookieParameter>\n"
			  "</SCTP::InitAckChunk>\n" },
			{ "HEARTBEAT-REQUEST with an unknown parameter",
			  ChunkBytesWithItems(4, 0, Concat({ Item(1, Text("0123456")), Item(49159, Text("ab")) }), 2),
			  nullptr,
			  "<SCTP::HeartbeatRequestChunk>\n"
			  "  type: 4 (HEARTBEAT-REQUEST) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 22 (padding: 2, buffer length: 24)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  parameters count: 2\n"
			  "  <SCTP::HeartbeatInfoParameter>\n"
			  "    type: 1 (HEARTBEAT-INFO) (unknown: no)\n"
			  "    length field: 11 (padding: 1, buffer length: 12)\n"
			  "    info length: 7 (has info: yes)\n"
			  "  </SCTP::HeartbeatInfoParameter>\n"
			  "  <SCTP::UnknownParameter>\n"
			  "    type: 49159 (UNKNOWN) (unknown: yes)\n"
			  "    length field: 6 (padding: 2, buffer length: 8)\n"
			  "  </SCTP::UnknownParameter>\n"
			  "</SCTP::HeartbeatRequestChunk>\n" },
			{ "HEARTBEAT-ACK",
			  ChunkBytesWithItems(5, 0, Item(1, Text("xy")), 2),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // The parameter is 4 + 2 = 6 bytes, so the length field is 10 and two padding
			    // bytes complete the 12.
			    auto* c = HeartbeatAckChunk::Factory(b, l);

			    WithParameter<HeartbeatInfoParameter>(
			      c, [](auto* p) { p->SetInfo(reinterpret_cast<const uint8_t*>("xy"), 2); });

			    return c;
			  },
			  "<SCTP::HeartbeatAckChunk>\n"
			  "  type: 5 (HEARTBEAT-ACK) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 10 (padding: 2, buffer length: 12)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  parameters count: 1\n"
			  "  <SCTP::HeartbeatInfoParameter>\n"
			  "    type: 1 (HEARTBEAT-INFO) (unknown: no)\n"
			  "    length field: 6 (padding: 2, buffer length: 8)\n"
			  "    info length: 2 (has info: yes)\n"
			  "  </SCTP::HeartbeatInfoParameter>\n"
			  "</SCTP::HeartbeatAckChunk>\n" },
			{ "ABORT with T and a stale cookie cause",
			  ChunkBytes(6, 0x01, Item(3, U32(1000))),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // The cause is started before T is set, which shows that a header flag may still
			    // change while a nested item is open. The length is 4 + 8 = 12.
			    auto* c     = AbortAssociationChunk::Factory(b, l);
			    auto* cause = c->BuildErrorCauseInPlace<StaleCookieErrorCause>();

			    c->SetT(true);
			    cause->SetMeasureOfStaleness(1000);
			    cause->Consolidate();

			    return c;
			  },
			  "<SCTP::AbortAssociationChunk>\n"
			  "  type: 6 (ABORT) (unknown: no)\n"
			  "  flags: 00000001\n"
			  "  length field: 12 (padding: 0, buffer length: 12)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  flag T: 1\n"
			  "  error causes count: 1\n"
			  "  <SCTP::StaleCookieErrorCause>\n"
			  "    code: 3 (STALE-COOKIE) (unknown: no)\n"
			  "    length field: 8 (padding: 0, buffer length: 8)\n"
			  "    measure of staleness: 1000\n"
			  "  </SCTP::StaleCookieErrorCause>\n"
			  "</SCTP::AbortAssociationChunk>\n" },
			{ "OPERATION-ERROR with an unrecognized chunk",
			  ChunkBytes(9, 0, Item(6, ChunkBytes(0xEE, 0, Text("z")))),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    auto* c             = OperationErrorChunk::Factory(b, l);
			    auto* cause         = c->BuildErrorCauseInPlace<UnrecognizedChunkTypeErrorCause>();
			    const Bytes unknown = ChunkBytes(0xEE, 0, Text("z"));

			    // The inner chunk has a length field of 5 and 3 padding bytes. Passing 8 makes the
			    // padding part of the cause's value, so the cause is 4 + 8 = 12 and the chunk 16.
			    // The local bytes are gone once the builder returns, so the cause has to copy
			    // them.
			    cause->SetUnrecognizedChunk(unknown.data(), 8);
			    cause->Consolidate();

			    return c;
			  },
			  "<SCTP::OperationErrorChunk>\n"
			  "  type: 9 (OPERATION-ERROR) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 16 (padding: 0, buffer length: 16)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  error causes count: 1\n"
			  "  <SCTP::UnrecognizedChunkTypeErrorCause>\n"
			  "    code: 6 (UNRECOGNIZED-CHUNK-TYPE) (unknown: no)\n"
			  "    length field: 12 (padding: 0, buffer length: 12)\n"
			  "    unrecognized chunk length: 8 (has unrecognized chunk: yes)\n"
			  "  </SCTP::UnrecognizedChunkTypeErrorCause>\n"
			  "</SCTP::OperationErrorChunk>\n" },
			{ "SHUTDOWN",
			  ChunkBytes(7, 0, U32(77)),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // The header and one 4-byte TSN: the length is fixed at 8, and the Rejects test
			    // checks that 12 is refused.
			    auto* c = ShutdownChunk::Factory(b, l);

			    c->SetCumulativeTsnAck(77);

			    return c;
			  },
			  "<SCTP::ShutdownChunk>\n"
			  "  type: 7 (SHUTDOWN) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 8 (padding: 0, buffer length: 8)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  cumulative tsn ack : 77\n"
			  "</SCTP::ShutdownChunk>\n" },
			{ "SHUTDOWN-ACK",
			  ChunkBytes(8, 0, {}),
			  [](uint8_t* b, size_t l) -> Chunk* { return ShutdownAckChunk::Factory(b, l); },
			  "<SCTP::ShutdownAckChunk>\n"
			  "  type: 8 (SHUTDOWN-ACK) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 4 (padding: 0, buffer length: 4)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "</SCTP::ShutdownAckChunk>\n" },
			{ "COOKIE-ACK",
			  ChunkBytes(11, 0, {}),
			  [](uint8_t* b, size_t l) -> Chunk* { return CookieAckChunk::Factory(b, l); },
			  "<SCTP::CookieAckChunk>\n"
			  "  type: 11 (COOKIE-ACK) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 4 (padding: 0, buffer length: 4)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "</SCTP::CookieAckChunk>\n" },
			{ "SHUTDOWN-COMPLETE with T",
			  ChunkBytes(14, 0x01, {}),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // T is a header flag, so setting it leaves the length at the bare 4 bytes of the
			    // header.
			    auto* c = ShutdownCompleteChunk::Factory(b, l);

			    c->SetT(true);

			    return c;
			  },
			  "<SCTP::ShutdownCompleteChunk>\n"
			  "  type: 14 (SHUTDOWN-COMPLETE) (unknown: no)\n"
			  "  flags: 00000001\n"
			  "  length field: 4 (padding: 0, buffer length: 4)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  flag T: 1\n"
			  "</SCTP::ShutdownCompleteChunk>\n" },
			{ "COOKIE-ECHO",
			  ChunkBytes(10, 0, Text("cookie!")),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // Here the cookie is the chunk's value itself, not wrapped in a parameter as in
			    // INIT-ACK, so the length is 4 + 7 = 11, padded to 12.
			    auto* c = CookieEchoChunk::Factory(b, l);

			    c->SetCookie(reinterpret_cast<const uint8_t*>("cookie!"), 7);

			    return c;
			  },
			  "<SCTP::CookieEchoChunk>\n"
			  "  type: 10 (COOKIE-ECHO) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 11 (padding: 1, buffer length: 12)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  cookie length: 7 (has cookie: yes)\n"
			  "</SCTP::CookieEchoChunk>\n" },
			{ "COOKIE-ECHO without a cookie",
			  ChunkBytes(10, 0, {}),
			  [](uint8_t* b, size_t l) -> Chunk* { return CookieEchoChunk::Factory(b, l); },
			  "<SCTP::CookieEchoChunk>\n"
			  "  type: 10 (COOKIE-ECHO) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 4 (padding: 0, buffer length: 4)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  cookie length: 0 (has cookie: no)\n"
			  "</SCTP::CookieEchoChunk>\n" },
			{ "RE-CONFIG with an outgoing reset request",
			  ChunkBytes(130, 0, Item(13, Concat({ U32(1), U32(2), U32(3), U16(10), U16(11) }))),
			  [](uint8_t* b, size_t l) -> Chunk*
			  {
			    // The parameter is 4 + 3 x 4 + 2 x 2 = 20 bytes, and the chunk 24. Two stream ids
			    // of 2 bytes fill a whole word; a single one would need padding.
			    auto* c = ReConfigChunk::Factory(b, l);

			    WithParameter<OutgoingSsnResetRequestParameter>(
			      c,
			      [](auto* p)
			      {
				      p->SetReconfigurationRequestSequenceNumber(1);
				      p->SetReconfigurationResponseSequenceNumber(2);
				      p->SetSenderLastAssignedTsn(3);
				      p->AddStreamId(10);
				      p->AddStreamId(11);
			      });

			    return c;
			  },
			  "<SCTP::ReConfigChunk>\n"
			  "  type: 130 (RE-CONFIG) (unknown: no)\n"
			  "  flags: 00000000\n"
			  "  length field: 24 (padding: 0, buffer length: 24)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  parameters count: 1\n"
			  "  <SCTP::OutgoingSsnResetRequestParameter>\n"
			  "    type: 13 (OUTGOING-SSN-RESET-REQUEST) (unknown: no)\n"
			  "    length field: 20 (padding: 0, buffer length: 20)\n"
			  "    re-configuration request sequence number: 1\n"
			  "    re-configuration response sequence number: 2\n"
			  "    sender last assigned tsn: 3\n"
			  "    stream ids:\n"
			  "    - stream id: 10\n"
			  "    - stream id: 11\n"
			  "  </SCTP::OutgoingSsnResetRequestParameter>\n"
			  "</SCTP::ReConfigChunk>\n" },
			{ "unknown type 0xEE",
			  ChunkBytes(0xEE, 0x5A, Text("unknown")),
			  nullptr,
			  "<SCTP::UnknownChunk>\n"
			  "  type: 238 (UNKNOWN) (unknown: yes)\n"
			  "  flags: 01011010\n"
			  "  length field: 11 (padding: 1, buffer length: 12)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  unknown value length: 7 (has unknown value: yes)\n"
			  "</SCTP::UnknownChunk>\n" },
			{ "ECNE has a name but no class",
			  ChunkBytes(12, 0, U32(5)),
			  nullptr,
			  "<SCTP::UnknownChunk>\n"
			  "  type: 12 (ECNE) (unknown: yes)\n"
			  "  flags: 00000000\n"
			  "  length field: 8 (padding: 0, buffer length: 8)\n"
			  "  needs consolidation of parameters or error causes: no\n"
			  "  unknown value length: 4 (has unknown value: yes)\n"
			  "</SCTP::UnknownChunk>\n" },
		};
	}
} // namespace

// Reads every row, which must give a chunk without logging a warning. A warning is a failure even
// if the chunk came out right, and its text is printed to tell why.
TEST_F(SctpChunkTest, ParseAndDump)
{
	for (const auto& c : ChunkCases())
	{
		std::unique_ptr<Chunk> chunk;
		const std::string warnings = Warnings([&]() { chunk = ParseChunk(c.bytes); });

		ASSERT_NE(chunk, nullptr) << c.name << ": " << warnings;
		EXPECT_EQ(warnings, "") << c.name;
		// GetLength() counts the padding, unlike the length field printed in the dump.
		EXPECT_EQ(chunk->GetLength(), c.bytes.size()) << c.name;
		// A parsed chunk has no item under construction, so it is ready to be extended or copied
		// at once.
		EXPECT_FALSE(chunk->NeedsConsolidation()) << c.name;
		EXPECT_EQ(CaptureStdout([&]() { chunk->Dump(); }), c.dump) << c.name;
	}
}

TEST_F(SctpChunkTest, BuildGivesTheSameBytesAndDump)
{
	for (const auto& c : ChunkCases())
	{
		// The rows without a builder hold an unknown parameter or an unknown chunk type.
		if (!c.build)
		{
			continue;
		}

		// Stale bytes in the buffer must not show through.
		Bytes buffer(c.bytes.size(), 0xA5);
		// The buffer is exactly as large as the result, so a builder that needed more room on the
		// way would fail here.
		std::unique_ptr<Chunk> chunk(c.build(buffer.data(), buffer.size()));

		EXPECT_EQ(chunk->GetLength(), c.bytes.size()) << c.name;
		// The whole buffer is compared, so a padding byte or reserved field that a class forgot to
		// clear would show up as 0xA5. The reserved zeros in the I-DATA rows are covered this way.
		EXPECT_EQ(buffer, c.bytes) << c.name;
		EXPECT_EQ(CaptureStdout([&]() { chunk->Dump(); }), c.dump) << c.name;
	}
}

// A class's own Parse goes by the type byte: the same SHUTDOWN-ACK is refused by one class and
// accepted by its own.
TEST_F(SctpChunkTest, ClassParseAcceptsOnlyItsType)
{
	const Bytes shutdownAck = ChunkBytes(8, 0, {});
	std::string warnings    = Warnings(
    [&]()
    {
      EXPECT_EQ(
        std::unique_ptr<CookieAckChunk>(
          CookieAckChunk::Parse(shutdownAck.data(), shutdownAck.size())),
        nullptr);
      EXPECT_NE(
        std::unique_ptr<ShutdownAckChunk>(
          ShutdownAckChunk::Parse(shutdownAck.data(), shutdownAck.size())),
        nullptr);
      // UnknownChunk takes the bytes even though their type is known, so a caller has to pick the
      // class by type before turning to it.
      EXPECT_NE(
        std::unique_ptr<UnknownChunk>(UnknownChunk::Parse(shutdownAck.data(), shutdownAck.size())),
        nullptr);
    });

	// A type mismatch is a quiet null, not a warning. That lets a caller try a class without
	// filling the log.
	EXPECT_EQ(warnings, "");

	// Parsed alone, a chunk keeps the buffer length it was given.
	Bytes larger = Concat({ shutdownAck, Bytes(8, 0) });
	std::unique_ptr<ShutdownAckChunk> chunk(ShutdownAckChunk::Parse(larger.data(), larger.size()));

	ASSERT_NE(chunk, nullptr);
	// The 4-byte chunk is followed by 8 spare bytes. They count towards its buffer length, 4 + 8 =
	// 12, but not towards its own length.
	EXPECT_EQ(chunk->GetBufferLength(), 12u);
	EXPECT_EQ(chunk->GetLength(), 4u);
}

// Every row must give null and log the expected reason. Checking the text as well makes sure that
// the chunk failed on the rule the row is about and not on some earlier one.
TEST_F(SctpChunkTest, Rejects)
{
	struct Case
	{
		const char* name;
		Bytes bytes;
		// A part of the expected log text, not the whole line.
		const char* warning;
	};

	// ChunkBytes adds the 4-byte header, so 11 value bytes give a length field of 15. In the SACK
	// that does not add up, one block and one duplicate need 16 + 4 x 2 = 24 bytes, but 20 are
	// there. In the row where the counts wrap together, 0x2000 + 0x2000 = 0x4000 entries of 4
	// bytes are 0x10000, which is 0 in 16 bits. The HEARTBEAT-REQUEST has 2 bytes left, too few
	// for a 4-byte parameter header, and the last cause claims 12 bytes where 4 exist.
	const std::vector<Case> cases = {
		{ "DATA of length field 15",
		  ChunkBytes(0, 0, Bytes(11, 0)),
		  "DataChunk length field must be equal or greater than 16" },
		{ "I-DATA of length field 19",
		  ChunkBytes(64, 0, Bytes(15, 0)),
		  "IDataChunk length field must be equal or greater than 20" },
		{ "SACK of length field 12",
		  ChunkBytes(3, 0, Bytes(8, 0)),
		  "SackChunk length field must be equal or greater than 16" },
		{ "SACK whose counts do not add up",
		  ChunkBytes(3, 0, Concat({ U32(1), U32(2), U16(1), U16(1), U32(0) })),
		  "wrong values in Number of Gap Ack Blocks and/or Number of Duplicate TSNs fields" },
		// Regression: 16 + 4 x (0x4000 + 0) wraps to 16 in 16 bits, and the getters then read
		// 64 KiB past the chunk.
		{ "SACK whose count wraps 16 bits",
		  ChunkBytes(3, 0, Concat({ U32(1), U32(2), U16(0x4000), U16(0) })),
		  "wrong values in Number of Gap Ack Blocks and/or Number of Duplicate TSNs fields" },
		{ "SACK whose counts wrap together",
		  ChunkBytes(3, 0, Concat({ U32(1), U32(2), U16(0x2000), U16(0x2000) })),
		  "wrong values in Number of Gap Ack Blocks and/or Number of Duplicate TSNs fields" },
		{ "FORWARD-TSN of length field 10",
		  ChunkBytes(192, 0, Bytes(6, 0)),
		  "wrong length (not multiple of 4)" },
		{ "FORWARD-TSN of length field 4",
		  ChunkBytes(192, 0, {}),
		  "ForwardTsnChunk length field must be equal or greater than 8" },
		{ "I-FORWARD-TSN of length field 12",
		  ChunkBytes(194, 0, Bytes(8, 0)),
		  "wrong length (not multiple of 8)" },
		{ "I-FORWARD-TSN of length field 4",
		  ChunkBytes(194, 0, {}),
		  "IForwardTsnChunk length field must be equal or greater than 8" },
		{ "INIT of length field 16",
		  ChunkBytes(1, 0, Bytes(12, 0)),
		  "InitChunk length field must be equal or greater than 20" },
		{ "INIT-ACK of length field 16",
		  ChunkBytes(2, 0, Bytes(12, 0)),
		  "InitAckChunk length field must be equal or greater than 20" },
		{ "INIT with a bad parameter",
		  ChunkBytes(1, 0, Concat({ Bytes(16, 0), Item(5, Bytes(8, 0)) })),
		  "IPv4AddressParameter length field must be 8" },
		{ "SHUTDOWN of length field 12",
		  ChunkBytes(7, 0, Bytes(8, 0)),
		  "ShutdownChunk length field must be 8" },
		{ "SHUTDOWN-ACK of length field 8",
		  ChunkBytes(8, 0, Bytes(4, 0)),
		  "ShutdownAckChunk length field must be 4" },
		{ "COOKIE-ACK of length field 8",
		  ChunkBytes(11, 0, Bytes(4, 0)),
		  "CookieAckChunk length field must be 4" },
		{ "SHUTDOWN-COMPLETE of length field 8",
		  ChunkBytes(14, 0, Bytes(4, 0)),
		  "ShutdownCompleteChunk length field must be 4" },
		{ "HEARTBEAT-REQUEST counting 2 bytes after its parameter",
		  ChunkBytes(4, 0, Concat({ Item(1, Text("hb12")), { 0, 1 } })),
		  "not an SCTP parameter" },
		{ "ABORT with a bad cause",
		  ChunkBytes(6, 0, Item(1, Bytes(8, 0))),
		  "InvalidStreamIdentifierErrorCause length field must be 8" },
		{ "OPERATION-ERROR with a cause past its end",
		  ChunkBytes(9, 0, Concat({ U16(4), U16(12) })),
		  "not an SCTP error cause" },
	};

	for (const auto& c : cases)
	{
		std::unique_ptr<Chunk> chunk;
		const std::string warnings = Warnings([&]() { chunk = ParseChunk(c.bytes); });

		EXPECT_EQ(chunk, nullptr) << c.name;
		// Searching for a part of the text lets the log carry more around it, such as further
		// warnings from outer levels.
		EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.name << ": " << warnings;
	}
}

// A sender may or may not count the padding of the last parameter in the chunk's length field, and
// both forms have to read the same.
TEST_F(SctpChunkTest, LengthFieldMayCountTheLastPadding)
{
	// HEARTBEAT-ACK of length 12 with one 6-byte parameter: Length field 10 or 12.
	for (const uint16_t lengthField : { 10, 12 })
	{
		Bytes bytes = ChunkBytes(5, 0, Item(1, Text("xy")));

		// Overwrites the length field, which sits at offset 2 after the type and flags. 10 is 4 +
		// 6 without the padding, 12 is 4 + 8 with it.
		Utils::Byte::Set2Bytes(bytes.data(), 2, lengthField);

		const auto chunk = ParseChunk(bytes);

		ASSERT_NE(chunk, nullptr) << lengthField;
		// Both forms end at 12 bytes with one parameter. With 12, the two counted padding bytes
		// must not be taken for the start of a second one.
		EXPECT_EQ(chunk->GetLength(), 12u);
		ASSERT_EQ(chunk->GetParametersCount(), 1u);
		EXPECT_EQ(chunk->GetParameterAt(0)->GetLength(), 8u);
		// An index past the last parameter gives null, not an exception.
		EXPECT_EQ(chunk->GetParameterAt(1), nullptr);
	}
}

TEST_F(SctpChunkTest, ChunkBaseFlagsAndNesting)
{
	// 12 zero bytes are the fixed part of DATA without any user data, so the length field is 16,
	// the smallest the class accepts.
	const Bytes dataBytes = ChunkBytes(0, 0x0B, Bytes(12, 0));
	const auto chunk      = ParseChunk(dataBytes);

	ASSERT_NE(chunk, nullptr);
	EXPECT_EQ(chunk->GetFlags(), 0b00001011);
	// DATA can hold neither kind of nested item. Asking for counts or items is still allowed and
	// gives 0 or null, so generic code can query a chunk of any type.
	EXPECT_FALSE(chunk->CanHaveParameters());
	EXPECT_FALSE(chunk->CanHaveErrorCauses());
	EXPECT_EQ(chunk->GetParametersCount(), 0u);
	EXPECT_EQ(chunk->GetErrorCausesCount(), 0u);
	EXPECT_EQ(chunk->GetParameterAt(0), nullptr);
	EXPECT_EQ(chunk->GetErrorCauseAt(0), nullptr);

	uint8_t buffer[64];
	std::unique_ptr<DataChunk> data(DataChunk::Factory(buffer, sizeof(buffer)));

	// Building is different from asking: starting an item in a chunk type that cannot hold it
	// throws, although the 64-byte buffer has room.
	EXPECT_THROW(data->BuildParameterInPlace<HeartbeatInfoParameter>(), QuorvenalError);
	EXPECT_THROW(data->BuildErrorCauseInPlace<StaleCookieErrorCause>(), QuorvenalError);

	const Bytes unknownBytes = ChunkBytes(0xEE, 0, {});
	const auto unknown       = ParseChunk(unknownBytes);

	ASSERT_NE(unknown, nullptr);
	EXPECT_TRUE(unknown->HasUnknownType());
	// The two highest bits of the type tell a receiver what to do with a type it does not know.
	// 0xEE is 11101110, and 11 means skip the chunk and report it.
	EXPECT_EQ(
	  unknown->GetActionForUnknownChunkType(), Chunk::ActionForUnknownChunkType::SKIP_AND_REPORT);
	// Works from the number alone, without a chunk, and falls back to "UNKNOWN" for a number that
	// has no name.
	EXPECT_EQ(Chunk::GetChunkTypeName(0xEE), "UNKNOWN");
	EXPECT_EQ(Chunk::GetChunkTypeName(13), "CWR");
}

// Follows the life of nested items: one is open at a time, finishing it fixes the chunk's length,
// and a finished one can be copied in. The second half checks a chunk whose buffer is used up.
TEST_F(SctpChunkTest, NestedItemsBuiltInPlaceOneAtATime)
{
	uint8_t buffer[64];
	std::unique_ptr<InitChunk> init(InitChunk::Factory(buffer, sizeof(buffer)));
	auto* ipv4 = init->BuildParameterInPlace<IPv4AddressParameter>();

	// The open parameter blocks both ways of adding another, building in place and copying,
	// because the place where the next would start depends on its final length.
	EXPECT_TRUE(init->NeedsConsolidation());
	EXPECT_THROW(init->BuildParameterInPlace<CookiePreservativeParameter>(), QuorvenalError);
	EXPECT_THROW(init->AddParameter(ipv4), QuorvenalError);

	ipv4->SetIPv4Address(Ipv4);
	ipv4->Consolidate();

	EXPECT_FALSE(init->NeedsConsolidation());
	// The header, 16 fixed bytes and the 8-byte parameter: 4 + 16 + 8 = 28. Once consolidated, the
	// parameter's buffer is just its own 8 bytes, which frees the rest for the next item.
	EXPECT_EQ(init->GetLength(), 28u);
	EXPECT_EQ(ipv4->GetBufferLength(), 8u);

	// A copy of a finished parameter.
	init->AddParameter(ipv4);

	EXPECT_EQ(init->GetLength(), 36u);
	EXPECT_EQ(init->GetLengthField(), 36u);
	ASSERT_EQ(init->GetParametersCount(), 2u);
	// The copy starts where the first parameter ended, at 20 + 8 = 28, and holds the same 8 bytes.
	// Adding a finished item leaves nothing to consolidate, so the length is already 28 + 8 = 36.
	EXPECT_EQ(init->GetParameterAt(1)->GetBuffer(), buffer + 28);
	EXPECT_EQ(Bytes(buffer + 28, buffer + 36), Bytes(buffer + 20, buffer + 28));
	EXPECT_NE(init->GetFirstParameterOfType<IPv4AddressParameter>(), nullptr);
	EXPECT_EQ(init->GetFirstParameterOfType<CookiePreservativeParameter>(), nullptr);

	// Writes over the buffer that init still points into, so init must not be used from here on.
	// 12 bytes are room for the 4-byte header and exactly one 8-byte cause.
	std::unique_ptr<AbortAssociationChunk> abort(AbortAssociationChunk::Factory(buffer, 12));
	auto* cause = abort->BuildErrorCauseInPlace<StaleCookieErrorCause>();

	// Refused because the first cause is still open. This is the same exception as for parameters
	// above, and not the one for a full buffer.
	EXPECT_THROW(abort->BuildErrorCauseInPlace<StaleCookieErrorCause>(), QuorvenalError);

	cause->Consolidate();

	EXPECT_EQ(abort->GetLength(), 12u);
	EXPECT_NE(abort->GetFirstErrorCauseOfCode<StaleCookieErrorCause>(), nullptr);
	// The chunk is full.
	EXPECT_THROW(abort->BuildErrorCauseInPlace<StaleCookieErrorCause>(), QuorvenalTypeError);
	// With no cause open the reason is now missing room, reported as QuorvenalTypeError.
	EXPECT_THROW(abort->AddErrorCause(cause), QuorvenalTypeError);
	// The failed attempts left the chunk as it was, so a caller can catch the exception and still
	// send it.
	EXPECT_EQ(abort->GetLength(), 12u);
}

// Checks that the nested items follow a chunk into a new buffer. The parameters take 5 and 7 bytes
// and are both padded to 8, so the chunk fills 4 + 8 + 8 = 20 bytes.
TEST_F(SctpChunkTest, SerializeAndCloneCarryNestedItems)
{
	const Bytes bytes = ChunkBytes(4, 0, Concat({ Item(1, Text("a")), Item(1, Text("bcd")) }));
	const auto chunk  = ParseChunk(bytes);

	ASSERT_NE(chunk, nullptr);

	// One byte short, 19 instead of 20: both ways of copying must refuse this instead of writing a
	// cut chunk.
	Bytes shortBuffer(bytes.size() - 1u);

	EXPECT_THROW(chunk->Clone(shortBuffer.data(), shortBuffer.size()), QuorvenalTypeError);
	EXPECT_THROW(chunk->Serialize(shortBuffer.data(), shortBuffer.size()), QuorvenalTypeError);

	Bytes exact(bytes.size());
	std::unique_ptr<Chunk> clone(chunk->Clone(exact.data(), exact.size()));

	EXPECT_EQ(exact, bytes);
	ASSERT_EQ(clone->GetParametersCount(), 2u);
	// The clone's parameters must point into the clone's own buffer, the second one at 4 + 8 = 12,
	// not back into the original bytes.
	EXPECT_EQ(clone->GetParameterAt(1)->GetBuffer(), exact.data() + 12);

	Bytes moved(bytes.size());

	// Clone makes a second object, while Serialize moves this same object to the new buffer. The
	// checks below are made on clone itself for that reason.
	clone->Serialize(moved.data(), moved.size());

	EXPECT_EQ(moved, bytes);
	// The parameters had been pointing into exact and must now point into moved at the same
	// offsets; otherwise they would depend on a buffer the chunk has left.
	EXPECT_EQ(clone->GetParameterAt(0)->GetBuffer(), moved.data() + 4);
	EXPECT_EQ(clone->GetParameterAt(1)->GetBuffer(), moved.data() + 12);
}
