#ifndef QUORVENAL_TEST_RTC_TRANSPORTS_RECORDING_TRANSPORT_HPP
#define QUORVENAL_TEST_RTC_TRANSPORTS_RECORDING_TRANSPORT_HPP

#include "RTC/RTCP/Packet.hpp"
#include "RTC/Router.hpp"
#include "RTC/transports/Transport.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A transport kind whose path the test brings up and down and that records what it would send.
// Send callbacks are told at once unless the test holds them back.
class RecordingTransport : public RTC::Transport
{
 public:
	struct Compound
	{
		std::vector<uint8_t> bytes;
		size_t senderReports;
		size_t receiverReports;
	};

	struct SentRtp
	{
		// Null for the packets of the bandwidth prober.
		RTC::Consumer* consumer;
		uint32_t ssrc;
		size_t length;
		bool withCallback;
		// The transport-wide sequence number, when the packet carries one.
		std::optional<uint16_t> wideSeq;
	};

 public:
	RecordingTransport(
	  SharedInterface* shared_, const std::string& id_, Listener* listener_, const FBS::Transport::Options* options)
	    : RTC::Transport(shared_, id_, listener_, options, /*requireAuthenticatedCookie*/ false)
	{
		this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, this);
	}

	~RecordingTransport() override
	{
		Destroying();

		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);
	}

 public:
	void PathUp()
	{
		this->connected = true;
		Connected();
	}

	void PathDown()
	{
		this->connected = false;
		Disconnected();
	}

	void Receive(RTC::RTP::Packet* packet)
	{
		ReceiveRtpPacket(packet);
	}

	// Parses one RTP packet's bytes (kept while the transport lives) and receives it; false when
	// they do not parse.
	bool ReceiveRtpBytes(const std::vector<uint8_t>& bytes)
	{
		this->receivedBuffers.emplace_back(bytes);
		this->receivedBuffers.back().resize(1500u);

		auto* packet = RTC::RTP::Packet::Parse(this->receivedBuffers.back().data(), bytes.size(), 1500u);

		if (!packet)
		{
			return false;
		}

		ReceiveRtpPacket(packet);

		return true;
	}

	// Takes the chain of parsed packets.
	void ReceiveRtcp(RTC::RTCP::Packet* packet)
	{
		ReceiveRtcpPacket(packet);
	}

	RTC::TransportCongestionControlClient* GetClient() const
	{
		return this->tccClient.get();
	}

	RTC::TransportCongestionControlServer* GetServer() const
	{
		return this->tccServer.get();
	}

 protected:
	bool IsConnected() const override
	{
		return this->connected;
	}

	void SendRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet, onSendCallback* cb) override
	{
		++this->rtpSent;

		std::optional<uint16_t> wideSeq;
		uint16_t value{ 0u };

		if (packet->ReadTransportWideCc01(value))
		{
			wideSeq = value;
		}

		this->sentRtp.push_back({ consumer, packet->GetSsrc(), packet->GetLength(), cb != nullptr, wideSeq });

		if (!cb)
		{
			return;
		}

		if (this->holdCallbacks)
		{
			this->heldCallbacks.emplace_back(cb);

			return;
		}

		::SendCallback::Done(cb, true);
	}

	void SendRtcpPacket(RTC::RTCP::Packet* packet) override
	{
		++this->rtcpPacketsSent;

		// Serialised into RTC::RTCP::Buffer by the base.
		this->rtcpPackets.emplace_back(RTC::RTCP::Buffer, RTC::RTCP::Buffer + packet->GetSize());
	}

	void SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet) override
	{
		packet->Serialize(RTC::RTCP::Buffer);

		this->compounds.push_back({ { packet->GetData(), packet->GetData() + packet->GetSize() },
		                            packet->GetSenderReportCount(),
		                            packet->GetReceiverReportCount() });
	}

	void SendMessage(
	  RTC::DataConsumer* /*dataConsumer*/,
	  RTC::SCTP::Message /*message*/,
	  std::unique_ptr<RTC::DataConsumer::SendCallback> onDone) override
	{
		if (onDone)
		{
			(*onDone)(false, false);
		}
	}

 public:
	bool connected{ false };
	bool holdCallbacks{ false };
	struct ReleaseCallback
	{
		void operator()(onSendCallback* cb) const
		{
			::SendCallback::Release(cb);
		}
	};

	std::vector<std::unique_ptr<onSendCallback, ReleaseCallback>> heldCallbacks;
	size_t rtpSent{ 0u };
	size_t rtcpPacketsSent{ 0u };
	std::vector<SentRtp> sentRtp;
	std::vector<std::vector<uint8_t>> rtcpPackets;
	std::vector<Compound> compounds;

 private:
	std::vector<std::vector<uint8_t>> receivedBuffers;
};

class NoServers : public RTC::Router::Listener
{
 public:
	RTC::WebRtcServer* OnRouterNeedWebRtcServer(RTC::Router* /*router*/, const std::string& /*id*/) override
	{
		return nullptr;
	}
};

#endif
