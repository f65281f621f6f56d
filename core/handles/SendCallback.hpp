#ifndef QUORVENAL_SEND_CALLBACK_HPP
#define QUORVENAL_SEND_CALLBACK_HPP

#include <functional>

// Told once whether one datagram or write went out. The sender allocates it; whoever takes it
// calls Done() (or only Release() when it can never be called) exactly once. A plain callback is
// deleted there; a kind that sets `release` (a pooled one, sent per packet) is handed back to it.
class SendCallback : public std::function<void(bool sent)>
{
public:
	using std::function<void(bool sent)>::function;

public:
	static void Done(const SendCallback* cb, bool sent)
	{
		if (cb)
		{
			(*cb)(sent);

			Release(cb);
		}
	}

	static void Release(const SendCallback* cb)
	{
		if (!cb)
		{
			return;
		}

		if (cb->release)
		{
			cb->release(cb);
		}
		else
		{
			delete cb;
		}
	}

protected:
	void (*release)(const SendCallback* cb){ nullptr };
};

#endif
