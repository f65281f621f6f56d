// Parses and edits BYE packets in place and checks after every step that the packet is still a
// valid BYE inside its buffer:
//
// - The datagram is walked as a compound packet: each BYE is parsed where it lies, must round
//   trip exactly, and is then edited with a script; no edit may touch the packets around it.
// - The first BYE is cloned into a buffer with room to grow and edited with the script.
// - An empty BYE from Factory() is built up with the whole input as its script, and the length
//   setters of the common header are driven by the input on a packet of their own.
//
// The script is the input after the first packet (or the whole input when the first bytes are
// not a packet). Every buffer is a heap block of exactly its length, so that the sanitizer sees
// any access past it. Dumps go to /dev/null (they read every field too).
#include "RTC/NEW_RTCP/ByePacket.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Byte.hpp"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using RTC::NEW_RTCP::ByePacket;
	using RTC::NEW_RTCP::Packet;
	using Bytes = std::vector<uint8_t>;

// An invariant: when it does not hold, say which and abort.
#define Check(condition)                                                                           \
	do                                                                                               \
	{                                                                                                \
		if (!(condition))                                                                              \
		{                                                                                              \
			std::fprintf(stderr, "broken invariant at line %d: %s\n", __LINE__, #condition);             \
			std::abort();                                                                                \
		}                                                                                              \
	} while (false)

	class Script
	{
	 public:
		Script(const uint8_t* data_, size_t size_) : data(data_), size(size_)
		{
		}

		bool Done() const
		{
			return this->position >= this->size;
		}

		uint8_t Next()
		{
			return Done() ? 0u : this->data[this->position++];
		}

		uint32_t Next4()
		{
			uint32_t value{ 0u };

			for (int i = 0; i < 4; ++i)
			{
				value = (value << 8) | Next();
			}

			return value;
		}

		std::string NextText(size_t length)
		{
			std::string text;

			for (size_t i = 0u; i < length; ++i)
			{
				text.push_back(static_cast<char>(Next()));
			}

			return text;
		}

	 private:
		const uint8_t* data;
		size_t size;
		size_t position{ 0u };
	};

	// Keeps every buffer a packet was moved to alive (and at a fixed address) until the input ends.
	class Buffers
	{
	 public:
		uint8_t* Get(size_t length)
		{
			// An empty vector has no block: give it one byte that nothing may use.
			auto& buffer = this->buffers.emplace_back(length == 0u ? 1u : length);

			return buffer.data();
		}

	 private:
		std::deque<Bytes> buffers;
	};

	Bytes PacketBytes(const ByePacket& packet)
	{
		return Bytes(packet.GetBuffer(), packet.GetBuffer() + packet.GetLength());
	}

	Bytes BufferBytes(const ByePacket& packet)
	{
		return Bytes(packet.GetBuffer(), packet.GetBuffer() + packet.GetBufferLength());
	}

	size_t ReasonOffset(const ByePacket& packet)
	{
		return Packet::CommonHeaderLength + size_t{ packet.GetCount() } * 4u;
	}

	// A valid BYE inside its buffer whose bytes parse again into the same packet.
	void CheckValid(const ByePacket& packet)
	{
		const size_t length = packet.GetLength();

		Check(length >= Packet::CommonHeaderLength && length <= packet.GetBufferLength());
		Check(length % 4u == 0u && length == packet.GetLengthFromField());
		Check(packet.GetVersion() == 2u && !packet.HasPadding());
		Check(packet.GetType() == Packet::PacketType::BYE && !packet.HasUnknownType());
		Check(ReasonOffset(packet) <= length);
		Check(packet.HasReason() == (length > ReasonOffset(packet)));
		Check(packet.GetSsrcs().size() == packet.GetCount());
		Check(!packet.HasReason() || ReasonOffset(packet) + 1u + packet.GetReason().size() <= length);

		Bytes copy = PacketBytes(packet);
		std::unique_ptr<ByePacket> again(ByePacket::Parse(copy.data(), copy.size()));

		Check(again != nullptr);
		Check(again->GetLength() == length);
		Check(again->GetSsrcs() == packet.GetSsrcs());
		Check(again->HasReason() == packet.HasReason());
		Check(again->GetReason() == packet.GetReason());
	}

	// Clone() into a buffer of exactly the packet's length copies it; one byte less throws and
	// leaves nothing behind; CloneOnBuffer() over a copy of its bytes reads the same.
	void CheckClones(const ByePacket& packet)
	{
		const Bytes bytes = PacketBytes(packet);
		Bytes cloneBuffer(bytes.size());
		std::unique_ptr<ByePacket> clone(packet.Clone(cloneBuffer.data(), cloneBuffer.size()));

		Check(cloneBuffer == bytes && clone->GetLength() == bytes.size());
		Check(clone->GetSsrcs() == packet.GetSsrcs() && clone->GetReason() == packet.GetReason());

		Bytes small(bytes.size() - 1u);
		bool thrown{ false };

		try
		{
			delete packet.Clone(small.data(), small.size());
		}
		catch (const QuorvenalTypeError&)
		{
			thrown = true;
		}

		Check(thrown);

		Bytes copy = bytes;
		std::unique_ptr<ByePacket> onBuffer(packet.CloneOnBuffer(copy.data()));

		Check(onBuffer->GetBufferLength() == bytes.size() && onBuffer->GetLength() == bytes.size());
		Check(onBuffer->GetSsrcs() == packet.GetSsrcs());
		Check(onBuffer->GetReason() == packet.GetReason());
	}

	// Runs one edit of the script on a valid packet. A refused edit throws and leaves the whole
	// buffer as it was; a made one gives the expected SSRCs and reason and a valid packet.
	void Edit(ByePacket& packet, Script& script, Buffers& buffers)
	{
		const Bytes before                = BufferBytes(packet);
		const size_t lengthBefore         = packet.GetLength();
		const std::vector<uint32_t> ssrcs = packet.GetSsrcs();
		const std::string reason(packet.GetReason());
		const bool hadReason      = packet.HasReason();
		const size_t reasonOffset = ReasonOffset(packet);
		const uint8_t op          = script.Next() % 5u;
		// Whether the edit must be refused: no room in the buffer, a full SSRC list, a reason
		// that is too long.
		bool refused{ false };

		try
		{
			switch (op)
			{
			case 0u:
			{
				const uint32_t ssrc = script.Next4();

				refused =
				  packet.GetCount() == ByePacket::MaxSsrcs || lengthBefore + 4u > packet.GetBufferLength();

				packet.AddSsrc(ssrc);
				Check(!refused);

				// Everything after the SSRC list moved one word, nothing stale came in.
				Check(packet.GetLength() == lengthBefore + 4u);
				Check(
				  std::memcmp(
				    packet.GetBuffer() + reasonOffset + 4u,
				    before.data() + reasonOffset,
				    lengthBefore - reasonOffset) == 0);

				auto expected = ssrcs;

				expected.push_back(ssrc);
				Check(packet.GetSsrcs() == expected);
				Check(packet.HasReason() == hadReason && packet.GetReason() == reason);

				break;
			}

			case 1u:
			case 2u:
			{
				// Texts of 256 bytes or more are refused.
				const size_t length    = op == 1u ? script.Next() : 250u + script.Next() % 16u;
				const std::string text = script.NextText(length);
				const size_t block     = text.empty() ? 0u : Utils::Byte::PadTo4Bytes(1u + text.size());

				refused =
				  length > ByePacket::MaxReasonLength || reasonOffset + block > packet.GetBufferLength();

				packet.SetReason(text);
				Check(!refused);
				Check(packet.GetReason() == text && packet.HasReason() == !text.empty());
				Check(packet.GetSsrcs() == ssrcs);

				// The reason block ends the packet, zero-padded.
				Check(packet.GetLength() == reasonOffset + block);

				for (size_t i = reasonOffset + 1u + text.size(); i < packet.GetLength(); ++i)
				{
					Check(packet.GetBuffer()[i] == 0u);
				}

				break;
			}

			case 3u:
			{
				// Move the packet to another buffer, maybe one byte too small.
				const uint8_t room       = script.Next();
				const size_t length      = room == 0u ? lengthBefore - 1u : lengthBefore + room % 32u - 1u;
				uint8_t* newBuffer       = buffers.Get(length);
				uint8_t* const oldBuffer = packet.GetBuffer();

				try
				{
					packet.Serialize(newBuffer, length);
				}
				catch (const QuorvenalTypeError&)
				{
					Check(length < lengthBefore && packet.GetBuffer() == oldBuffer);
					Check(BufferBytes(packet) == before);

					return;
				}

				Check(length >= lengthBefore && packet.GetBuffer() == newBuffer);
				Check(
				  packet.GetBufferLength() == length &&
				  PacketBytes(packet) == Bytes(before.begin(), before.begin() + lengthBefore));

				break;
			}

			default:
			{
				CheckClones(packet);

				break;
			}
			}
		}
		catch (const QuorvenalError&)
		{
			Check(refused);
			Check(packet.GetLength() == lengthBefore);
			Check(BufferBytes(packet) == before);
		}

		CheckValid(packet);
	}

	void RunScript(ByePacket& packet, Script script, Buffers& buffers)
	{
		// Bounded, so that a long input stays fast.
		for (int steps = 0; steps < 64 && !script.Done(); ++steps)
		{
			Edit(packet, script, buffers);
		}

		packet.Dump();
	}

	// The length setters of the common header, on a packet of their own: either they throw and
	// leave length and field as they were, or length and field agree on a whole number of words.
	void EditCommonHeader(Script script)
	{
		Bytes buffer(4u + script.Next() * 4u + script.Next() % 4u);
		std::unique_ptr<ByePacket> packet(ByePacket::Factory(buffer.data(), buffer.size()));

		for (int steps = 0; steps < 16 && !script.Done(); ++steps)
		{
			const size_t lengthBefore  = packet->GetLength();
			const uint16_t fieldBefore = packet->GetLengthField();
			const uint8_t op           = script.Next();
			const size_t value         = script.Next4() >> (op % 24u);

			try
			{
				if (op % 2u == 0u)
				{
					packet->SetVariableLengthValueLength(value);
					Check(packet->GetLength() == Packet::CommonHeaderLength + value);
				}
				else
				{
					packet->SetVariableLengthValue(buffer.data(), value);
					Check(packet->GetLength() == Packet::CommonHeaderLength + value);
				}
			}
			catch (const QuorvenalTypeError&)
			{
				Check(packet->GetLength() == lengthBefore && packet->GetLengthField() == fieldBefore);
			}

			Check(packet->GetLength() <= packet->GetBufferLength());
			Check(packet->GetLength() % 4u == 0u && packet->GetLength() == packet->GetLengthFromField());
		}
	}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
	if (!std::freopen("/dev/null", "w", stdout))
	{
		std::abort();
	}

	// Refused edits log their "throwing" line; the lines only slow the run down.
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	Buffers buffers;
	Bytes datagram(data, data + size);

	Packet::IsRtcp(datagram.data(), datagram.size());

	// The first packet, if any, and the script behind it.
	Packet::PacketType firstType{};
	size_t firstLength{ 0u };
	const bool hasFirst = Packet::IsPacket(datagram.data(), datagram.size(), firstType, firstLength);
	const Script script =
	  hasFirst ? Script(data + firstLength, size - firstLength) : Script(data, size);

	// Compound walk: each BYE is edited where it lies, in a buffer capped to its own length.
	size_t offset{ 0u };

	while (offset < datagram.size())
	{
		Packet::PacketType type{};
		size_t packetLength{ 0u };

		if (!Packet::IsPacket(datagram.data() + offset, datagram.size() - offset, type, packetLength))
		{
			break;
		}

		if (type == Packet::PacketType::BYE)
		{
			std::unique_ptr<ByePacket> packet(
			  ByePacket::ParseStrict(datagram.data() + offset, datagram.size() - offset, packetLength));

			if (packet)
			{
				Check(packet->GetBufferLength() == packetLength);

				// Round trip.
				Bytes out(packetLength);

				packet->Serialize(out.data(), out.size());
				Check(std::memcmp(out.data(), data + offset, packetLength) == 0);
				packet->RelocateBuffer(datagram.data() + offset);
				packet->SetBufferLength(packetLength);

				CheckValid(*packet);
				CheckClones(*packet);
				packet->Dump();

				// Edits stay inside the packet's buffer: the bytes around it (the packets before it,
				// maybe edited already, and those after it) do not change. The script may move the
				// packet to another buffer, which ends its edits here.
				const Bytes around         = datagram;
				const uint8_t* const begin = datagram.data() + offset;
				Script edits               = script;

				for (int steps = 0; steps < 16 && !edits.Done(); ++steps)
				{
					Edit(*packet, edits, buffers);

					if (packet->GetBuffer() != begin)
					{
						break;
					}
				}

				Check(std::memcmp(datagram.data(), around.data(), offset) == 0);
				Check(
				  std::memcmp(
				    datagram.data() + offset + packetLength,
				    around.data() + offset + packetLength,
				    size - offset - packetLength) == 0);
			}
		}

		offset += packetLength;
	}

	// The first BYE, given room to grow.
	if (hasFirst && firstType == Packet::PacketType::BYE)
	{
		Bytes bytes(data, data + firstLength);
		std::unique_ptr<ByePacket> parsed(ByePacket::Parse(bytes.data(), bytes.size()));

		if (parsed)
		{
			const size_t room = size > 0u ? data[size - 1u] : 0u;
			uint8_t* buffer   = buffers.Get(firstLength + room);
			std::unique_ptr<ByePacket> packet(parsed->Clone(buffer, firstLength + room));

			CheckValid(*packet);
			RunScript(*packet, script, buffers);
		}
	}

	// An empty BYE built up by the whole input.
	{
		Script whole(data, size);
		const size_t bufferLength = 4u + whole.Next() * 2u;
		uint8_t* buffer           = buffers.Get(bufferLength);
		std::unique_ptr<ByePacket> packet(ByePacket::Factory(buffer, bufferLength));

		CheckValid(*packet);
		RunScript(*packet, whole, buffers);
	}

	EditCommonHeader(Script(data, size));

	return 0;
}
