/*
 * Tests the process-wide side of the DTLS transport: the certificate and key that ClassInit()
 * makes or reads from PEM files, the fingerprints taken from them, the SRTP suite table and the
 * number conversions for the channel. Tests steer it through the global Settings::configuration,
 * which has to be filled in before ClassInit() because the files are read there. The fixture saves
 * the settings and starts the crypto utilities; a test that needs a certificate calls ClassInit()
 * itself, and TearDown() releases the class state and puts the settings back.
 */
#include "RTC/webrtc-transport/DtlsTransport.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/webrtc-transport/DtlsTestPeer.hpp"
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/srtp.h>
#include <openssl/x509.h>
#include <ctime>
#include <string>

namespace
{
	// Ends in a slash so that UseFiles() can append a bare file name.
	const std::string kDataDir = std::string(QUORVENAL_TEST_DATA_DIR) + "/dtls/";

	class DtlsTransportTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Tests overwrite certificate paths and log settings in the global object; without
			// this copy they would carry over to later tests of the process.
			this->saved = Settings::configuration;
			Utils::Crypto::ClassInit();
		}

		void TearDown() override
		{
			// Also runs after tests that never called ClassInit() or have already called
			// ClassDestroy(), so it has to accept a call with nothing to release.
			RTC::DtlsTransport::ClassDestroy();
			Utils::Crypto::ClassDestroy();
			Settings::configuration = this->saved;
		}

		// Takes effect at the next ClassInit(), not at once. The files need not exist, which the
		// "missing.pem" cases rely on.
		static void UseFiles(const std::string& certificate, const std::string& key)
		{
			Settings::configuration.dtlsCertificateFile = kDataDir + certificate;
			Settings::configuration.dtlsPrivateKeyFile  = kDataDir + key;
		}

		// Turns the exception of a failed ClassInit() into its text, so that a table of cases can
		// compare it; a normal return gives an empty string.
		static std::string ClassInitError()
		{
			try
			{
				RTC::DtlsTransport::ClassInit();
			}
			catch (const QuorvenalError& error)
			{
				return error.what();
			}

			return "";
		}

		static std::string NameEntry(X509_NAME* name, int nid)
		{
			// Zeroed because X509_NAME_get_text_by_NID() leaves the buffer alone when the name has
			// no such entry; the result is then empty.
			char text[256]{};

			X509_NAME_get_text_by_NID(name, nid, text, sizeof(text));

			return text;
		}

		// Seconds from now to `time` (negative: in the past).
		static long SecondsFromNow(const ASN1_TIME* time)
		{
			int days{ 0 };
			int seconds{ 0 };

			// A null start time stands for now. OpenSSL gives both parts the same sign, so they
			// can simply be added: a day and a half ago is -1 day and -43200 seconds, together
			// -129600.
			ASN1_TIME_diff(&days, &seconds, nullptr, time);

			return days * 86400L + seconds;
		}

		Settings::Configuration saved;
	};
} // namespace

TEST_F(DtlsTransportTest, GeneratesSelfSignedP256Certificate)
{
	RTC::DtlsTransport::ClassInit();

	X509* certificate = RTC::DtlsTransport::GetCertificate();

	ASSERT_NE(certificate, nullptr);

	const std::string organization = NameEntry(X509_get_subject_name(certificate), NID_organizationName);
	const std::string commonName   = NameEntry(X509_get_subject_name(certificate), NID_commonName);

	// Nine letters and six digits without a leading zero, so a number from 100000 to 999999. The
	// length check is fatal because organization[9] is read by index below.
	ASSERT_EQ(organization.size(), 15u) << organization;
	EXPECT_EQ(organization.substr(0, 9), "quorvenal");
	EXPECT_EQ(organization.find_first_not_of("0123456789", 9), std::string::npos) << organization;
	EXPECT_NE(organization[9], '0');
	EXPECT_EQ(commonName, organization);
	EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)), 0);
	// The version field counts from zero: 2 means X.509 v3.
	EXPECT_EQ(X509_get_version(certificate), 2);

	const long serial = ASN1_INTEGER_get(X509_get0_serialNumber(certificate));

	EXPECT_GE(serial, 1000000);
	EXPECT_LE(serial, 9999999);

	// Ten years of 365 days either side, give or take the test's run time.
	EXPECT_NEAR(SecondsFromNow(X509_get0_notBefore(certificate)), -315360000L, 60);
	EXPECT_NEAR(SecondsFromNow(X509_get0_notAfter(certificate)), 315360000L, 60);

	// Borrowed from the certificate, so it must not be freed here.
	EVP_PKEY* key = X509_get0_pubkey(certificate);

	ASSERT_NE(key, nullptr);
	EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);

	char curve[64]{};
	size_t curveLen{ 0 };

	ASSERT_EQ(EVP_PKEY_get_group_name(key, curve, sizeof(curve), &curveLen), 1);
	EXPECT_STREQ(curve, "prime256v1");
	EXPECT_EQ(X509_get_signature_nid(certificate), NID_ecdsa_with_SHA256);
	// Equal subject and issuer names only claim a self-signed certificate; verifying the signature
	// with the certificate's own key proves it.
	EXPECT_EQ(X509_verify(certificate, key), 1);
}

TEST_F(DtlsTransportTest, EachStartGeneratesAnotherCertificate)
{
	RTC::DtlsTransport::ClassInit();
	const std::string first = RTC::DtlsTransport::GetLocalFingerprints().at(2).value;
	RTC::DtlsTransport::ClassDestroy();

	EXPECT_EQ(RTC::DtlsTransport::GetCertificate(), nullptr);

	RTC::DtlsTransport::ClassInit();
	const std::string second = RTC::DtlsTransport::GetLocalFingerprints().at(2).value;

	EXPECT_NE(first, second);
	// Still five after a second start: ClassInit() must not append to the list of the first one.
	EXPECT_EQ(RTC::DtlsTransport::GetLocalFingerprints().size(), 5u);
}

TEST_F(DtlsTransportTest, FingerprintsOfPemFilesMatchStandardTools)
{
	UseFiles("certificate.pem", "key.pem");

	RTC::DtlsTransport::ClassInit();

	const auto& fingerprints = RTC::DtlsTransport::GetLocalFingerprints();

	const auto& expected = kTestCertificateFingerprints;

	ASSERT_EQ(fingerprints.size(), 5u);

	for (size_t i = 0; i < 5u; ++i)
	{
		EXPECT_EQ(fingerprints[i].algorithm, expected[i].first) << i;
		EXPECT_EQ(fingerprints[i].value, expected[i].second) << i;
	}

	// A digest of n bytes is written as n hex pairs with n - 1 colons, 3n - 1 characters: the 20
	// bytes of SHA-1 give 59, the 64 of SHA-512 give 191.
	EXPECT_EQ(fingerprints[0].value.size(), 59u);
	EXPECT_EQ(fingerprints[4].value.size(), 191u);
}

// Every read failure throws the same text, so only the log line tells which file was at fault. In
// the last case both files are readable but do not belong together, which comes out only when the
// SSL context takes the key.
TEST_F(DtlsTransportTest, PemFileErrors)
{
	struct Case
	{
		const char* certificate;
		const char* key;
		const char* error;
		const char* logged;
	};

	const Case cases[] = {
		{ "not-pem.pem", "key.pem", "error reading DTLS certificate and private key PEM files",
		  "OpenSSL error [desc:'PEM_read_X509() failed'" },
		{ "certificate.pem", "not-pem.pem", "error reading DTLS certificate and private key PEM files",
		  "OpenSSL error [desc:'PEM_read_PrivateKey() failed'" },
		{ "missing.pem", "key.pem", "error reading DTLS certificate and private key PEM files",
		  "error reading DTLS certificate file: No such file or directory" },
		{ "certificate.pem", "missing.pem", "error reading DTLS certificate and private key PEM files",
		  "error reading DTLS private key file: No such file or directory" },
		{ "certificate.pem", "other-key.pem", "SSL context creation failed",
		  "OpenSSL error [desc:'SSL_CTX_use_PrivateKey() failed', error:'error:05800074:x509 certificate "
		  "routines::key values mismatch']" },
	};

	for (const auto& c : cases)
	{
		UseFiles(c.certificate, c.key);

		// Captured for each case separately, so that a message of an earlier case cannot satisfy
		// the search.
		testing::internal::CaptureStderr();
		EXPECT_EQ(ClassInitError(), c.error) << c.certificate << " " << c.key;
		const std::string err = testing::internal::GetCapturedStderr();

		EXPECT_NE(err.find(c.logged), std::string::npos) << err;

		// A failed read leaves nothing behind; after a failed context the rest waits for
		// ClassDestroy().
		if (std::string(c.error) != "SSL context creation failed")
		{
			EXPECT_EQ(RTC::DtlsTransport::GetCertificate(), nullptr);
		}

		RTC::DtlsTransport::ClassDestroy();
	}
}

TEST_F(DtlsTransportTest, SrtpCryptoSuitesInPriorityOrder)
{
	using Suite = RTC::SrtpSession::CryptoSuite;

	const auto& suites = RTC::DtlsTransport::srtpCryptoSuites;
	// The order is a preference: as DTLS server the transport picks its first suite that the peer
	// offers too, so moving an entry changes what gets negotiated.
	const std::pair<Suite, const char*> expected[] = {
		{ Suite::AEAD_AES_256_GCM, "SRTP_AEAD_AES_256_GCM" },
		{ Suite::AEAD_AES_128_GCM, "SRTP_AEAD_AES_128_GCM" },
		{ Suite::AES128_CM_SHA1_80, "SRTP_AES128_CM_SHA1_80" },
		{ Suite::AES128_CM_SHA1_32, "SRTP_AES128_CM_SHA1_32" },
	};

	ASSERT_EQ(suites.size(), 4u);

	for (size_t i = 0; i < 4u; ++i)
	{
		EXPECT_EQ(suites[i].cryptoSuite, expected[i].first) << i;
		EXPECT_STREQ(suites[i].name, expected[i].second) << i;
	}
}

TEST_F(DtlsTransportTest, ChannelConversions)
{
	using Algorithm = RTC::DtlsTransport::FingerprintAlgorithm;
	using Role      = RTC::DtlsTransport::Role;

	EXPECT_EQ(RTC::DtlsTransport::FingerprintAlgorithmFromChannel(0), Algorithm::SHA1);
	EXPECT_EQ(RTC::DtlsTransport::FingerprintAlgorithmFromChannel(2), Algorithm::SHA256);
	EXPECT_EQ(RTC::DtlsTransport::FingerprintAlgorithmFromChannel(4), Algorithm::SHA512);
	// A number past the last algorithm falls back to SHA1 instead of failing; the opposite
	// direction likewise turns an unknown enum value into 0.
	EXPECT_EQ(RTC::DtlsTransport::FingerprintAlgorithmFromChannel(5), Algorithm::SHA1);
	EXPECT_EQ(RTC::DtlsTransport::FingerprintAlgorithmToChannel(Algorithm::SHA384), 3u);
	EXPECT_EQ(RTC::DtlsTransport::FingerprintAlgorithmToChannel(static_cast<Algorithm>(9)), 0u);

	EXPECT_EQ(RTC::DtlsTransport::RoleFromChannel(0), Role::AUTO);
	EXPECT_EQ(RTC::DtlsTransport::RoleFromChannel(1), Role::CLIENT);
	EXPECT_EQ(RTC::DtlsTransport::RoleFromChannel(2), Role::SERVER);
	// An unknown number becomes AUTO, a role that Run() does not accept, so the owner has to
	// settle it first.
	EXPECT_EQ(RTC::DtlsTransport::RoleFromChannel(3), Role::AUTO);
	EXPECT_EQ(RTC::DtlsTransport::RoleToChannel(Role::SERVER), 2u);
	EXPECT_EQ(RTC::DtlsTransport::RoleToChannel(Role::AUTO), 0u);

	using State = RTC::DtlsTransport::DtlsState;

	EXPECT_EQ(RTC::DtlsTransport::DtlsStateToChannel(State::NEW), 0u);
	EXPECT_EQ(RTC::DtlsTransport::DtlsStateToChannel(State::CONNECTING), 1u);
	EXPECT_EQ(RTC::DtlsTransport::DtlsStateToChannel(State::CONNECTED), 2u);
	EXPECT_EQ(RTC::DtlsTransport::DtlsStateToChannel(State::FAILED), 3u);
	EXPECT_EQ(RTC::DtlsTransport::DtlsStateToChannel(State::CLOSED), 4u);

	EXPECT_STREQ(RTC::DtlsTransport::GetFingerprintAlgorithmString(Algorithm::SHA1), "sha-1");
	EXPECT_STREQ(RTC::DtlsTransport::GetFingerprintAlgorithmString(Algorithm::SHA512), "sha-512");
}

TEST_F(DtlsTransportTest, FingerprintsAreLoggedAtDebugLevel)
{
	UseFiles("certificate.pem", "key.pem");
	Settings::configuration.logLevel     = Settings::LogLevel::LOG_DEBUG;
	Settings::configuration.logTags.dtls = true;

	testing::internal::CaptureStdout();
	RTC::DtlsTransport::ClassInit();
	const std::string out = testing::internal::GetCapturedStdout();

	EXPECT_NE(
	  out.find("RTC::DtlsTransport::RTC::DtlsTransport::CreateSslCtx() | setting SRTP crypto suites for DTLS: "
	           "SRTP_AEAD_AES_256_GCM:SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32\n"),
	  std::string::npos)
	  << out;
	// The name is padded to seven characters, the width of "sha-512", which keeps the logged
	// values in one column.
	EXPECT_NE(
	  out.find("GenerateFingerprints() | sha-1   fingerprint: 4C:2B:93:92:D0:ED:D9:A4:FA:F3:B1:53:23:76:B8:DC:78:40:DA:F3\n"),
	  std::string::npos)
	  << out;
}
