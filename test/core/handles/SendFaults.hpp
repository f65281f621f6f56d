#ifndef QUORVENAL_TEST_SEND_FAULTS_HPP
#define QUORVENAL_TEST_SEND_FAULTS_HPP

// Makes sendmsg() of this process fail as a full socket buffer would. Loopback never pushes back
// on a UDP sender (the loopback device frees the sender's buffer at once), so a test that needs
// the kernel to refuse a datagram asks for it here.
namespace SendFaults
{
	// The next `count` sendmsg() calls fail with `error` (an errno value).
	void FailNext(int count, int error);
	void Clear();
} // namespace SendFaults

#endif
