// Every chunk kind that the association sends, built in a buffer first filled with 0xA5 and
// then with zeros: a byte that the building leaves unwritten shows up as a difference.
#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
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
#include "RTC/SCTP/packet/errorCauses/CookieReceivedWhileShuttingDownErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/InvalidStreamIdentifierErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/MissingMandatoryParameterErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/NoUserDataErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/AddStreamsRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "RTC/SCTP/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "RTC/SCTP/packet/parameters/SsnTsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "RTC/SCTP/public/SctpOptions.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/SCTP/SctpTestHelpers.hpp"
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace SctpTest;
using namespace RTC::SCTP;

namespace
{
	using Fill = std::function<void(Packet& packet)>;

	// Views a string literal as bytes without copying it. Callers pass the length themselves, so a
	// text may hold zero bytes.
	const uint8_t* Chars(const char* text)
	{
		return reinterpret_cast<const uint8_t*>(text);
	}

	// Begins a chunk of type T inside the packet and returns it for filling. The builders below
	// call Consolidate() on each chunk before they start another in the same packet.
	template <typename T> T* Start(Packet& packet)
	{
		return packet.BuildChunkInPlace<T>();
	}

	// Builds an error cause in place, lets fill set its fields, then consolidates it, leaving the
	// chunk open for more. Callers name T, so a generic lambda converts to the std::function.
	// Causes without fields pass no fill, which is tested because calling an empty std::function
	// throws.
	template <typename T, typename Chunk>
	void AddCause(Chunk* chunk, const std::function<void(T*)>& fill = nullptr)
	{
		auto* cause = chunk->template BuildErrorCauseInPlace<T>();

		if (fill)
		{
			fill(cause);
		}

		cause->Consolidate();
	}

	// Same steps as AddCause(), for chunks that carry parameters.
	template <typename T, typename Chunk>
	void AddParameter(Chunk* chunk, const std::function<void(T*)>& fill = nullptr)
	{
		auto* parameter = chunk->template BuildParameterInPlace<T>();

		if (fill)
		{
			fill(parameter);
		}

		parameter->Consolidate();
	}

	// The first byte is 7 and the other 31 are zero. It is constant because each builder runs
	// twice: a key that changed between runs would make the keyed cookies differ.
	const uint8_t CookieKey[32]{ 7 };

	// A named builder. The name only labels failures; fill must produce the same packet on every
	// run, so it can use no random value or clock.
	struct Kind
	{
		const char* name;
		Fill fill;
	};

	std::vector<Kind> Kinds()
	{
		return {
			{ "INIT",
			  [](Packet& p)
			  {
			    auto* c = Start<InitChunk>(p);

			    c->SetInitiateTag(1);
			    c->SetAdvertisedReceiverWindowCredit(2);
			    c->SetNumberOfOutboundStreams(3);
			    c->SetNumberOfInboundStreams(4);
			    c->SetInitialTsn(5);

			    SctpOptions options;

			    // The default is NONE, which the first INIT-ACK below keeps, so the capability
			    // parameters are built from both settings.
			    options.zeroChecksumAlternateErrorDetectionMethod =
			      ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::SCTP_OVER_DTLS;
			    Capabilities::AddCapabilityParameters(*c, options);
			    c->Consolidate();
			  } },
			{ "INIT-ACK with an authenticated state cookie",
			  [](Packet& p)
			  {
			    auto* c = Start<InitAckChunk>(p);

			    // Only the tag is set. The window, stream counts and initial TSN stay as the chunk
			    // was begun, so stale bytes in those fields would show up.
			    c->SetInitiateTag(6);
			    AddParameter<StateCookieParameter>(
			      c,
			      [](auto* cookie)
			      {
				      Capabilities capabilities;

				      capabilities.reConfig = true;
				      cookie->WriteStateCookie(
				        1, 2, 3, 4, 5, 6, capabilities, 1000, CookieKey, sizeof(CookieKey));
			      });
			    Capabilities::AddCapabilityParameters(*c, SctpOptions{});
			    c->Consolidate();
			  } },
			{ "INIT-ACK with a plain state cookie",
			  [](Packet& p)
			  {
			    auto* c = Start<InitAckChunk>(p);

			    // A null key of length 0 takes the unauthenticated way through WriteStateCookie().
			    // No fixed field of the INIT-ACK is set here.
			    AddParameter<StateCookieParameter>(
			      c,
			      [](auto* cookie) { cookie->WriteStateCookie(1, 2, 3, 4, 5, 6, {}, 1000, nullptr, 0); });
			    c->Consolidate();
			  } },
			{ "COOKIE-ECHO",
			  [](Packet& p)
			  {
			    auto* c = Start<CookieEchoChunk>(p);

			    // Seven bytes after the 4-byte chunk header make 11, so one padding byte must be
			    // written to reach a multiple of four.
			    c->SetCookie(Chars("cookie!"), 7);
			    c->Consolidate();
			  } },
			{ "COOKIE-ACK", [](Packet& p) { Start<CookieAckChunk>(p)->Consolidate(); } },
			{ "DATA",
			  [](Packet& p)
			  {
			    auto* c = Start<DataChunk>(p);

			    c->SetTsn(1);
			    c->SetI(true);
			    c->SetUserData(UserData(1, 2, 0, 0, 51, { 1, 2, 3, 4, 5 }, true, false, true));
			    c->Consolidate();
			  } },
			{ "I-DATA first and middle fragments",
			  [](Packet& p)
			  {
			    auto* first = Start<IDataChunk>(p);

			    first->SetTsn(1);
			    // In I-DATA one 32-bit field carries the payload protocol identifier in a first
			    // fragment and the fragment sequence number in later ones (RFC 8260), so both uses
			    // of it are built.
			    first->SetUserData(UserData(1, 0, 9, 0, 51, { 1, 2, 3 }, true, false, false));
			    first->Consolidate();

			    auto* middle = Start<IDataChunk>(p);

			    middle->SetTsn(2);
			    middle->SetUserData(UserData(1, 0, 9, 1, 0, { 4 }, false, false, false));
			    middle->Consolidate();
			  } },
			{ "SACK",
			  [](Packet& p)
			  {
			    auto* c = Start<SackChunk>(p);

			    c->SetCumulativeTsnAck(100);
			    c->SetAdvertisedReceiverWindowCredit(1000);
			    c->AddGapAckBlock(2, 3);
			    c->AddDuplicateTsn(90);
			    // Added after a duplicate TSN on purpose: on the wire all gap blocks precede the
			    // duplicates, so this one must end up in front of 90. Blocks are offsets from the
			    // cumulative ack, so with 100 this one means TSN 105.
			    c->AddGapAckBlock(5, 5);
			    c->Consolidate();
			  } },
			{ "FORWARD-TSN",
			  [](Packet& p)
			  {
			    auto* c = Start<ForwardTsnChunk>(p);

			    c->SetNewCumulativeTsn(7);
			    c->AddSkippedStream({ 1, 2 });
			    c->Consolidate();
			  } },
			{ "I-FORWARD-TSN",
			  [](Packet& p)
			  {
			    auto* c = Start<IForwardTsnChunk>(p);

			    c->SetNewCumulativeTsn(7);
			    // One entry has the flag set and one has it clear, since a clear flag must be
			    // written too.
			    c->AddSkippedStream({ true, 1, 2 });
			    c->AddSkippedStream({ false, 3, 4 });
			    c->Consolidate();
			  } },
			{ "HEARTBEAT-REQUEST and its ACK",
			  [](Packet& p)
			  {
			    auto* request = Start<HeartbeatRequestChunk>(p);

			    AddParameter<HeartbeatInfoParameter>(
			      request, [](auto* info) { info->SetInfo(Chars("abcde"), 5); });
			    request->Consolidate();

			    auto* ack = Start<HeartbeatAckChunk>(p);

			    // The ack takes over the info parameter of the request in the same packet, so the
			    // request has to be complete before this point.
			    ack->AddParameter(request->GetParameterAt(0));
			    ack->Consolidate();
			  } },
			{ "ABORT with every cause the association sends",
			  [](Packet& p)
			  {
			    auto* c = Start<AbortAssociationChunk>(p);

			    c->SetT(true);
			    AddCause<UserInitiatedAbortErrorCause>(
			      c, [](auto* e) { e->SetUpperLayerAbortReason("Close() called"); });
			    AddCause<ProtocolViolationErrorCause>(
			      c, [](auto* e) { e->SetAdditionalInformation("odd"); });
			    AddCause<NoUserDataErrorCause>(c, [](auto* e) { e->SetTsn(5); });
			    AddCause<OutOfResourceErrorCause>(c);
			    AddCause<InvalidStreamIdentifierErrorCause>(
			      c, [](auto* e) { e->SetStreamIdentifier(3); });
			    // The 4-byte header, the 4-byte count and one 2-byte type make 10 bytes, which
			    // leaves two bytes of padding to write.
			    AddCause<MissingMandatoryParameterErrorCause>(
			      c, [](auto* e) { e->AddMissingParameterType(Parameter::ParameterType::STATE_COOKIE); });
			    c->Consolidate();
			  } },
			{ "OPERATION-ERROR",
			  [](Packet& p)
			  {
			    auto* c = Start<OperationErrorChunk>(p);

			    AddCause<StaleCookieErrorCause>(c, [](auto* e) { e->SetMeasureOfStaleness(1234); });
			    // The length is given as 5 because the text contains zero bytes, at which a string
			    // function would stop.
			    AddCause<UnrecognizedChunkTypeErrorCause>(
			      c, [](auto* e) { e->SetUnrecognizedChunk(Chars("\xEE\0\0\5x"), 5); });
			    AddCause<CookieReceivedWhileShuttingDownErrorCause>(c);
			    c->Consolidate();
			  } },
			{ "SHUTDOWN, SHUTDOWN-ACK and SHUTDOWN-COMPLETE",
			  [](Packet& p)
			  {
			    auto* shutdown = Start<ShutdownChunk>(p);

			    shutdown->SetCumulativeTsnAck(8);
			    shutdown->Consolidate();
			    Start<ShutdownAckChunk>(p)->Consolidate();

			    auto* complete = Start<ShutdownCompleteChunk>(p);

			    complete->SetT(true);
			    complete->Consolidate();
			  } },
			{ "RE-CONFIG with every request and a response",
			  [](Packet& p)
			  {
			    auto* c = Start<ReConfigChunk>(p);

			    AddParameter<OutgoingSsnResetRequestParameter>(
			      c,
			      [](auto* r)
			      {
				      r->SetReconfigurationRequestSequenceNumber(1);
				      r->SetSenderLastAssignedTsn(2);
				      // One 2-byte stream ID after 16 fixed bytes makes 18, so two padding bytes
				      // follow before the next parameter.
				      r->AddStreamId(3);
			      });
			    AddParameter<IncomingSsnResetRequestParameter>(c, [](auto* r) { r->AddStreamId(4); });
			    AddParameter<SsnTsnResetRequestParameter>(
			      c, [](auto* r) { r->SetReconfigurationRequestSequenceNumber(5); });
			    AddParameter<AddOutgoingStreamsRequestParameter>(
			      c, [](auto* r) { r->SetNumberOfNewStreams(6); });
			    AddParameter<AddIncomingStreamsRequestParameter>(
			      c, [](auto* r) { r->SetNumberOfNewStreams(7); });
			    AddParameter<ReconfigurationResponseParameter>(
			      c,
			      [](auto* r)
			      {
				      r->SetResult(ReconfigurationResponseParameter::Result::DENIED);
				      // The two next TSNs are optional fields of a response, so this builds its
				      // longer form.
				      r->SetNextTsns(8, 9);
			      });
			    c->Consolidate();
			  } },
		};
	}

	// Builds one packet over a buffer filled with the given byte. Returns just the packet's bytes,
	// as the unused rest of the buffer would always differ between fills. The ports are not set
	// here, so their initial values are compared too.
	Bytes BuildIn(uint8_t fill, const Fill& build)
	{
		Bytes buffer(1024, fill);
		std::unique_ptr<Packet> packet(Packet::Factory(buffer.data(), buffer.size()));

		packet->SetVerificationTag(0x01020304u);
		build(*packet);
		// Must come last: the checksum covers the verification tag and every chunk, so any later
		// change would make it invalid.
		packet->WriteCRC32cChecksum();

		return BytesOf(*packet);
	}

	class SctpStaleBytesTest : public ::testing::Test
	{
	 protected:
		void SetUp() override
		{
			Utils::Crypto::ClassInit();
		}

		void TearDown() override
		{
			Utils::Crypto::ClassDestroy();
		}
	};
} // namespace

TEST_F(SctpStaleBytesTest, EveryOutgoingChunkKindWritesAllItsBytes)
{
	for (const auto& kind : Kinds())
	{
		// A byte left unwritten reads 0xA5 here and 0x00 in the other build. A wrong byte written
		// alike in both goes unnoticed by the comparison.
		const Bytes withStale = BuildIn(0xA5, kind.fill);
		const Bytes withZeros = BuildIn(0x00, kind.fill);

		EXPECT_EQ(withStale, withZeros) << kind.name;

		// And what was built parses back.
		std::unique_ptr<Packet> parsed(Packet::Parse(withStale.data(), withStale.size()));

		// Fatal, unlike the other checks, because the next line dereferences the packet.
		ASSERT_NE(parsed, nullptr) << kind.name;
		EXPECT_TRUE(parsed->ValidateCRC32cChecksum()) << kind.name;
	}
}
