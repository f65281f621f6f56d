/*
 * Supplies codec tests with RTP packets, either assembled from a payload and an optional
 * dependency descriptor or loaded from length-prefixed fixture files. Both sources give plain byte
 * vectors, which TestPacket copies into its own buffer, parses there and makes available through
 * operator->. Input that is too long, unparsable, truncated or missing ends in an exception, so a
 * constructed TestPacket holds a parsed packet.
 */
#ifndef QUORVENAL_TEST_RTC_RTP_CODECS_CODEC_TEST_PACKETS_HPP
#define QUORVENAL_TEST_RTC_RTP_CODECS_CODEC_TEST_PACKETS_HPP

#include "RTC/RTP/HeaderExtensionIds.hpp"
#include "RTC/RTP/Packet.hpp"
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestCodecs
{
	// Header-extension id under which test packets carry the dependency descriptor.
	constexpr uint8_t DependencyDescriptorId{ 7 };

	// One RTP packet parsed in place in a buffer of its own with room to grow.
	class TestPacket
	{
	public:
		explicit TestPacket(const std::vector<uint8_t>& bytes)
		{
			if (bytes.size() > sizeof(this->buffer))
			{
				throw std::length_error("packet too long");
			}

			std::memcpy(this->buffer, bytes.data(), bytes.size());
			this->packet.reset(RTC::RTP::Packet::Parse(this->buffer, bytes.size(), sizeof(this->buffer)));

			if (!this->packet)
			{
				throw std::invalid_argument("not a valid RTP packet");
			}

			RTC::RTP::HeaderExtensionIds ids;

			// Tells the packet that id 7, which Bytes writes, stands for the descriptor; it needs
			// the parsed packet, so it comes last.
			ids.dependencyDescriptor = DependencyDescriptorId;
			this->packet->AssignExtensionIds(ids);
		}

		// A packet of the given payload, with the dependency descriptor (two-byte form) when
		// one is given.
		static std::vector<uint8_t> Bytes(
		  const std::vector<uint8_t>& payload,
		  const std::vector<uint8_t>& dependencyDescriptor = {},
		  uint16_t seq                                     = 1000)
		{
			std::vector<uint8_t> bytes = {
				0x80, 96, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0x00, 0x00, 0x10, 0x00, 0x11,
				0x22, 0x33, 0x44
			};

			if (!dependencyDescriptor.empty())
			{
				// The 2-byte element header and the descriptor, rounded up to whole words: 5 bytes
				// give (2 + 5 + 3) / 4 * 4 = 8, leaving one zero byte of padding.
				const size_t valuesLength = (2 + dependencyDescriptor.size() + 3) / 4 * 4;

				bytes[0] |= 0x10;
				// 0x1000 marks the two-byte form, and the length counts the words after these four
				// bytes.
				bytes.insert(
				  bytes.end(), { 0x10, 0x00, 0x00, static_cast<uint8_t>(valuesLength / 4) });
				bytes.push_back(DependencyDescriptorId);
				bytes.push_back(static_cast<uint8_t>(dependencyDescriptor.size()));
				bytes.insert(bytes.end(), dependencyDescriptor.begin(), dependencyDescriptor.end());
				bytes.resize(bytes.size() + valuesLength - 2 - dependencyDescriptor.size(), 0x00);
			}

			bytes.insert(bytes.end(), payload.begin(), payload.end());

			return bytes;
		}

		RTC::RTP::Packet* operator->() const
		{
			return this->packet.get();
		}

		RTC::RTP::Packet* get() const
		{
			return this->packet.get();
		}

		std::vector<uint8_t> Payload() const
		{
			const uint8_t* payload = this->packet->GetPayload();

			return payload ? std::vector<uint8_t>(payload, payload + this->packet->GetPayloadLength())
			               : std::vector<uint8_t>();
		}

	private:
		alignas(4) uint8_t buffer[1600]{};
		// Declared after buffer so that it is destroyed first, while the bytes it was parsed from
		// still exist.
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	// Packets of a fixture under test/data/codecs/, each stored after its 16-bit length.
	inline std::vector<std::vector<uint8_t>> LoadPackets(const std::string& name)
	{
		std::ifstream file(std::string(QUORVENAL_TEST_DATA_DIR) + "/codecs/" + name, std::ios::binary);
		const std::vector<uint8_t> data(
		  (std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		std::vector<std::vector<uint8_t>> packets;

		// Lengths are big-endian, so 0x01 0x2C announces 300 bytes. A single byte left at the end
		// is ignored.
		for (size_t offset = 0; offset + 2 <= data.size();)
		{
			const size_t len = size_t{ data[offset] } << 8 | data[offset + 1];

			offset += 2;

			if (offset + len > data.size())
			{
				throw std::runtime_error("truncated fixture " + name);
			}

			packets.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(offset),
			                     data.begin() + static_cast<std::ptrdiff_t>(offset + len));
			offset += len;
		}

		// A file that could not be opened reads as empty and ends here too.
		if (packets.empty())
		{
			throw std::runtime_error("missing fixture " + name);
		}

		return packets;
	}
} // namespace TestCodecs

#endif
