/*
 * Wraps a streaming player and its intro/loop source behind frame-based requests. OpenPlayer
 * builds the source and player once per clip and applies the speed factor. Start, reached through
 * PlayAt or PauseAt, waits for the source to be prepared and plays at the stored volume. Pause,
 * resume, stop, seek, volume, mute and speed then forward to the player and keep flags that later
 * calls check. StreamClip and VoiceClip differ in lip-sync, volume factor, intro support, and a
 * male-voice gate on Start.
 */
#include "script/SoundClip.h"

#include <cmath>

#include "core/DebugLog.h"
#include "packfile/StreamFile.h"
#include "script/ClipSettings.h"
#include "sound/IntroLoopSource.h"
#include "sound/SoundStream.h"

namespace {

// A path with its ".ogg" fits this many units, terminator included.
constexpr std::size_t kMaxPathUnits = 128;
constexpr char16_t kOggExtension[] = u".ogg";
constexpr char16_t kCannotOpenTrace[] = u"ファイル「%s」を開くことができません。\n";
// Above this speed clips are silent and a clip opened at it stays held.
constexpr float kMaxAudibleSpeed = 4.0f;
constexpr int kSilence = -10000;
constexpr float kSilentLevel = -10.0f;
constexpr int kStreamVolumeFactor = 175;
constexpr int kVoiceVolumeFactor = 150;

bool MakePath(const std::u16string& name, std::u16string* path) {
    *path = name + kOggExtension;
    // Fails when the name plus ".ogg" leaves no room for a terminator in 128 units; a 124-unit
    // name gives 128 units and fails.
    return path->size() < kMaxPathUnits;
}

// Hundredths of a decibel, truncated toward zero and kept within -10000..0; a
// NaN is silence.
int ClampVolume(double hundredths) {
    if (std::isnan(hundredths) || hundredths <= kSilence) return kSilence;
    if (hundredths >= 0) return 0;
    return static_cast<int>(hundredths);
}

}  // namespace

SoundClip::SoundClip(std::uint32_t start, std::uint32_t end) : startFrame_(start), endFrame_(end) {}

SoundClip::~SoundClip() {
    StopPlayer();
    player_.Reset();  // joins the player thread before its source goes
    source_.Reset();
}

bool SoundClip::OpenPlayer(const std::u16string& name, const std::u16string& intro, bool loop, bool lipSync) {
    // A clip opens only once; a second Open fails with the trace.
    if (opened_) {
        DebugLog(kCannotOpenTrace, name.c_str());
        return false;
    }
    CriticalSectionLock guard(lock_);
    std::u16string path, introPath;
    if (!MakePath(name, &path) || (!intro.empty() && !MakePath(intro, &introPath))) {
        DebugLog(kCannotOpenTrace, path.c_str());
        return false;
    }
    RefPtr<IntroLoopSource> source(new IntroLoopSource());
    if (!source->Open(path.c_str(), introPath.empty() ? nullptr : introPath.c_str())) {
        DebugLog(kCannotOpenTrace, path.c_str());
        return false;
    }
    source_ = source;
    player_.Assign(new SoundStream(lipSync));
    player_->SetSource(source_.Get());
    player_->Prepare();
    // A looping clip passes 0 and a one-shot clip passes 1 to the source.
    source_->SetLoopCount(loop ? 0 : 1);
    const float factor = GetClipSettings().GetSpeedFactor();
    // A factor of 0 or below, infinite or NaN falls back to normal speed; a factor of 8 holds the
    // player paused and sets speed 8.
    speed_ = (factor > 0 && std::isfinite(factor)) ? factor : 1.0f;
    // Held until the player receives a seek or a resume.
    if (speed_ > kMaxAudibleSpeed) player_->Pause();
    player_->SetSpeed(speed_);
    opened_ = true;
    return true;
}

bool SoundClip::Start() {
    CriticalSectionLock guard(lock_);
    if (playing_ || !opened_ || !StartAllowed()) return false;
    source_->WaitPrepared();
    // Mute comes from the speed rule or the user setting, whichever is on, before the first sound
    // plays.
    SetMuteState(mutedBySpeed_ || GetClipSettings().GetMute());
    player_->Play(volume_);
    playing_ = true;
    return true;
}

bool SoundClip::PauseAtFrame(std::uint32_t frame) {
    if (frame < startFrame_ || !opened_ || paused_) return false;
    CriticalSectionLock guard(lock_);
    Start();  // a due clip that has not started starts and is held at once
    // False when StartAllowed refused, so a silent male voice is not marked paused.
    if (!playing_) return false;
    if (!paused_) player_->Pause();
    paused_ = true;
    return true;
}

bool SoundClip::StopPlayer() {
    if (!opened_ || !playing_) return false;
    CriticalSectionLock guard(lock_);
    // paused_ is left as it was, so Resume can still clear it.
    playing_ = false;
    player_->Stop();
    return true;
}

bool SoundClip::ResumePlayer() {
    if (!paused_) return false;
    CriticalSectionLock guard(lock_);
    if (player_) player_->Resume();
    paused_ = false;
    return true;
}

bool SoundClip::SetVolumeLevel(float level, int factor) {
    CriticalSectionLock guard(lock_);
    // Levels at or below -10 are silence, not the product (-1750 or -1500).
    volume_ = level <= kSilentLevel ? kSilence : ClampVolume(static_cast<double>(level) * factor);
    if (player_) player_->FadeTo(volume_, 0);
    return true;
}

void SoundClip::SetMuteState(bool on) {
    // The player is told only on a change, so repeated calls with the same state send nothing.
    if (!player_ || on == muted_) return;
    CriticalSectionLock guard(lock_);
    player_->SetMute(on);
    muted_ = on;
}

bool SoundClip::SetPlayerSpeed(float speed) {
    // The speed is stored even with no player yet, and the mute flags are updated either way; only
    // the return value tells whether the player received it.
    speed_ = speed;
    CriticalSectionLock guard(lock_);
    if (speed <= kMaxAudibleSpeed) {
        mutedBySpeed_ = false;
        SetMuteState(GetClipSettings().GetMute());
    } else {
        mutedBySpeed_ = true;
        SetMuteState(true);
    }
    if (!player_) return false;
    player_->SetSpeed(speed);
    return true;
}

bool SoundClip::SeekPlayer(std::uint32_t frame) {
    CriticalSectionLock guard(lock_);
    // For example, with start 100, frame 60 seeks to -40 and frame 130 seeks to 30.
    if (!player_) return false;
    // Before the start the position is negative: the source's beginning.
    player_->Seek(static_cast<std::int64_t>(frame) - static_cast<std::int64_t>(startFrame_));
    return true;
}

StreamClip::StreamClip(std::uint32_t start, std::uint32_t end) : SoundClip(start, end) {}

bool StreamClip::Open(const std::u16string& name, const std::u16string& intro, bool loop) {
    return OpenPlayer(name, intro, loop, false);
}

bool StreamClip::PlayAt(std::uint32_t frame) {
    // Start then refuses a clip that is already playing or not opened, so only the first due call
    // returns true.
    if (frame < startFrame_) return false;
    CriticalSectionLock guard(lock_);
    return Start();
}

bool StreamClip::Stop() { return StopPlayer(); }
bool StreamClip::PauseAt(std::uint32_t frame) { return PauseAtFrame(frame); }
bool StreamClip::Resume() { return ResumePlayer(); }
bool StreamClip::SetVolume(float level) { return SetVolumeLevel(level, kStreamVolumeFactor); }

bool StreamClip::SetVolumeOffset(float decibels) {
    if (!playing_) return false;
    CriticalSectionLock guard(lock_);
    // The offset is applied to the stored volume without changing it, so offsets do not add up:
    // with volume -350, -5 dB gives -850 on every call.
    player_->FadeTo(ClampVolume(volume_ + std::trunc(static_cast<double>(decibels) * 100)), 0);
    return true;
}

void StreamClip::SetMute(bool on) { SetMuteState(on); }
bool StreamClip::SetSpeed(float speed) { return SetPlayerSpeed(speed); }
bool StreamClip::Seek(std::uint32_t frame) { return SeekPlayer(frame); }

bool StreamClip::Rewind() {
    // Only a playing clip whose player reports finished is rewound; StopPlayer clears playing_, so
    // the next PlayAt starts it again.
    if (!playing_ || !player_->IsFinished()) return false;
    CriticalSectionLock guard(lock_);
    StopPlayer();
    // Frame 0 is mapped as in SeekPlayer, which is the source's beginning.
    player_->Seek(-static_cast<std::int64_t>(startFrame_));
    return true;
}

VoiceClip::VoiceClip(std::uint32_t start, std::uint32_t end, bool male) : SoundClip(start, end), male_(male) {}

bool VoiceClip::Open(const std::u16string& name, bool loop) { return OpenPlayer(name, u"", loop, true); }

// A female voice always passes; a male one passes only while the option is on.
bool VoiceClip::StartAllowed() { return !male_ || GetClipSettings().GetMenVoice(); }

bool VoiceClip::PlayAt(std::uint32_t frame) {
    // These checks come before Start, so the true return marks the call at which the clip became
    // due, whether or not it sounds.
    if (frame < startFrame_ || playing_ || !opened_) return false;
    CriticalSectionLock guard(lock_);
    Start();  // a male voice stays silent while the option is off
    return true;
}

bool VoiceClip::Stop() { return StopPlayer(); }
bool VoiceClip::PauseAt(std::uint32_t frame) { return PauseAtFrame(frame); }
bool VoiceClip::Resume() { return ResumePlayer(); }
bool VoiceClip::SetVolume(float level) { return SetVolumeLevel(level, kVoiceVolumeFactor); }
void VoiceClip::SetMute(bool on) { SetMuteState(on); }
bool VoiceClip::SetSpeed(float speed) { return SetPlayerSpeed(speed); }
bool VoiceClip::Seek(std::uint32_t frame) { return SeekPlayer(frame); }

bool VoiceClip::IsSpeakingAt(std::int64_t time) {
    CriticalSectionLock guard(lock_);
    // False before Open, while no player exists.
    return player_ && player_->GetLipSyncFlag(time);
}
