#define QV_CLASS "DepLibWebRTC"

#include "core/DepLibWebRTC.hpp"
#include "core/Logger.hpp"
#include "core/Settings.hpp"
#include "webrtc/system_wrappers/FieldTrial.hpp"
#include <mutex>

namespace
{
	std::once_flag globalInitOnce;
} // namespace

void DepLibWebRTC::ClassInit()
{
	const auto& fieldTrials = Settings::configuration.libwebrtcFieldTrials;

	QV_DEBUG_TAG(info, "libwebrtc field trials: \"%s\"", fieldTrials.c_str());

	// The store keeps its own copy: it outlives this thread's settings.
	std::call_once(
	  globalInitOnce, [&fieldTrials]() { webrtc::field_trial::InitFieldTrialsFromString(fieldTrials.c_str()); });
}
