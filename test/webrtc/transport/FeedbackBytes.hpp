#ifndef QUORVENAL_TEST_WEBRTC_TRANSPORT_FEEDBACK_BYTES_HPP
#define QUORVENAL_TEST_WEBRTC_TRANSPORT_FEEDBACK_BYTES_HPP

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "core/Utils/Byte.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Transport-wide feedbacks as a receiver puts them on the wire, read back with the project's
// RTCP parser: honest ones built with the packet's own builder, hostile ones written field by
// field.
namespace FeedbackBytes
{
	using Feedback = RTC::RTCP::FeedbackRtpTransportPacket;

	struct Arrival
	{
		uint16_t seq;
		int64_t arrivalMs;
	};

	// A parsed feedback with the bytes it was parsed from (a parsed packet points into them).
	struct Wire
	{
		explicit operator bool() const
		{
			return this->packet != nullptr;
		}
		const Feedback& operator*() const
		{
			return *this->packet;
		}
		const Feedback* operator->() const
		{
			return this->packet.get();
		}

		std::vector<uint8_t> bytes;
		std::unique_ptr<Feedback> packet;
	};

	// Parses the bytes; a null packet when the parser refuses them.
	inline Wire Parse(std::vector<uint8_t> bytes)
	{
		Wire wire;

		wire.bytes = std::move(bytes);
		wire.packet.reset(Feedback::Parse(wire.bytes.data(), wire.bytes.size()));

		return wire;
	}

	// Serialises and parses a built packet.
	inline Wire RoundTrip(Feedback& built)
	{
		std::vector<uint8_t> buffer(built.GetSize() + 16u);
		const size_t size = built.Serialize(buffer.data());

		buffer.resize(size);

		return Parse(std::move(buffer));
	}

	// The feedback that a receiver builds for these arrivals (in order), with the base and the
	// reference time taken from the first.
	inline Wire
	Build(const std::vector<Arrival>& arrivals, uint8_t feedbackCount = 0u, size_t maxLen = 1200u)
	{
		Feedback built(1u, 2u);

		built.SetFeedbackPacketCount(feedbackCount);

		if (!arrivals.empty())
		{
			built.SetBase(arrivals.front().seq, arrivals.front().arrivalMs);
		}

		for (const auto& arrival : arrivals)
		{
			if (
			  built.AddPacket(arrival.seq, arrival.arrivalMs, maxLen) !=
			  Feedback::AddPacketResult::SUCCESS)
			{
				return {};
			}
		}

		built.Finish();

		return RoundTrip(built);
	}

	// A run-length chunk: 0 (type), 2 status bits, 13 bits of run length.
	inline uint16_t RunChunk(Feedback::Status status, uint16_t length)
	{
		return static_cast<uint16_t>((static_cast<uint16_t>(status) << 13) | (length & 0x1FFFu));
	}

	// A two-bit vector chunk of up to 7 statuses.
	inline uint16_t TwoBitChunk(const std::vector<Feedback::Status>& statuses)
	{
		uint16_t chunk = 0xC000u;

		for (size_t i = 0u; i < statuses.size() && i < 7u; ++i)
		{
			chunk |= static_cast<uint16_t>(static_cast<uint16_t>(statuses[i]) << (12u - 2u * i));
		}

		return chunk;
	}

	// A feedback written field by field: any packet status count, reference time (24 bits),
	// chunks and receive-delta bytes, padded to 32 bits. The parser checks what it checks.
	inline std::vector<uint8_t> RawBytes(
	  uint16_t base,
	  uint16_t statusCount,
	  uint32_t referenceTime,
	  uint8_t feedbackCount,
	  const std::vector<uint16_t>& chunks,
	  const std::vector<uint8_t>& deltaBytes)
	{
		std::vector<uint8_t> bytes(20u, 0u);

		bytes[0] = 0x80u | 15u;
		bytes[1] = 205u;
		Utils::Byte::Set4Bytes(bytes.data(), 4, 1u);
		Utils::Byte::Set4Bytes(bytes.data(), 8, 2u);
		Utils::Byte::Set2Bytes(bytes.data(), 12, base);
		Utils::Byte::Set2Bytes(bytes.data(), 14, statusCount);
		Utils::Byte::Set3Bytes(bytes.data(), 16, referenceTime & 0xFFFFFFu);
		bytes[19] = feedbackCount;

		for (const auto chunk : chunks)
		{
			bytes.push_back(static_cast<uint8_t>(chunk >> 8));
			bytes.push_back(static_cast<uint8_t>(chunk));
		}

		bytes.insert(bytes.end(), deltaBytes.begin(), deltaBytes.end());

		while (bytes.size() % 4u != 0u)
		{
			bytes.push_back(0u);
		}

		Utils::Byte::Set2Bytes(bytes.data(), 2, static_cast<uint16_t>(bytes.size() / 4u - 1u));

		return bytes;
	}

	inline Wire Raw(
	  uint16_t base,
	  uint16_t statusCount,
	  uint32_t referenceTime,
	  const std::vector<uint16_t>& chunks,
	  const std::vector<uint8_t>& deltaBytes,
	  uint8_t feedbackCount = 0u)
	{
		return Parse(RawBytes(base, statusCount, referenceTime, feedbackCount, chunks, deltaBytes));
	}
} // namespace FeedbackBytes

#endif
