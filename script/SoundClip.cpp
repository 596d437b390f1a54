#include "script/SoundClip.h"

#include "sound/IntroLoopSource.h"
#include "sound/SoundStream.h"

// Until the clips get their players, a clip never opens: every command is
// refused as for a file that cannot be played.

StreamClip::StreamClip(std::uint32_t start, std::uint32_t end) : SoundClip(start, end) {}
StreamClip::~StreamClip() = default;
bool StreamClip::Open(const std::u16string&, const std::u16string&, bool) { return false; }
bool StreamClip::PlayAt(std::uint32_t) { return false; }
bool StreamClip::Stop() { return false; }
bool StreamClip::PauseAt(std::uint32_t) { return false; }
bool StreamClip::Resume() { return false; }
bool StreamClip::SetVolume(float) { return true; }
bool StreamClip::SetVolumeOffset(float) { return false; }
void StreamClip::SetMute(bool) {}
bool StreamClip::SetSpeed(float speed) {
    speed_ = speed;
    return false;
}
bool StreamClip::Seek(std::uint32_t) { return false; }
bool StreamClip::Rewind() { return false; }

VoiceClip::VoiceClip(std::uint32_t start, std::uint32_t end, bool male) : SoundClip(start, end), male_(male) {}
VoiceClip::~VoiceClip() = default;
bool VoiceClip::Open(const std::u16string&, bool) { return false; }
bool VoiceClip::PlayAt(std::uint32_t) { return false; }
bool VoiceClip::Stop() { return false; }
bool VoiceClip::PauseAt(std::uint32_t) { return false; }
bool VoiceClip::Resume() { return false; }
bool VoiceClip::SetVolume(float) { return true; }
void VoiceClip::SetMute(bool) {}
bool VoiceClip::SetSpeed(float speed) {
    speed_ = speed;
    return false;
}
bool VoiceClip::Seek(std::uint32_t) { return false; }
bool VoiceClip::IsSpeakingAt(std::int64_t) { return false; }
