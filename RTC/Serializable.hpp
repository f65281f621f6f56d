#ifndef QUORVENAL_RTC_SERIALIZABLE_HPP
#define QUORVENAL_RTC_SERIALIZABLE_HPP

#include <cstddef>
#include <cstdint>
#include <functional>

namespace RTC
{
	// Base of every wire object that lives in a byte buffer and is read and edited in place.
	// The object never owns its buffer: it only knows where it lives (buffer), how much room it
	// may use (bufferLength) and how many bytes it uses (length).
	class Serializable
	{
	public:
		// Called each time the object stops using a buffer (destruction, Serialize() into another
		// buffer, SetBuffer() with another buffer). Owned by someone else.
		using BufferReleasedListener = std::function<void(const Serializable* serializable, uint8_t* buffer)>;
		// Installed by a parent on a child built inside the parent's buffer; the child calls it
		// through Consolidate() once its length has changed.
		using ConsolidatedListener = std::function<void()>;

	public:
		Serializable(uint8_t* buffer_, size_t bufferLength_);
		Serializable(const Serializable&)            = delete;
		Serializable& operator=(const Serializable&) = delete;
		virtual ~Serializable();

	public:
		virtual void Dump(int indentation = 0) const = 0;

		virtual uint8_t* GetBuffer() const
		{
			return this->buffer;
		}

		virtual size_t GetBufferLength() const
		{
			return this->bufferLength;
		}

		virtual size_t GetLength() const
		{
			return this->length;
		}

		virtual size_t GetAvailableLength() const
		{
			return this->bufferLength - this->length;
		}

		// Moves the object into another buffer (overlap-safe copy of its bytes).
		virtual void Serialize(uint8_t* newBuffer, size_t newBufferLength);
		virtual Serializable* Clone(uint8_t* cloneBuffer, size_t cloneBufferLength) const = 0;

		virtual void SetBufferReleasedListener(BufferReleasedListener* listener)
		{
			this->bufferReleasedListener = listener;
		}

		virtual void Consolidate();

		virtual void SetBuffer(uint8_t* newBuffer);
		virtual void SetBufferLength(size_t newBufferLength);
		virtual void SetLength(size_t newLength);
		// Copies this object into `serializable`, a new object of the same class built over its own
		// buffer. On failure `serializable` is deleted before the error leaves.
		virtual void CloneInto(Serializable* serializable) const;
		// Zeroes the last `padding` bytes of the used part.
		virtual void FillPadding(uint8_t padding);

		virtual void SetConsolidatedListener(ConsolidatedListener&& listener);

	protected:
		// Moves the start of the object by `delta` bytes inside the same allocation (the end of
		// its room stays), without releasing the buffer. The caller owns the bytes it moves into
		// and moves the start back before the buffer is released.
		void MoveBufferStart(ptrdiff_t delta)
		{
			this->buffer += delta;
			this->bufferLength = static_cast<size_t>(static_cast<ptrdiff_t>(this->bufferLength) - delta);
		}

	private:
		uint8_t* buffer{ nullptr };
		size_t bufferLength{ 0u };
		size_t length{ 0u };
		BufferReleasedListener* bufferReleasedListener{ nullptr };
		ConsolidatedListener consolidatedListener;
	};
} // namespace RTC

#endif
