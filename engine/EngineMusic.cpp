#include "engine/EngineMusic.h"

#include "core/ReleaseThread.h"
#include "script/SceneObjects.h"
#include "script/SoundClip.h"

namespace {

constexpr float kFadeDecibels = -60.0f;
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
    if (!ReleaseThread::Get().PostDelete(raw)) delete raw;
}

void EngineMusic::RequestBgm(const std::u16string& name, float offset, StreamClip* clip) {
    std::unique_ptr<StreamClip> owned(clip);
    if (name == name_) {
        if (current_.clip && owned) current_.clip->SetEnd(owned->GetEndFrame());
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
    if (!first.clip->PlayAt(frame)) return true;
    Entry started = std::move(first);
    queue_.pop_front();
    if (current_.clip) {
        Retire(std::move(outgoing_.clip));
        outgoing_ = std::move(current_);
        fadeStart_ = frame;
    }
    current_ = std::move(started);
    return true;
}

bool EngineMusic::RetireEndedBgm(std::uint32_t frame, bool atSceneChange) {
    if (!current_.clip || !current_.clip->IsEndedAt(frame)) return false;
    ClearBgmName();
    Retire(std::move(outgoing_.clip));
    outgoing_ = std::move(current_);
    current_ = Entry{};
    fadeStart_ = atSceneChange ? 0 : frame;
    return true;
}

void EngineMusic::FadeOutBgmStep(std::uint32_t frame) {
    if (!outgoing_.clip) return;
    const std::uint32_t t = frame - fadeStart_;
    if (t <= kFadeFrames) {
        outgoing_.clip->SetVolumeOffset(static_cast<float>(t) * kFadeDecibels / static_cast<float>(kFadeFrames));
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
    while (!queue_.empty()) {
        Retire(std::move(queue_.front().clip));
        queue_.pop_front();
    }
}

bool EngineMusic::ResyncBgm(std::uint32_t frame) { return current_.clip && current_.clip->Seek(frame); }

void EngineMusic::PauseAt(std::uint32_t frame) {
    if (outgoing_.clip) outgoing_.clip->PauseAt(frame);
    if (current_.clip) current_.clip->PauseAt(frame);
}

void EngineMusic::Resume(float level) {
    for (Entry* entry : {&outgoing_, &current_}) {
        if (!entry->clip) continue;
        entry->clip->SetVolume(level + entry->offset);
        entry->clip->Resume();
    }
}

void EngineMusic::SetSpeed(float speed) {
    if (current_.clip) current_.clip->SetSpeed(speed);
}

void EngineMusic::SetVolume(float level) {
    if (current_.clip) current_.clip->SetVolume(level);
    if (outgoing_.clip) outgoing_.clip->SetVolume(level);
}

void EngineMusic::SetMute(bool on) {
    if (current_.clip) current_.clip->SetMute(on);
    if (outgoing_.clip) outgoing_.clip->SetMute(on);
}

void EngineMusic::OpenSystemSounds(SceneObjects& objects) {
    for (int i = 0; i < kSystemSoundCount; ++i) {
        if (systemSounds_[i]) continue;
        std::unique_ptr<StreamClip> clip(objects.CreateStreamClip(0, 0));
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
    StreamClip* clip = systemSounds_[click ? clickChannel_ : kind].get();
    if (click) clickChannel_ ^= 1;
    if (!clip) return;
    clip->SetVolume(effectsLevel);
    clip->SetSpeed(1.0f);
    clip->PlayAt(0);
}

void EngineMusic::RewindSystemSounds() {
    for (auto& clip : systemSounds_) {
        if (clip) clip->Rewind();
    }
}
