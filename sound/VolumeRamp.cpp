#include "sound/VolumeRamp.h"

std::int32_t VolumeRamp::Clamp(std::int64_t level) {
    if (level > kMaxLevel) return kMaxLevel;
    if (level < kMinLevel) return kMinLevel;
    return static_cast<std::int32_t>(level);
}

void VolumeRamp::Clear() {
    active_ = false;
    level_ = 0;
}

void VolumeRamp::SetLevel(std::int32_t level) {
    active_ = false;
    level_ = Clamp(level);
}

void VolumeRamp::Start(std::int32_t target, std::uint32_t duration, std::uint32_t start) {
    active_ = true;
    startLevel_ = level_;
    target_ = target;
    duration_ = duration;
    startTime_ = start;
}

bool VolumeRamp::Step(std::uint32_t now) {
    if (!active_) return false;
    // A start still ahead (a fade asked for while paused, its start then moved
    // past the pause) has not begun: it must not read as a wrapped, long-over time.
    const std::uint32_t ahead = now - startTime_;
    const std::uint32_t elapsed = static_cast<std::int32_t>(ahead) < 0 ? 0 : ahead;
    std::int64_t level;
    if (elapsed >= duration_) {
        active_ = false;
        level = target_;
    } else {
        // 64-bit so that long ramps and wide targets cannot overflow.
        level = startLevel_ + (static_cast<std::int64_t>(target_) - startLevel_) *
                                  static_cast<std::int64_t>(elapsed) / static_cast<std::int64_t>(duration_);
    }
    const std::int32_t clamped = Clamp(level);
    if (clamped == level_) return false;
    level_ = clamped;
    return true;
}
