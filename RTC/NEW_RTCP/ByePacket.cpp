#define QV_CLASS "RTC::NEW_RTCP::ByePacket"

#include "RTC/NEW_RTCP/ByePacket.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/Byte.hpp"
#include <cstring>

namespace RTC
{
	namespace NEW_RTCP
	{
		namespace
		{
			// Length byte, text and zero padding up to the next word boundary.
			constexpr size_t ReasonBlockLength(size_t reasonLength)
			{
				return Utils::Byte::PadTo4Bytes(1u + reasonLength);
			}
		} // namespace

		ByePacket* ByePacket::Factory(uint8_t* buffer, size_t bufferLength)
		{
			if (bufferLength < CommonHeaderLength)
			{
				QV_THROW_TYPE_ERROR("buffer too small");
			}

			auto* packet = new ByePacket(buffer, bufferLength);

			packet->SetLength(CommonHeaderLength);
			packet->InitializeHeader(PacketType::BYE, CommonHeaderLength);

			return packet;
		}

		ByePacket* ByePacket::Parse(uint8_t* data, size_t bufferLength)
		{
			PacketType packetType;
			size_t packetLength;

			if (!IsPacket(data, bufferLength, packetType, packetLength))
			{
				return nullptr;
			}

			if (packetType != PacketType::BYE)
			{
				QV_WARN_TAG(rtcp, "not a BYE packet [packetType:%s]", GetTypeName(packetType));

				return nullptr;
			}

			return ParseStrict(data, bufferLength, packetLength);
		}

		ByePacket* ByePacket::ParseStrict(uint8_t* data, size_t bufferLength, size_t packetLength)
		{
			// The header is read below: it must be inside the packet, and the packet inside the
			// buffer.
			if (packetLength < CommonHeaderLength || packetLength > bufferLength)
			{
				QV_WARN_TAG(
				  rtcp,
				  "packet length out of the buffer [packetLength:%zu, bufferLength:%zu]",
				  packetLength,
				  bufferLength);

				return nullptr;
			}

			const size_t lengthFromField = ReadLengthFromField(data);

			if (packetLength != lengthFromField)
			{
				QV_WARN_TAG(
				  rtcp,
				  "packet length does not match its length field [packetLength:%zu, lengthFromField:%zu]",
				  packetLength,
				  lengthFromField);

				return nullptr;
			}

			const size_t count        = data[0] & 0x1Fu;
			const size_t reasonOffset = CommonHeaderLength + count * 4u;

			if (packetLength < reasonOffset)
			{
				QV_WARN_TAG(rtcp, "SSRC/CSRC count exceeds the packet length");

				return nullptr;
			}

			if (packetLength > reasonOffset)
			{
				const uint8_t reasonLength = data[reasonOffset];

				if (reasonOffset + 1u + reasonLength > packetLength)
				{
					QV_WARN_TAG(rtcp, "Reason length (%hhu bytes) exceeds the packet length", reasonLength);

					return nullptr;
				}
			}

			// The packet may use its own bytes only: in a compound packet the next one follows.
			auto* packet = new ByePacket(data, packetLength);

			packet->SetLength(packetLength);

			return packet;
		}

		ByePacket::ByePacket(uint8_t* buffer_, size_t bufferLength_) : Packet(buffer_, bufferLength_)
		{
		}

		void ByePacket::Dump(int indentation) const
		{
			QV_DUMP("%*s<RTCP::ByePacket>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s  ssrcs:", indentation * 2, "");

			for (const uint32_t ssrc : GetSsrcs())
			{
				QV_DUMP("%*s  - ssrc: %u", indentation * 2, "", ssrc);
			}

			if (HasReason())
			{
				const std::string_view reason = GetReason();

				QV_DUMP("%*s  has reason: yes", indentation * 2, "");
				QV_DUMP(
				  "%*s  reason: \"%.*s\"",
				  indentation * 2,
				  "",
				  static_cast<int>(reason.size()),
				  reason.data());
			}
			else
			{
				QV_DUMP("%*s  has reason: no", indentation * 2, "");
			}

			QV_DUMP("%*s</RTCP::ByePacket>", indentation * 2, "");
		}

		ByePacket* ByePacket::Clone(uint8_t* cloneBuffer, size_t cloneBufferLength) const
		{
			auto* clone = new ByePacket(cloneBuffer, cloneBufferLength);

			// Deletes the clone when it does not fit.
			CloneInto(clone);

			return clone;
		}

		ByePacket* ByePacket::CloneOnBuffer(uint8_t* newBuffer) const
		{
			auto* clone = new ByePacket(newBuffer, GetLength());

			CopyLengthInto(clone);

			return clone;
		}

		std::vector<uint32_t> ByePacket::GetSsrcs() const
		{
			const uint8_t count = GetCount();
			std::vector<uint32_t> ssrcs;

			ssrcs.reserve(count);

			for (size_t i = 0u; i < count; ++i)
			{
				ssrcs.push_back(Utils::Byte::Get4Bytes(GetBuffer(), CommonHeaderLength + i * 4u));
			}

			return ssrcs;
		}

		void ByePacket::AddSsrc(uint32_t ssrc)
		{
			const uint8_t count = GetCount();

			if (count >= MaxSsrcs)
			{
				QV_THROW_ERROR("cannot add more than 31 ssrcs");
			}

			const size_t reasonOffset   = GetReasonOffset();
			const size_t previousLength = GetLength();

			SetVariableLengthValueLength(previousLength - CommonHeaderLength + 4u);

			// Everything after the SSRC list (the reason block and whatever a peer put after it)
			// moves one word, so that no byte from beyond the old end comes into the packet.
			uint8_t* data = GetBuffer();

			std::memmove(data + reasonOffset + 4u, data + reasonOffset, previousLength - reasonOffset);
			Utils::Byte::Set4Bytes(data, reasonOffset, ssrc);
			SetCount(count + 1u);
		}

		std::string_view ByePacket::GetReason() const
		{
			if (!HasReason())
			{
				return {};
			}

			const uint8_t* reason = GetBuffer() + GetReasonOffset();

			return { reinterpret_cast<const char*>(reason + 1u), reason[0] };
		}

		void ByePacket::SetReason(std::string_view reason)
		{
			if (reason.size() > MaxReasonLength)
			{
				QV_THROW_TYPE_ERROR("reason length (%zu bytes) cannot be greater than 255", reason.size());
			}

			// The reason block ends the packet: it replaces everything after the SSRC list, bytes
			// that a peer put after an old reason block included (RFC 3550 section 6.6 has nothing
			// after the reason).
			const size_t blockLength  = reason.empty() ? 0u : ReasonBlockLength(reason.size());
			const size_t packetLength = GetReasonOffset() + blockLength;

			SetVariableLengthValueLength(packetLength - CommonHeaderLength);

			if (reason.empty())
			{
				return;
			}

			uint8_t* block = GetBuffer() + GetReasonOffset();

			block[0] = static_cast<uint8_t>(reason.size());
			// The text may be this packet's own reason.
			std::memmove(block + 1u, reason.data(), reason.size());

			FillPadding(static_cast<uint8_t>(blockLength - reason.size() - 1u));
		}
	} // namespace NEW_RTCP
} // namespace RTC
