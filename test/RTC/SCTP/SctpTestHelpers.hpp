#ifndef QUORVENAL_TEST_RTC_SCTP_SCTP_TEST_HELPERS_HPP
#define QUORVENAL_TEST_RTC_SCTP_SCTP_TEST_HELPERS_HPP

#include "RTC/SCTP/packet/Packet.hpp"
#include "core/Settings.hpp"
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace SctpTest
{
	using Bytes = std::vector<uint8_t>;

	inline Bytes Concat(std::initializer_list<Bytes> parts)
	{
		Bytes bytes;

		for (const auto& part : parts)
		{
			bytes.insert(bytes.end(), part.begin(), part.end());
		}

		return bytes;
	}

	inline Bytes U16(uint16_t value)
	{
		return { static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value) };
	}

	inline Bytes U32(uint32_t value)
	{
		return Concat({ U16(static_cast<uint16_t>(value >> 16)), U16(static_cast<uint16_t>(value)) });
	}

	inline Bytes Text(const std::string& text)
	{
		return { text.begin(), text.end() };
	}

	inline Bytes Padded(Bytes bytes)
	{
		bytes.resize((bytes.size() + 3u) & ~size_t{ 3u }, 0u);

		return bytes;
	}

	// A parameter or error cause: 16-bit type, Length field = 4 + value, zero padding.
	inline Bytes Item(uint16_t type, const Bytes& value)
	{
		return Padded(Concat({ U16(type), U16(static_cast<uint16_t>(4u + value.size())), value }));
	}

	// A chunk: type, flags, Length field = 4 + value, zero padding.
	inline Bytes ChunkBytes(uint8_t type, uint8_t flags, const Bytes& value)
	{
		return Padded(
		  Concat({ { type, flags }, U16(static_cast<uint16_t>(4u + value.size())), value }));
	}

	// A chunk whose Length field leaves out the padding of its last nested item, as RFC 9260
	// wants it sent.
	inline Bytes
	ChunkBytesWithItems(uint8_t type, uint8_t flags, const Bytes& items, uint8_t lastItemPadding)
	{
		Bytes bytes = ChunkBytes(type, flags, items);

		bytes[3] = static_cast<uint8_t>(bytes[3] - lastItemPadding);

		return bytes;
	}

	// Common header (ports 5000, tag 0x01020304, checksum 0), then the chunks.
	inline Bytes PacketBytes(std::initializer_list<Bytes> chunks)
	{
		Bytes bytes = Concat({ U16(5000), U16(5000), U32(0x01020304u), U32(0u) });

		for (const auto& chunk : chunks)
		{
			bytes.insert(bytes.end(), chunk.begin(), chunk.end());
		}

		return bytes;
	}

	inline Bytes BytesOf(const RTC::Serializable& object)
	{
		return { object.GetBuffer(), object.GetBuffer() + object.GetLength() };
	}

	// Parses one chunk as a packet does: nullptr when the bytes are not a well-formed chunk.
	inline std::unique_ptr<RTC::SCTP::Chunk> ParseChunk(const Bytes& bytes)
	{
		RTC::SCTP::Chunk::ChunkType type;
		uint16_t lengthField;
		uint8_t padding;

		if (!RTC::SCTP::Chunk::IsChunk(bytes.data(), bytes.size(), type, lengthField, padding))
		{
			return nullptr;
		}

		return std::unique_ptr<RTC::SCTP::Chunk>(RTC::SCTP::Chunk::ParseStrictAnyType(
		  type, bytes.data(), size_t{ lengthField } + padding, lengthField, padding));
	}

	// Parses one parameter as a chunk does.
	inline std::unique_ptr<RTC::SCTP::Parameter> ParseParameter(const Bytes& bytes)
	{
		RTC::SCTP::Parameter::ParameterType type;
		uint16_t lengthField;
		uint8_t padding;

		if (!RTC::SCTP::Parameter::IsParameter(bytes.data(), bytes.size(), type, lengthField, padding))
		{
			return nullptr;
		}

		return std::unique_ptr<RTC::SCTP::Parameter>(RTC::SCTP::Parameter::ParseStrictAnyType(
		  type, bytes.data(), size_t{ lengthField } + padding, lengthField, padding));
	}

	// Parses one error cause as a chunk does.
	inline std::unique_ptr<RTC::SCTP::ErrorCause> ParseErrorCause(const Bytes& bytes)
	{
		RTC::SCTP::ErrorCause::ErrorCauseCode code;
		uint16_t lengthField;
		uint8_t padding;

		if (!RTC::SCTP::ErrorCause::IsErrorCause(
		      bytes.data(), bytes.size(), code, lengthField, padding))
		{
			return nullptr;
		}

		return std::unique_ptr<RTC::SCTP::ErrorCause>(RTC::SCTP::ErrorCause::ParseStrictAnyType(
		  code, bytes.data(), size_t{ lengthField } + padding, lengthField, padding));
	}

	// What a callable prints on standard output.
	inline std::string CaptureStdout(const std::function<void()>& print)
	{
		testing::internal::CaptureStdout();
		print();

		return testing::internal::GetCapturedStdout();
	}

	// Turns warnings of tag sctp on; Warnings() runs a callable and returns what it warned.
	class SctpLogTest : public ::testing::Test
	{
	 protected:
		void SetUp() override
		{
			this->saved                          = Settings::configuration;
			Settings::configuration.logLevel     = Settings::LogLevel::LOG_WARN;
			Settings::configuration.logTags      = {};
			Settings::configuration.logTags.sctp = true;
		}

		void TearDown() override
		{
			Settings::configuration = this->saved;
		}

		static std::string Warnings(const std::function<void()>& run)
		{
			testing::internal::CaptureStderr();
			run();

			return testing::internal::GetCapturedStderr();
		}

	 private:
		Settings::Configuration saved;
	};
} // namespace SctpTest

#endif
