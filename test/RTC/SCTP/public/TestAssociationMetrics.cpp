/*
 * Checks the text that a metrics dump prints, by capturing stdout around the call, and checks at
 * compile time that both association interfaces are abstract.
 */
#include "RTC/SCTP/public/AssociationInterface.hpp"
#include "RTC/SCTP/public/AssociationListenerInterface.hpp"
#include "RTC/SCTP/public/AssociationMetrics.hpp"
#include <gtest/gtest.h>
#include <string>
#include <type_traits>

// The two interfaces stand on their own (the association implements the first, the transport the
// second).
static_assert(std::is_abstract_v<RTC::SCTP::AssociationInterface>);
static_assert(std::is_abstract_v<RTC::SCTP::AssociationListenerInterface>);

TEST(AssociationMetrics, DumpsEveryPrintedField)
{
	RTC::SCTP::AssociationMetrics metrics;

	metrics.txPacketsCount          = 5u;
	metrics.rtxBytesCount           = 1234u;
	metrics.cwndBytes               = 11910u;
	// The largest 32-bit value, which would print as -1 if formatted as signed.
	metrics.peerRwndBytes           = 4294967295u;
	metrics.peerImplementation      = RTC::SCTP::Types::SctpImplementation::USRSCTP;
	metrics.usesMessageInterleaving = true;

	testing::internal::CaptureStdout();
	metrics.Dump(1);

	const std::string out = testing::internal::GetCapturedStdout();

	// Position 0 means nothing may be printed before the opening tag. Indentation 1 gives two
	// spaces here and four for the fields.
	EXPECT_EQ(out.find("  <SCTP::AssociationMetrics>\n"), 0u);
	EXPECT_NE(out.find("    tx packets count: 5\n"), std::string::npos);
	EXPECT_NE(out.find("    rtx bytes count: 1234\n"), std::string::npos);
	EXPECT_NE(out.find("    current congestion window (bytes): 11910\n"), std::string::npos);
	EXPECT_NE(
	  out.find("    peer's last announced receiver window size: 4294967295\n"), std::string::npos);
	EXPECT_NE(out.find("    peer implementation: usrsctp\n"), std::string::npos);
	EXPECT_NE(out.find("    uses message interleaving: yes\n"), std::string::npos);
	// Not set above, so this covers both the default and the text printed for false.
	EXPECT_NE(out.find("    uses zero checksum: no\n"), std::string::npos);
	// The negotiated stream counts are not printed.
	EXPECT_EQ(out.find("streams"), std::string::npos);
	EXPECT_NE(out.find("  </SCTP::AssociationMetrics>\n"), std::string::npos);
}
