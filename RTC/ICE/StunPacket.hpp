#ifndef QUORVENAL_RTC_ICE_STUN_PACKET_HPP
#define QUORVENAL_RTC_ICE_STUN_PACKET_HPP

#include "RTC/Serializable.hpp"
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/socket.h>

namespace RTC
{
	namespace ICE
	{
		// One STUN message (RFC 5389 framing, RFC 8445 ICE attributes and NOMINATION), read and
		// built in place in a buffer owned by its creator. Attributes are not copied: the packet
		// keeps, for every attribute type it knows, where that attribute lies in the buffer.
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |0 0|     STUN Message Type     |         Message Length        |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                         Magic Cookie                          |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                                                               |
		// |                     Transaction ID (96 bits)                  |
		// |                                                               |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |         Type                  |            Length             |  (each attribute,
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+   value padded to
		// |                         Value (variable)                ....      4 bytes)
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		//
		// Message type bits (RFC 5389 section 6): M11..M7 C1 M6..M4 C0 M3..M0.
		class StunPacket : public RTC::Serializable
		{
		 public:
			static constexpr size_t FixedHeaderLength{ 20u };
			static constexpr size_t TransactionIdLength{ 12u };
			static constexpr size_t MessageIntegrityAttributeLength{ 20u };
			static constexpr uint32_t MagicCookie{ 0x2112A442u };

			enum class Class : uint8_t
			{
				REQUEST          = 0,
				INDICATION       = 1,
				SUCCESS_RESPONSE = 2,
				ERROR_RESPONSE   = 3
			};

			enum class Method : uint16_t
			{
				BINDING = 1
			};

			enum class AttributeType : uint16_t
			{
				USERNAME           = 0x0006,
				MESSAGE_INTEGRITY  = 0x0008,
				ERROR_CODE         = 0x0009,
				XOR_MAPPED_ADDRESS = 0x0020,
				PRIORITY           = 0x0024,
				USE_CANDIDATE      = 0x0025,
				NOMINATION         = 0x0030,
				NOMINATION_OLD     = 0xC001,
				SOFTWARE           = 0x8022,
				FINGERPRINT        = 0x8028,
				ICE_CONTROLLED     = 0x8029,
				ICE_CONTROLLING    = 0x802A
			};

			enum class AuthenticationResult : uint8_t
			{
				OK           = 0,
				UNAUTHORIZED = 1,
				BAD_MESSAGE  = 2
			};

			// A packet that was neither parsed nor made by Factory().
			static constexpr Class UnsetClass{ static_cast<Class>(255) };
			static constexpr Method UnsetMethod{ static_cast<Method>(255) };

			// Value limits in bytes (RFC 5389 sections 15.3, 15.10 and 15.6).
			static constexpr size_t UsernameMaxLength{ 513u };
			static constexpr size_t SoftwareMaxLength{ 763u };
			static constexpr size_t ReasonPhraseMaxLength{ 763u };

		 public:
			// Enough for the fixed header, a first byte that RFC 7983 gives to STUN, and the magic
			// cookie.
			static bool IsStun(const uint8_t* data, size_t len)
			{
				return len >= FixedHeaderLength && data[0] < 3u && data[4] == 0x21u && data[5] == 0x12u &&
				       data[6] == 0xA4u && data[7] == 0x42u;
			}

			// Parses a received message in place (buffer length = length = len). Returns null, after
			// a warning, when it is not a valid STUN message. The caller owns the packet and keeps
			// the buffer alive.
			static StunPacket* Parse(uint8_t* data, size_t len);
			// A 20-byte message of the given class and method with the given transaction id (12
			// bytes), or a random one. The caller owns the packet.
			static StunPacket* Factory(
			  uint8_t* buffer,
			  size_t bufferLength,
			  Class klass,
			  Method method,
			  const uint8_t* transactionId = nullptr);

		 public:
			StunPacket(uint8_t* buffer_, size_t bufferLength_);
			~StunPacket() override = default;

		 public:
			void Dump(int indentation = 0) const override;
			StunPacket* Clone(uint8_t* cloneBuffer, size_t cloneBufferLength) const override;

			Class GetClass() const
			{
				return this->klass;
			}

			Method GetMethod() const
			{
				return this->method;
			}

			const uint8_t* GetTransactionId() const
			{
				return GetBuffer() + 8u;
			}

			bool HasAttribute(AttributeType type) const
			{
				return FindAttribute(type) != nullptr;
			}

			std::string_view GetUsername() const;
			uint32_t GetPriority() const;
			uint64_t GetIceControlling() const;
			uint64_t GetIceControlled() const;
			// NOMINATION, else its earlier code point, else 0.
			uint32_t GetNomination() const;
			std::string_view GetSoftware() const;
			// class * 100 + number, 0 when absent.
			uint16_t GetErrorCode(std::string_view& reasonPhrase) const;
			// Zeroes `storage` and fills it with the decoded address. False when absent or invalid.
			bool GetXorMappedAddress(struct sockaddr_storage* storage) const;
			uint32_t GetFingerprint() const;

			// Once MESSAGE-INTEGRITY or FINGERPRINT is in, nothing more can be added.
			bool IsProtected() const
			{
				return HasAttribute(AttributeType::MESSAGE_INTEGRITY) ||
				       HasAttribute(AttributeType::FINGERPRINT);
			}

			// Each adder writes one attribute behind the last one. They throw when the packet is
			// protected, when the type is already present or when the buffer has no room; a failed
			// add leaves the packet as it was.
			void AddUsername(std::string_view username);
			void AddPriority(uint32_t priority);
			void AddIceControlling(uint64_t tieBreaker);
			void AddIceControlled(uint64_t tieBreaker);
			void AddUseCandidate();
			// Writes both NOMINATION and its earlier code point.
			void AddNomination(uint32_t nomination);
			void AddSoftware(std::string_view software);
			void AddXorMappedAddress(const struct sockaddr* addr);
			void AddErrorCode(uint16_t errorCode, std::string_view reasonPhrase);

			// Appends MESSAGE-INTEGRITY keyed with `password` (unless empty) and FINGERPRINT.
			void Protect(std::string_view password);
			// Appends FINGERPRINT only.
			void Protect();

			// Checks the length field and the attributes and, when present, the FINGERPRINT. With
			// `storeAttributes` the known attributes are indexed as they are walked.
			bool Validate(bool storeAttributes);

			// Short-term credential check (RFC 5389 section 10.1.2, RFC 8445 section 7.2.2): for a
			// request or indication USERNAME must begin with "<usernameFragment1>:", and
			// MESSAGE-INTEGRITY must match under `password`. The header's length field is
			// rewritten during the computation and restored.
			AuthenticationResult
			CheckAuthentication(std::string_view usernameFragment1, std::string_view password);
			AuthenticationResult CheckAuthentication(std::string_view password);

			// Responses with this request's method and transaction id, neither protected yet. They
			// throw when this packet is not a request. The caller owns the result.
			StunPacket* CreateSuccessResponse(uint8_t* responseBuffer, size_t responseBufferLength) const;
			StunPacket* CreateErrorResponse(
			  uint8_t* responseBuffer,
			  size_t responseBufferLength,
			  uint16_t errorCode,
			  std::string_view reasonPhrase) const;

		 private:
			// Where one known attribute lies: `offset` counts from the end of the fixed header to the
			// attribute's type field, so that it survives Serialize() and Clone().
			struct AttributeRecord
			{
				AttributeType type;
				uint16_t len;
				size_t offset;
			};

			// One slot per known attribute type, in the order of AttributeType.
			static constexpr size_t KnownAttributeCount{ 12u };

			static int GetAttributeSlot(AttributeType type);

		 private:
			const AttributeRecord* FindAttribute(AttributeType type) const;
			const uint8_t* GetAttributeValue(const AttributeRecord* record) const
			{
				return GetBuffer() + FixedHeaderLength + record->offset + 4u;
			}
			bool WalkAttributes(bool storeAttributes);
			void AssertNotProtected() const;
			void CheckRoom(size_t len);
			void StoreAttribute(AttributeType type, const uint8_t* value, size_t len);
			void SetMessageLengthField(size_t messageLength);
			void ProtectImpl(std::string_view password);

		 private:
			Class klass{ UnsetClass };
			Method method{ UnsetMethod };
			std::array<AttributeRecord, KnownAttributeCount> attributes{};
			std::array<bool, KnownAttributeCount> present{};
		};
	} // namespace ICE
} // namespace RTC

#endif
