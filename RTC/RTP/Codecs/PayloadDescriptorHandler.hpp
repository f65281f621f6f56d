#ifndef QUORVENAL_RTC_RTP_CODECS_PAYLOAD_DESCRIPTOR_HANDLER_HPP
#define QUORVENAL_RTC_RTP_CODECS_PAYLOAD_DESCRIPTOR_HANDLER_HPP

#include "RTC/SCTP/common/SmallBlockPool.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace RTC
{
	namespace RTP
	{
		class Packet;

		namespace Codecs
		{
			class EncodingContext;

			// The parsed payload descriptor of one packet.
			class PayloadDescriptor
			{
			public:
				// The values that a consumer wrote into a payload descriptor, kept with a
				// stored copy of the packet so that a retransmission carries the same values.
				// One is kept with every stored packet of a consumer that rewrites the descriptor:
				// from the per-thread small-block pool, not the heap.
				class Encoder : public RTC::SCTP::SmallBlockObject
				{
				public:
					virtual ~Encoder() = default;
				};

			public:
				virtual ~PayloadDescriptor() = default;

			public:
				virtual void Dump(int indentation = 0) const = 0;
			};

			// Per-packet codec object, attached when a receive stream accepts the packet and
			// shared by the packet and its clones. Owns the packet's payload descriptor.
			class PayloadDescriptorHandler
			{
			public:
				virtual ~PayloadDescriptorHandler() = default;

			public:
				virtual void Dump(int indentation = 0) const = 0;
				// Forwarding decision for one consumer; false means drop. May move the
				// context's current layers and set `marker`; never changes the targets.
				virtual bool Process(
				  RTC::RTP::Codecs::EncodingContext* encodingContext,
				  RTC::RTP::Packet* packet,
				  bool& marker) = 0;
				// A clone of the packet now also uses this handler.
				virtual void UpdateListener(RTC::RTP::Packet* packet) = 0;
				virtual std::unique_ptr<PayloadDescriptor::Encoder> GetEncoder() const = 0;
				virtual void Encode(RTC::RTP::Packet* packet, const PayloadDescriptor::Encoder* encoder) = 0;
				// Writes the received descriptor values back into the packet.
				virtual void Restore(RTC::RTP::Packet* packet) = 0;
				virtual uint8_t GetSpatialLayer() const = 0;
				virtual uint8_t GetTemporalLayer() const = 0;
				virtual bool IsKeyFrame() const = 0;
			};

			// A handler is made for every received packet: it and its shared count take one block
			// of the per-thread small-block pool instead of a heap allocation.
			template<typename Handler, typename... Args>
			std::shared_ptr<Handler> MakePayloadDescriptorHandler(Args&&... args)
			{
				return std::allocate_shared<Handler>(
				  RTC::SCTP::SmallBlockAllocator<Handler>{}, std::forward<Args>(args)...);
			}
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC

#endif
