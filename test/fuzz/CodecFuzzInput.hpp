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
// The targets are kept within the context's layers.
//
// Invariants of every codec: a packet that the consumer refuses is left as received; a codec
// that does not rewrite its descriptor forwards the packet as received; restoring gives back
// the packet as received, and encoding the kept values again gives back what was sent. Each
// target checks what the consumer forwarded against its codec's rules (layers, picture ids).

#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RTP/HeaderExtensionIds.hpp"
#include "RTC/RTP/Packet.hpp"
#include "test/fuzz/FuzzCheck.hpp"
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace CodecFuzz
{
	constexpr uint8_t DependencyDescriptorId{ 7 };

	using FuzzCheck::Check;

	inline std::vector<uint8_t> BytesOf(const RTC::RTP::Packet* packet)
	{
		return { packet->GetBuffer(), packet->GetBuffer() + packet->GetLength() };
	}

	inline bool HasBytes(const RTC::RTP::Packet* packet, const std::vector<uint8_t>& bytes)
	{
		return packet->GetLength() == bytes.size() &&
		       std::memcmp(packet->GetBuffer(), bytes.data(), bytes.size()) == 0;
	}

	// Checks a renumbering of wrapping values (picture ids, TL0PICIDX) as its manager reads it:
	// each value is placed on an unbounded line against the newest one seen (ahead of it when
	// less than half the value space ahead, else behind it), and the newest moves on with every
	// value the manager is given, passed or dropped. While a place is within the half behind the
	// newest it keeps its output, and of two such places the newer has the newer output, no
	// further ahead than the places are apart.
	template<unsigned Bits>
	class IdMapping
	{
	public:
		static constexpr uint32_t Space{ 1u << Bits };
		static constexpr uint32_t Half{ Space / 2u };

		// Forgets everything (the manager was re-based); the next value seen or taken from the
		// manager is the newest.
		void Reset()
		{
			this->outputs.clear();
			this->started = false;
		}

		bool HasOutputs() const
		{
			return !this->outputs.empty();
		}

		// Takes the manager's own newest value, where this one cannot tell which values it was
		// given or the manager sets its order (its first input). A newest value behind the one
		// kept starts again from it.
		void Follow(uint32_t managerNewest)
		{
			managerNewest &= Space - 1u;

			if (this->started && PlaceOf(managerNewest) < this->newestPlace)
			{
				Reset();
			}

			See(managerNewest);
		}

		// A value given to the manager.
		void See(uint32_t input)
		{
			input &= Space - 1u;

			if (!this->started)
			{
				this->started = true;
				this->newest  = input;

				return;
			}

			const int64_t place = PlaceOf(input);

			if (place > this->newestPlace)
			{
				this->newest      = input;
				this->newestPlace = place;

				this->outputs.erase(
				  this->outputs.begin(), this->outputs.upper_bound(this->newestPlace - int64_t{ Half }));
			}
		}

		// The output the manager gave a value it was given last.
		void Add(uint32_t input, uint32_t output)
		{
			input &= Space - 1u;
			output &= Space - 1u;

			Check(this->started, "an output follows its input");

			const int64_t place = PlaceOf(input);

			// Exactly half the space behind: read as ahead once the newest moves on.
			if (place <= this->newestPlace - int64_t{ Half })
			{
				return;
			}

			const auto it = this->outputs.find(place);

			if (it != this->outputs.end())
			{
				Check(it->second == output, "an input keeps its output");

				return;
			}

			const auto later = this->outputs.upper_bound(place);

			if (later != this->outputs.begin())
			{
				const auto earlier = std::prev(later);
				const auto step    = (output - earlier->second) & (Space - 1u);

				Check(
				  step >= 1u && int64_t{ step } <= place - earlier->first,
				  "a newer input gets a newer output");
			}

			if (later != this->outputs.end())
			{
				const auto step = (later->second - output) & (Space - 1u);

				Check(
				  step >= 1u && int64_t{ step } <= later->first - place, "a newer input gets a newer output");
			}

			this->outputs.emplace(place, output);
		}

	private:
		int64_t PlaceOf(uint32_t input) const
		{
			const uint32_t ahead = (input - this->newest) & (Space - 1u);

			if ((ahead != 0u && ahead < Half) || (ahead == Half && input < this->newest))
			{
				return this->newestPlace + ahead;
			}

			return this->newestPlace - int64_t{ (Space - ahead) & (Space - 1u) };
		}

	private:
		// Outputs by place.
		std::map<int64_t, uint32_t> outputs;
		bool started{ false };
		uint32_t newest{ 0u };
		int64_t newestPlace{ 0 };
	};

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
	// stream drive it. `rewrites`: the codec writes its own values into forwarded packets.
	// Returns whether the packet was forwarded.
	inline bool Forward(
	  RTC::RTP::Packet* packet,
	  RTC::RTP::Codecs::EncodingContext* context,
	  uint8_t control,
	  bool rewrites)
	{
		// Targets within the context's layers, as a consumer sets them.
		const int targetTemporal = control & 0x03;
		const int targetSpatial  = (control >> 2) & 0x03;

		context->SetTargetTemporalLayer(static_cast<int16_t>(
		  targetTemporal < context->GetTemporalLayers() ? targetTemporal
		                                                : context->GetTemporalLayers() - 1));
		context->SetTargetSpatialLayer(static_cast<int16_t>(
		  targetSpatial < context->GetSpatialLayers() ? targetSpatial
		                                              : context->GetSpatialLayers() - 1));
		context->SetIgnoreDtx((control & 0x20) != 0);

		if (control & 0x10)
		{
			context->SyncRequired();
		}

		const auto received = BytesOf(packet);
		bool marker         = packet->HasMarker();

		if (!packet->ProcessPayload(context, marker))
		{
			Check(HasBytes(packet, received), "a refused packet is left as received");

			return false;
		}

		const auto sent    = BytesOf(packet);
		const auto encoder = packet->GetPayloadEncoder();

		Check(
		  rewrites || sent == received, "a codec without rewriting forwards the packet as received");

		packet->IsKeyFrame();

		if (control & 0x40)
		{
			packet->RestorePayload();

			Check(HasBytes(packet, received), "restoring gives back the packet as received");
		}

		if ((control & 0x80) && encoder)
		{
			packet->EncodePayload(encoder.get());

			Check(HasBytes(packet, sent), "encoding the kept values gives back what was sent");
		}

		return true;
	}

	// Every record of the input through the receive side and then one consumer; `observe` is
	// told each packet after the consumer's decision, with its control byte and whether it was
	// forwarded.
	template<typename Receive, typename Observe>
	void RunPackets(
	  const uint8_t* data,
	  size_t size,
	  RTC::RTP::Codecs::EncodingContext* context,
	  bool rewrites,
	  const Receive& receive,
	  const Observe& observe)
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

			const bool forwarded = Forward(record.packet.get(), context, record.control, rewrites);

			observe(record.packet.get(), record.control, forwarded);
		}
	}
} // namespace CodecFuzz

#endif
