#ifndef QUORVENAL_TEST_FUZZ_CHANNEL_FUZZ_WORLD_HPP
#define QUORVENAL_TEST_FUZZ_CHANNEL_FUZZ_WORLD_HPP

// The world of the fuzz targets that drive channel objects: a capturing channel on this
// thread's loop and shared services with the manual clock, made once per process.

#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/DepLibUV.hpp"
#include "test/RTC/ProducerTestHelpers.hpp"

namespace ChannelFuzz
{
	struct World
	{
		World() : shared(&channel.channel)
		{
		}

		CapturingChannel channel;
		ChannelShared shared;
	};

	inline World& GetWorld()
	{
		static World* world = []
		{
			DepLibUV::ClassInit();

			return new World();
		}();

		return *world;
	}

	// A request without body to the handler, as the channel hands it over.
	inline void Request(
	  World& world,
	  Channel::ChannelSocket::RequestHandler& handler,
	  const char* handlerId,
	  FBS::Request::RequestMethod method)
	{
		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(FBS::Request::CreateRequestDirect(builder, 1u, method, handlerId));

		Channel::ChannelRequest request(
		  &world.channel.channel,
		  flatbuffers::GetRoot<FBS::Request::Request>(builder.GetBufferPointer()));

		handler.HandleRequest(&request);
	}
} // namespace ChannelFuzz

#endif
