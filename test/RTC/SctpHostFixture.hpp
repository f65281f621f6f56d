#ifndef QUORVENAL_TEST_SCTP_HOST_FIXTURE_HPP
#define QUORVENAL_TEST_SCTP_HOST_FIXTURE_HPP

#include "test/RTC/ObserverDataHostFixture.hpp"
#include "test/RTC/SctpTransportOptions.hpp"
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Data channels over transports with SCTP, driven by the host: SCTP data producers and consumers,
// the transports' SCTP events and dumps.
class SctpHostFixture : public ObserverDataHostFixture
{
 protected:
	using SctpState = FBS::Transport::SctpState;

	static TestBodies::DataChannelSpec
	SctpChannel(uint16_t streamId, bool ordered = true, std::optional<uint16_t> maxRetransmits = std::nullopt, std::optional<uint16_t> maxPacketLifeTime = std::nullopt)
	{
		TestBodies::DataChannelSpec spec;
		TestBodies::SctpStreamSpec stream;

		stream.streamId          = streamId;
		stream.ordered           = ordered;
		stream.maxRetransmits    = maxRetransmits;
		stream.maxPacketLifeTime = maxPacketLifeTime;
		spec.type                = Sctp;
		spec.sctpStreamParameters = stream;

		return spec;
	}

	// Collects notifications as they come and keeps them: everything the worker sent before it
	// answered a request made now.
	void Collect()
	{
		for (auto& message : Sync())
		{
			this->collected.push_back(std::move(message));
		}
	}

	// The SCTP states that the transport emitted so far, in order.
	std::vector<SctpState> SctpStates(const std::string& transportId)
	{
		Collect();

		std::vector<SctpState> states;

		for (const auto* notification :
		     Notifications(this->collected, Event::TRANSPORT_SCTP_STATE_CHANGE, transportId))
		{
			states.push_back(
			  notification->body_as_Transport_SctpStateChangeNotification()->sctp_state());
		}

		return states;
	}

	// Polls `done` every 50 ms until it holds or `timeoutMs` passed.
	static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

		while (std::chrono::steady_clock::now() < deadline)
		{
			if (done())
			{
				return true;
			}

			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}

		return done();
	}

	bool WaitForSctpState(const std::string& transportId, SctpState state, int timeoutMs = 10000)
	{
		return WaitFor(
		  [&]()
		  {
			  const auto states = SctpStates(transportId);

			  return !states.empty() && states.back() == state;
		  },
		  timeoutMs);
	}

	// CONNECTING (again when our INIT is answered), then CONNECTED once, as the last state.
	static void ExpectConnectedOnce(const std::vector<SctpState>& states)
	{
		ASSERT_GE(states.size(), 2u);
		EXPECT_EQ(states.front(), SctpState::CONNECTING);
		EXPECT_EQ(states.back(), SctpState::CONNECTED);
		EXPECT_EQ(std::count(states.begin(), states.end(), SctpState::CONNECTED), 1);
		EXPECT_EQ(std::count(states.begin(), states.end(), SctpState::CONNECTING), static_cast<long>(states.size()) - 1);
	}

	// The base part of the transport's dump, from "transport.dump" of any kind.
	struct BaseDump
	{
		std::optional<Message> reply;
		const FBS::Transport::Dump* base{ nullptr };
	};

	BaseDump DumpBase(const std::string& transportId)
	{
		BaseDump dump;

		dump.reply = Request(Method::TRANSPORT_DUMP, transportId);

		if (!dump.reply || !dump.reply->Response() || !dump.reply->Response()->accepted())
		{
			ADD_FAILURE() << "no dump of " << transportId;

			return dump;
		}

		const auto* response = dump.reply->Response();

		if (const auto* web = response->body_as_WebRtcTransport_DumpResponse())
		{
			dump.base = web->base();
		}
		else if (const auto* plain = response->body_as_PlainTransport_DumpResponse())
		{
			dump.base = plain->base();
		}
		else if (const auto* pipe = response->body_as_PipeTransport_DumpResponse())
		{
			dump.base = pipe->base();
		}

		return dump;
	}

	bool HasDataConsumer(const std::string& transportId, const std::string& dataConsumerId)
	{
		const auto dump = DumpBase(transportId);

		if (!dump.base)
		{
			return false;
		}

		for (const auto* id : *dump.base->data_consumer_ids())
		{
			if (id->str() == dataConsumerId)
			{
				return true;
			}
		}

		return false;
	}

 protected:
	std::vector<Message> collected;
};

#endif
