// Parses one datagram as an SCTP packet and, when it parses: reads every item through its
// getters and its dump, checks the checksum without changing a byte, clones the packet into a
// buffer of exactly its length, moves the clone into another such buffer, parses those bytes
// again and checks that both describe the same chunks and nested items at the same offsets, and
// rebuilds the packet chunk by chunk with AddChunk(). Dumps go to /dev/null.
#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/SCTP/association/StateCookie.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyInitChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/MissingMandatoryParameterErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedAddressTypesParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedExtensionsParameter.hpp"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	using namespace RTC::SCTP;

	// Results are stored here so that the compiler can't drop getter calls whose values nothing
	// else uses. Each store overwrites the last one and nothing reads it back.
	volatile size_t sink;

	// Aborts, naming the line of the failed check.
	void Check(bool condition, int line = __builtin_LINE())
	{
		if (!condition)
		{
			// The default argument __builtin_LINE() is evaluated at the call, so this prints the
			// caller's line. Unlike assert(), the check also stays active when NDEBUG is defined.
			std::fprintf(stderr, "check failed at line %d\n", line);
			std::abort();
		}
	}

	void ReadCookie(const uint8_t* cookie, size_t len)
	{
		// Runs before Parse() and whatever its outcome, so bytes that Parse() refuses still reach
		// the implementation guess.
		sink = static_cast<size_t>(StateCookie::DetermineSctpImplementation(cookie, len));

		if (auto* parsed = StateCookie::Parse(cookie, len))
		{
			sink = parsed->GetRemoteCapabilities().maxInboundStreams + parsed->GetCreationTimestampMs();

			// The parsed cookie belongs to the caller, and a null result is an ordinary outcome
			// for arbitrary bytes.
			delete parsed;
		}
	}

	void ReadParameter(const Parameter* parameter)
	{
		sink = parameter->GetVariableLengthValueLength() +
		       static_cast<size_t>(parameter->GetActionForUnknownParameterType());

		if (const auto* addressTypes = dynamic_cast<const SupportedAddressTypesParameter*>(parameter))
		{
			// The index equal to the count is one past the last entry: with 2 types, 0 and 1 exist
			// and 2 is asked for. With an empty list, index 0 is out of range too. The getter must
			// cope with both without reading past the parameter.
			sink = addressTypes->GetAddressTypeAt(addressTypes->GetNumberOfAddressTypes()) +
			       addressTypes->GetAddressTypeAt(0);
		}
		else if (const auto* extensions = dynamic_cast<const SupportedExtensionsParameter*>(parameter))
		{
			sink = extensions->GetChunkTypeAt(extensions->GetNumberOfChunkTypes()) +
			       extensions->IncludesChunkType(130);
		}
		else if (
		  const auto* outgoing = dynamic_cast<const OutgoingSsnResetRequestParameter*>(parameter))
		{
			sink = outgoing->GetStreamIds().size();
		}
		else if (
		  const auto* incoming = dynamic_cast<const IncomingSsnResetRequestParameter*>(parameter))
		{
			sink = incoming->GetStreamIds().size();
		}
		else if (
		  const auto* response = dynamic_cast<const ReconfigurationResponseParameter*>(parameter))
		{
			// RFC 6525 makes both TSNs optional, and they are asked for here without testing
			// whether the parameter carries them.
			sink = response->GetSenderNextTsn() + response->GetReceiverNextTsn();
		}
		else if (const auto* cookie = dynamic_cast<const StateCookieParameter*>(parameter))
		{
			ReadCookie(cookie->GetVariableLengthValuePointer(), cookie->GetCookieLength());
		}
	}

	void ReadChunk(const Chunk* chunk)
	{
		sink = static_cast<size_t>(chunk->GetActionForUnknownChunkType()) +
		       chunk->GetVariableLengthValueLength();

		// Parameters and error causes are walked for every chunk, whatever its class, before the
		// reads specific to one class.
		for (auto it = chunk->GetParametersBegin(); it != chunk->GetParametersEnd(); ++it)
		{
			ReadParameter(*it);
		}

		for (auto it = chunk->GetErrorCausesBegin(); it != chunk->GetErrorCausesEnd(); ++it)
		{
			sink = (*it)->ToString().size();

			if (const auto* cause = dynamic_cast<const MissingMandatoryParameterErrorCause*>(*it))
			{
				// Again one past the last valid index.
				sink = static_cast<size_t>(
				  cause->GetMissingParameterTypeAt(cause->GetNumberOfMissingParameters()));
			}
		}

		if (const auto* data = dynamic_cast<const AnyDataChunk*>(chunk))
		{
			const auto userData = data->MakeUserData();

			Check(userData.GetPayloadLength() == data->GetUserDataPayloadLength());
		}
		else if (const auto* sack = dynamic_cast<const SackChunk*>(chunk))
		{
			// Validation may drop or merge blocks but must not yield more than the chunk carries.
			Check(sack->GetValidatedGapAckBlocks().size() <= sack->GetGapAckBlocks().size());

			sink = sack->GetDuplicateTsns().size();
		}
		else if (const auto* forwardTsn = dynamic_cast<const AnyForwardTsnChunk*>(chunk))
		{
			// Compares the list actually built with the count reported separately, so a
			// disagreement between the two aborts.
			Check(forwardTsn->GetSkippedStreams().size() == forwardTsn->GetNumberOfSkippedStreams());
		}
		else if (const auto* init = dynamic_cast<const AnyInitChunk*>(chunk))
		{
			sink = Capabilities::Factory(*init).maxOutboundStreams;
		}
		else if (const auto* cookieEcho = dynamic_cast<const CookieEchoChunk*>(chunk))
		{
			ReadCookie(cookieEcho->GetVariableLengthValuePointer(), cookieEcho->GetCookieLength());
		}
	}

	// Same class, offset, length and Length field for every item and nested item.
	void CheckSameLayout(const Packet* a, const Packet* b)
	{
		// Must come first: the memcmp() below reads a's length from both buffers, and the loop
		// indexes b's chunks by a's count.
		Check(a->GetLength() == b->GetLength() && a->GetChunksCount() == b->GetChunksCount());
		Check(std::memcmp(a->GetBuffer(), b->GetBuffer(), a->GetLength()) == 0);

		for (size_t i = 0; i < a->GetChunksCount(); ++i)
		{
			const Chunk& x = *a->GetChunkAt(i);
			const Chunk& y = *b->GetChunkAt(i);

			// typeid on a reference to a polymorphic object gives its dynamic class, whereas on
			// the pointers it would only compare the declared type.
			Check(typeid(x) == typeid(y));
			// The packets may live in different buffers, so offsets from each packet's start are
			// compared, not addresses. A chunk still pointing into a former buffer would give a
			// different offset and abort.
			Check(x.GetBuffer() - a->GetBuffer() == y.GetBuffer() - b->GetBuffer());
			// The Length field of an SCTP chunk leaves out the final padding, so it is compared
			// separately from the object's length.
			Check(x.GetLength() == y.GetLength() && x.GetLengthField() == y.GetLengthField());
			Check(x.GetParametersCount() == y.GetParametersCount());
			Check(x.GetErrorCausesCount() == y.GetErrorCausesCount());

			for (size_t j = 0; j < x.GetParametersCount(); ++j)
			{
				const Parameter& px = *x.GetParameterAt(j);
				const Parameter& py = *y.GetParameterAt(j);

				Check(typeid(px) == typeid(py));
				// Nested offsets are also taken from the packet's start, not from the enclosing
				// chunk.
				Check(
				  x.GetParameterAt(j)->GetBuffer() - a->GetBuffer() ==
				  y.GetParameterAt(j)->GetBuffer() - b->GetBuffer());
				Check(x.GetParameterAt(j)->GetLength() == y.GetParameterAt(j)->GetLength());
			}

			for (size_t j = 0; j < x.GetErrorCausesCount(); ++j)
			{
				const ErrorCause& cx = *x.GetErrorCauseAt(j);
				const ErrorCause& cy = *y.GetErrorCauseAt(j);

				Check(typeid(cx) == typeid(cy));
				Check(
				  x.GetErrorCauseAt(j)->GetBuffer() - a->GetBuffer() ==
				  y.GetErrorCauseAt(j)->GetBuffer() - b->GetBuffer());
				Check(x.GetErrorCauseAt(j)->GetLength() == y.GetErrorCauseAt(j)->GetLength());
			}
		}
	}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
	// Only stdout is redirected; the messages of Check() go to stderr and stay visible.
	if (!std::freopen("/dev/null", "w", stdout))
	{
		std::abort();
	}

	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// A buffer of exactly the datagram's size, so that the sanitizer sees any read past it.
	const std::vector<uint8_t> datagram(data, data + size);
	auto* packet = Packet::Parse(datagram.data(), datagram.size());

	if (!packet)
	{
		return 0;
	}

	// The packet must span the whole datagram, because size is used below as the exact length of
	// every other buffer.
	Check(packet->GetLength() == size && packet->GetBufferLength() == size);

	packet->Dump();

	for (const auto* chunk : *packet)
	{
		ReadChunk(chunk);
	}

	// Validating reads the received bytes and nothing else.
	const bool valid = packet->ValidateCRC32cChecksum();

	// The CRC32c is defined over the packet with its checksum field set to zero, so code that
	// zeroes it in place would show up here. Comparing with the fuzzer's own bytes also covers the
	// dump and the getters above.
	Check(std::memcmp(datagram.data(), data, size) == 0);

	std::vector<uint8_t> cloneBuffer(size);
	auto* clone = packet->Clone(cloneBuffer.data(), cloneBuffer.size());

	CheckSameLayout(packet, clone);
	// Compared with the first verdict, not with true: a packet with a wrong checksum still parses,
	// and its clone must be just as wrong.
	Check(clone->ValidateCRC32cChecksum() == valid);

	std::vector<uint8_t> movedBuffer(size);

	clone->Serialize(movedBuffer.data(), movedBuffer.size());

	Check(clone->GetBuffer() == movedBuffer.data());
	// Repeated after the move because the chunks and their nested items must now point into
	// movedBuffer as well.
	CheckSameLayout(packet, clone);
	clone->Dump();

	auto* again = Packet::Parse(movedBuffer.data(), movedBuffer.size());

	Check(again != nullptr);
	CheckSameLayout(packet, again);

	// The same chunks added one by one give the same bytes.
	std::vector<uint8_t> rebuiltBuffer(size);
	// The buffer has room for exactly the original packet, so the last AddChunk() must fit with no
	// byte to spare.
	auto* rebuilt = Packet::Factory(rebuiltBuffer.data(), rebuiltBuffer.size());

	for (const auto* chunk : *packet)
	{
		rebuilt->AddChunk(chunk);
	}

	Check(rebuilt->GetLength() == size);
	// The common header is left out because the rebuilt packet was never given the original's
	// ports, tag or checksum. With its 12 bytes, a 28-byte packet has 16 bytes compared.
	Check(
	  std::memcmp(
	    rebuiltBuffer.data() + Packet::CommonHeaderLength,
	    datagram.data() + Packet::CommonHeaderLength,
	    size - Packet::CommonHeaderLength) == 0);

	auto* reparsed = Packet::Parse(rebuiltBuffer.data(), rebuiltBuffer.size());

	Check(reparsed != nullptr && reparsed->GetChunksCount() == packet->GetChunksCount());

	// The packets are deleted before the vectors holding their bytes go out of scope.
	delete reparsed;
	delete rebuilt;
	delete again;
	delete clone;
	delete packet;

	return 0;
}
