// Parses an RTP packet and, when it parses, reads every known header extension under every id,
// rewrites the extension block as a producer does, converts it to RTX and back, and clones it.
#include "RTC/RTP/Packet.hpp"
#include "core/Settings.hpp"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using Packet = RTC::RTP::Packet;

	void ReadAll(const Packet& packet)
	{
		std::string text;
		uint32_t u32;
		uint16_t u16;
		uint16_t u16b;
		uint8_t u8;
		bool b1;
		bool b2;
		uint64_t u64;
		int64_t i64;

		packet.ReadMid(text);
		packet.ReadRid(text);
		packet.ReadAbsSendTime(u32);
		packet.ReadTransportWideCc01(u16);
		packet.ReadSsrcAudioLevel(u8, b1);
		packet.ReadVideoOrientation(b1, b2, u16);
		packet.ReadAbsCaptureTime(u64, i64);
		packet.ReadPlayoutDelay(u16, u16b);
		packet.ReadPacketId(u32);

		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(packet.FillBuffer(builder));
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// Refusals are logged; the lines only slow the run down.
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

	// Room for growth, as the transports give (the datagram in a larger buffer).
	std::vector<uint8_t> buffer(size + 64);

	if (size > 0)
	{
		std::memcpy(buffer.data(), data, size);
	}

	std::unique_ptr<Packet> packet(Packet::Parse(buffer.data(), size, buffer.size()));

	if (!packet)
	{
		return 0;
	}

	if (packet->GetHeaderLength() + packet->GetPayloadLength() + packet->GetPaddingLength() != size)
	{
		std::abort();
	}

	// Every id from 1 to 14 (15 to 255 in Two-Bytes form are reached through GetExtensionValue).
	for (uint8_t id = 1; id != 0; ++id)
	{
		uint8_t len;
		const uint8_t* value = packet->GetExtensionValue(id, len);

		if (value && (value < buffer.data() || value + len > buffer.data() + size))
		{
			std::abort();
		}
	}

	// The first byte picks which kind sits under which id.
	const uint8_t seed = size > 12 ? data[12] : 0;

	for (uint8_t shift = 0; shift < 14; ++shift)
	{
		RTC::RTP::HeaderExtensionIds ids;
		uint8_t next = static_cast<uint8_t>(1 + (seed + shift) % 14);

		for (uint8_t kind = 1; kind <= 12; ++kind)
		{
			ids.Set(static_cast<RTC::RtpHeaderExtensionType>(kind), next);
			next = static_cast<uint8_t>(next % 14 + 1);
		}

		packet->AssignExtensionIds(ids);
		ReadAll(*packet);
	}

	packet->UpdateMid("fuzz");
	packet->UpdateAbsSendTime(123456);
	packet->UpdateTransportWideCc01(42);

	// Rewrite the block from copies of what the packet carried, as the producer does.
	std::vector<std::vector<uint8_t>> values;
	std::vector<Packet::GenericExtension> extensions;

	for (uint8_t id = 1; id <= 14; ++id)
	{
		uint8_t len;
		const uint8_t* value = packet->GetExtensionValue(id, len);

		if (value && len > 0)
		{
			values.emplace_back(value, value + len);
		}
	}

	uint8_t id = 1;

	for (const auto& value : values)
	{
		extensions.push_back({ static_cast<RTC::RtpHeaderExtensionType>(id), id, static_cast<uint8_t>(value.size()), value.data() });
		++id;
	}

	if (packet->SetExtensions(Packet::ExtensionsType::Auto, extensions))
	{
		for (const auto& extension : extensions)
		{
			if (!packet->HasExtension(extension.id))
			{
				std::abort();
			}
		}
	}

	// The rewritten packet must parse again.
	{
		std::vector<uint8_t> copy(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());
		std::unique_ptr<Packet> again(Packet::Parse(copy.data(), copy.size(), copy.size()));

		if (!again)
		{
			std::abort();
		}
	}

	const uint16_t seq = packet->GetSequenceNumber();

	if (packet->GetAvailableLength() >= 2)
	{
		packet->RtxEncode(97, 1234, 1);

		if (!packet->RtxDecode(96, 5678) || packet->GetSequenceNumber() != seq)
		{
			std::abort();
		}
	}

	std::vector<uint8_t> cloneBuffer(packet->GetLength() + 100);
	std::unique_ptr<Packet> clone(packet->Clone(cloneBuffer.data(), cloneBuffer.size()));

	ReadAll(*clone);

	return 0;
}
