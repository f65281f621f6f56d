// Turns the bytes of one RTCP feedback packet into an object of the matching subclass, and holds
// the header printing and writing that those subclasses share. The payload-specific and transport
// kinds can give the same number different meanings, so parsing, the support check and the naming
// are specialised for each kind. Parse() takes the message type from the count field of the common
// header and hands the same bytes to the chosen class, which carries on from there. When writing,
// a subclass calls Serialize() here first and appends its own data at the returned offset.
#define QV_CLASS "RTC::RTCP::Feedback"

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackPsAfb.hpp"
#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "RTC/RTCP/FeedbackPsLei.hpp"
#include "RTC/RTCP/FeedbackPsPli.hpp"
#include "RTC/RTCP/FeedbackPsRpsi.hpp"
#include "RTC/RTCP/FeedbackPsSli.hpp"
#include "RTC/RTCP/FeedbackPsTst.hpp"
#include "RTC/RTCP/FeedbackPsVbcm.hpp"
#include "RTC/RTCP/FeedbackRtpEcn.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/FeedbackRtpSrReq.hpp"
#include "RTC/RTCP/FeedbackRtpTllei.hpp"
#include "RTC/RTCP/FeedbackRtpTmmb.hpp"
#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		template<>
		FeedbackPacket<FeedbackPs>* FeedbackPacket<FeedbackPs>::Parse(const uint8_t* data, size_t len)
		{
			// The message type is read from the common header below, so the length must be checked
			// before `data` is dereferenced.
			if (len < MinSize)
			{
				QV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			const auto* commonHeader = reinterpret_cast<const CommonHeader*>(data);

			// The enum has uint8_t as its fixed underlying type, so casting a number without an
			// enumerator is well defined: 10, for example, matches no case and reaches the warning
			// after the switch.
			switch (static_cast<MessageType>(commonHeader->GetCount()))
			{
				case MessageType::PLI:
					return FeedbackPsPliPacket::Parse(data, len);

				case MessageType::SLI:
					return FeedbackPsItemsPacket<FeedbackPsSliItem>::Parse(data, len);

				case MessageType::RPSI:
					return FeedbackPsItemsPacket<FeedbackPsRpsiItem>::Parse(data, len);

				case MessageType::FIR:
					return FeedbackPsItemsPacket<FeedbackPsFirItem>::Parse(data, len);

				case MessageType::TSTR:
					return FeedbackPsItemsPacket<FeedbackPsTstItem<Tstr>>::Parse(data, len);

				case MessageType::TSTN:
					return FeedbackPsItemsPacket<FeedbackPsTstItem<Tstn>>::Parse(data, len);

				case MessageType::VBCM:
					return FeedbackPsItemsPacket<FeedbackPsVbcmItem>::Parse(data, len);

				case MessageType::PSLEI:
					return FeedbackPsItemsPacket<FeedbackPsLeiItem>::Parse(data, len);

				case MessageType::AFB:
					// The result may be a FeedbackPsRembPacket, chosen from the first four FCI
					// bytes, so the message type alone does not tell the concrete class.
					return FeedbackPsAfbPacket::Parse(data, len);

				// Not supported.
				case MessageType::ROI:
				case MessageType::EXT:
					// Known types without a parser give nullptr without a log line. A caller that
					// must tell this from a malformed packet can ask IsParsable().
					return nullptr;
			}

			QV_WARN_TAG(
			  rtcp, "unknown RTCP PS feedback message type [packetType:%hhu]", commonHeader->GetCount());

			return nullptr;
		}

		// Follows the same steps as the payload-specific version but with its own numbering: 15
		// selects TCC here and AFB there.
		template<>
		FeedbackPacket<FeedbackRtp>* FeedbackPacket<FeedbackRtp>::Parse(const uint8_t* data, size_t len)
		{
			if (len < MinSize)
			{
				QV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			const auto* commonHeader = reinterpret_cast<const CommonHeader*>(data);

			switch (static_cast<MessageType>(commonHeader->GetCount()))
			{
				case MessageType::NACK:
					return FeedbackRtpItemsPacket<FeedbackRtpNackItem>::Parse(data, len);

				case MessageType::TMMBR:
					// TMMBR and TMMBN share one item template; the tag argument makes them
					// distinct packet classes.
					return FeedbackRtpItemsPacket<FeedbackRtpTmmbItem<FeedbackRtpTmmbr>>::Parse(data, len);

				case MessageType::TMMBN:
					return FeedbackRtpItemsPacket<FeedbackRtpTmmbItem<FeedbackRtpTmmbn>>::Parse(data, len);

				case MessageType::SR_REQ:
					return FeedbackRtpSrReqPacket::Parse(data, len);

				case MessageType::TLLEI:
					return FeedbackRtpItemsPacket<FeedbackRtpTlleiItem>::Parse(data, len);

				case MessageType::ECN:
					return FeedbackRtpItemsPacket<FeedbackRtpEcnItem>::Parse(data, len);

				case MessageType::TCC:
					return FeedbackRtpTransportPacket::Parse(data, len);

				// Not supported.
				case MessageType::RAMS:
				case MessageType::PS:
				case MessageType::EXT:
					return nullptr;
			}

			QV_WARN_TAG(
			  rtcp, "unknown RTCP RTP feedback message type [packetType:%hhu]", commonHeader->GetCount());

			return nullptr;
		}

		// Must agree with the switch in Parse(): a type given a parser there has to move to the
		// true group here, or callers that ask first will still treat it as unsupported.
		template<>
		bool FeedbackPacket<FeedbackPs>::IsParsable(MessageType messageType)
		{
			switch (messageType)
			{
				case MessageType::PLI:
				case MessageType::SLI:
				case MessageType::RPSI:
				case MessageType::FIR:
				case MessageType::TSTR:
				case MessageType::TSTN:
				case MessageType::VBCM:
				case MessageType::PSLEI:
				case MessageType::AFB:
					return true;
				case MessageType::ROI:
				case MessageType::EXT:
					return false;
			}

			// Reached only by values outside the enum, such as a number cast straight from the
			// wire.
			return false;
		}

		template<>
		bool FeedbackPacket<FeedbackRtp>::IsParsable(MessageType messageType)
		{
			switch (messageType)
			{
				case MessageType::NACK:
				case MessageType::TMMBR:
				case MessageType::TMMBN:
				case MessageType::SR_REQ:
				case MessageType::TLLEI:
				case MessageType::ECN:
				case MessageType::TCC:
					return true;
				case MessageType::RAMS:
				case MessageType::PS:
				case MessageType::EXT:
					return false;
			}

			return false;
		}

		// Returns string literals, so the caller must not free them and may keep the pointer.
		template<>
		const char* FeedbackPacket<FeedbackPs>::MessageType2String(MessageType messageType)
		{
			switch (messageType)
			{
				case MessageType::PLI:
					return "PLI";
				case MessageType::SLI:
					return "SLI";
				case MessageType::RPSI:
					return "RPSI";
				case MessageType::FIR:
					return "FIR";
				case MessageType::TSTR:
					return "TSTR";
				case MessageType::TSTN:
					return "TSTN";
				case MessageType::VBCM:
					return "VBCM";
				case MessageType::PSLEI:
					return "PSLEI";
				case MessageType::ROI:
					return "ROI";
				case MessageType::AFB:
					return "AFB";
				case MessageType::EXT:
					return "EXT";
			}

			return "UNKNOWN";
		}

		template<>
		const char* FeedbackPacket<FeedbackRtp>::MessageType2String(MessageType messageType)
		{
			switch (messageType)
			{
				case MessageType::NACK:
					return "NACK";
				case MessageType::TMMBR:
					return "TMMBR";
				case MessageType::TMMBN:
					return "TMMBN";
				case MessageType::SR_REQ:
					return "SR_REQ";
				case MessageType::RAMS:
					return "RAMS";
				case MessageType::TLLEI:
					return "TLLEI";
				case MessageType::ECN:
					return "ECN";
				case MessageType::PS:
					return "PS";
				case MessageType::TCC:
					return "TCC";
				case MessageType::EXT:
					return "EXT";
			}

			return "UNKNOWN";
		}

		/* Instance methods. */

		template<typename T>
		void FeedbackPacket<T>::Dump(int indentation) const
		{
			QV_DUMP("%*s  sender ssrc: %u", indentation * 2, "", GetSenderSsrc());
			QV_DUMP("%*s  media ssrc: %u", indentation * 2, "", GetMediaSsrc());
			QV_DUMP("%*s  size: %zu", indentation * 2, "", GetSize());
		}

		template<typename T>
		size_t FeedbackPacket<T>::Serialize(uint8_t* buffer)
		{
			// The common header comes first, and its returned size is where the feedback header
			// starts.
			const size_t offset = Packet::Serialize(buffer);

			// The two SSRCs are kept in wire byte order, whether they lie in the datagram or in
			// `storage`, so they are copied without conversion.
			std::memcpy(buffer + offset, this->header, HeaderSize);

			return offset + HeaderSize;
		}

		// Dump() and Serialize() are templates defined in this source file, and the header
		// declares these instantiations extern. Other units therefore link against the code
		// generated here, and it must come after the specialisations above.
		template class FeedbackPacket<FeedbackPs>;
		template class FeedbackPacket<FeedbackRtp>;
	} // namespace RTCP
} // namespace RTC
