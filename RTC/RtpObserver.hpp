#ifndef QUORVENAL_RTC_RTP_OBSERVER_HPP
#define QUORVENAL_RTC_RTP_OBSERVER_HPP

#include "RTC/Producer.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/SharedInterface.hpp"
#include <string>

namespace RTC
{
	// Base of the observers that a router hosts. An observer watches a set of producers chosen
	// by the host: the router hands it their packets and tells it when they pause, resume or
	// close. The base answers the requests that every observer shares.
	class RtpObserver : public Channel::ChannelSocket::RequestHandler
	{
	 public:
		// Implemented by the router.
		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			// Throws QuorvenalNotFoundError when the router has no producer of that id.
			virtual RTC::Producer*
			RtpObserverGetProducer(RTC::RtpObserver* rtpObserver, const std::string& producerId) = 0;
			virtual void
			OnRtpObserverAddProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer) = 0;
			virtual void
			OnRtpObserverRemoveProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer) = 0;
		};

	 public:
		// Does not register `id`: the subclass does once it is set up.
		RtpObserver(SharedInterface* shared, const std::string& id, Listener* listener);
		~RtpObserver() override = default;

		RtpObserver(const RtpObserver&)            = delete;
		RtpObserver& operator=(const RtpObserver&) = delete;

	 public:
		// May throw QuorvenalError (or a subclass) to refuse the producer.
		virtual void AddProducer(RTC::Producer* producer)    = 0;
		virtual void RemoveProducer(RTC::Producer* producer) = 0;
		// A packet of a watched producer, in its consumable form; it stays the caller's.
		virtual void ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) = 0;
		virtual void ProducerPaused(RTC::Producer* producer)                             = 0;
		virtual void ProducerResumed(RTC::Producer* producer)                            = 0;

		const std::string& GetId() const
		{
			return this->id;
		}
		bool IsPaused() const
		{
			return this->paused;
		}

	 protected:
		// Called on the transitions of "rtpObserver.pause" and "rtpObserver.resume".
		virtual void Paused()  = 0;
		virtual void Resumed() = 0;

	 private:
		// The producer that an add or remove request names; throws when the router has none.
		template <class Body> RTC::Producer* GetRequestProducer(const Body* body);

		/* Pure virtual methods inherited from Channel::ChannelSocket::RequestHandler. */
	 public:
		void HandleRequest(Channel::ChannelRequest* request) override;

	 protected:
		const std::string id;
		SharedInterface* shared{ nullptr };

	 private:
		Listener* listener{ nullptr };
		bool paused{ false };
	};
} // namespace RTC

#endif
