#pragma once
// Plays one SoundSource through one sound buffer on a thread of its own.
//
// The buffer holds 44,100 frames in two halves; a notification at the start
// of each half tells the thread that the other half has been played, and the
// thread refills it from the source's blocks. Callers only post commands and
// never wait for them; IsFinished and GetLipSyncFlag read shared state under
// the state lock.
//
// Threads: the player thread owns the source, the buffer, the notifier, the
// pending block, the ramp, the splice state and the lip-sync counters. The
// state lock guards the finished count, the fade queue and the lip-sync
// entries, and serialises the thread's buffer work. The volume lock guards the
// mute count; lock order is state lock, then volume lock.
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/RefObject.h"
#include "core/Sync.h"
#include "core/Thread.h"
#include "platform/dsound.h"
#include "sound/PositionNotifier.h"
#include "sound/SoundSource.h"
#include "sound/VolumeRamp.h"

class SoundStream final : public RefObject, public Thread {
public:
    // Starts the thread. With `lipSync`, every pulled block is analysed into
    // one mouth-open flag per engine frame.
    explicit SoundStream(bool lipSync);
    ~SoundStream() override;

    // Adds a reference to the source; the thread drops the old source and buffer.
    void SetSource(SoundSource* source);
    // Waits (on the thread) for the source and makes a buffer for its format.
    void Prepare();
    // Refills from where the source stands and plays at `volume` (hundredths of a dB).
    void Play(std::int32_t volume);
    void Stop();
    // Above 1 the sound is spliced; at most 32.
    void SetSpeed(float speed);
    // Ramps to `target` over `duration` ms, timed from this call.
    void FadeTo(std::int32_t target, std::uint32_t duration);
    // Engine frames.
    void Seek(std::int64_t position);
    void Pause();
    void Resume();
    // Counted: as many offs as ons make the sound audible again.
    void SetMute(bool on);

    // What the speed rules make of `speed` for a source of `rate` Hz: the
    // speed kept, the frequency factor, the splice period (C output frames,
    // X cross-faded, A straight, S skipped) and the buffer's frequency.
    struct SpeedSettings {
        float speed = 1.0f;
        float frequencyFactor = 1.0f;
        bool splice = false;
        std::int32_t chunk = 0, crossFade = 0, straight = 0, skip = 0;
        std::uint32_t frequency = 0;
    };
    static SpeedSettings ComputeSpeed(std::uint32_t rate, float speed);

    bool IsFinished();
    // The mouth-open flag of the frame at `time` (100 ns); drops older entries.
    bool GetLipSyncFlag(std::int64_t time);

protected:
    unsigned Run() override;

private:
    enum : win::UINT {
        kQuit = 0x8000,
        kSetSource = 0x8001,
        kPrepare = 0x8002,
        kPlay = 0x8003,
        kStop = 0x8004,
        kSetSpeed = 0x8005,
        kFadeTo = 0x8006,
        kSeek = 0x8008,
        kPause = 0x800B,
        kResume = 0x800C,
        kSetMute = 0x8010,
    };
    struct FadeCommand {
        std::int32_t target;
        std::uint32_t start;
        std::uint32_t duration;
    };
    struct LipSyncEntry {
        bool flag;
        std::int64_t time;
    };

    bool ThreadStep();
    bool HandleMessage(const win::MSG& msg);
    void CreateBuffer(const dsound::WAVEFORMATEX* format);
    void CloseBuffer();
    void Rewind();
    void PlayBuffer();
    void DoPlay(std::int32_t volume);
    void DoStop();
    // Sets finished_ (state lock held) unless a later Play or Stop is queued.
    void SetFinished(std::int32_t count);
    void PostPlayOrStop(win::UINT command, std::int32_t finished, win::LPARAM lParam);
    void DoSetSpeed(float speed);
    void PauseOutput();
    void ResumeOutput();
    void ApplyVolume();
    bool FillHalf(int half);
    bool CopyPlain(std::uint8_t* dest, std::uint32_t count);
    bool CopySpliced(std::uint8_t* dest, std::uint32_t count);
    bool PullSample();
    bool NextFrame(std::int16_t frame[2]);
    bool SkipFrames(std::uint32_t frames);
    bool WaitSourcePrepared();
    void FreeSplice();
    void AnalyzeLipSync(const std::uint8_t* data, std::int32_t length, std::int64_t endTime);

    const bool lipSync_;
    // Set by the destructor: the thread's waits on the source give up.
    std::atomic<bool> quitting_{false};

    RefPtr<SoundSource> source_;
    RefPtr<MediaSample> pending_;
    std::uint32_t pendingLeft_ = 0;
    const std::uint8_t* pendingPtr_ = nullptr;

    CriticalSection volumeLock_;
    std::int32_t muteCount_ = 0;  // guarded by volumeLock_
    VolumeRamp ramp_;

    bool playing_ = false;
    bool stopped_ = true;
    bool exhausted_ = false;
    bool paused_ = false;
    std::uint32_t pauseStart_ = 0;
    bool needsRewind_ = false;

    CriticalSection stateLock_;
    std::int32_t finished_ = 3;           // guarded by stateLock_
    // Play and Stop commands posted and not yet run by the thread; while
    // any is queued, finished_ holds what the latest caller set.
    std::int32_t playsAndStopsQueued_ = 0;  // guarded by stateLock_
    std::deque<FadeCommand> fades_;       // guarded by stateLock_
    std::deque<LipSyncEntry> lipSyncEntries_;  // guarded by stateLock_

    const dsound::WAVEFORMATEX* format_ = nullptr;
    std::uint32_t halfSize_ = 0;
    dsound::Buffer* buffer_ = nullptr;  // one reference, owned by the thread
    PositionNotifier notifier_;
    int expectedHalf_ = 0;

    float speed_ = 1.0f;
    float frequencyFactor_ = 1.0f;
    bool splice_ = false;
    std::int32_t chunk_ = 0;      // C: output frames per period
    std::int32_t crossFade_ = 0;  // X
    std::int32_t straight_ = 0;   // A = C - X
    std::int32_t skip_ = 0;       // S: source frames dropped per period
    std::int32_t phase_ = 0;
    bool fadeBuilt_ = false;      // the cross-fade of this period is in spliceBuffer_
    std::vector<std::int16_t> spliceBuffer_;

    std::int64_t lipFrame_ = 0;  // n
    std::int64_t lipBytes_ = 0;  // B
};
