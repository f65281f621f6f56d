// Drives one transmission control block with the data-path receive handling of the association:
// DATA and I-DATA fragments, SACKs, FORWARD-TSNs and HEARTBEAT-ACKs built from the input (TSNs
// near the expected ones, so that they get past the first checks), messages sent, time moving and
// deferred stream resets. The reassembly queue must stay within twice its capacity, and nothing
// may abort.
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/ForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/IForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "core/Settings.hpp"
#include "test/RTC/SCTP/DataPathHarness.hpp"
#include <cstdlib>

namespace
{
	using namespace SctpTest;

	// Used both as the endpoint's own tag and in every packet built, so that packets are not
	// refused for their tag.
	constexpr uint32_t LocalTag{ 0x11111111u };
	// Sixteen TSNs before the 32-bit wrap, so that a short input already crosses it.
	constexpr uint32_t PeerInitialTsn{ 0xfffffff0u };

	// A cursor over the fuzz input, which it does not own. Reads past the end yield zeros and do
	// not advance, so builders need no length checks, but loops must test Empty() to stop.
	class Input
	{
	 public:
		Input(const uint8_t* data_, size_t size_) : data(data_), size(size_)
		{
		}

		bool Empty() const
		{
			return this->offset >= this->size;
		}

		uint8_t U8()
		{
			return this->offset < this->size ? this->data[this->offset++] : 0u;
		}

		uint16_t U16()
		{
			return static_cast<uint16_t>((U8() << 8) | U8());
		}

		uint32_t U32()
		{
			return (uint32_t{ U16() } << 16) | U16();
		}

	 private:
		const uint8_t* data;
		size_t size;
		size_t offset{ 0u };
	};

	// Builds one packet of up to four chunks and returns exactly its bytes. Data and forward
	// chunks are placed relative to cumulativeTsn, what the endpoint has received; SACKs relative
	// to nextTsn, what it will send next.
	std::vector<uint8_t>
	BuildPacket(Input& input, bool interleaving, uint32_t cumulativeTsn, uint32_t nextTsn)
	{
		std::vector<uint8_t> buffer(4096u);
		std::unique_ptr<Packet> packet(Packet::Factory(buffer.data(), buffer.size()));
		static const std::vector<uint8_t> payload(1500u, 0x5a);

		packet->SetVerificationTag(LocalTag);

		const size_t chunks = 1u + input.U8() % 4u;

		// Room enough for any chunk below, so that building never runs out of it.
		for (size_t i = 0; i < chunks && !input.Empty() && packet->GetAvailableLength() >= 1600u; ++i)
		{
			// Two of the five kinds are data, which makes fragments more frequent than the control
			// chunks.
			const uint8_t kind  = input.U8() % 5u;
			const uint8_t flags = input.U8();
			// The chunk being built: the caller's until it is consolidated.
			Chunk* building{ nullptr };

			try
			{
				if (kind <= 1u)
				{
					// The chunk type follows the negotiated mode; the shared base lets the common
					// fields be set once for both.
					AnyDataChunk* chunk =
					  interleaving ? static_cast<AnyDataChunk*>(packet->BuildChunkInPlace<IDataChunk>())
					               : static_cast<AnyDataChunk*>(packet->BuildChunkInPlace<DataChunk>());

					building = chunk;
					// The offset is signed, so the TSN may lie behind as well as ahead: 0xffff is
					// -1, a TSN already covered by the cumulative one.
					chunk->SetTsn(cumulativeTsn + static_cast<int16_t>(input.U16()));
					chunk->SetStreamId(input.U8() % 4u);
					chunk->SetB(flags & 1u);
					chunk->SetE(flags & 2u);
					chunk->SetU(flags & 4u);
					chunk->SetI(flags & 8u);

					if (interleaving)
					{
						auto* idata = static_cast<IDataChunk*>(chunk);

						// Flag 16 moves the ids next to the wrap: 0xfffffffc plus 5 is 1. Few
						// distinct values make fragments meet in the same message.
						idata->SetMessageId(input.U8() % 8u + ((flags & 16u) ? 0xfffffffcu : 0u));

						// Depends on SetB above: a first fragment carries the protocol id in the
						// field that later fragments use for their sequence number.
						if (idata->GetB())
						{
							idata->SetPayloadProtocolId(51u);
						}
						else
						{
							idata->SetFragmentSequenceNumber(input.U8() % 8u);
						}
					}
					else
					{
						// The same around the 16-bit wrap: 65532 plus 0 to 7 covers 65532 to 65535
						// and then 0 to 3.
						static_cast<DataChunk*>(chunk)->SetStreamSequenceNumber(
						  input.U8() % 8u + ((flags & 16u) ? 65532u : 0u));
					}

					// At most 1499 bytes with flag 32 and 39 without, so the 1500 bytes of the
					// shared payload are never overrun.
					chunk->SetUserDataPayload(payload.data(), input.U16() % (flags & 32u ? 1500u : 40u));
					chunk->Consolidate();
				}
				else if (kind == 2u)
				{
					auto* sack = packet->BuildChunkInPlace<SackChunk>();

					building = sack;

					// Zero acknowledges everything sent so far; larger values go back by up to 63
					// TSNs, to ones possibly acknowledged before. With nextTsn 0xfffffff8, a zero
					// byte gives 0xfffffff7.
					sack->SetCumulativeTsnAck(nextTsn - 1u - input.U8() % 64u);
					sack->SetAdvertisedReceiverWindowCredit(input.U32());

					const size_t blocks = input.U8() % 8u;

					for (size_t b = 0; b < blocks; ++b)
					{
						// Raw bytes: a block may end before it starts, overlap another or come out
						// of order.
						sack->AddGapAckBlock(input.U8(), input.U8());
					}

					if (flags & 1u)
					{
						sack->AddDuplicateTsn(input.U32());
					}

					sack->Consolidate();
				}
				else if (kind == 3u)
				{
					AnyForwardTsnChunk* chunk =
					  interleaving
					    ? static_cast<AnyForwardTsnChunk*>(packet->BuildChunkInPlace<IForwardTsnChunk>())
					    : static_cast<AnyForwardTsnChunk*>(packet->BuildChunkInPlace<ForwardTsnChunk>());

					building = chunk;

					// From 128 TSNs back to 127 ahead, so stale and advancing ones both occur.
					chunk->SetNewCumulativeTsn(cumulativeTsn + static_cast<int8_t>(input.U8()));

					const size_t entries = input.U8() % 4u;

					for (size_t e = 0; e < entries; ++e)
					{
						const uint16_t streamId = input.U8() % 4u;

						if (interleaving)
						{
							// An interleaved entry names the unordered flag and a 32-bit message
							// id, a plain one just the stream and a 16-bit sequence number.
							chunk->AddSkippedStream(
							  { static_cast<bool>(flags & 1u), streamId, uint32_t{ input.U8() } });
						}
						else
						{
							chunk->AddSkippedStream({ streamId, uint16_t{ input.U8() } });
						}
					}

					chunk->Consolidate();
				}
				else
				{
					auto* chunk = packet->BuildChunkInPlace<HeartbeatAckChunk>();

					building          = chunk;
					// The parameter sits inside the chunk and is consolidated before it. Its
					// length is at most 11, within the 12-byte array.
					auto* info        = chunk->BuildParameterInPlace<HeartbeatInfoParameter>();
					const uint8_t len = input.U8() % 12u;
					uint8_t bytes[12]{};

					for (uint8_t b = 0; b < len; ++b)
					{
						bytes[b] = input.U8();
					}

					info->SetInfo(bytes, len);
					info->Consolidate();
					chunk->Consolidate();
				}
			}
			catch (const std::exception&)
			{
				// Should a chunk not be built after all: send what was.
				delete building;

				break;
			}
		}

		// After the last chunk, since the checksum covers them all; the buffer is then cut from
		// 4096 bytes to the packet.
		packet->WriteCRC32cChecksum();
		buffer.resize(packet->GetLength());

		return buffer;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool initialized = []()
	{
		Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

		return true;
	}();

	(void)initialized;

	Input input(data, size);
	// Bit 0 selects interleaving, bit 1 goes to the capabilities and the top three scale the
	// window from 4096 to 524288 bytes: 0xe1 means interleaving with the largest window.
	const uint8_t setup     = input.U8();
	const bool interleaving = setup & 1u;
	ManualShared shared;
	EndpointConfig config;

	config.options                       = DefaultOptions();
	config.options.maxReceiverWindowSize = 4096u << (setup >> 5);
	config.capabilities                  = MakeCapabilities(interleaving, setup & 2u);
	config.localVerificationTag          = LocalTag;
	config.remoteInitialTsn              = PeerInitialTsn;
	// Eight TSNs before the wrap, so that sending crosses it early too.
	config.localInitialTsn               = 0xfffffff8u;

	// What the endpoint sends is dropped: the input alone plays the peer.
	Endpoint endpoint(shared, config, [](const uint8_t* /*data*/, size_t /*len*/) {});

	// The control block can disappear during a step, so its presence is tested and the reference
	// taken anew on each pass.
	while (!input.Empty() && endpoint.HasTcb())
	{
		auto& tcb        = endpoint.Tcb();
		const uint8_t op = input.U8() % 8u;

		switch (op)
		{
		case 0:
		case 1:
		case 2:
		{
			// Both TSNs are read at this moment, which keeps the chunks near the expected ones as
			// the transfer advances.
			const auto packet = BuildPacket(
			  input,
			  interleaving,
			  tcb.GetDataTracker().GetLastCumulativeAckedTsn(),
			  tcb.GetRetransmissionQueue().GetNextTsn());

			endpoint.ReceivePacket(packet.data(), packet.size());

			break;
		}

		case 3:
		{
			SendMessageOptions options;
			const uint8_t flags = input.U8();

			options.unordered = flags & 1u;

			if (flags & 2u)
			{
				// Zero to three retransmissions, from the top two bits; left unset without flag 2.
				options.maxRetransmissions = flags >> 6;
			}

			if (flags & 4u)
			{
				options.lifetimeMs = input.U8();
			}

			std::vector<RTC::SCTP::Message> messages;

			messages.emplace_back(
			  input.U8() % 4u, 51u, std::vector<uint8_t>(1u + input.U16() % 4000u, 1u));
			endpoint.SendMessages(std::move(messages), options);

			break;
		}

		case 4:
		{
			shared.AdvanceTimeMs(input.U16() % 2000u);

			break;
		}

		case 5:
		{
			const uint16_t streams[] = { static_cast<uint16_t>(input.U8() % 4u) };

			// The reset point lies 0 to 15 TSNs past the last cumulative one, so it can be already
			// reached or still ahead.
			tcb.GetReassemblyQueue().StartDeferredReset(
			  tcb.GetDataTracker().GetLastCumulativeAckedTsn() + input.U8() % 16u, streams);

			break;
		}

		case 6:
		{
			const uint16_t streams[] = { static_cast<uint16_t>(input.U8() % 4u) };

			// May come without a deferred reset having started, or for another stream than the one
			// deferred.
			tcb.GetReassemblyQueue().FinishDeferredReset(streams);

			break;
		}

		default:
		{
			// An empty batch, to run the send path with no new message.
			endpoint.SendMessages({}, {});

			break;
		}
		}

		// Tested again because the operation just run may have removed the control block. The
		// bound is checked after every operation, not only after packets.
		if (endpoint.HasTcb())
		{
			const auto& queue = endpoint.Tcb().GetReassemblyQueue();

			if (queue.GetQueuedBytes() > 2u * queue.GetMaxLengthBytes())
			{
				std::abort();
			}
		}
	}

	return 0;
}
