/*
 * Moves music clips through three places: the queue, the current clip and the outgoing clip.
 * RequestBgm queues a clip unless it repeats the last name. StartQueuedBgm moves the front clip to
 * current once its PlayAt succeeds and pushes the old current clip into the fade. FadeOutBgmStep
 * lowers the outgoing clip frame by frame and retires it after the last step. Every clip leaves
 * through Retire, which stops it and posts it to the release thread. Four system sound channels
 * are opened once and played by kind, with kinds 0 and 1 alternating between the first two
 * channels.
 */
#include "engine/EngineMusic.h"

#include <algorithm>

#include "core/ReleaseThread.h"
#include "script/SceneObjects.h"
#include "script/SoundClip.h"

namespace {

// Indexed by kind. The first two entries name the same sound, so both click channels open it.
constexpr const char16_t* kSystemSoundNames[EngineMusic::kSystemSoundCount] = {
    u"SE/Sys/03", u"SE/Sys/03", u"SE/Sys/感情値UP02", u"SE/Sys/カーソルキャンセル音"};

}  // namespace

EngineMusic::~EngineMusic() {
    StopBgm();
    CloseSystemSounds();
}

void EngineMusic::Retire(std::unique_ptr<StreamClip> clip) {
    if (!clip) return;
    clip->Stop();
    StreamClip* raw = clip.release();
    // When PostDelete refuses the clip, it is deleted here on the calling thread.
    if (!ReleaseThread::Get().PostDelete(raw)) delete raw;
}

void EngineMusic::RequestBgm(const std::u16string& name, float offset, StreamClip* clip) {
    // The clip is owned at once, so a repeated request or a null name still frees it when owned
    // leaves scope.
    std::unique_ptr<StreamClip> owned(clip);
    // An empty name never matches, so it resets name_ and queues any non-null clip.
    if (!name.empty() && name == name_) {
        // The last request's clip: still queued, or playing.
        StreamClip* last = !queue_.empty() ? queue_.back().clip.get() : current_.clip.get();
        // Only the end frame carries over; the new clip is then destroyed with owned.
        if (last && owned) last->SetEnd(owned->GetEndFrame());
        return;
    }
    name_ = name;
    if (owned) queue_.push_back(Entry{std::move(owned), offset});
}

bool EngineMusic::StartQueuedBgm(std::uint32_t frame, float level, float speed) {
    if (queue_.empty()) return false;
    Entry& first = queue_.front();
    first.clip->SetVolume(level + first.offset);
    first.clip->SetSpeed(speed);
    // A false PlayAt means the start frame has not come, so the clip stays at the front and true
    // reports a non-empty queue.
    if (!first.clip->PlayAt(frame)) return true;
    Entry started = std::move(first);
    queue_.pop_front();
    // The old current clip starts its fade at frame only after the new clip has started.
    if (current_.clip) FadeOutCurrent(frame);
    current_ = std::move(started);
    return true;
}

bool EngineMusic::RetireEndedBgm(std::uint32_t frame) {
    if (!current_.clip || !current_.clip->IsEndedAt(frame)) return false;
    // With the name cleared, a later request for the same music queues a new clip instead of
    // extending this one.
    ClearBgmName();
    FadeOutCurrent(frame);
    return true;
}

void EngineMusic::FadeOutCurrent(std::uint32_t frame) {
    // There is one outgoing slot, so a clip still fading is cut off at once.
    Retire(std::move(outgoing_.clip));
    outgoing_ = std::move(current_);
    current_ = Entry{};
    fadeElapsed_ = 0;
    fadeFrame_ = frame;
    fadeOffset_ = 0.0f;
}

void EngineMusic::FadeOutBgmStep(std::uint32_t frame) {
    if (!outgoing_.clip) return;
    // Frames only count forward; a counter that went back (a scene change
    // not announced by MoveFrames) carries the fade on from where it was.
    if (frame > fadeFrame_) {
        // Example: with fadeElapsed_ at 10 and frames moving from 100 to 103, the step is 3,
        // elapsed becomes 13 and the offset is 13 × -60 / 48 = -16.25 dB. Both mins cap at 49, so
        // the sum cannot wrap.
        const std::uint32_t step = std::min(frame - fadeFrame_, kFadeFrames + 1);
        fadeElapsed_ = std::min(kFadeFrames + 1, fadeElapsed_ + step);
    }
    fadeFrame_ = frame;
    // After 48 frames the offset would pass -60 dB, so the clip is retired instead.
    if (fadeElapsed_ <= kFadeFrames) {
        fadeOffset_ = static_cast<float>(fadeElapsed_) * kFadeDecibels / static_cast<float>(kFadeFrames);
        outgoing_.clip->SetVolumeOffset(fadeOffset_);
        return;
    }
    Retire(std::move(outgoing_.clip));
    outgoing_ = Entry{};
}

void EngineMusic::StopBgm() {
    Retire(std::move(outgoing_.clip));
    Retire(std::move(current_.clip));
    outgoing_ = Entry{};
    current_ = Entry{};
    // Queued clips also leave through Retire, like the playing ones.
    while (!queue_.empty()) {
        Retire(std::move(queue_.front().clip));
        queue_.pop_front();
    }
}

// False when there is no current clip or when Seek fails.
bool EngineMusic::ResyncBgm(std::uint32_t frame) { return current_.clip && current_.clip->Seek(frame); }

void EngineMusic::PauseAt(std::uint32_t frame) {
    if (outgoing_.clip) outgoing_.clip->PauseAt(frame);
    if (current_.clip) current_.clip->PauseAt(frame);
}

void EngineMusic::ApplyVolume(Entry& entry, float level, bool fading) {
    if (!entry.clip) return;
    entry.clip->SetVolume(level + entry.offset);
    // The clip's volume replaces the fade's offset at the player: put it back.
    if (fading) entry.clip->SetVolumeOffset(fadeOffset_);
}

void EngineMusic::Resume(float level) {
    ApplyVolume(outgoing_, level, true);
    if (outgoing_.clip) outgoing_.clip->Resume();
    ApplyVolume(current_, level, false);
    if (current_.clip) current_.clip->Resume();
}

void EngineMusic::SetSpeed(float speed) {
    if (current_.clip) current_.clip->SetSpeed(speed);
}

void EngineMusic::SetVolume(float level) {
    ApplyVolume(current_, level, false);
    ApplyVolume(outgoing_, level, true);
}

void EngineMusic::SetMute(bool on) {
    if (current_.clip) current_.clip->SetMute(on);
    if (outgoing_.clip) outgoing_.clip->SetMute(on);
}

void EngineMusic::OpenSystemSounds(SceneObjects& objects) {
    for (int i = 0; i < kSystemSoundCount; ++i) {
        // Channels already open are kept, so calling this again fills only the ones that failed
        // before.
        if (systemSounds_[i]) continue;
        std::unique_ptr<StreamClip> clip(objects.CreateStreamClip(0, 0));
        // A failed open leaves the channel empty, and PlaySystemSe then skips it.
        if (clip && clip->Open(kSystemSoundNames[i], u"", false)) systemSounds_[i] = std::move(clip);
    }
    clickChannel_ = 0;
}

void EngineMusic::CloseSystemSounds() {
    for (auto& clip : systemSounds_) {
        if (clip) clip->Stop();
        clip.reset();
    }
}

void EngineMusic::PlaySystemSe(int kind, float effectsLevel) {
    if (kind < 0 || kind >= kSystemSoundCount) return;
    const bool click = kind < 2;
    // Kinds 0 and 1 play on channel 0 or 1, chosen by clickChannel_; kinds 2 and 3 play on their
    // own channels.
    StreamClip* clip = systemSounds_[click ? clickChannel_ : kind].get();
    if (!clip) return;
    clip->SetVolume(effectsLevel);
    clip->SetSpeed(1.0f);
    // A channel still playing does not restart.
    clip->PlayAt(0);
    // Two quick clicks sound on both click channels.
    if (click) clickChannel_ ^= 1;
}

void EngineMusic::RewindSystemSounds() {
    for (auto& clip : systemSounds_) {
        if (clip) clip->Rewind();
    }
}
