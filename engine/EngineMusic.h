#pragma once
// The engine's music channel and system sounds in a first form: the newest
// requested music plays and the one before fades out over 48 frames; the
// scene's frames restart at 0 at a scene change, so music asked for again by
// the next scene plays on. Clips leave through the release thread, since
// deleting one joins its player thread.
//
// Threads: the engine thread (system sounds: the owner's thread).
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "script/SoundClip.h"

class SceneObjects;

class EngineMusic {
public:
    static constexpr std::uint32_t kFadeFrames = 48;
    static constexpr int kSystemSoundCount = 4;

    EngineMusic() = default;
    ~EngineMusic();
    EngineMusic(const EngineMusic&) = delete;
    EngineMusic& operator=(const EngineMusic&) = delete;

    // Takes ownership of clip (null: nothing but the name).
    void RequestBgm(const std::u16string& name, float offset, StreamClip* clip);
    // True while a queued clip waits; level is the music attenuation.
    bool StartQueuedBgm(std::uint32_t frame, float level, float speed);
    bool RetireEndedBgm(std::uint32_t frame, bool atSceneChange);
    void FadeOutBgmStep(std::uint32_t frame);
    void StopBgm();
    void ClearBgmName() { name_.clear(); }
    bool ResyncBgm(std::uint32_t frame);

    void PauseAt(std::uint32_t frame);
    void Resume(float level);
    void SetSpeed(float speed);
    void SetVolume(float level);
    void SetMute(bool on);

    // System sounds: channels made by objects and opened once; an empty
    // channel plays nothing.
    void OpenSystemSounds(SceneObjects& objects);
    void CloseSystemSounds();
    void PlaySystemSe(int kind, float effectsLevel);
    void RewindSystemSounds();

    const std::u16string& GetName() const { return name_; }
    StreamClip* GetCurrent() const { return current_.clip.get(); }
    StreamClip* GetOutgoing() const { return outgoing_.clip.get(); }

private:
    struct Entry {
        std::unique_ptr<StreamClip> clip;
        float offset = 0.0f;
    };
    static void Retire(std::unique_ptr<StreamClip> clip);

    std::u16string name_;
    std::uint32_t fadeStart_ = 0;
    Entry outgoing_;
    Entry current_;
    std::deque<Entry> queue_;
    std::unique_ptr<StreamClip> systemSounds_[kSystemSoundCount];
    int clickChannel_ = 0;
};
