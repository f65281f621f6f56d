#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_PS_AFB_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_PS_AFB_HPP

#include "RTC/RTCP/Feedback.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Application layer feedback, RFC 4585 section 6.4: the FCI is opaque application data
		// that fills the rest of the packet.
		class FeedbackPsAfbPacket : public FeedbackPsPacket
		{
		public:
			enum class Application : uint8_t
			{
				UNKNOWN = 0,
				REMB    = 1
			};

		public:
			// Returns a FeedbackPsRembPacket when the FCI starts with "REMB".
			static FeedbackPsAfbPacket* Parse(const uint8_t* data, size_t len);

		public:
			// A parsed packet of `len` bytes (its padding excluded); its FCI is all after the
			// feedback header.
			FeedbackPsAfbPacket(
			  const CommonHeader* commonHeader, size_t len, Application application_ = Application::UNKNOWN)
			  : FeedbackPsPacket(commonHeader), application(application_),
			    data(reinterpret_cast<const uint8_t*>(commonHeader) + MinSize), size(len - MinSize)
			{
			}
			// A built packet (its subclass writes the FCI).
			FeedbackPsAfbPacket(uint32_t senderSsrc, uint32_t mediaSsrc, Application application_)
			  : FeedbackPsPacket(FeedbackPs::MessageType::AFB, senderSsrc, mediaSsrc),
			    application(application_)
			{
			}

		public:
			Application GetApplication() const
			{
				return this->application;
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return Utils::Byte::PadTo4Bytes(MinSize + this->size);
			}

		protected:
			Application application{ Application::UNKNOWN };

		private:
			// The FCI in the datagram (parsed packets).
			const uint8_t* data{ nullptr };
			size_t size{ 0u };
		};
	} // namespace RTCP
} // namespace RTC

#endif
