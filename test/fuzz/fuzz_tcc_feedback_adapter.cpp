// Drives the send side's transport feedback adapter with an input-chosen script: packets
// recorded (consecutive numbers, jumps, wraps, repeats), sent notices (also for numbers never
// recorded, and twice), clock steps, honest feedbacks built with the RTCP model's builder and
// hostile ones whose header fields, chunks and deltas come from the input and go through the
// RTCP parser. Whatever arrives, nothing may abort, the in-flight amount must stay within what
// was sent, the history within its ring, and the work and lists per feedback within what the
// history and the feedback's deltas allow.
#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "test/webrtc/MapKeyValueConfig.hpp"
#include "test/webrtc/transport/FeedbackBytes.hpp"
#include "webrtc/transport/TransportFeedbackAdapter.hpp"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
	using webrtc::SendTimeHistory;

	class Reader
	{
	 public:
		Reader(const uint8_t* data_, size_t len_) : data(data_), len(len_)
		{
		}

		bool Empty() const
		{
			return this->offset >= this->len;
		}

		uint8_t Byte()
		{
			return this->offset < this->len ? this->data[this->offset++] : 0u;
		}

		uint16_t Word()
		{
			const uint16_t high = Byte();

			return static_cast<uint16_t>((high << 8) | Byte());
		}

		std::vector<uint8_t> Bytes(size_t n)
		{
			std::vector<uint8_t> out;

			while (n-- > 0u && !Empty())
			{
				out.push_back(Byte());
			}

			return out;
		}

	 private:
		const uint8_t* data;
		size_t len;
		size_t offset{ 0u };
	};

} // namespace

// Aborts, naming the broken check.
#define CHECK(condition)                                                                           \
	do                                                                                               \
	{                                                                                                \
		if (!(condition))                                                                              \
		{                                                                                              \
			std::fprintf(stderr, "check failed: %s\n", #condition);                                      \
			std::abort();                                                                                \
		}                                                                                              \
	} while (false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t len)
{
	Reader input(data, len);
	const MapKeyValueConfig trials(
	  (input.Byte() & 1u)
	    ? MapKeyValueConfig{ { "WebRTC-TransportFeedbackAdapter-AllowDuplicates", "Enabled" } }
	    : MapKeyValueConfig{});
	webrtc::TransportFeedbackAdapter adapter(&trials);
	int64_t nowMs{ 1000 };
	uint16_t nextSeq = input.Word();
	int64_t sentBytes{ 0 };
	std::vector<uint16_t> recorded;

	while (!input.Empty())
	{
		const uint8_t op = input.Byte();

		switch (op % 8u)
		{
		case 0u:
		case 1u:
		case 2u:
		{
			// A burst of packets, sent at once or left unsent.
			const uint8_t count = static_cast<uint8_t>(1u + input.Byte() % 64u);
			const uint8_t size  = input.Byte();

			for (uint8_t i = 0u; i < count; ++i)
			{
				webrtc::PacketSendRecord record;

				record.transport_seq     = nextSeq++;
				record.length            = size;
				record.pacing.cluster_id = (op & 0x10u) ? 1 : -1;
				adapter.AddPacket(record, op >> 6, webrtc::TimePoint::Millis(nowMs));
				recorded.push_back(record.transport_seq);

				if (op & 0x08u)
				{
					webrtc::SentPacketNotice notice;

					notice.id         = record.transport_seq;
					notice.sent_at_ms = nowMs;

					// (A number recorded before keeps its first entry, and its size.)
					if (const auto sent = adapter.ProcessSentPacket(notice))
					{
						sentBytes += sent->size.bytes();
					}
				}
			}

			if (recorded.size() > 4096u)
			{
				recorded.erase(recorded.begin(), recorded.begin() + 2048);
			}

			break;
		}

		case 3u:
		{
			// A jump in the numbering (our own sender never does this, but the history copes).
			nextSeq = static_cast<uint16_t>(nextSeq + input.Word());

			break;
		}

		case 4u:
		{
			// A sent notice for any number.
			webrtc::SentPacketNotice notice;

			notice.id         = input.Word();
			notice.sent_at_ms = nowMs;

			if (const auto record = adapter.ProcessSentPacket(notice))
			{
				sentBytes += record->size.bytes();
			}

			break;
		}

		case 5u:
		{
			nowMs += (op & 0x80u) ? int64_t{ input.Word() } * 10 : input.Byte();

			break;
		}

		case 6u:
		{
			// Hostile: header fields, chunks and deltas as the input gives them.
			const uint16_t base        = input.Word();
			const uint16_t statusCount = input.Word();
			const uint32_t reference   = static_cast<uint32_t>(input.Word()) << 8 | input.Byte();
			const auto body            = input.Bytes(input.Byte());
			std::vector<uint16_t> chunks;
			std::vector<uint8_t> deltas;
			const size_t chunkBytes = body.empty() ? 0u : (body[0] % 32u) * 2u;

			for (size_t i = 1u; i + 1u < body.size() && i < 1u + chunkBytes; i += 2u)
			{
				chunks.push_back(static_cast<uint16_t>(body[i] << 8 | body[i + 1u]));
			}

			if (1u + chunkBytes < body.size())
			{
				deltas.assign(body.begin() + static_cast<std::ptrdiff_t>(1u + chunkBytes), body.end());
			}

			const auto feedback = FeedbackBytes::Raw(base, statusCount, reference, chunks, deltas);

			if (!feedback)
			{
				break;
			}

			const SendTimeHistory& history = adapter.GetHistory();
			const size_t heldBefore        = history.Size();
			const uint64_t lookupsBefore   = history.GetLookups();
			const auto report =
			  adapter.ProcessTransportFeedback(*feedback, webrtc::TimePoint::Millis(nowMs));
			const size_t deltaCount = feedback->GetDeltas().size();

			CHECK(
			  history.GetLookups() - lookupsBefore <=
			  4u * SendTimeHistory::MaxCapacity + 3u * deltaCount + 64u);

			if (report)
			{
				CHECK(report->results.size() <= heldBefore + deltaCount);
				CHECK(report->unmatched_arrivals.size() <= SendTimeHistory::MaxCapacity + deltaCount);
			}

			break;
		}

		case 7u:
		{
			// Honest: recent numbers, some lost, arrivals moving on.
			if (recorded.empty())
			{
				break;
			}

			const size_t count     = 1u + input.Byte() % 128u;
			const size_t first     = recorded.size() > count ? recorded.size() - count : 0u;
			const uint8_t lossMask = input.Byte();
			std::vector<FeedbackBytes::Arrival> arrivals;

			for (size_t i = first; i < recorded.size(); ++i)
			{
				if ((lossMask >> (i % 8u)) & 1u)
				{
					continue;
				}

				arrivals.push_back({ recorded[i], nowMs + static_cast<int64_t>(i - first) });
			}

			const auto feedback = FeedbackBytes::Build(arrivals, op);

			if (feedback)
			{
				adapter.ProcessTransportFeedback(*feedback, webrtc::TimePoint::Millis(nowMs));
			}

			break;
		}
		}

		const int64_t inFlight = adapter.GetOutstandingData().bytes();

		CHECK(inFlight >= 0 && inFlight <= sentBytes);
		CHECK(adapter.GetHistory().Size() <= SendTimeHistory::MaxCapacity);
		CHECK(adapter.GetHistory().Capacity() <= SendTimeHistory::MaxCapacity);
	}

	return 0;
}
