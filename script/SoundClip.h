#pragma once
// Timed sounds of a scene: each clip knows the engine frames at which it
// starts and ends and turns the engine's requests (play when due, pause,
// resume, seek, volume levels, mute, speed) into commands of its own
// streaming player. StreamClip plays music (an "_int" intro once, then an
// endless "_loop"), effects and the system sounds; VoiceClip plays one voice
// line with lip-sync for the picture it drives.
//
// Volume levels are floats from -10 (silence) to 0 (full); StreamClip scales
// them by 175, VoiceClip by 150, into hundredths of a decibel (-10000..0).
// A level at or below -10, or NaN, is silence.
//
// Open takes the engine's speed factor from ClipSettings: a clip opened above
// x4 stays held until it is sought or resumed, and any clip is muted while
// its speed is above 4. A name with its ".ogg" fits in 128 units with the
// terminator.
//
// Threads: every operation runs on the owner's thread (the engine thread in
// a game, the main thread for the title music) under the clip lock; the
// operations are virtual so that tests can stand in for the player.
#include <cstdint>
#include <string>

#include "core/RefObject.h"
#include "core/Sync.h"

class IntroLoopSource;
class SoundStream;

class SoundClip {
public:
    SoundClip(std::uint32_t start, std::uint32_t end);
    // Stops the player, then releases it (joining its thread) and its source.
    virtual ~SoundClip();
    SoundClip(const SoundClip&) = delete;
    SoundClip& operator=(const SoundClip&) = delete;

    bool IsEndedAt(std::uint32_t frame) const { return frame >= endFrame_; }
    // The engine extends a music clip with it.
    void SetEnd(std::uint32_t frame) { endFrame_ = frame; }
    std::uint32_t GetStartFrame() const { return startFrame_; }
    std::uint32_t GetEndFrame() const { return endFrame_; }

protected:
    // The player and its handling, alike for both clip kinds; the clip
    // classes add what differs (lip-sync, the volume factor, the male voice).
    bool OpenPlayer(const std::u16string& name, const std::u16string& intro, bool loop, bool lipSync);
    // Starts a due clip that is not playing yet (StartAllowed permitting);
    // true when it started.
    bool Start();
    // The voice's male-voice check; true for every other clip.
    virtual bool StartAllowed() { return true; }
    bool PauseAtFrame(std::uint32_t frame);
    bool StopPlayer();
    bool ResumePlayer();
    bool SetVolumeLevel(float level, int factor);
    void SetMuteState(bool on);
    bool SetPlayerSpeed(float speed);
    bool SeekPlayer(std::uint32_t frame);

    std::uint32_t startFrame_;
    std::uint32_t endFrame_;

    // Everything below belongs to the owner's thread and is changed under
    // lock_ (recursive: Start runs inside PlayAt and PauseAt).
    CriticalSection lock_;
    bool opened_ = false;
    RefPtr<SoundStream> player_;
    RefPtr<IntroLoopSource> source_;
    bool paused_ = false;   // paused by PauseAt, cleared by Resume
    bool playing_ = false;  // Start succeeded, cleared by Stop
    int volume_ = 0;        // hundredths of a decibel, -10000..0
    float speed_ = 1.0f;
    bool mutedBySpeed_ = false;  // muted because the speed is above 4
    bool muted_ = false;         // the state last sent to the player's mute count
};

class StreamClip : public SoundClip {
public:
    StreamClip(std::uint32_t start, std::uint32_t end);

    // name + ".ogg" looped or played once, after intro + ".ogg" when an intro
    // is given (empty: none). False, with a debug trace, when it cannot open.
    virtual bool Open(const std::u16string& name, const std::u16string& intro, bool loop);
    // Starts the clip once frame reaches its start; true only for the call
    // that started it.
    virtual bool PlayAt(std::uint32_t frame);
    virtual bool Stop();
    virtual bool PauseAt(std::uint32_t frame);
    virtual bool Resume();
    virtual bool SetVolume(float level);
    // A fade offset in decibels on top of the clip's volume (music fade-out).
    virtual bool SetVolumeOffset(float decibels);
    virtual void SetMute(bool on);
    virtual bool SetSpeed(float speed);
    virtual bool Seek(std::uint32_t frame);
    // Lets a finished system sound play again from its start.
    virtual bool Rewind();
};

class VoiceClip : public SoundClip {
public:
    // male: the voice plays only while the male-voice option is on.
    VoiceClip(std::uint32_t start, std::uint32_t end, bool male);

    virtual bool Open(const std::u16string& name, bool loop);
    // True once the frame reaches the start of an opened clip that is not
    // playing yet, also when the voice stays silent (male voice off).
    virtual bool PlayAt(std::uint32_t frame);
    virtual bool Stop();
    virtual bool PauseAt(std::uint32_t frame);
    virtual bool Resume();
    virtual bool SetVolume(float level);
    virtual void SetMute(bool on);
    virtual bool SetSpeed(float speed);
    virtual bool Seek(std::uint32_t frame);
    // Whether the voice is audible at time (100-ns units from its start).
    virtual bool IsSpeakingAt(std::int64_t time);

    // The key of the picture layer the voice drives ("BGS%d" or "BC").
    void SetTargetName(const std::u16string& name) { targetName_ = name; }
    const std::u16string& GetTargetName() const { return targetName_; }
    void SetCharacterName(const std::u16string& name) { characterName_ = name; }
    const std::u16string& GetCharacterName() const { return characterName_; }
    bool IsMaleVoice() const { return male_; }

protected:
    bool StartAllowed() override;

    bool male_ = false;
    std::u16string targetName_;
    std::u16string characterName_;
};
