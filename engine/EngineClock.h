#pragma once
// The engine frame clock: frames of the process-wide frame rate (24 per
// second) counted from the start of the current scene and scaled by the
// playback speed (x1, x2, x4, x16, x32), with the nested pause that stops the
// clock, the music and the running script together.
//
// Threads: everything runs on the engine thread, except FrameToTime, the
// speed factor and the speed index, which any thread may read, and the pause
// count, which changes only by atomic increment and decrement.
#include <atomic>
#include <cstdint>
#include <mutex>

// Where the clock and the engine take their time from; tests inject their own.
class ClockSource {
public:
    virtual ~ClockSource() = default;
    // A monotonic counter and its counts per second (above 0).
    virtual std::int64_t Counter() = 0;
    virtual std::int64_t Frequency() = 0;
    // Milliseconds that wrap at 2^32 (fades, input expiry): compare differences.
    virtual std::uint32_t Milliseconds() = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
};

// The steady clock of the platform.
ClockSource& SystemClockSource();

// What the clock stops, starts, speeds up and puts back in step with itself:
// the main script and the music. The engine implements it.
class ClockMedia {
public:
    virtual ~ClockMedia() = default;
    // The pause reached depth 1: hold the music and the script at frame.
    virtual void PauseMedia(std::uint32_t frame) = 0;
    // The pause ended: the music at the option level, then the script.
    virtual void ResumeMedia(std::uint32_t frame) = 0;
    virtual void SetMediaSpeed(float factor) = 0;
    // Seeks the script and the music to frame after they ran silent at x16 or x32.
    virtual void ResyncMedia(std::uint32_t frame) = 0;
};

class EngineClock {
public:
    static constexpr int kSpeedCount = 5;
    static constexpr float kSpeedFactors[kSpeedCount] = {1.0f, 2.0f, 4.0f, 16.0f, 32.0f};
    // Speeds from this index on run the media silent.
    static constexpr int kFirstSilentSpeed = 3;
    // A wheel turn above this (120 a notch) within one frame moves one step.
    static constexpr int kWheelStep = 180;

    EngineClock(ClockSource& source, ClockMedia& media);
    EngineClock(const EngineClock&) = delete;
    EngineClock& operator=(const EngineClock&) = delete;

    // Frame n as 100-ns time, rounded to the nearest unit; any thread.
    static std::int64_t FrameToTime(int frame);
    static int FrameRate();

    // The start state of a run: x1, not paused, stopped at frame 0.
    void Reset();

    // The current engine frame; never below a frame handed out before, except
    // after SetFrames.
    std::uint32_t GetFrame();
    // Whole milliseconds of the source until the frame after the last one
    // handed out is due, at least 1 and at most maxMilliseconds; a stopped
    // clock gives maxMilliseconds.
    std::uint32_t MillisecondsToNextFrame(std::uint32_t maxMilliseconds);
    // Base, current, last seen and last returned frame := frame (a scene change
    // or a jump), the only way the frame number goes down.
    void SetFrames(std::uint32_t frame);
    // Base, current and last seen frame := the last returned frame.
    void Rebase();
    // Counts from now; the clock runs only while not paused.
    void Restart();
    void Stop();
    bool IsRunning() const { return running_; }

    // The frame the engine stands at and the last frame its play step acted on.
    std::uint32_t current = 0;
    std::uint32_t lastSeen = 0xFFFFFFFFu;

    bool SetSpeedIndex(int index);
    // A choice opens: the speed switches, the one before is remembered.
    bool SwitchSpeedIndex(int index);
    void RestoreSpeedIndex();
    // A choice ended: media that ran silent at x16 or x32 when it opened are
    // put back in step when the speed is now an audible one.
    void EndChoice();
    // Once per new frame with the wheel total taken this frame.
    void StepSpeedByWheel(int wheelTotal, bool choicePending);
    bool WheelChangedSpeed() const { return wheelSpeed_; }

    int GetSpeedIndex() const { return speedIndex_.load(); }
    int GetPreviousSpeedIndex() const { return previousSpeedIndex_; }
    float GetSpeedFactor() const { return factor_.load(); }
    void ResetSpeedFactor() { factor_.store(1.0f); }

    void Pause();
    void Resume();
    bool PauseByUser();
    bool ResumeByUser();
    bool TogglePause();
    bool IsUserPaused();
    int GetPauseCount() const { return pauseCount_.load(); }

private:
    static float FactorOf(int index, int* checkedIndex);
    // Re-base and restart around a change of factor, so the frames already
    // counted keep their value; a stopped clock only takes the factor.
    void ChangeFactor(float factor);

    ClockSource& source_;
    ClockMedia& media_;

    std::mutex userPauseLock_;
    bool userPaused_ = false;               // guarded by userPauseLock_
    std::atomic<int> pauseCount_{0};        // atomic increments from either side
    std::atomic<int> speedIndex_{0};        // engine thread writes, any reads
    int previousSpeedIndex_ = 0;            // engine thread
    std::atomic<float> factor_{1.0f};       // engine thread writes, any reads
    bool wheelSpeed_ = false;               // engine thread
    bool choiceFromSilent_ = false;         // engine thread

    // Engine thread.
    std::uint32_t base_ = 0;
    std::uint32_t lastReturned_ = 0;
    bool running_ = false;
    std::int64_t start_ = 0;
};
