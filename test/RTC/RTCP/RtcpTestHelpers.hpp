#ifndef QUORVENAL_TEST_RTC_RTCP_RTCP_TEST_HELPERS_HPP
#define QUORVENAL_TEST_RTC_RTCP_RTCP_TEST_HELPERS_HPP

#include "RTC/RTCP/Packet.hpp"
#include "core/Settings.hpp"
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>

namespace RtcpTest
{
	using Bytes = std::vector<uint8_t>;

	// Deletes every packet of a parsed chain.
	inline void DeleteChain(RTC::RTCP::Packet* packet)
	{
		while (packet)
		{
			auto* next = packet->GetNext();

			delete packet;
			packet = next;
		}
	}

	// Owns a parsed chain for the duration of a test.
	class Chain
	{
	public:
		explicit Chain(RTC::RTCP::Packet* first_) : first(first_)
		{
		}
		Chain(const Chain&)            = delete;
		Chain& operator=(const Chain&) = delete;
		~Chain()
		{
			DeleteChain(this->first);
		}

		RTC::RTCP::Packet* Get() const
		{
			return this->first;
		}

		std::vector<RTC::RTCP::Packet*> Packets() const
		{
			std::vector<RTC::RTCP::Packet*> packets;

			for (auto* packet = this->first; packet; packet = packet->GetNext())
			{
				packets.push_back(packet);
			}

			return packets;
		}

		std::vector<RTC::RTCP::Type> Types() const
		{
			std::vector<RTC::RTCP::Type> types;

			for (auto* packet = this->first; packet; packet = packet->GetNext())
			{
				types.push_back(packet->GetType());
			}

			return types;
		}

	private:
		RTC::RTCP::Packet* first;
	};

	// Serialises a packet into a fresh buffer of its announced size; the returned bytes are
	// exactly what Serialize() wrote (a mismatch with GetSize() fails the test).
	inline Bytes SerializeToBytes(RTC::RTCP::Packet& packet)
	{
		Bytes bytes(packet.GetSize() + 16u, 0xEE);
		const size_t written = packet.Serialize(bytes.data());

		EXPECT_EQ(written, packet.GetSize());

		for (size_t i = written; i < bytes.size(); ++i)
		{
			EXPECT_EQ(bytes[i], 0xEE) << "byte written past the packet at " << i;
		}

		bytes.resize(written);

		return bytes;
	}

	// Turns warnings (and debug lines) of tag rtcp on and captures what is printed.
	class LogCapture : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			this->saved                            = Settings::configuration;
			Settings::configuration.logLevel       = Settings::LogLevel::LOG_DEBUG;
			Settings::configuration.logTags        = {};
			Settings::configuration.logTags.rtcp   = true;
		}

		void TearDown() override
		{
			Settings::configuration = this->saved;
		}

		void StartCapture()
		{
			testing::internal::CaptureStdout();
			testing::internal::CaptureStderr();
		}

		// Returns the warnings; debug lines go to `debugOut` when given.
		std::string StopCapture(std::string* debugOut = nullptr)
		{
			std::string out = testing::internal::GetCapturedStdout();
			std::string err = testing::internal::GetCapturedStderr();

			if (debugOut)
			{
				*debugOut = std::move(out);
			}

			return err;
		}

		// Parses `bytes` as a datagram while capturing the log.
		RTC::RTCP::Packet* ParseCapturing(const Bytes& bytes, std::string& warnings, std::string* debug = nullptr)
		{
			StartCapture();
			auto* packet = RTC::RTCP::Packet::Parse(bytes.data(), bytes.size());
			warnings     = StopCapture(debug);

			return packet;
		}

	private:
		Settings::Configuration saved;
	};

	inline bool Contains(const std::string& text, const std::string& part)
	{
		return text.find(part) != std::string::npos;
	}

	inline Bytes Concat(std::initializer_list<Bytes> parts)
	{
		Bytes all;

		for (const auto& part : parts)
		{
			all.insert(all.end(), part.begin(), part.end());
		}

		return all;
	}

	// A 32-bit big-endian word.
	inline Bytes Word(uint32_t value)
	{
		return { static_cast<uint8_t>(value >> 24),
			       static_cast<uint8_t>(value >> 16),
			       static_cast<uint8_t>(value >> 8),
			       static_cast<uint8_t>(value) };
	}

	// An RTCP common header (version 2, no padding).
	inline Bytes Header(uint8_t count, uint8_t type, uint16_t lengthField)
	{
		return { static_cast<uint8_t>(0x80 | count),
			       type,
			       static_cast<uint8_t>(lengthField >> 8),
			       static_cast<uint8_t>(lengthField) };
	}
} // namespace RtcpTest

#endif
