#ifndef QUORVENAL_DEP_LIBWEBRTC_HPP
#define QUORVENAL_DEP_LIBWEBRTC_HPP

// Installs the field trials of the bandwidth-estimation code: the first worker's
// libwebrtcFieldTrials holds for the whole process. No teardown.
class DepLibWebRTC
{
public:
	static void ClassInit();
};

#endif
