// Maps string IDs to request handlers and, separately, to notification handlers, so that a message
// can be matched to its receiver. The maps hold plain pointers and nothing here deletes a handler,
// so an owner must unregister its ID before the handler dies. A failed registration leaves both
// maps with the entries they had before.
#define QV_CLASS "ChannelMessageRegistrator"

#include "core/Channel/ChannelMessageRegistrator.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/FlatBuffers.hpp"

namespace Channel
{
	namespace
	{
		constexpr float kMaxLoadFactor{ 0.8f };

	} // namespace

	ChannelMessageRegistrator::ChannelMessageRegistrator()
	{
		this->mapChannelRequestHandlers.max_load_factor(kMaxLoadFactor);
		this->mapChannelNotificationHandlers.max_load_factor(kMaxLoadFactor);
	}

	ChannelMessageRegistrator::~ChannelMessageRegistrator()
	{
		this->mapChannelRequestHandlers.clear();
		this->mapChannelNotificationHandlers.clear();
	}

	flatbuffers::Offset<FBS::Worker::ChannelMessageHandlers> ChannelMessageRegistrator::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder)
	{
		// Both vectors are built before the table is begun, since FlatBuffers does not allow
		// nested construction.
		const auto requestIds =
		  Utils::FlatBuffers::CreateKeysVector(builder, this->mapChannelRequestHandlers);
		const auto notificationIds =
		  Utils::FlatBuffers::CreateKeysVector(builder, this->mapChannelNotificationHandlers);

		return FBS::Worker::CreateChannelMessageHandlers(builder, requestIds, notificationIds);
	}

	void ChannelMessageRegistrator::RegisterHandler(
	  const std::string& id,
	  ChannelSocket::RequestHandler* channelRequestHandler,
	  ChannelSocket::NotificationHandler* channelNotificationHandler)
	{
		// Either pointer may be null, and its map is then left alone.
		if (channelRequestHandler)
		{
			if (this->mapChannelRequestHandlers.find(id) != this->mapChannelRequestHandlers.end())
			{
				QV_THROW_ERROR("Channel request handler with ID %s already exists", id.c_str());
			}

			this->mapChannelRequestHandlers[id] = channelRequestHandler;
		}

		if (channelNotificationHandler)
		{
			if (this->mapChannelNotificationHandlers.find(id) != this->mapChannelNotificationHandlers.end())
			{
				// A non-null request handler was inserted by this very call, so it is taken back
				// before throwing. If it is null, a request entry under this ID belongs to an
				// earlier call and must stay.
				if (channelRequestHandler)
				{
					this->mapChannelRequestHandlers.unordered_erase(id);
				}

				QV_THROW_ERROR("Channel notification handler with ID %s already exists", id.c_str());
			}

			this->mapChannelNotificationHandlers[id] = channelNotificationHandler;
		}
	}

	void ChannelMessageRegistrator::UnregisterHandler(const std::string& id)
	{
		// The ID may be in just one of the maps, as registration accepts a single handler.
		this->mapChannelRequestHandlers.unordered_erase(id);
		this->mapChannelNotificationHandlers.unordered_erase(id);
	}

	ChannelSocket::RequestHandler* ChannelMessageRegistrator::GetChannelRequestHandler(const std::string& id)
	{
		auto it = this->mapChannelRequestHandlers.find(id);

		// Looks up with find() because operator[] would insert a null entry for an unknown ID, and
		// a later RegisterHandler() would then throw as a duplicate.
		return it != this->mapChannelRequestHandlers.end() ? it->second : nullptr;
	}

	ChannelSocket::NotificationHandler* ChannelMessageRegistrator::GetChannelNotificationHandler(
	  const std::string& id)
	{
		auto it = this->mapChannelNotificationHandlers.find(id);

		return it != this->mapChannelNotificationHandlers.end() ? it->second : nullptr;
	}
} // namespace Channel
