#pragma once
// The engine's music and system sounds. The music does not belong to a
// scene: one current clip plays, the one it replaced fades out over 48
// frames (to -60 dB, stopped on the 49th), and clips handed over by the
// scripts wait in a queue, in request order, for their start frame. A request
// for the music that was asked for last plays on: the clip already there
// takes the new request's end frame. Since a scene's frames restart at 0, the
// same music asked for by the next scene plays on across the change.
//
// The fade counts the frames it has run, not a start frame: when the
// engine's frame counter restarts or moves (MoveFrames), the fade goes on
// from where it was. Clips leave through the release thread, since deleting
// one joins its player thread.
//
// Threads: the engine thread (system sounds: the owner's thread).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "script/SoundClip.h"

class SceneObjects;

class EngineMusic {
public:
    static constexpr std::uint32_t kFadeFrames = 48;
    static constexpr float kFadeDecibels = -60.0f;
    static constexpr int kSystemSoundCount = 4;

    EngineMusic() = default;
    ~EngineMusic();
    EngineMusic(const EngineMusic&) = delete;
    EngineMusic& operator=(const EngineMusic&) = delete;

    // Takes ownership of clip (null: nothing but the name). The same name as
    // the last request extends the queued clip, or else the current one, to
    // clip's end frame, and drops clip.
    void RequestBgm(const std::u16string& name, float offset, StreamClip* clip);
    // Starts the first queued clip once its start frame has come (level: the
    // music attenuation); true while the queue was not empty.
    bool StartQueuedBgm(std::uint32_t frame, float level, float speed);
    // The current clip past its end fades out and the name clears; true then.
    // At a scene change the engine's frames move to 0 next, and the fade runs
    // over the new scene's first frames.
    bool RetireEndedBgm(std::uint32_t frame);
    // Once per drawn frame.
    void FadeOutBgmStep(std::uint32_t frame);
    // The engine's frame counter was set to frame (scene change, jump).
    void MoveFrames(std::uint32_t frame) { fadeFrame_ = frame; }
    void StopBgm();
    void ClearBgmName() { name_.clear(); }
    bool ResyncBgm(std::uint32_t frame);

    // Pause and resume hold both clips; the speed is the current clip's only.
    void PauseAt(std::uint32_t frame);
    void Resume(float level);
    void SetSpeed(float speed);
    // The music attenuation, on each clip with its offset.
    void SetVolume(float level);
    void SetMute(bool on);

    // System sounds: channels made by objects and opened once; an empty
    // channel plays nothing, nor does a kind outside 0..3.
    void OpenSystemSounds(SceneObjects& objects);
    void CloseSystemSounds();
    void PlaySystemSe(int kind, float effectsLevel);
    void RewindSystemSounds();

    const std::u16string& GetName() const { return name_; }
    StreamClip* GetCurrent() const { return current_.clip.get(); }
    StreamClip* GetOutgoing() const { return outgoing_.clip.get(); }
    std::size_t GetQueuedCount() const { return queue_.size(); }

private:
    struct Entry {
        std::unique_ptr<StreamClip> clip;
        float offset = 0.0f;
    };
    static void Retire(std::unique_ptr<StreamClip> clip);
    // The current clip becomes the outgoing one, fading from frame; the one
    // that faded before stops at once.
    void FadeOutCurrent(std::uint32_t frame);
    void ApplyVolume(Entry& entry, float level, bool fading);

    std::u16string name_;
    Entry outgoing_;
    Entry current_;
    std::deque<Entry> queue_;
    // The outgoing clip's fade: frames run so far, the engine frame they were
    // counted to, and the offset applied last.
    std::uint32_t fadeElapsed_ = 0;
    std::uint32_t fadeFrame_ = 0;
    float fadeOffset_ = 0.0f;
    std::unique_ptr<StreamClip> systemSounds_[kSystemSoundCount];
    int clickChannel_ = 0;
};
