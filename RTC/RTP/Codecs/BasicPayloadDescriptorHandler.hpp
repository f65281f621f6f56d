#ifndef QUORVENAL_RTC_RTP_CODECS_BASIC_PAYLOAD_DESCRIPTOR_HANDLER_HPP
#define QUORVENAL_RTC_RTP_CODECS_BASIC_PAYLOAD_DESCRIPTOR_HANDLER_HPP

#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace RTC
{
	namespace RTP
	{
		namespace Codecs
		{
			// A handler that owns its codec's descriptor by value and does nothing in the
			// operations that its codec does not need (no encoder, no rewrite, spatial layer 0).
			template<typename Descriptor>
			class BasicPayloadDescriptorHandler : public PayloadDescriptorHandler
			{
			public:
				explicit BasicPayloadDescriptorHandler(Descriptor descriptor)
				  : payloadDescriptor(std::move(descriptor))
				{
				}
				// Builds the descriptor in place from the given arguments.
				template<typename... Args>
				explicit BasicPayloadDescriptorHandler(std::in_place_t /*tag*/, Args&&... args)
				  : payloadDescriptor(std::forward<Args>(args)...)
				{
				}

			public:
				void Dump(int indentation = 0) const override
				{
					this->payloadDescriptor.Dump(indentation);
				}
				void UpdateListener(RTC::RTP::Packet* /*packet*/) override
				{
				}
				std::unique_ptr<PayloadDescriptor::Encoder> GetEncoder() const override
				{
					return nullptr;
				}
				void Encode(RTC::RTP::Packet* /*packet*/, const PayloadDescriptor::Encoder* /*encoder*/) override
				{
				}
				void Restore(RTC::RTP::Packet* /*packet*/) override
				{
				}
				uint8_t GetSpatialLayer() const override
				{
					return 0u;
				}
				const Descriptor& GetPayloadDescriptor() const
				{
					return this->payloadDescriptor;
				}

			protected:
				Descriptor payloadDescriptor;
			};

			// The owned form of an in-place parser: null when it fails.
			template<typename Descriptor>
			std::unique_ptr<Descriptor> ParseOwned(
			  const uint8_t* data, size_t len, bool (*parse)(const uint8_t*, size_t, Descriptor&))
			{
				auto descriptor = std::make_unique<Descriptor>();

				if (!parse(data, len, *descriptor))
				{
					return nullptr;
				}

				return descriptor;
			}
		} // namespace Codecs
	} // namespace RTP
} // namespace RTC

#endif
