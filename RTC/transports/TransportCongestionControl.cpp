// Chooses transport-cc or REMB from the negotiated parameters and builds one estimation server for
// received media and one client for sent media, each when the first suitable producer or consumer
// appears. Consumer packets and the pacer's packets pass through the same numbering step and share
// one sequence counter, so feedback covers both in one number space. A numbered packet is
// registered with the client before it is sent, and its callback reports the send afterwards. Each
// bitrate report from the client splits the available rate among the consumers and then hands back
// their total demand.
#define QV_CLASS "RTC::Transport"

// The congestion-control glue of RTC::Transport: creating the client and the server, feeding
// them, the outgoing bitrate distribution among the consumers, the pacer's packets and the
// traces.

#include "FBS/notification_generated.h"
#include "RTC/congestion/PacketSentCallback.hpp"
#include "RTC/transports/Transport.hpp"
#include "core/Logger.hpp"
#include "core/Channel/NotificationSender.hpp"
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>

namespace RTC
{
	namespace
	{
		// The largest feedback that the server builds.
		constexpr size_t MaxRtcpPacketLen{ 1292u };

		// One codec that lists the feedback type is enough; the others need not support it.
		bool HasFeedback(const RTC::RtpParameters& rtpParameters, const char* type)
		{
			for (const auto& codec : rtpParameters.codecs)
			{
				for (const auto& feedback : codec.rtcpFeedback)
				{
					if (feedback.type == type)
					{
						return true;
					}
				}
			}

			return false;
		}

		// The feedback kind that the parameters and extension ids allow, if any.
		std::optional<RTC::BweType> FeedbackKind(
		  const RTC::RtpParameters& rtpParameters, const RTC::RTP::HeaderExtensionIds& ids)
		{
			// An extension id of 0 counts as not negotiated. Both the id and the codec feedback
			// are required, and transport-cc wins when both kinds would qualify.
			if (ids.transportWideCc01 != 0u && HasFeedback(rtpParameters, "transport-cc"))
			{
				return RTC::BweType::TRANSPORT_CC;
			}

			if (ids.absSendTime != 0u && HasFeedback(rtpParameters, "goog-remb"))
			{
				return RTC::BweType::REMB;
			}

			return std::nullopt;
		}

		const char* BweTypeText(RTC::BweType bweType)
		{
			return bweType == RTC::BweType::TRANSPORT_CC ? "transport-cc" : "REMB";
		}

		// The channel numbers the kinds one lower.
		FBS::Transport::BweType ToFbs(RTC::BweType bweType)
		{
			return bweType == RTC::BweType::TRANSPORT_CC ? FBS::Transport::BweType::TRANSPORT_CC
			                                             : FBS::Transport::BweType::REMB;
		}
	} // namespace

	void Transport::MayCreateCongestionControlServer(const RTC::Producer* producer)
	{
		// The first producer that qualifies fixes the feedback kind; later ones leave the server
		// as it is, even if they negotiated the other kind.
		if (this->tccServer)
		{
			return;
		}

		const auto bweType =
		  FeedbackKind(producer->GetRtpParameters(), producer->GetRtpHeaderExtensionIds());

		if (!bweType)
		{
			return;
		}

		QV_DEBUG_TAG(bwe, "enabling TransportCongestionControlServer with %s", BweTypeText(*bweType));

		this->tccServer = std::make_shared<RTC::TransportCongestionControlServer>(
		  this, this->shared, *bweType, MaxRtcpPacketLen);

		// Zero means that no limit was configured, so the server keeps the state it was built
		// with.
		if (this->maxIncomingBitrate != 0u)
		{
			this->tccServer->SetMaxIncomingBitrate(this->maxIncomingBitrate);
		}

		// When the path is already up, the server did not exist to be told so at that moment, so
		// it is told here.
		if (IsConnected())
		{
			this->tccServer->TransportConnected();
		}
	}

	void Transport::MayCreateCongestionControlClient(RTC::Consumer* consumer)
	{
		// This check precedes the one for video, so an audio consumer cannot start a client but is
		// still marked once one exists.
		if (this->tccClient)
		{
			consumer->SetExternallyManagedBitrate();

			return;
		}

		if (consumer->GetKind() != RTC::Media::Kind::VIDEO)
		{
			return;
		}

		const auto bweType =
		  FeedbackKind(consumer->GetRtpParameters(), consumer->GetRtpHeaderExtensionIds());

		// Without a client the consumers pick their layers themselves.
		if (!bweType)
		{
			return;
		}

		QV_DEBUG_TAG(bwe, "enabling TransportCongestionControlClient with %s", BweTypeText(*bweType));

		// Consumers added earlier left this method unmarked, for example audio ones. They are
		// marked before the client is built, so none still picks its own layers when bitrates
		// begin to arrive.
		for (auto& [consumerId, each] : this->consumers)
		{
			each->SetExternallyManagedBitrate();
		}

		this->tccClient = std::make_shared<RTC::TransportCongestionControlClient>(
		  this,
		  this->shared,
		  *bweType,
		  this->initialAvailableOutgoingBitrate,
		  this->maxOutgoingBitrate,
		  this->minOutgoingBitrate);

		if (IsConnected())
		{
			this->tccClient->TransportConnected();
		}
	}

	std::optional<webrtc::PacketSendRecord>
	Transport::MayNumberForTransportWideCc(RTC::RTP::Packet* packet, const webrtc::PacedPacketInfo& pacing)
	{
		// The next number is only tried here. The cast keeps it in 16 bits, so 65535 is followed
		// by 0.
		if (
		  !this->tccClient || this->tccClient->GetBweType() != RTC::BweType::TRANSPORT_CC ||
		  !packet->UpdateTransportWideCc01(static_cast<uint16_t>(this->transportWideCcSeq + 1u)))
		{
			return std::nullopt;
		}

		// Advanced only once the number is in the packet: a packet without the extension uses up
		// no number, which would otherwise look like a lost packet in the feedback.
		++this->transportWideCcSeq;

		webrtc::PacketSendRecord record;

		record.transport_seq           = this->transportWideCcSeq;
		record.ssrc                    = packet->GetSsrc();
		record.has_rtp_sequence_number = true;
		record.rtp_sequence_number     = packet->GetSequenceNumber();
		record.length                  = packet->GetLength();
		record.pacing                  = pacing;

		return record;
	}

	void Transport::SendConsumerRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet)
	{
		packet->UpdateAbsSendTime(this->shared->GetTimeMs());

		// Without a client the default pacing information is never read, because numbering gives
		// up first.
		const auto record = MayNumberForTransportWideCc(
		  packet, this->tccClient ? this->tccClient->GetPacingInfo() : webrtc::PacedPacketInfo{});

		if (!record)
		{
			SendRtpPacket(consumer, packet);

			return;
		}

		// Registered before sending, since the callback may run inside SendRtpPacket and would
		// then report a packet the client does not know.
		this->tccClient->InsertPacket(*record);

		SendRtpPacket(consumer, packet, MakeSentCallback(*record));
	}

	Transport::onSendCallback* Transport::MakeSentCallback(const webrtc::PacketSendRecord& record)
	{
		// Callers get here only with a record, and a record is made only while the client exists.
		return RTC::PacketSentCallback::Create(this->tccClient, this->shared, record);
	}

	float Transport::GetFirstActiveConsumerRtt() const
	{
		// First means first in map order; the value is neither the highest nor an average.
		for (const auto& [consumerId, consumer] : this->consumers)
		{
			if (consumer->IsActive())
			{
				return consumer->GetRtt();
			}
		}

		return 0.0f;
	}

	void Transport::DistributeAvailableOutgoingBitrate()
	{
		QV_ASSERT(this->tccClient, "no TransportCongestionClient");

		// Ascending priority, equal priorities in insertion order: walked backwards.
		std::multimap<uint8_t, RTC::Consumer*> byPriority;

		for (const auto& [consumerId, consumer] : this->consumers)
		{
			const uint8_t priority = consumer->GetBitratePriority();

			// Priority 0 keeps a consumer out of the split and out of the ApplyLayers calls below.
			if (priority != 0u)
			{
				byPriority.emplace(priority, consumer);
			}
		}

		if (byPriority.empty())
		{
			return;
		}

		uint32_t availableBitrate = this->tccClient->GetAvailableBitrate();

		this->tccClient->RescheduleNextAvailableBitrateEvent();

		QV_DEBUG_TAG(bwe, "before layer-by-layer iterations [availableBitrate:%u]", availableBitrate);

		const bool considerLoss = this->tccClient->GetBweType() == RTC::BweType::REMB;
		bool baseAllocation{ true };

		// Example: 900000 available, each layer costing 200000, priorities 2 and 1. Round one
		// gives each consumer one layer, leaving 500000. In round two the first takes two more,
		// leaving 100000, and the second can afford none. Round three changes nothing and ends the
		// loop.
		while (availableBitrate > 0u)
		{
			const uint32_t previousAvailableBitrate = availableBitrate;

			for (auto it = byPriority.rbegin(); it != byPriority.rend(); ++it)
			{
				const uint8_t priority = it->first;
				auto* consumer         = it->second;
				// A single step each in the first round lets lower priorities get a layer before
				// higher ones take several.
				const uint8_t steps    = baseAllocation ? 1u : priority;

				for (uint8_t i = 1u; i <= steps; ++i)
				{
					const uint32_t usedBitrate = consumer->IncreaseLayer(availableBitrate, considerLoss);

					// A larger value would wrap the unsigned subtraction below into a huge budget.
					QV_ASSERT(
					  usedBitrate <= availableBitrate, "Consumer used more layer bitrate than given");

					availableBitrate -= usedBitrate;

					if (usedBitrate == 0u)
					{
						break;
					}
				}
			}

			// Leftover bitrate that no consumer can use would otherwise keep the loop running
			// forever.
			if (availableBitrate == previousAvailableBitrate)
			{
				break;
			}

			baseAllocation = false;
		}

		QV_DEBUG_TAG(bwe, "after layer-by-layer iterations [availableBitrate:%u]", availableBitrate);

		// Runs once per participant after the split is settled, also for those that gained nothing
		// and when the available bitrate was 0.
		for (auto it = byPriority.rbegin(); it != byPriority.rend(); ++it)
		{
			it->second->ApplyLayers();
		}
	}

	void Transport::ComputeOutgoingDesiredBitrate(bool forceBitrate)
	{
		QV_ASSERT(this->tccClient, "no TransportCongestionClient");

		// Saturated: many high-rate consumers exceed 32 bits.
		uint64_t totalDesiredBitrate{ 0u };

		// Consumers with priority 0 are summed too. Two that want 3000000000 each total
		// 6000000000, which is capped at 4294967295; a 32-bit sum would wrap to 1705032704.
		for (const auto& [consumerId, consumer] : this->consumers)
		{
			totalDesiredBitrate += consumer->GetDesiredBitrate();
		}

		const auto desiredBitrate = static_cast<uint32_t>(
		  std::min<uint64_t>(totalDesiredBitrate, std::numeric_limits<uint32_t>::max()));

		QV_DEBUG_TAG(bwe, "total desired bitrate: %u", desiredBitrate);

		this->tccClient->SetDesiredBitrate(desiredBitrate, forceBitrate);
	}

	void Transport::EmitTraceEventProbationType(const RTC::RTP::Packet* /*packet*/) const
	{
		if (!this->traceProbation)
		{
			return;
		}

		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		const auto notification  = FBS::Transport::CreateTraceNotification(
      builder,
      FBS::Transport::TraceEventType::PROBATION,
      this->shared->GetTimeMs(),
      FBS::Producer::TraceDirection::DIRECTION_OUT);

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::TRANSPORT_TRACE,
		  FBS::Notification::NotificationBody::Transport_TraceNotification,
		  notification);
	}

	void Transport::EmitTraceEventBweType(
	  const RTC::TransportCongestionControlClient::Bitrates& bitrates) const
	{
		if (!this->traceBwe)
		{
			return;
		}

		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		// FlatBuffers does not allow nested table building, so the inner table is finished before
		// the notification that refers to it is started.
		const auto info          = FBS::Transport::CreateBweTraceInfo(
      builder,
      ToFbs(this->tccClient->GetBweType()),
      bitrates.desiredBitrate,
      bitrates.effectiveDesiredBitrate,
      bitrates.minBitrate,
      bitrates.maxBitrate,
      bitrates.startBitrate,
      bitrates.maxPaddingBitrate,
      bitrates.availableBitrate);
		const auto notification = FBS::Transport::CreateTraceNotification(
		  builder,
		  FBS::Transport::TraceEventType::BWE,
		  this->shared->GetTimeMs(),
		  FBS::Producer::TraceDirection::DIRECTION_OUT,
		  FBS::Transport::TraceInfo::BweTraceInfo,
		  info.Union());

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::TRANSPORT_TRACE,
		  FBS::Notification::NotificationBody::Transport_TraceNotification,
		  notification);
	}

	void Transport::OnTransportCongestionControlClientBitrates(
	  RTC::TransportCongestionControlClient* /*tccClient*/,
	  const RTC::TransportCongestionControlClient::Bitrates& bitrates)
	{
		QV_DEBUG_TAG(bwe, "outgoing available bitrate [bitrate:%u]", bitrates.availableBitrate);

		// Both calls assert the tccClient member, so the client must not report bitrates before it
		// has been assigned there.
		DistributeAvailableOutgoingBitrate();
		ComputeOutgoingDesiredBitrate(false);
		EmitTraceEventBweType(bitrates);
	}

	void Transport::OnTransportCongestionControlClientSendRtpPacket(
	  RTC::TransportCongestionControlClient* tccClient_,
	  RTC::RTP::Packet* packet,
	  const webrtc::PacedPacketInfo& pacingInfo)
	{
		packet->UpdateAbsSendTime(this->shared->GetTimeMs());

		// With the pacer's own information for this packet, not the client's current one.
		const auto record = MayNumberForTransportWideCc(packet, pacingInfo);

		// Emitted whether or not the packet could be numbered.
		EmitTraceEventProbationType(packet);

		if (record)
		{
			tccClient_->InsertPacket(*record);

			SendRtpPacket(nullptr, packet, MakeSentCallback(*record));
		}
		else
		{
			SendRtpPacket(nullptr, packet);
		}

		// The packet still belongs to the caller after the send, so it can be counted here, apart
		// from the consumers' traffic.
		this->sendProbationTransmission.Update(packet);
	}

	void Transport::OnTransportCongestionControlServerSendRtcpPacket(
	  RTC::TransportCongestionControlServer* /*tccServer*/, RTC::RTCP::Packet* packet)
	{
		// SendRtcpPacket expects the bytes to be in the shared buffer already, so serialising has
		// to come first.
		packet->Serialize(RTC::RTCP::Buffer);

		SendRtcpPacket(packet);
	}
} // namespace RTC
