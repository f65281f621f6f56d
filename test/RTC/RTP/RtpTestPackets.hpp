#ifndef QUORVENAL_TEST_RTP_TEST_PACKETS_HPP
#define QUORVENAL_TEST_RTP_TEST_PACKETS_HPP

#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include "RTC/RTP/Packet.hpp"
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// A handler that only answers key frame and layers, for packets built by the tests.
class TestPayloadDescriptorHandler : public RTC::RTP::Codecs::PayloadDescriptorHandler
{
 public:
	TestPayloadDescriptorHandler(bool isKeyFrame, uint8_t spatial, uint8_t temporal)
	    : keyFrame(isKeyFrame), spatialLayer(spatial), temporalLayer(temporal)
	{
	}

 public:
	void Dump(int /*indentation*/) const override
	{
	}
	bool Process(
	  RTC::RTP::Codecs::EncodingContext* /*encodingContext*/,
	  RTC::RTP::Packet* /*packet*/,
	  bool& /*marker*/) override
	{
		return true;
	}
	void UpdateListener(RTC::RTP::Packet* /*packet*/) override
	{
	}
	std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetEncoder() const override
	{
		return nullptr;
	}
	void Encode(
	  RTC::RTP::Packet* /*packet*/,
	  const RTC::RTP::Codecs::PayloadDescriptor::Encoder* /*encoder*/) override
	{
	}
	void Restore(RTC::RTP::Packet* /*packet*/) override
	{
	}
	uint8_t GetSpatialLayer() const override
	{
		return this->spatialLayer;
	}
	uint8_t GetTemporalLayer() const override
	{
		return this->temporalLayer;
	}
	bool IsKeyFrame() const override
	{
		return this->keyFrame;
	}

 private:
	bool keyFrame;
	uint8_t spatialLayer;
	uint8_t temporalLayer;
};

// A handler whose "payload descriptor" is the first payload byte: the consumer's value comes
// back from GetEncoder(), Encode() writes it, Restore() writes the received one back.
class TestRewritingHandler : public TestPayloadDescriptorHandler
{
 public:
	struct Encoder : public RTC::RTP::Codecs::PayloadDescriptor::Encoder
	{
		explicit Encoder(uint8_t encodedValue) : value(encodedValue)
		{
		}

		uint8_t value;
	};

 public:
	TestRewritingHandler(uint8_t receivedValue, uint8_t consumerValue)
	    : TestPayloadDescriptorHandler(false, 0u, 0u), received(receivedValue),
	      consumer(consumerValue)
	{
	}

 public:
	std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetEncoder() const override
	{
		return std::make_unique<Encoder>(this->consumer);
	}
	void Encode(
	  RTC::RTP::Packet* packet, const RTC::RTP::Codecs::PayloadDescriptor::Encoder* encoder) override
	{
		packet->GetPayload()[0] = static_cast<const Encoder*>(encoder)->value;
	}
	void Restore(RTC::RTP::Packet* packet) override
	{
		packet->GetPayload()[0] = this->received;
	}

 private:
	uint8_t received;
	uint8_t consumer;
};

// An RTP packet on its own buffer, with a payload of `payloadLength` bytes (0x11...).
class TestRtpPacket
{
 public:
	TestRtpPacket(
	  uint32_t ssrc,
	  uint8_t payloadType,
	  uint16_t seq,
	  uint32_t timestamp,
	  size_t payloadLength = 100u)
	{
		this->packet.reset(RTC::RTP::Packet::Factory(this->buffer.data(), this->buffer.size()));
		this->packet->SetSsrc(ssrc);
		this->packet->SetPayloadType(payloadType);
		this->packet->SetSequenceNumber(seq);
		this->packet->SetTimestamp(timestamp);
		this->packet->SetPayloadLength(payloadLength);

		if (payloadLength > 0u)
		{
			std::memset(this->packet->GetPayload(), 0x11, payloadLength);
		}
	}

	RTC::RTP::Packet* operator->() const
	{
		return this->packet.get();
	}

	RTC::RTP::Packet* get() const
	{
		return this->packet.get();
	}

	// Replaces the header extensions with the given ones (One-Byte form).
	void SetExtensions(const std::vector<RTC::RTP::Packet::GenericExtension>& extensions)
	{
		this->packet->SetExtensions(RTC::RTP::Packet::ExtensionsType::OneByte, extensions);
	}

	void SetHandler(bool keyFrame, uint8_t spatialLayer = 0u, uint8_t temporalLayer = 0u)
	{
		this->packet->SetPayloadDescriptorHandler(
		  std::make_shared<TestPayloadDescriptorHandler>(keyFrame, spatialLayer, temporalLayer));
	}

 private:
	alignas(4) std::array<uint8_t, 1500> buffer{};
	std::unique_ptr<RTC::RTP::Packet> packet;
};

#endif
