#pragma once
// A linear volume ramp in hundredths of a decibel, stepped by timeGetTime
// milliseconds. Used by one thread only.
#include <cstdint>

class VolumeRamp {
public:
    static constexpr std::int32_t kMinLevel = -10000;
    static constexpr std::int32_t kMaxLevel = 0;

    // Inactive at level 0.
    void Clear();
    // Inactive at the clamped level.
    void SetLevel(std::int32_t level);
    // Runs from the current level to `target` over `duration` ms from `start`.
    void Start(std::int32_t target, std::uint32_t duration, std::uint32_t start);
    // Moves the start later (the time spent paused).
    void ShiftStart(std::uint32_t delta) { startTime_ += delta; }
    // True when the level changed. A duration of 0 reaches the target at once.
    bool Step(std::uint32_t now);

    std::int32_t level() const { return level_; }
    bool active() const { return active_; }

private:
    static std::int32_t Clamp(std::int64_t level);

    bool active_ = false;
    std::uint32_t startTime_ = 0;
    std::uint32_t duration_ = 0;
    std::int32_t startLevel_ = 0;
    std::int32_t target_ = 0;
    std::int32_t level_ = 0;
};
