// Reads and writes STUN messages directly in a byte buffer supplied by the caller. Parsing checks
// the header, walks the attributes once and records where each known one lies, so the getters read
// values straight from the buffer through these records. Building starts from an empty header,
// appends attributes one after another and ends with protection, which adds the integrity and
// fingerprint attributes over the bytes already written. Nothing may be added after that.
// Authentication recomputes the HMAC on a parsed packet and briefly changes the length field in
// the buffer to do so.
#define QV_CLASS "RTC::ICE::StunPacket"

#include "RTC/ICE/StunPacket.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/Byte.hpp"
#include "core/Utils/Crypto.hpp"
#include "core/Utils/IP.hpp"
#include <cstring>
#include <iterator>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <string>

namespace RTC
{
	namespace ICE
	{
		namespace
		{
			// RFC 5389 section 15.5.
			constexpr uint32_t FingerprintXor{ 0x5354554Eu };
			constexpr size_t FingerprintAttributeLength{ 4u };
			constexpr size_t AttributeHeaderLength{ 4u };
			// MESSAGE-INTEGRITY and FINGERPRINT with their attribute headers.
			constexpr size_t ProtectionLength{ AttributeHeaderLength + 20u + AttributeHeaderLength +
				                                 FingerprintAttributeLength };
			// Address family codes as they travel in XOR-MAPPED-ADDRESS. They are not the
			// platform's AF_INET and AF_INET6, so the address methods translate between the two.
			constexpr uint8_t FamilyIPv4{ 0x01u };
			constexpr uint8_t FamilyIPv6{ 0x02u };

			const char* ClassToString(StunPacket::Class klass)
			{
				switch (klass)
				{
				case StunPacket::Class::REQUEST:
					return "request";
				case StunPacket::Class::INDICATION:
					return "indication";
				case StunPacket::Class::SUCCESS_RESPONSE:
					return "success response";
				case StunPacket::Class::ERROR_RESPONSE:
					return "error response";
				}

				// Reached only for a value outside the four enumerators, such as a packet whose
				// class has not been set. There is no default case, so the compiler can warn when
				// an enumerator is added and not handled.
				return "(unset)";
			}

			// The value length that parsing demands of each known attribute (RFC 5389 section 15,
			// RFC 8445 section 7.1, and NOMINATION of draft-thatcher-ice-renomination), by slot (see
			// GetAttributeSlot()): within [min, max], or exactly `alt`.
			struct LengthRule
			{
				// A length passes when it lies in [min, max] or equals alt. XOR-MAPPED-ADDRESS
				// needs the second form: 8 bytes for IPv4 or 20 for IPv6, with nothing between
				// them accepted. Where a single range is enough, alt repeats a value inside that
				// range and changes nothing.
				size_t min;
				size_t max;
				size_t alt;
				const char* violation;
			};

			// Indexed by the result of GetAttributeSlot(), so the rows must stay in the same order
			// as the numbers returned there.
			constexpr LengthRule LengthRules[]{
				{ 0u,
				  StunPacket::UsernameMaxLength,
				  0u,
				  "invalid STUN packet, attribute USERNAME must be at most 513 bytes" },
				{ StunPacket::MessageIntegrityAttributeLength,
				  StunPacket::MessageIntegrityAttributeLength,
				  StunPacket::MessageIntegrityAttributeLength,
				  "invalid STUN packet, attribute MESSAGE-INTEGRITY must be 20 bytes length" },
				{ 4u, 0xFFFFu, 4u, "invalid STUN packet, attribute ERROR-CODE must be >= 4 bytes length" },
				{ 8u,
				  8u,
				  20u,
				  "invalid STUN packet, attribute XOR_MAPPED_ADDRESS-CODE must be 8 or 20 bytes length" },
				{ 4u, 4u, 4u, "invalid STUN packet, attribute PRIORITY must be 4 bytes length" },
				{ 0u, 0u, 0u, "invalid STUN packet, attribute USE-CANDIDATE must be 0 bytes length" },
				{ 4u, 4u, 4u, "invalid STUN packet, attribute NOMINATION must be 4 bytes length" },
				{ 4u, 4u, 4u, "invalid STUN packet, attribute NOMINATION must be 4 bytes length" },
				{ 0u,
				  StunPacket::SoftwareMaxLength,
				  0u,
				  "invalid STUN packet, attribute SOFTWARE must be at most 763 bytes length" },
				{ 4u, 4u, 4u, "invalid STUN packet, attribute FINGERPRINT must be 4 bytes length" },
				{ 8u, 8u, 8u, "invalid STUN packet, attribute ICE-CONTROLLED must be 8 bytes length" },
				{ 8u, 8u, 8u, "invalid STUN packet, attribute ICE-CONTROLLING must be 8 bytes length" },
			};

			// Catches a row added or dropped without its slot, but not two rows that have been
			// swapped. A new attribute needs a row here and a case in GetAttributeSlot(), and the
			// per-slot arrays of the packet must have room for it.
			static_assert(std::size(LengthRules) == 12u);

			// The slot is used as an index without a check, so callers must have ruled out the -1
			// of an unknown type first. The length is the announced one, without padding.
			bool CheckAttributeLength(int slot, uint16_t len)
			{
				const auto& rule = LengthRules[slot];

				if ((len >= rule.min && len <= rule.max) || len == rule.alt)
				{
					return true;
				}

				QV_WARN_TAG(ice, "%s", rule.violation);

				return false;
			}

			// Writes two digits per byte and a terminating zero, so out must hold 2 * len + 1
			// characters. The high half of a byte comes first: 0xA5 becomes "a5" or "A5".
			void ToHex(const uint8_t* data, size_t len, bool upperCase, char* out)
			{
				const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";

				for (size_t i = 0; i < len; ++i)
				{
					out[2u * i]      = digits[data[i] >> 4];
					out[2u * i + 1u] = digits[data[i] & 0x0Fu];
				}

				out[2u * len] = '\0';
			}
		} // namespace

		/* Class methods. */

		StunPacket* StunPacket::Parse(uint8_t* data, size_t len)
		{
			if (!StunPacket::IsStun(data, len))
			{
				QV_WARN_TAG(ice, "not a STUN packet");

				return nullptr;
			}

			auto* packet = new StunPacket(data, len);

			// The constructor starts with the length of a bare header. The whole input has to
			// count as packet before Validate() compares it with the length field and walks the
			// attributes.
			packet->SetLength(len);

			// RFC 5389 section 6: C1 is bit 8 and C0 bit 4 of the 14-bit type; the method takes the
			// other twelve.
			packet->klass = static_cast<Class>(((data[0] & 0x01u) << 1) | ((data[1] >> 4) & 0x01u));
			// Closes the gaps that the two class bits leave in the type. For type 0x0101 the bytes
			// are 0x01 and 0x01: the class becomes (1 << 1) | 0 = 2, and the method 0 | 0 | 1 = 1,
			// because bit 0 of the first byte belongs to the class and is shifted out.
			packet->method =
			  static_cast<Method>(((data[0] >> 1) << 7) | ((data[1] & 0xE0u) >> 1) | (data[1] & 0x0Fu));

			// Fills the attribute records as it checks. A failure may leave some of them filled,
			// which does not matter because the packet is deleted and the caller gets null.
			if (!packet->Validate(/*storeAttributes*/ true))
			{
				delete packet;

				return nullptr;
			}

			return packet;
		}

		// Starts a packet that consists of the header alone, to be extended by the Add methods.
		// The caller owns the returned object, and the buffer must outlive its use. A buffer
		// shorter than the header throws before anything is allocated or written.
		StunPacket* StunPacket::Factory(
		  uint8_t* buffer,
		  size_t bufferLength,
		  Class klass,
		  Method method,
		  const uint8_t* transactionId)
		{
			if (bufferLength < FixedHeaderLength)
			{
				QV_THROW_TYPE_ERROR("no space for fixed header");
			}

			auto* packet = new StunPacket(buffer, bufferLength);

			packet->klass  = klass;
			packet->method = method;

			// Also sets the message length field to 0, which is right for a packet without
			// attributes. StoreAttribute() updates it from then on.
			std::memset(buffer, 0, FixedHeaderLength);

			const auto m    = static_cast<uint16_t>(method);
			const auto c    = static_cast<uint16_t>(klass);
			// The reverse of the split in Parse(): the method bits are spread out to leave bits 8
			// and 4 free for the class. With method 1 and class 3 this gives 0x0001 | 0x0100 |
			// 0x0010 = 0x0111.
			const auto type = static_cast<uint16_t>(
			  ((m & 0x0F80u) << 2) | ((m & 0x0070u) << 1) | (m & 0x000Fu) | ((c & 0x02u) << 7) |
			  ((c & 0x01u) << 4));

			Utils::Byte::Set2Bytes(buffer, 0, type);
			Utils::Byte::Set4Bytes(buffer, 4, MagicCookie);

			// A response passes the id of its request so that the peer can match the two. Without
			// an id a random one is written, as a new transaction needs.
			if (transactionId)
			{
				std::memmove(buffer + 8, transactionId, TransactionIdLength);
			}
			else
			{
				Utils::Crypto::WriteRandomBytes(buffer + 8, TransactionIdLength);
			}

			return packet;
		}

		// Maps the sparse attribute type codes to dense indexes shared by LengthRules, attributes
		// and present. The result is -1 for a type this class does not know: parsing skips such an
		// attribute, while StoreAttribute() asserts against it.
		int StunPacket::GetAttributeSlot(AttributeType type)
		{
			switch (type)
			{
			case AttributeType::USERNAME:
				return 0;
			case AttributeType::MESSAGE_INTEGRITY:
				return 1;
			case AttributeType::ERROR_CODE:
				return 2;
			case AttributeType::XOR_MAPPED_ADDRESS:
				return 3;
			case AttributeType::PRIORITY:
				return 4;
			case AttributeType::USE_CANDIDATE:
				return 5;
			case AttributeType::NOMINATION:
				return 6;
			case AttributeType::NOMINATION_OLD:
				return 7;
			case AttributeType::SOFTWARE:
				return 8;
			case AttributeType::FINGERPRINT:
				return 9;
			case AttributeType::ICE_CONTROLLED:
				return 10;
			case AttributeType::ICE_CONTROLLING:
				return 11;
			}

			return -1;
		}

		/* Instance methods. */

		StunPacket::StunPacket(uint8_t* buffer_, size_t bufferLength_)
		    : Serializable(buffer_, bufferLength_)
		{
			// A new packet covers only the header. Parse() widens this to the full input, and
			// StoreAttribute() grows it with each attribute.
			SetLength(FixedHeaderLength);
		}

		void StunPacket::Dump(int indentation) const
		{
			const int indent = indentation * 2;

			QV_DUMP("%*s<ICE::StunPacket>", indent, "");
			QV_DUMP("%*s  length: %zu (buffer length: %zu)", indent, "", GetLength(), GetBufferLength());

			if (this->method == Method::BINDING)
			{
				QV_DUMP("%*s  method and class: Binding %s", indent, "", ClassToString(this->klass));
			}
			else
			{
				QV_DUMP(
				  "%*s  method & class: %s with unknown method %#.3x",
				  indent,
				  "",
				  ClassToString(this->klass),
				  static_cast<unsigned int>(this->method));
			}

			// Sized for the longer of the two values printed through it: the 20 bytes of
			// MESSAGE-INTEGRITY need 40 digits and the terminator. The transaction id needs less.
			char hex[2u * MessageIntegrityAttributeLength + 1u];

			ToHex(GetTransactionId(), TransactionIdLength, /*upperCase*/ true, hex);
			QV_DUMP("%*s  transaction id: 0x%s", indent, "", hex);
			QV_DUMP("%*s  attributes length: %zu", indent, "", GetLength() - FixedHeaderLength);
			QV_DUMP("%*s  <Attributes>", indent, "");

			if (HasAttribute(AttributeType::USERNAME))
			{
				const auto username = GetUsername();

				QV_DUMP(
				  "%*s    username: \"%.*s\"",
				  indent,
				  "",
				  static_cast<int>(username.size()),
				  username.data());
			}

			if (HasAttribute(AttributeType::PRIORITY))
			{
				QV_DUMP("%*s    priority: %u", indent, "", GetPriority());
			}

			if (HasAttribute(AttributeType::ICE_CONTROLLING))
			{
				QV_DUMP(
				  "%*s    ice controlling: %llu",
				  indent,
				  "",
				  static_cast<unsigned long long>(GetIceControlling()));
			}

			if (HasAttribute(AttributeType::ICE_CONTROLLED))
			{
				QV_DUMP(
				  "%*s    ice controlled: %llu",
				  indent,
				  "",
				  static_cast<unsigned long long>(GetIceControlled()));
			}

			if (HasAttribute(AttributeType::USE_CANDIDATE))
			{
				QV_DUMP("%*s    use candidate: yes", indent, "");
			}

			if (HasAttribute(AttributeType::NOMINATION))
			{
				QV_DUMP("%*s    nomination: %u", indent, "", GetNomination());
			}

			// Read from its own record because GetNomination() prefers the newer code point and
			// would hide a differing value here.
			if (const auto* record = FindAttribute(AttributeType::NOMINATION_OLD))
			{
				QV_DUMP(
				  "%*s    nomination (old): %u",
				  indent,
				  "",
				  Utils::Byte::Get4Bytes(GetAttributeValue(record), 0));
			}

			if (HasAttribute(AttributeType::SOFTWARE))
			{
				const auto software = GetSoftware();

				QV_DUMP(
				  "%*s    software: \"%.*s\"",
				  indent,
				  "",
				  static_cast<int>(software.size()),
				  software.data());
			}

			if (HasAttribute(AttributeType::XOR_MAPPED_ADDRESS))
			{
				struct sockaddr_storage storage;

				// Nothing is printed when the family is unknown or does not fit the attribute's
				// length, two cases that parsing alone lets through.
				if (GetXorMappedAddress(&storage))
				{
					int family{ 0 };
					std::string ip;
					uint16_t port{ 0u };

					Utils::IP::GetAddressInfo(
					  reinterpret_cast<const struct sockaddr*>(&storage), family, ip, port);

					if (storage.ss_family == AF_INET)
					{
						QV_DUMP("%*s    xor mapped address: IPv4 %s:%hu", indent, "", ip.c_str(), port);
					}
					else
					{
						QV_DUMP("%*s    xor mapped address: IPv6 [%s]:%hu", indent, "", ip.c_str(), port);
					}
				}
			}

			if (HasAttribute(AttributeType::ERROR_CODE))
			{
				std::string_view reasonPhrase;
				const uint16_t errorCode = GetErrorCode(reasonPhrase);

				QV_DUMP(
				  "%*s    error code: %hu (reason phrase: \"%.*s\")",
				  indent,
				  "",
				  errorCode,
				  static_cast<int>(reasonPhrase.size()),
				  reasonPhrase.data());
			}

			if (const auto* record = FindAttribute(AttributeType::MESSAGE_INTEGRITY))
			{
				ToHex(GetAttributeValue(record), MessageIntegrityAttributeLength, /*upperCase*/ false, hex);
				QV_DUMP("%*s    message integrity: %s", indent, "", hex);
			}

			if (HasAttribute(AttributeType::FINGERPRINT))
			{
				QV_DUMP("%*s    fingerprint: %u", indent, "", GetFingerprint());
			}

			QV_DUMP("%*s  </Attributes>", indent, "");
			QV_DUMP("%*s</ICE::StunPacket>", indent, "");
		}

		StunPacket* StunPacket::Clone(uint8_t* cloneBuffer, size_t cloneBufferLength) const
		{
			if (cloneBufferLength < FixedHeaderLength)
			{
				QV_THROW_TYPE_ERROR(
				  "bufferLength (%zu bytes) is lower than current length (%zu bytes)",
				  cloneBufferLength,
				  GetLength());
			}

			auto* clone = new StunPacket(cloneBuffer, cloneBufferLength);

			// Deletes the clone when the buffer is too short.
			CloneInto(clone);

			clone->klass      = this->klass;
			clone->method     = this->method;
			// The records can be copied as they are because they hold offsets counted from the end
			// of the fixed header, not pointers into the original buffer. The clone therefore
			// needs no second parse, and its getters read from its own buffer.
			clone->attributes = this->attributes;
			clone->present    = this->present;

			return clone;
		}

		// The view points into the packet's buffer and is not null-terminated, so it must not be
		// used after the buffer is reused or freed. An absent attribute and an empty one both give
		// an empty view; HasAttribute() tells them apart.
		std::string_view StunPacket::GetUsername() const
		{
			const auto* record = FindAttribute(AttributeType::USERNAME);

			if (!record)
			{
				return {};
			}

			return { reinterpret_cast<const char*>(GetAttributeValue(record)), record->len };
		}

		// Gives 0 when the attribute is absent, which a peer could also send as a value, so
		// callers that care must ask HasAttribute() first. The four bytes can be read without a
		// length check because parsing accepts no other length and AddPriority() writes exactly
		// four.
		uint32_t StunPacket::GetPriority() const
		{
			const auto* record = FindAttribute(AttributeType::PRIORITY);

			return record ? Utils::Byte::Get4Bytes(GetAttributeValue(record), 0) : 0u;
		}

		uint64_t StunPacket::GetIceControlling() const
		{
			const auto* record = FindAttribute(AttributeType::ICE_CONTROLLING);

			return record ? Utils::Byte::Get8Bytes(GetAttributeValue(record), 0) : 0u;
		}

		uint64_t StunPacket::GetIceControlled() const
		{
			const auto* record = FindAttribute(AttributeType::ICE_CONTROLLED);

			return record ? Utils::Byte::Get8Bytes(GetAttributeValue(record), 0) : 0u;
		}

		// The newer code point wins when both are present, and the old one serves peers that send
		// only that. As 0 is also the result when neither is there, presence has to be checked
		// separately.
		uint32_t StunPacket::GetNomination() const
		{
			const auto* record = FindAttribute(AttributeType::NOMINATION);

			if (!record)
			{
				record = FindAttribute(AttributeType::NOMINATION_OLD);
			}

			return record ? Utils::Byte::Get4Bytes(GetAttributeValue(record), 0) : 0u;
		}

		std::string_view StunPacket::GetSoftware() const
		{
			const auto* record = FindAttribute(AttributeType::SOFTWARE);

			if (!record)
			{
				return {};
			}

			return { reinterpret_cast<const char*>(GetAttributeValue(record)), record->len };
		}

		// Returns 0 and an empty phrase when the attribute is absent. The phrase is a view into
		// the packet's buffer and shares its lifetime.
		uint16_t StunPacket::GetErrorCode(std::string_view& reasonPhrase) const
		{
			reasonPhrase = {};

			const auto* record = FindAttribute(AttributeType::ERROR_CODE);

			if (!record)
			{
				return 0u;
			}

			// RFC 5389 section 15.6: 21 reserved bits, the class (3 bits), the number (0-99).
			const uint8_t* value = GetAttributeValue(record);
			// The hundreds digit and the remainder are stored apart: bytes 4 and 1 give 4 * 100 +
			// 1 = 401. The mask drops the reserved bits that share a byte with the class. Parsing
			// demands at least 4 bytes, so both reads stay inside the value.
			const auto code      = static_cast<uint16_t>((value[2] & 0x07u) * 100u + value[3]);

			if (record->len > 4u)
			{
				reasonPhrase = { reinterpret_cast<const char*>(value + 4), record->len - 4u };
			}

			return code;
		}

		// Undoes the XOR of AddXorMappedAddress() and fills an IPv4 or IPv6 socket address. The
		// storage is cleared first, so on a false result it is all zeros and not left over from an
		// earlier call.
		bool StunPacket::GetXorMappedAddress(struct sockaddr_storage* storage) const
		{
			std::memset(storage, 0, sizeof(*storage));

			const auto* record = FindAttribute(AttributeType::XOR_MAPPED_ADDRESS);

			if (!record)
			{
				return false;
			}

			// RFC 5389 section 15.2.
			const uint8_t* value = GetAttributeValue(record);
			const uint8_t family = value[1];
			// Only the upper half of the cookie masks the port. With the cookie 0x2112A442, a
			// stored 0xE242 gives 0xE242 ^ 0x2112 = 0xC350, which is port 50000 in host order;
			// htons() turns it back when it is stored below.
			const auto port =
			  static_cast<uint16_t>(Utils::Byte::Get2Bytes(value, 2) ^ (MagicCookie >> 16));
			// The magic cookie followed by the transaction id, as XOR mask of the address.
			const uint8_t* mask = GetBuffer() + 4;

			if (family == FamilyIPv4)
			{
				// Parsing accepts 8 or 20 bytes without looking at the family, so a mismatch
				// between the two is only caught here. Without this check an IPv6 family with 8
				// bytes would be read past the end of its value in the branch below.
				if (record->len != 8u)
				{
					QV_WARN_TAG(
					  ice,
					  "cannot get XOR_MAPPED_ADDRESS attribute value, length of the attribute is not %zu",
					  size_t{ 8u });

					return false;
				}

				auto* addr = reinterpret_cast<struct sockaddr_in*>(storage);
				auto* ip   = reinterpret_cast<uint8_t*>(&addr->sin_addr.s_addr);

				addr->sin_family = AF_INET;
				addr->sin_port   = htons(port);

				// Both the attribute and the socket address hold the bytes in network order, so
				// they are combined one by one and no byte swap is needed.
				for (size_t i = 0; i < 4u; ++i)
				{
					ip[i] = value[4u + i] ^ mask[i];
				}

				return true;
			}
			else if (family == FamilyIPv6)
			{
				if (record->len != 20u)
				{
					QV_WARN_TAG(
					  ice,
					  "cannot get XOR_MAPPED_ADDRESS attribute value, length of the attribute is not %zu",
					  size_t{ 20u });

					return false;
				}

				auto* addr = reinterpret_cast<struct sockaddr_in6*>(storage);
				auto* ip   = reinterpret_cast<uint8_t*>(&addr->sin6_addr);

				addr->sin6_family = AF_INET6;
				addr->sin6_port   = htons(port);

				// The mask runs through 16 bytes: 4 of cookie and 12 of transaction id, which lie
				// next to each other in the header.
				for (size_t i = 0; i < 16u; ++i)
				{
					ip[i] = value[4u + i] ^ mask[i];
				}

				return true;
			}

			QV_WARN_TAG(ice, "cannot get XOR_MAPPED_ADDRESS attribute value, unknown family");

			return false;
		}

		uint32_t StunPacket::GetFingerprint() const
		{
			const auto* record = FindAttribute(AttributeType::FINGERPRINT);

			return record ? Utils::Byte::Get4Bytes(GetAttributeValue(record), 0) : 0u;
		}

		void StunPacket::AddUsername(std::string_view username)
		{
			AssertNotProtected();

			if (username.size() > UsernameMaxLength)
			{
				QV_THROW_TYPE_ERROR("attribute USERNAME must be at most %zu bytes", UsernameMaxLength);
			}

			// An empty name is passed as a null pointer because StoreAttribute() requires the
			// pointer to be null exactly when the length is 0.
			StoreAttribute(
			  AttributeType::USERNAME,
			  username.empty() ? nullptr : reinterpret_cast<const uint8_t*>(username.data()),
			  username.size());
		}

		void StunPacket::AddPriority(uint32_t priority)
		{
			AssertNotProtected();

			uint8_t value[4];

			Utils::Byte::Set4Bytes(value, 0, priority);
			StoreAttribute(AttributeType::PRIORITY, value, sizeof(value));
		}

		void StunPacket::AddIceControlling(uint64_t tieBreaker)
		{
			AssertNotProtected();

			uint8_t value[8];

			Utils::Byte::Set8Bytes(value, 0, tieBreaker);
			StoreAttribute(AttributeType::ICE_CONTROLLING, value, sizeof(value));
		}

		void StunPacket::AddIceControlled(uint64_t tieBreaker)
		{
			AssertNotProtected();

			uint8_t value[8];

			Utils::Byte::Set8Bytes(value, 0, tieBreaker);
			StoreAttribute(AttributeType::ICE_CONTROLLED, value, sizeof(value));
		}

		void StunPacket::AddUseCandidate()
		{
			AssertNotProtected();

			// A flag without a value: its presence is the whole message, so only the four header
			// bytes are written.
			StoreAttribute(AttributeType::USE_CANDIDATE, nullptr, 0u);
		}

		// Writes the same value under both code points so that peers knowing either one can read
		// it.
		void StunPacket::AddNomination(uint32_t nomination)
		{
			AssertNotProtected();

			// Checked up front because the old code point is stored second: finding it taken only
			// then would leave the new one already written. A duplicate of the new one is caught
			// by the first StoreAttribute() below, before that writes anything.
			if (HasAttribute(AttributeType::NOMINATION_OLD))
			{
				QV_THROW_ERROR(
				  "cannot store new attribute with type %hu, there is an attribute with same type already "
				  "in the map",
				  static_cast<uint16_t>(AttributeType::NOMINATION_OLD));
			}

			// Both code points, or neither.
			CheckRoom(2u * (AttributeHeaderLength + 4u));

			uint8_t value[4];

			Utils::Byte::Set4Bytes(value, 0, nomination);
			StoreAttribute(AttributeType::NOMINATION, value, sizeof(value));
			StoreAttribute(AttributeType::NOMINATION_OLD, value, sizeof(value));
		}

		void StunPacket::AddSoftware(std::string_view software)
		{
			AssertNotProtected();

			if (software.size() > SoftwareMaxLength)
			{
				QV_THROW_TYPE_ERROR("attribute SOFTWARE must be at most %zu bytes", SoftwareMaxLength);
			}

			StoreAttribute(
			  AttributeType::SOFTWARE,
			  software.empty() ? nullptr : reinterpret_cast<const uint8_t*>(software.data()),
			  software.size());
		}

		// The port and address are masked with this packet's own header, so the transaction id
		// must already be in place, as it is after Factory(). The argument must point to a full
		// sockaddr_in or sockaddr_in6 that matches its family; another family throws.
		void StunPacket::AddXorMappedAddress(const struct sockaddr* addr)
		{
			AssertNotProtected();

			// RFC 5389 section 15.2: the port is XORed with the cookie's 16 most significant bits,
			// an IPv4 address with the cookie, an IPv6 one with the cookie and the transaction id.
			uint8_t value[20];
			const uint8_t* mask = GetBuffer() + 4;

			switch (addr->sa_family)
			{
			case AF_INET:
			{
				const auto* addr4 = reinterpret_cast<const struct sockaddr_in*>(addr);
				const auto* ip    = reinterpret_cast<const uint8_t*>(&addr4->sin_addr.s_addr);

				value[0] = 0u;
				value[1] = FamilyIPv4;
				Utils::Byte::Set2Bytes(
				  value, 2, static_cast<uint16_t>(ntohs(addr4->sin_port) ^ (MagicCookie >> 16)));

				for (size_t i = 0; i < 4u; ++i)
				{
					value[4u + i] = ip[i] ^ mask[i];
				}

				StoreAttribute(AttributeType::XOR_MAPPED_ADDRESS, value, 8u);

				break;
			}

			case AF_INET6:
			{
				const auto* addr6 = reinterpret_cast<const struct sockaddr_in6*>(addr);
				const auto* ip    = reinterpret_cast<const uint8_t*>(&addr6->sin6_addr);

				value[0] = 0u;
				value[1] = FamilyIPv6;
				Utils::Byte::Set2Bytes(
				  value, 2, static_cast<uint16_t>(ntohs(addr6->sin6_port) ^ (MagicCookie >> 16)));

				for (size_t i = 0; i < 16u; ++i)
				{
					value[4u + i] = ip[i] ^ mask[i];
				}

				StoreAttribute(AttributeType::XOR_MAPPED_ADDRESS, value, 20u);

				break;
			}

			default:
			{
				QV_THROW_TYPE_ERROR("unknown IP family");
			}
			}
		}

		void StunPacket::AddErrorCode(uint16_t errorCode, std::string_view reasonPhrase)
		{
			AssertNotProtected();

			// RFC 5389 section 15.6: fewer than 128 characters.
			if (reasonPhrase.size() > ReasonPhraseMaxLength)
			{
				QV_THROW_TYPE_ERROR(
				  "attribute ERROR-CODE reason phrase must be at most %zu bytes", ReasonPhraseMaxLength);
			}

			uint8_t value[4u + ReasonPhraseMaxLength];
			const size_t len = 4u + reasonPhrase.size();

			value[0] = 0u;
			value[1] = 0u;
			// Splits the code into its hundreds and the rest: 487 is stored as 4 and 87.
			// GetErrorCode() joins them again.
			value[2] = static_cast<uint8_t>((errorCode / 100u) & 0x07u);
			value[3] = static_cast<uint8_t>(errorCode % 100u);

			// The data pointer of an empty view may be null, which memcpy() does not allow even
			// for a length of 0.
			if (!reasonPhrase.empty())
			{
				std::memcpy(value + 4, reasonPhrase.data(), reasonPhrase.size());
			}

			StoreAttribute(AttributeType::ERROR_CODE, value, len);
		}

		void StunPacket::Protect(std::string_view password)
		{
			ProtectImpl(password);
		}

		// For packets without a shared password, such as an error sent before the peer is
		// authenticated: only FINGERPRINT is added. Passing an empty password to the other
		// overload does the same.
		void StunPacket::Protect()
		{
			ProtectImpl({});
		}

		// Checks the packet against its own length field, attribute layout and fingerprint, but no
		// password. Pass true only while no records exist yet, as in Parse(): on a packet that
		// already has them, the walk would take its own attributes for duplicates or misplaced
		// ones. With false the existing records are used and left alone.
		bool StunPacket::Validate(bool storeAttributes)
		{
			const uint8_t* data          = GetBuffer();
			const size_t packetLength    = GetLength();
			const uint16_t messageLength = Utils::Byte::Get2Bytes(data, 2);

			// The field counts the bytes after the header, padding included, hence the multiple of
			// 4. A packet of 60 bytes must announce exactly 40.
			if (messageLength != packetLength - FixedHeaderLength || (messageLength & 0x03u) != 0u)
			{
				QV_WARN_TAG(
				  ice,
				  "invalid STUN packet, message length field (%hu) does not match given buffer length or "
				  "it's not multiple of 4 bytes",
				  messageLength);

				return false;
			}

			if (!WalkAttributes(storeAttributes))
			{
				QV_WARN_TAG(rtp, "invalid STUN packet, invalid attributes");

				return false;
			}

			// RFC 5389 section 15.5: CRC-32 of the message up to the attribute, XOR 0x5354554E.
			if (const auto* record = FindAttribute(AttributeType::FINGERPRINT))
			{
				// The offset leads to the start of the attribute's header, so the sum covers
				// everything before FINGERPRINT. The length field within those bytes already
				// counts FINGERPRINT, just as it did when ProtectImpl() computed the value.
				const uint32_t computed =
				  Utils::Crypto::GetCRC32(data, FixedHeaderLength + record->offset) ^ FingerprintXor;

				if (computed != Utils::Byte::Get4Bytes(GetAttributeValue(record), 0))
				{
					QV_WARN_TAG(
					  ice,
					  "invalid STUN packet, computed fingerprint value does not match the value in the "
					  "FINGERPRINT attribute");

					return false;
				}
			}

			return true;
		}

		// BAD_MESSAGE means that something needed for the check is missing, UNAUTHORIZED that the
		// user name or the HMAC does not match. The buffer must be writable and not read elsewhere
		// during the call, because the length field may be changed and put back.
		StunPacket::AuthenticationResult
		StunPacket::CheckAuthentication(std::string_view usernameFragment1, std::string_view password)
		{
			switch (this->klass)
			{
			case Class::REQUEST:
			case Class::INDICATION:
			{
				if (usernameFragment1.empty())
				{
					QV_WARN_TAG(
					  ice, "cannot authenticate request or indication, empty usernameFragment1 given");

					return AuthenticationResult::BAD_MESSAGE;
				}

				if (!HasAttribute(AttributeType::USERNAME))
				{
					QV_WARN_TAG(ice, "cannot authenticate request or indication, missing USERNAME attribute");

					return AuthenticationResult::BAD_MESSAGE;
				}

				if (!HasAttribute(AttributeType::MESSAGE_INTEGRITY))
				{
					QV_WARN_TAG(
					  ice, "cannot authenticate request or indication, missing MESSAGE-INTEGRITY attribute");

					return AuthenticationResult::BAD_MESSAGE;
				}

				// RFC 8445 section 7.2.2: "<local fragment>:<remote fragment>". The remote part is
				// not examined.
				const auto username = GetUsername();

				// The size test comes first so that the index of the colon is within the name. For
				// the fragment "abc", "abc:xyz" passes; "abc" is too short, and "abcd:xyz" has no
				// colon at index 3. Without the colon test a longer fragment that merely begins
				// with ours would pass.
				if (
				  username.size() <= usernameFragment1.size() ||
				  username[usernameFragment1.size()] != ':' ||
				  username.substr(0, usernameFragment1.size()) != usernameFragment1)
				{
					return AuthenticationResult::UNAUTHORIZED;
				}

				break;
			}

			case Class::SUCCESS_RESPONSE:
			case Class::ERROR_RESPONSE:
			{
				if (!HasAttribute(AttributeType::MESSAGE_INTEGRITY))
				{
					QV_WARN_TAG(
					  ice,
					  "cannot authenticate success response or error response, missing MESSAGE-INTEGRITY "
					  "attribute");

					return AuthenticationResult::BAD_MESSAGE;
				}

				break;
			}

			default:
			{
				QV_WARN_TAG(
				  ice,
				  "cannot authenticate STUN packet, unknown STUN class %hu",
				  static_cast<uint16_t>(this->klass));

				return AuthenticationResult::BAD_MESSAGE;
			}
			}

			const auto* record = FindAttribute(AttributeType::MESSAGE_INTEGRITY);
			uint8_t* data      = GetBuffer();

			// RFC 5389 section 15.4: the HMAC covers the message up to MESSAGE-INTEGRITY with a length
			// field that ends at MESSAGE-INTEGRITY, so a FINGERPRINT behind it is left out. Only
			// FINGERPRINT may follow MESSAGE-INTEGRITY (see WalkAttributes()).
			const bool hasFingerprint = HasAttribute(AttributeType::FINGERPRINT);

			if (hasFingerprint)
			{
				// Takes off the 8 bytes of FINGERPRINT. In a 100-byte packet the field goes from
				// 80 to 72, MESSAGE-INTEGRITY starts at byte 68, and the HMAC covers those 68
				// bytes.
				SetMessageLengthField(GetLength() - AttributeHeaderLength - FingerprintAttributeLength);
			}

			const uint8_t* computed = Utils::Crypto::GetHmacSha1(
			  password.data(), password.size(), data, FixedHeaderLength + record->offset);

			if (hasFingerprint)
			{
				// Puts the real length back before any return, since a later Validate() or a
				// forwarded packet relies on it.
				SetMessageLengthField(GetLength());
			}

			// Takes the same time wherever the first differing byte is, unlike memcmp(), so the
			// duration tells nothing about how much of the value matched.
			if (CRYPTO_memcmp(computed, GetAttributeValue(record), MessageIntegrityAttributeLength) == 0)
			{
				return AuthenticationResult::OK;
			}

			return AuthenticationResult::UNAUTHORIZED;
		}

		// Meant for responses, which carry no user name to compare. A request or indication
		// checked this way gets BAD_MESSAGE because of the empty fragment.
		StunPacket::AuthenticationResult StunPacket::CheckAuthentication(std::string_view password)
		{
			return CheckAuthentication({}, password);
		}

		// The response repeats the method and transaction id of the request but has no attributes
		// and no protection yet. The caller owns it, adds what it needs and then calls Protect().
		StunPacket*
		StunPacket::CreateSuccessResponse(uint8_t* responseBuffer, size_t responseBufferLength) const
		{
			if (this->klass != Class::REQUEST)
			{
				QV_THROW_ERROR("cannot create a success response, original STUN packet is not a request");
			}

			return Factory(
			  responseBuffer,
			  responseBufferLength,
			  Class::SUCCESS_RESPONSE,
			  this->method,
			  GetTransactionId());
		}

		StunPacket* StunPacket::CreateErrorResponse(
		  uint8_t* responseBuffer,
		  size_t responseBufferLength,
		  uint16_t errorCode,
		  std::string_view reasonPhrase) const
		{
			if (this->klass != Class::REQUEST)
			{
				QV_THROW_ERROR("cannot create an error response, original STUN packet is not a request");
			}

			auto* response = Factory(
			  responseBuffer,
			  responseBufferLength,
			  Class::ERROR_RESPONSE,
			  this->method,
			  GetTransactionId());

			try
			{
				response->AddErrorCode(errorCode, reasonPhrase);
			}
			catch (const QuorvenalError&)
			{
				// A reason phrase that is too long or a buffer that is too short makes
				// AddErrorCode() throw. The response has not been handed to the caller yet, so it
				// has to be freed here.
				delete response;

				throw;
			}

			return response;
		}

		// Returns null for an unknown type as well as for an absent one. The record belongs to the
		// packet, so the pointer must not outlive it.
		const StunPacket::AttributeRecord* StunPacket::FindAttribute(AttributeType type) const
		{
			const int slot = GetAttributeSlot(type);

			if (slot < 0 || !this->present[slot])
			{
				return nullptr;
			}

			return &this->attributes[slot];
		}

		// Steps from attribute header to attribute header until the end of the packet. Unknown
		// types are passed over without a record, but their announced length must still fit. With
		// storeAttributes set, it also enforces the order of the protection attributes and rejects
		// a known type that appears twice.
		bool StunPacket::WalkAttributes(bool storeAttributes)
		{
			const uint8_t* data = GetBuffer();
			const size_t end    = GetLength();
			size_t cursor       = FixedHeaderLength;

			while (cursor + AttributeHeaderLength <= end)
			{
				const auto type    = static_cast<AttributeType>(Utils::Byte::Get2Bytes(data, cursor));
				const uint16_t len = Utils::Byte::Get2Bytes(data, cursor + 2u);

				// Must come before the value is recorded, as the getters later trust the record
				// and do no bounds check of their own.
				if (cursor + AttributeHeaderLength + len > end)
				{
					QV_WARN_TAG(
					  ice,
					  "invalid STUN packet, not enough space for the announced value of the attribute with "
					  "type %hu",
					  static_cast<uint16_t>(type));

					return false;
				}

				// The order rules look at what this walk has recorded so far. In a walk that
				// records nothing, the records of the earlier parse would make the very first
				// attribute seem to follow FINGERPRINT.
				if (storeAttributes)
				{
					// RFC 5389 section 15.4 and 15.5: FINGERPRINT is last, and only FINGERPRINT may
					// follow MESSAGE-INTEGRITY.
					if (HasAttribute(AttributeType::FINGERPRINT))
					{
						QV_WARN_TAG(ice, "invalid STUN packet, attribute after FINGERPRINT is not allowed");

						return false;
					}

					if (HasAttribute(AttributeType::MESSAGE_INTEGRITY) && type != AttributeType::FINGERPRINT)
					{
						QV_WARN_TAG(
						  ice,
						  "invalid STUN packet, attribute after MESSAGE-INTEGRITY other than FINGERPRINT is "
						  "not allowed");

						return false;
					}
				}

				const int slot = GetAttributeSlot(type);

				if (slot >= 0)
				{
					if (!CheckAttributeLength(slot, len))
					{
						return false;
					}

					if (storeAttributes)
					{
						if (this->present[slot])
						{
							QV_WARN_TAG(
							  ice,
							  "cannot store parsed attribute with type %hu, there is an attribute with same type "
							  "already in the map",
							  static_cast<uint16_t>(type));

							return false;
						}

						this->attributes[slot] = { type, len, cursor - FixedHeaderLength };
						this->present[slot]    = true;
					}
				}

				// The announced length leaves out the padding, but the next header starts at a
				// multiple of 4. A 5-byte value moves the cursor by 4 + 8 = 12.
				cursor += AttributeHeaderLength + Utils::Byte::PadTo4Bytes(len);
			}

			if (cursor != end)
			{
				QV_WARN_TAG(
				  ice,
				  "invalid STUN packet, computed length of attributes (%zu) does not match announced "
				  "length (%zu)",
				  cursor - FixedHeaderLength,
				  end - FixedHeaderLength);

				return false;
			}

			return true;
		}

		// The HMAC and the fingerprint cover the bytes before them, so an attribute appended later
		// would break both the values and the required order.
		void StunPacket::AssertNotProtected() const
		{
			if (IsProtected())
			{
				QV_THROW_ERROR("STUN packet is protected");
			}
		}

		// Appends one attribute at the current end and records it. A 5-byte value on an empty
		// packet starts at offset 20 and makes the packet 20 + 4 + 8 = 32 bytes long: the message
		// length field becomes 12, the attribute's own length stays 5 and 3 zero bytes follow.
		void StunPacket::StoreAttribute(AttributeType type, const uint8_t* value, size_t len)
		{
			QV_ASSERT(
			  (value != nullptr) == (len != 0u),
			  "data and len must either both have a value or both be empty/zero");

			const int slot = GetAttributeSlot(type);

			QV_ASSERT(slot >= 0, "unknown attribute type %hu", static_cast<uint16_t>(type));

			if (this->present[slot])
			{
				QV_THROW_ERROR(
				  "cannot store new attribute with type %hu, there is an attribute with same type already "
				  "in the map",
				  static_cast<uint16_t>(type));
			}

			const size_t offset    = GetLength();
			const size_t newLength = offset + AttributeHeaderLength + Utils::Byte::PadTo4Bytes(len);

			// Throws, before anything is written, when the buffer is too short.
			SetLength(newLength);

			uint8_t* data = GetBuffer();

			SetMessageLengthField(newLength);
			Utils::Byte::Set2Bytes(data, offset, static_cast<uint16_t>(type));
			Utils::Byte::Set2Bytes(data, offset + 2u, static_cast<uint16_t>(len));

			if (len > 0u)
			{
				std::memcpy(data + offset + AttributeHeaderLength, value, len);
			}

			// The caller's buffer may hold old data, and the padding is sent and covered by the
			// HMAC and the CRC, so it is set to a known value.
			std::memset(
			  data + offset + AttributeHeaderLength + len, 0, Utils::Byte::PadTo4Bytes(len) - len);

			this->attributes[slot] = { type, static_cast<uint16_t>(len), offset - FixedHeaderLength };
			this->present[slot]    = true;
		}

		// Lets a caller that adds several attributes fail before the first one is written, so that
		// the packet is not left half extended.
		void StunPacket::CheckRoom(size_t len)
		{
			const size_t currentLength = GetLength();

			// Throws the buffer's own error when it cannot grow by `len`.
			SetLength(currentLength + len);
			SetLength(currentLength);
		}

		// The argument is the length of the whole packet including its header, which is subtracted
		// here because the field counts only what follows it.
		void StunPacket::SetMessageLengthField(size_t messageLength)
		{
			Utils::Byte::Set2Bytes(
			  GetBuffer(), 2, static_cast<uint16_t>(messageLength - FixedHeaderLength));
		}

		// MESSAGE-INTEGRITY must be written before FINGERPRINT, as the CRC covers it. For a
		// 60-byte packet with a password, the field is set to 64 and the HMAC covers 60 bytes; the
		// packet grows to 84, the field is set to 72 and the CRC covers 84 bytes. The result is 92
		// bytes long.
		void StunPacket::ProtectImpl(std::string_view password)
		{
			AssertNotProtected();

			// Fail before writing anything when the buffer cannot take both attributes.
			CheckRoom(ProtectionLength);

			// RFC 5389 section 15.4: the length field already counts MESSAGE-INTEGRITY while the
			// HMAC is computed over everything before it.
			if (!password.empty())
			{
				// Changes only the field in the header, not the packet's length, so GetLength()
				// below still ends just before the new attribute. StoreAttribute() then writes the
				// same field value again.
				SetMessageLengthField(
				  GetLength() + AttributeHeaderLength + MessageIntegrityAttributeLength);

				const uint8_t* hmac =
				  Utils::Crypto::GetHmacSha1(password.data(), password.size(), GetBuffer(), GetLength());

				StoreAttribute(AttributeType::MESSAGE_INTEGRITY, hmac, MessageIntegrityAttributeLength);
			}

			// RFC 5389 section 15.5: likewise the length field counts FINGERPRINT.
			SetMessageLengthField(GetLength() + AttributeHeaderLength + FingerprintAttributeLength);

			uint8_t value[FingerprintAttributeLength];

			Utils::Byte::Set4Bytes(
			  value, 0, Utils::Crypto::GetCRC32(GetBuffer(), GetLength()) ^ FingerprintXor);
			StoreAttribute(AttributeType::FINGERPRINT, value, sizeof(value));
		}
	} // namespace ICE
} // namespace RTC
