#ifndef QUORVENAL_TEST_FUZZ_CODEC_FUZZ_INPUT_HPP
#define QUORVENAL_TEST_FUZZ_CODEC_FUZZ_INPUT_HPP

// Splits a fuzz input into RTP packets for the codec targets. Each record is
//
//   control (1 byte) | descriptor length (1) | dependency descriptor | payload length (2) | payload
//
// and becomes a packet with a fixed header, the dependency descriptor as a two-byte-form
// header extension when its length is not 0, and the payload. The control byte drives the
// consumer: bits 0-1 target temporal layer, bits 2-3 target spatial layer, bit 4 sync,
// bit 5 ignore DTX, bit 6 restore after sending, bit 7 retransmit (encode) after restoring.

#include "RTC/RTP/HeaderExtensionIds.hpp"
#include "RTC/RTP/Packet.hpp"
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace CodecFuzz
{
	constexpr uint8_t DependencyDescriptorId{ 7 };

	struct Record
	{
		uint8_t control;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	class Input
	{
	public:
		Input(const uint8_t* input, size_t inputSize) : data(input), size(inputSize)
		{
		}

		// The next record as a packet in `buffer`; false when the input is used up.
		bool Next(uint8_t* buffer, size_t bufferLength, Record& record)
		{
			record.packet.reset();

			if (this->size < 2)
			{
				return false;
			}

			record.control = this->data[0];

			size_t ddLen = this->data[1];

			Skip(2);

			ddLen = ddLen < this->size ? ddLen : this->size;

			const uint8_t* dd = this->data;

			Skip(ddLen);

			size_t payloadLen = 0;

			if (this->size >= 2)
			{
				payloadLen = size_t{ this->data[0] } << 8 | this->data[1];
				Skip(2);
			}

			payloadLen = payloadLen < this->size ? payloadLen : this->size;

			const uint8_t* payload = this->data;

			Skip(payloadLen);

			const size_t extensionLength = ddLen == 0 ? 0 : 4 + (2 + ddLen + 3) / 4 * 4;
			const size_t length          = 12 + extensionLength + payloadLen;

			if (length + 64 > bufferLength)
			{
				return false;
			}

			std::memset(buffer, 0, length);
			buffer[0] = 0x80;
			buffer[1] = 96;
			buffer[3] = 1;

			if (ddLen != 0)
			{
				buffer[0] |= 0x10;
				buffer[12] = 0x10;
				buffer[15] = static_cast<uint8_t>((extensionLength - 4) / 4);
				buffer[16] = DependencyDescriptorId;
				buffer[17] = static_cast<uint8_t>(ddLen);
				std::memcpy(buffer + 18, dd, ddLen);
			}

			if (payloadLen != 0)
			{
				std::memcpy(buffer + 12 + extensionLength, payload, payloadLen);
			}

			record.packet.reset(RTC::RTP::Packet::Parse(buffer, length, bufferLength));

			if (record.packet)
			{
				RTC::RTP::HeaderExtensionIds ids;

				ids.dependencyDescriptor = DependencyDescriptorId;
				record.packet->AssignExtensionIds(ids);
			}

			return true;
		}

	private:
		void Skip(size_t count)
		{
			this->data += count;
			this->size -= count;
		}

	private:
		const uint8_t* data;
		size_t size;
	};

	// One consumer's decision on a received packet, as the stream managers and the send
	// stream drive it.
	inline void Forward(RTC::RTP::Packet* packet, RTC::RTP::Codecs::EncodingContext* context, uint8_t control)
	{
		context->SetTargetTemporalLayer(static_cast<int16_t>(control & 0x03));
		context->SetTargetSpatialLayer(static_cast<int16_t>((control >> 2) & 0x03));
		context->SetIgnoreDtx((control & 0x20) != 0);

		if (control & 0x10)
		{
			context->SyncRequired();
		}

		bool marker = packet->HasMarker();

		if (!packet->ProcessPayload(context, marker))
		{
			return;
		}

		const auto encoder = packet->GetPayloadEncoder();

		packet->IsKeyFrame();
		packet->GetSpatialLayer();
		packet->GetTemporalLayer();

		if (control & 0x40)
		{
			packet->RestorePayload();
		}

		if ((control & 0x80) && encoder)
		{
			packet->EncodePayload(encoder.get());
		}
	}
	// Every record of the input through the receive side and then one consumer.
	template<typename Receive>
	void RunPackets(
	  const uint8_t* data, size_t size, RTC::RTP::Codecs::EncodingContext* context, const Receive& receive)
	{
		alignas(4) static uint8_t buffer[4096];
		Input input(data, size);
		Record record;

		while (input.Next(buffer, sizeof(buffer), record))
		{
			if (!record.packet)
			{
				continue;
			}

			receive(record.packet.get());
			Forward(record.packet.get(), context, record.control);
		}
	}
} // namespace CodecFuzz

#endif
