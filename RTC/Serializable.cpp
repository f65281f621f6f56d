// Tracks an object's place in a buffer it does not own and keeps the used length within the room
// given. Serialize() and SetBuffer() both tell the released listener about the buffer they leave,
// but only the first copies the bytes. Size checks come before any change, so a call that throws
// leaves this object as it was.
#define QV_CLASS "RTC::Serializable"

#include "RTC/Serializable.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <cstring>
#include <utility>

namespace RTC
{
	Serializable::Serializable(uint8_t* buffer_, size_t bufferLength_)
	  : buffer(buffer_), bufferLength(bufferLength_)
	{
	}

	// The derived part is already destroyed when the listener runs, so the listener can rely on
	// the base members and the buffer only.
	Serializable::~Serializable()
	{
		if (this->bufferReleasedListener)
		{
			(*this->bufferReleasedListener)(this, this->buffer);
		}
	}

	void Serializable::Serialize(uint8_t* newBuffer, size_t newBufferLength)
	{
		if (newBufferLength < this->length)
		{
			QV_THROW_TYPE_ERROR(
			  "bufferLength (%zu bytes) is lower than current length (%zu bytes)",
			  newBufferLength,
			  this->length);
		}

		if (newBuffer != this->buffer)
		{
			if (this->length > 0u)
			{
				// Copied before the listener hears of the old buffer, which its owner may free or
				// reuse from then on.
				std::memmove(newBuffer, this->buffer, this->length);
			}

			if (this->bufferReleasedListener)
			{
				(*this->bufferReleasedListener)(this, this->buffer);
			}
		}

		this->buffer       = newBuffer;
		this->bufferLength = newBufferLength;
	}

	void Serializable::Consolidate()
	{
		if (!this->consolidatedListener)
		{
			QV_THROW_ERROR("consolidated listener not set");
		}

		this->consolidatedListener();
	}

	// Swaps the pointer alone: no byte is copied, and length and bufferLength stay, so the new
	// buffer must offer the same room and already hold the content.
	void Serializable::SetBuffer(uint8_t* newBuffer)
	{
		if (newBuffer == this->buffer)
		{
			return;
		}

		if (this->bufferReleasedListener)
		{
			(*this->bufferReleasedListener)(this, this->buffer);
		}

		this->buffer = newBuffer;
	}

	void Serializable::SetBufferLength(size_t newBufferLength)
	{
		if (newBufferLength < this->length)
		{
			QV_THROW_TYPE_ERROR(
			  "buffer length (%zu bytes) is lower than current length (%zu bytes)",
			  newBufferLength,
			  this->length);
		}
		else if (newBufferLength == 0u)
		{
			QV_THROW_TYPE_ERROR("bufferLength cannot be 0");
		}

		this->bufferLength = newBufferLength;
	}

	void Serializable::SetLength(size_t newLength)
	{
		if (newLength > this->bufferLength)
		{
			QV_THROW_TYPE_ERROR(
			  "length (%zu bytes) is larger than internal buffer maximum length (%zu bytes)",
			  newLength,
			  this->bufferLength);
		}
		else if (newLength == 0u)
		{
			QV_THROW_TYPE_ERROR("length cannot be 0");
		}

		this->length = newLength;
	}

	void Serializable::CloneInto(Serializable* serializable) const
	{
		if (serializable->bufferLength < this->length)
		{
			// Read now, as the error message needs it after the object is gone.
			const size_t targetBufferLength = serializable->bufferLength;

			delete serializable;

			QV_THROW_TYPE_ERROR(
			  "bufferLength (%zu bytes) is lower than current length (%zu bytes)",
			  targetBufferLength,
			  this->length);
		}

		if (this->length > 0u)
		{
			std::memmove(serializable->buffer, this->buffer, this->length);
		}

		try
		{
			serializable->SetLength(this->length);
		}
		catch (const QuorvenalError&)
		{
			delete serializable;

			throw;
		}
	}

	void Serializable::FillPadding(uint8_t padding)
	{
		if (padding > this->length)
		{
			QV_THROW_TYPE_ERROR(
			  "padding (%hhu bytes) cannot be greater than length (%zu bytes)", padding, this->length);
		}

		if (padding > 0u)
		{
			// Length 12 with padding 3 clears bytes 9 to 11.
			std::memset(this->buffer + this->length - padding, 0, padding);
		}
	}

	void Serializable::SetConsolidatedListener(ConsolidatedListener&& listener)
	{
		if (&listener == &this->consolidatedListener)
		{
			return;
		}

		this->consolidatedListener = std::move(listener);
	}
} // namespace RTC
