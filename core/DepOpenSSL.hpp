#ifndef QUORVENAL_DEP_OPENSSL_HPP
#define QUORVENAL_DEP_OPENSSL_HPP

// OpenSSL set-up, once per process.
class DepOpenSSL
{
public:
	static void ClassInit();
};

#endif
