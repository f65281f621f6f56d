// Prepares one RTP packet in a fixed member buffer and resizes it for each probe. The constructor
// writes the header fields and extensions once and records the resulting length as the minimum.
// GetNextPacket() then changes just the sequence number, timestamp and payload length, so
// successive calls hand out the same object with new contents.
#define QV_CLASS "RTC::RTP::ProbationGenerator"

#include "RTC/RTP/ProbationGenerator.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Byte.hpp"
#include "core/Utils/Crypto.hpp"
#include <cstring>
#include <string_view>

namespace RTC
{
	namespace RTP
	{
		namespace
		{
			constexpr std::string_view ProbationMid{ "probator" };
			// One-byte header extensions allow ids 1 to 14 and values of 1 to 16 bytes; these ids
			// and lengths must stay within that.
			constexpr uint8_t MidId{ 1u };
			constexpr uint8_t AbsSendTimeId{ 4u };
			constexpr uint8_t TransportWideCc01Id{ 5u };
			constexpr uint8_t AbsSendTimeLength{ 3u };
			constexpr uint8_t TransportWideCc01Length{ 2u };
		} // namespace

		ProbationGenerator::ProbationGenerator()
		{
			std::memset(this->probationPacketBuffer, 0, sizeof(this->probationPacketBuffer));

			this->probationPacket.reset(
			  Packet::Factory(this->probationPacketBuffer, sizeof(this->probationPacketBuffer)));

			auto& randomEngine = Utils::Crypto::GetRandomEngine();

			this->probationPacket->SetPayloadType(PayloadType);
			this->probationPacket->SetSsrc(Ssrc);
			this->probationPacket->SetSequenceNumber(static_cast<uint16_t>(randomEngine()));
			this->probationPacket->SetTimestamp(static_cast<uint32_t>(randomEngine()));

			// The values, copied into the packet by SetExtensions(): MID, then two zeroed timing
			// values.
			uint8_t extensionValues[ProbationMid.size() + AbsSendTimeLength + TransportWideCc01Length]{};
			// Three slices of one 13-byte array: MID at offset 0, abs-send-time at 8,
			// transport-wide sequence number at 11.
			uint8_t* midValue = extensionValues;
			uint8_t* absSendTimeValue = midValue + ProbationMid.size();
			uint8_t* transportWideCc01Value = absSendTimeValue + AbsSendTimeLength;

			std::memcpy(midValue, ProbationMid.data(), ProbationMid.size());

			const Packet::GenericExtension extensions[] = {
				{ RtpHeaderExtensionType::MID, MidId, static_cast<uint8_t>(ProbationMid.size()), midValue },
				{ RtpHeaderExtensionType::ABS_SEND_TIME, AbsSendTimeId, AbsSendTimeLength, absSendTimeValue },
				{ RtpHeaderExtensionType::TRANSPORT_WIDE_CC_01,
				  TransportWideCc01Id,
				  TransportWideCc01Length,
				  transportWideCc01Value },
			};

			const bool extensionsSet =
			  this->probationPacket->SetExtensions(Packet::ExtensionsType::OneByte, extensions);

			QV_ASSERT(extensionsSet, "no room in the probation packet buffer for the header extensions");

			// Measured after the extensions are set and before any payload is, so it covers just
			// the header and extensions.
			this->probationPacketMinLength = this->probationPacket->GetLength();
		}

		ProbationGenerator::~ProbationGenerator() = default;

		Packet* ProbationGenerator::GetNextPacket(size_t len)
		{
			// Rounding comes before clamping: 1201 becomes 1204, while 1398 becomes 1400 and 1500
			// is cut to 1400. A `len` of 0 gives the minimum, thus an empty payload.
			size_t size = Utils::Byte::PadTo4Bytes(len);

			if (size > ProbationPacketMaxLength)
			{
				size = ProbationPacketMaxLength;
			}
			else if (size < this->probationPacketMinLength)
			{
				size = this->probationPacketMinLength;
			}

			// The cast wraps 65535 to 0, as RTP sequence numbers do.
			this->probationPacket->SetSequenceNumber(
			  static_cast<uint16_t>(this->probationPacket->GetSequenceNumber() + 1u));
			this->probationPacket->SetTimestamp(this->probationPacket->GetTimestamp() + 20u);
			// Cannot underflow, because `size` was raised to at least the minimum above.
			this->probationPacket->SetPayloadLength(size - this->probationPacketMinLength);

			return this->probationPacket.get();
		}
	} // namespace RTP
} // namespace RTC
