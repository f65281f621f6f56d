#ifndef QUORVENAL_TEST_PRODUCER_TEST_HELPERS_HPP
#define QUORVENAL_TEST_PRODUCER_TEST_HELPERS_HPP

#include "FBS/message_generated.h"
#include "RTC/Producer.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "core/Channel/ChannelMessageRegistrator.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#ifdef QUORVENAL_TEST_DATA_DIR
#include "test/RTC/RTP/RtpFixtureFiles.hpp"
#endif
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A channel in callback mode (on this thread's loop) that keeps every message written to it.
class CapturingChannel
{
 public:
	CapturingChannel() : channel(Read, this, Write, this)
	{
	}

	~CapturingChannel()
	{
		this->channel.Close();
	}

 public:
	// The notifications written with that event, oldest first.
	std::vector<const FBS::Notification::Notification*>
	Notifications(FBS::Notification::NotificationEvent event) const
	{
		std::vector<const FBS::Notification::Notification*> notifications;

		for (const auto& message : this->messages)
		{
			const auto* notification = FBS::Message::GetMessage(message.data())->data_as_Notification();

			if (notification && notification->event() == event)
			{
				notifications.push_back(notification);
			}
		}

		return notifications;
	}

	// The last response written.
	const FBS::Response::Response* LastResponse() const
	{
		for (auto it = this->messages.rbegin(); it != this->messages.rend(); ++it)
		{
			if (const auto* response = FBS::Message::GetMessage(it->data())->data_as_Response())
			{
				return response;
			}
		}

		return nullptr;
	}

 private:
	static ChannelReadFreeFn Read(
	  uint8_t** /*message*/,
	  uint32_t* /*messageLen*/,
	  size_t* /*messageCtx*/,
	  const void* /*handle*/,
	  ChannelReadCtx /*ctx*/)
	{
		return nullptr;
	}

	static void Write(const uint8_t* message, uint32_t messageLen, ChannelWriteCtx ctx)
	{
		// Without the 4-byte size prefix.
		static_cast<CapturingChannel*>(ctx)->messages.emplace_back(message + 4, message + messageLen);
	}

 public:
	Channel::ChannelSocket channel;
	std::vector<std::vector<uint8_t>> messages;
};

// Shared services with the manual clock and timers of ManualShared, a real registrator and a
// notification sender on the given channel.
class ChannelShared : public ManualShared
{
 public:
	explicit ChannelShared(Channel::ChannelSocket* channel) : notificationSender(channel)
	{
	}

 public:
	Channel::ChannelMessageRegistratorInterface* GetChannelMessageRegistrator() override
	{
		return &this->registrator;
	}
	NotificationSender* GetNotificationSender() override
	{
		return &this->notificationSender;
	}

 public:
	Channel::ChannelMessageRegistrator registrator;
	NotificationSender notificationSender;
};

// Records what a Producer tells its transport; handles "producer.send" packets as a transport
// does (back into ReceiveRtpPacket, then deleted).
class RecordingProducerListener : public RTC::Producer::Listener
{
 public:
	struct NewStream
	{
		RTC::RTP::RtpStreamRecv* rtpStream;
		uint32_t mappedSsrc;
	};

	struct Score
	{
		RTC::RTP::RtpStreamRecv* rtpStream;
		uint8_t score;
		uint8_t previousScore;
	};

	struct SenderReport
	{
		RTC::RTP::RtpStreamRecv* rtpStream;
		bool first;
	};

	struct ForwardedPacket
	{
		std::vector<uint8_t> bytes;
		std::optional<uint64_t> captureMs;
	};

 public:
	void OnProducerReceiveData(RTC::Producer* /*producer*/, size_t len) override
	{
		this->receivedData.push_back(len);
	}
	void OnProducerReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) override
	{
		this->sentPacketResults.push_back(producer->ReceiveRtpPacket(packet));

		delete packet;
	}
	void OnProducerPaused(RTC::Producer* /*producer*/) override
	{
		++this->paused;
	}
	void OnProducerResumed(RTC::Producer* /*producer*/) override
	{
		++this->resumed;
	}
	void OnProducerNewRtpStream(
	  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override
	{
		this->newStreams.push_back({ rtpStream, mappedSsrc });

		// As a consumer that asks for a key frame as soon as it learns of the stream.
		if (this->requestKeyFrameOnNewStream)
		{
			producer->RequestKeyFrame(mappedSsrc);
		}
	}
	void OnProducerRtpStreamScore(
	  RTC::Producer* /*producer*/,
	  RTC::RTP::RtpStreamRecv* rtpStream,
	  uint8_t score,
	  uint8_t previousScore) override
	{
		this->scores.push_back({ rtpStream, score, previousScore });
	}
	void OnProducerRtcpSenderReport(
	  RTC::Producer* /*producer*/, RTC::RTP::RtpStreamRecv* rtpStream, bool first) override
	{
		this->senderReports.push_back({ rtpStream, first });
	}
	void OnProducerRtpPacketReceived(RTC::Producer* /*producer*/, RTC::RTP::Packet* packet) override
	{
		this->forwarded.push_back(
		  { std::vector<uint8_t>(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength()),
		    packet->GetCaptureMs() });
	}
	void OnProducerSendRtcpPacket(RTC::Producer* /*producer*/, RTC::RTCP::Packet* packet) override
	{
		std::vector<uint8_t> bytes(packet->GetSize());

		packet->Serialize(bytes.data());
		this->sentRtcp.push_back(std::move(bytes));
	}
	uint8_t
	OnProducerNeedWorstRemoteFractionLost(RTC::Producer* /*producer*/, uint32_t mappedSsrc) override
	{
		this->fractionLostQueries.push_back(mappedSsrc);

		return this->worstRemoteFractionLost;
	}
	std::optional<uint64_t> OnProducerNeedCaptureTime(
	  RTC::Producer* /*producer*/,
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/,
	  uint32_t rtpTimestamp) override
	{
		this->captureTimeQueries.push_back(rtpTimestamp);

		return this->captureTime;
	}
	std::optional<int64_t> OnProducerNeedCaptureClockOffset(RTC::Producer* /*producer*/) override
	{
		return this->captureClockOffset;
	}

 public:
	// Answers.
	uint8_t worstRemoteFractionLost{ 0u };
	std::optional<uint64_t> captureTime;
	std::optional<int64_t> captureClockOffset;
	bool requestKeyFrameOnNewStream{ false };
	// What was told.
	std::vector<size_t> receivedData;
	std::vector<RTC::Producer::ReceiveRtpPacketResult> sentPacketResults;
	size_t paused{ 0u };
	size_t resumed{ 0u };
	std::vector<NewStream> newStreams;
	std::vector<Score> scores;
	std::vector<SenderReport> senderReports;
	std::vector<ForwardedPacket> forwarded;
	std::vector<std::vector<uint8_t>> sentRtcp;
	std::vector<uint32_t> fractionLostQueries;
	std::vector<uint32_t> captureTimeQueries;
};

// One RTP packet of test/data/rtp/ (or any bytes) on a buffer with room to grow, parsed as a
// transport does, with the transport's extension ids written in.
class ReceivedPacket
{
 public:
#ifdef QUORVENAL_TEST_DATA_DIR
	static std::vector<uint8_t> ReadFixture(const std::string& name)
	{
		return ReadRtpFixture(name);
	}
#endif

 public:
	explicit ReceivedPacket(const std::vector<uint8_t>& bytes, size_t bufferLength = 1500u)
	    : buffer(std::max(bufferLength, bytes.size()), 0u)
	{
		std::memcpy(this->buffer.data(), bytes.data(), bytes.size());

		this->packet.reset(
		  RTC::RTP::Packet::Parse(this->buffer.data(), bytes.size(), this->buffer.size()));
	}

	RTC::RTP::Packet* operator->() const
	{
		return this->packet.get();
	}

	RTC::RTP::Packet* get() const
	{
		return this->packet.get();
	}

	std::vector<uint8_t> Bytes() const
	{
		return { this->packet->GetBuffer(), this->packet->GetBuffer() + this->packet->GetLength() };
	}

 private:
	std::vector<uint8_t> buffer;
	std::unique_ptr<RTC::RTP::Packet> packet;
};

#endif
