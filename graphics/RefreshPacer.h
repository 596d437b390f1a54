#pragma once
// At most one frame per refresh of the display, as a display that waits for
// its vertical blank shows them: time is cut into refresh periods, and a frame
// may be shown only in a period that has not shown one yet. It has no clock
// of its own: callers pass their wrapping milliseconds, so tests drive it.
#include <cstdint>

class RefreshPacer {
public:
    // The rate where the display's cannot be read.
    static constexpr int kDefaultRate = 60;

    explicit RefreshPacer(int rate = kDefaultRate) { SetRate(rate); }

    // A rate of 0 or less: kDefaultRate. Forgets the period taken.
    void SetRate(int rate) {
        rate_ = rate > 0 ? rate : kDefaultRate;
        taken_ = false;
    }
    int Rate() const { return rate_; }

    // True when a frame at `now` is the first of its refresh period, which it
    // then takes; false when that period has shown a frame already.
    bool TakePeriod(std::uint32_t now) {
        const std::uint64_t period = Period(now);
        if (taken_ && period == last_) return false;
        taken_ = true;
        last_ = period;
        return true;
    }

    // Milliseconds from `now` to the start of a period that has not shown a
    // frame: 0 when the present one has not.
    std::uint32_t MillisecondsToFreePeriod(std::uint32_t now) const {
        const std::uint64_t period = Period(now);
        if (!taken_ || period != last_) return 0;
        // The first millisecond of the next period: ceil((period + 1) * 1000 / rate).
        const std::uint64_t next = ((period + 1) * 1000 + static_cast<std::uint64_t>(rate_) - 1) / rate_;
        return static_cast<std::uint32_t>(next - now);
    }

    // How many engine frames one refresh holds at `framesPerSecond`, at least
    // one: a frame drawn this many frames after it was due is shown late.
    double FramesPerRefresh(double framesPerSecond) const {
        const double frames = framesPerSecond / rate_;
        return frames > 1.0 ? frames : 1.0;
    }

private:
    std::uint64_t Period(std::uint32_t now) const { return static_cast<std::uint64_t>(now) * rate_ / 1000; }

    int rate_ = kDefaultRate;
    bool taken_ = false;
    std::uint64_t last_ = 0;
};
