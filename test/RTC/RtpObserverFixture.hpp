#ifndef QUORVENAL_TEST_RTP_OBSERVER_FIXTURE_HPP
#define QUORVENAL_TEST_RTP_OBSERVER_FIXTURE_HPP

#include "RTC/Producer.hpp"
#include "RTC/RtpObserver.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/ChannelDriver.hpp"
#include "test/RTC/ProducerFixture.hpp"
#include "test/RTC/RTP/Codecs/CodecTestPackets.hpp"
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The router's side of observers: producers by id, the observers watching each, and every
// packet a producer forwards handed to those observers (after the consumers, of which there are
// none here), as are its pause and resume.
class ObserverRouter : public RTC::RtpObserver::Listener, public RecordingProducerListener
{
 public:
	RTC::Producer*
	RtpObserverGetProducer(RTC::RtpObserver* /*rtpObserver*/, const std::string& producerId) override
	{
		const auto it = this->producers.find(producerId);

		if (it == this->producers.end())
		{
			throw QuorvenalNotFoundError("Producer not found");
		}

		return it->second;
	}
	void OnRtpObserverAddProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer) override
	{
		this->observers[producer].insert(rtpObserver);
	}
	void OnRtpObserverRemoveProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer) override
	{
		this->observers[producer].erase(rtpObserver);
	}

	void OnProducerRtpPacketReceived(RTC::Producer* producer, RTC::RTP::Packet* packet) override
	{
		for (auto* observer : this->observers[producer])
		{
			observer->ReceiveRtpPacket(producer, packet);
		}
	}
	void OnProducerPaused(RTC::Producer* producer) override
	{
		for (auto* observer : this->observers[producer])
		{
			observer->ProducerPaused(producer);
		}
	}
	void OnProducerResumed(RTC::Producer* producer) override
	{
		for (auto* observer : this->observers[producer])
		{
			observer->ProducerResumed(producer);
		}
	}

	// As the router does when a watched producer closes.
	void CloseProducer(RTC::Producer* producer)
	{
		for (auto* observer : this->observers[producer])
		{
			observer->RemoveProducer(producer);
		}

		this->observers.erase(producer);
		this->producers.erase(producer->GetId());
	}

 public:
	std::map<std::string, RTC::Producer*> producers;
	std::map<RTC::Producer*, std::set<RTC::RtpObserver*>> observers;
};

// Audio producers fed with real Opus packets that carry the ssrc-audio-level extension, on the
// manual clock, watched by observers created on the capturing channel.
class RtpObserverFixture : public ProducerFixture
{
 protected:
	using Method  = FBS::Request::RequestMethod;
	using Event   = FBS::Notification::NotificationEvent;
	using Packets = std::vector<std::vector<uint8_t>>;

	struct Talker
	{
		RTC::Producer* producer;
		// Null for a producer that sends nothing.
		const Packets* packets;
	};

	void SetUp() override
	{
		ProducerFixture::SetUp();

		this->driver = std::make_unique<ChannelDriver>(this->channel.get());
		this->loud   = TestCodecs::LoadPackets("opus-audio-level-loud.pkts");
		this->quiet  = TestCodecs::LoadPackets("opus-audio-level-quiet.pkts");
	}

	void TearDown() override
	{
		this->observers.clear();
		this->routedProducers.clear();
		this->driver.reset();

		ProducerFixture::TearDown();
	}

	// A fresh start for the next case of a table: no observers, no producers, no messages.
	void Reset()
	{
		this->observers.clear();
		this->routedProducers.clear();
		this->router = ObserverRouter();
		this->sendStates.clear();
		this->channel->messages.clear();
	}

	// Opus, with the audio-level extension under the id of the captured packets.
	RTC::Producer* MakeAudioProducer(const std::string& id)
	{
		const uint32_t ssrc = 0x10000000u + static_cast<uint32_t>(this->routedProducers.size());
		auto spec           = AudioSpec();

		(*spec.rtpParameters->encodings)[0].ssrc = ssrc;
		spec.encodingMappings                    = { { std::nullopt, ssrc, ssrc + 0x100u } };

		return AddProducer(spec, id, ssrc);
	}

	RTC::Producer* MakeVideoProducer(const std::string& id)
	{
		return AddProducer(VideoSpec(), id, VideoSsrc);
	}

	template <class Observer> Observer* AddObserver(std::unique_ptr<Observer> observer)
	{
		auto* raw = observer.get();

		this->observers.push_back(std::move(observer));

		return raw;
	}

	// Deletes it as the router does on "router.closeRtpObserver".
	void CloseObserver(RTC::RtpObserver* observer)
	{
		for (auto& [producer, watching] : this->router.observers)
		{
			watching.erase(observer);
		}

		this->observers.erase(
		  std::remove_if(
		    this->observers.begin(),
		    this->observers.end(),
		    [observer](const auto& owned) { return owned.get() == observer; }),
		  this->observers.end());
	}

	// "kind: reason", or "accepted".
	std::string
	Request(RTC::RtpObserver* observer, Method method, const std::string& producerId = std::string())
	{
		return ChannelDriver::Outcome(this->driver->Request(
		  observer,
		  observer->GetId(),
		  method,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  {
			  if (method == Method::RTPOBSERVER_REMOVE_PRODUCER)
			  {
				  return std::make_pair(
				    FBS::Request::RequestBody::RtpObserver_RemoveProducerRequest,
				    FBS::RtpObserver::CreateRemoveProducerRequestDirect(builder, producerId.c_str())
				      .Union());
			  }

			  return std::make_pair(
			    FBS::Request::RequestBody::RtpObserver_AddProducerRequest,
			    FBS::RtpObserver::CreateAddProducerRequestDirect(builder, producerId.c_str()).Union());
		  }));
	}

	// Audio producers added to the observer in this order.
	std::vector<RTC::Producer*> Watch(RTC::RtpObserver* observer, const std::vector<std::string>& ids)
	{
		std::vector<RTC::Producer*> watched;

		for (const auto& id : ids)
		{
			watched.push_back(MakeAudioProducer(id));

			EXPECT_EQ(Request(observer, Method::RTPOBSERVER_ADD_PRODUCER, id), "accepted");
		}

		return watched;
	}

	std::string ProducerRequest(RTC::Producer* producer, Method method)
	{
		return ChannelDriver::Outcome(this->driver->Request(producer, producer->GetId(), method));
	}

	// The next packet of `packets` (cycling) from the producer, with its own SSRC, sequence
	// numbers and timestamps (20 ms of 48 kHz each).
	void Send(RTC::Producer* producer, const Packets& packets)
	{
		auto& state = this->sendStates.at(producer);

		ReceivedPacket packet(packets[state.next % packets.size()]);

		packet->SetSsrc(state.ssrc);
		packet->SetSequenceNumber(static_cast<uint16_t>(state.next));
		packet->SetTimestamp(state.next * 960u);
		packet->AssignExtensionIds(TransportIds());
		++state.next;

		producer->ReceiveRtpPacket(packet.get());
	}

	// Every 20 ms each talker sends one packet, for `durationMs`.
	void Talk(const std::vector<Talker>& talkers, uint64_t durationMs)
	{
		for (uint64_t elapsedMs = 0u; elapsedMs < durationMs; elapsedMs += 20u)
		{
			for (const auto& talker : talkers)
			{
				if (talker.packets)
				{
					Send(talker.producer, *talker.packets);
				}
			}

			this->shared->AdvanceTimeMs(20u);
		}
	}

	// The producer ids of the dominant-speaker events so far.
	std::vector<std::string> DominantSpeakers() const
	{
		std::vector<std::string> ids;

		for (const auto* notification :
		     this->channel->Notifications(Event::ACTIVESPEAKEROBSERVER_DOMINANT_SPEAKER))
		{
			ids.push_back(notification->body_as_ActiveSpeakerObserver_DominantSpeakerNotification()
			                ->producer_id()
			                ->str());
		}

		return ids;
	}

 private:
	struct SendState
	{
		uint32_t ssrc;
		uint32_t next{ 0u };
	};

	RTC::Producer*
	AddProducer(const TestBodies::ProduceSpec& spec, const std::string& id, uint32_t ssrc)
	{
		const auto body = TestBodies::ProduceRequestBody(spec);

		this->routedProducers.push_back(
		  std::make_unique<RTC::Producer>(this->shared.get(), id, &this->router, body.Get()));

		auto* producer = this->routedProducers.back().get();

		this->router.producers[id] = producer;
		this->sendStates.emplace(producer, SendState{ ssrc });

		return producer;
	}

 protected:
	std::unique_ptr<ChannelDriver> driver;
	ObserverRouter router;
	Packets loud;
	Packets quiet;
	std::vector<std::unique_ptr<RTC::RtpObserver>> observers;
	std::vector<std::unique_ptr<RTC::Producer>> routedProducers;

 private:
	std::map<RTC::Producer*, SendState> sendStates;
};

#endif
