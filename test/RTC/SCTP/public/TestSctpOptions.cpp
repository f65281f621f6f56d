/*
 * Pins down the printed form of the SCTP options and of several enum values. The options test
 * overrides a few fields, captures the dump and compares it whole, so the order of the lines,
 * their spacing and the defaults of the untouched fields are all checked. The names test calls the
 * string conversions directly.
 */
#include "RTC/SCTP/public/SctpOptions.hpp"
#include "RTC/SCTP/public/SctpTypes.hpp"
#include "test/RTC/SCTP/SctpTestHelpers.hpp"
#include <gtest/gtest.h>

using namespace SctpTest;
using namespace RTC::SCTP;

TEST(SctpOptionsTest, DumpOfTheTransportValues)
{
	SctpOptions options;

	options.maxSendMessageSize                      = 262144;
	options.maxSendBufferSize                       = 1000000;
	options.perStreamSendQueueLimit                 = 100000;
	options.maxReceiveMessageSize                   = 262144;
	options.maxReceiverWindowSize                   = 5000000;
	options.defaultStreamBufferedAmountLowThreshold = 1234; // not printed
	options.requireAuthenticatedCookie              = true;

	// One exact comparison: changing a printed default, such as the mtu of 1191, or adding a line
	// to Dump() means updating this text.
	EXPECT_EQ(
	  CaptureStdout([&]() { options.Dump(1); }),
	  "  <SCTP::SctpOptions>\n"
	  "    source port: 5000\n"
	  "    destination port: 5000\n"
	  "    announced max outbound streams: 65535\n"
	  "    announced max inbound streams: 65535\n"
	  "    mtu: 1191\n"
	  "    max send message size: 262144\n"
	  "    max send buffer size: 1000000\n"
	  "    per stream send queue limit: 100000\n"
	  "    max receive message size: 262144\n"
	  "    max receiver window size: 5000000\n"
	  "    total buffered amount low threshold: 1800000\n"
	  "    default stream priority: 256\n"
	  "    max rtt (ms): 60000\n"
	  "    initial rto (ms): 500\n"
	  "    min rto (ms): 400\n"
	  "    max rto (ms): 60000\n"
	  "    t1-init timeout (ms): 1000\n"
	  "    t1-cookie timeout (ms): 1000\n"
	  "    t2-shutdown timeout (ms): 1000\n"
	  "    timer max backoff timeout (ms): Infinite\n"
	  "    heartbeat interval (ms): 30000\n"
	  "    delayed ack max timeout (ms): 200\n"
	  "    min rtt variance (ms): 220\n"
	  "    initial cwnd mtus: 10\n"
	  "    min cwnd mtus: 4\n"
	  "    avoid fragmentation cwnd mtus: 6\n"
	  "    immediate sack under cwnd mtus: 10\n"
	  "    max burst: 4\n"
	  "    max retransmissions: 10\n"
	  "    max init retransmissions: 8\n"
	  "    enable partial reliability: yes\n"
	  "    enable message interleaving: yes\n"
	  "    heartbeat interval include rtt: yes\n"
	  "    zero checksum alternate error detection method: NONE\n"
	  "    require authenticated cookie: yes\n"
	  "  </SCTP::SctpOptions>\n");
}

TEST(SctpTypesTest, PrintedNames)
{
	using namespace RTC::SCTP::Types;

	EXPECT_EQ(AssociationStateToString(AssociationState::SHUTTING_DOWN), "SHUTTING_DOWN");
	// Spelled with a hyphen, while the next kind keeps its underscore. The strings do not follow
	// one pattern, so they can't be derived from the enumerator names.
	EXPECT_EQ(ErrorKindToString(ErrorKind::PROTOCOL_VIOLATION), "PROTOCOL-VIOLATION");
	EXPECT_EQ(ErrorKindToString(ErrorKind::UNSUPPORTED_OPERATION), "UNSUPPORTED_OPERATION");
	EXPECT_EQ(
	  SendMessageStatusToString(SendMessageStatus::ERROR_SHUTTING_DOWN), "ERROR_SHUTTING_DOWN");
	EXPECT_EQ(SctpImplementationToString(SctpImplementation::USRSCTP), "usrsctp");
	// 9 stands for a value without an enumerator, which must give a fallback text.
	EXPECT_EQ(SctpImplementationToString(static_cast<SctpImplementation>(9)), "unknown");
}
