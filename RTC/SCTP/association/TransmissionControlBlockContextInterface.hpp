#ifndef QUORVENAL_RTC_SCTP_TRANSMISSION_CONTROL_BLOCK_CONTEXT_INTERFACE_HPP
#define QUORVENAL_RTC_SCTP_TRANSMISSION_CONTROL_BLOCK_CONTEXT_INTERFACE_HPP

#include "RTC/SCTP/packet/Packet.hpp"
#include <cstdint>
#include <memory>
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		// What the heartbeat and stream reset handlers use of their transmission control block.
		class TransmissionControlBlockContextInterface
		{
		 public:
			class Listener
			{
			 public:
				virtual ~Listener() = default;

			 public:
				// The transmission-error counter is exhausted: the association closes and deletes
				// the transmission control block from inside this call.
				virtual void OnTransmissionControlBlockTooManyTxErrors() = 0;
			};

		 public:
			virtual ~TransmissionControlBlockContextInterface() = default;

		 public:
			virtual bool IsConnectionEstablished() const = 0;
			virtual uint32_t GetLocalInitialTsn() const  = 0;
			virtual uint32_t GetRemoteInitialTsn() const = 0;
			virtual void ObserveRttMs(uint64_t rttMs)    = 0;
			virtual uint64_t GetCurrentRtoMs() const     = 0;
			// False when the limit was exceeded; the caller's transmission control block is then
			// gone.
			virtual bool IncrementTxErrorCounter(std::string_view reason) = 0;
			virtual void ClearTxErrorCounter()                            = 0;
			virtual bool HasTooManyTxErrors() const                       = 0;
			// An empty packet to the peer in the per-thread packet buffer: one at a time.
			virtual std::unique_ptr<Packet> CreatePacket() const = 0;
			virtual bool SendPacket(Packet& packet)              = 0;
		};
	} // namespace SCTP
} // namespace RTC

#endif
