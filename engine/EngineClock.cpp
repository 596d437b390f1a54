/*
 * Counts engine frames from a ClockSource counter. While running, GetFrame adds to base_ the
 * frames elapsed since start_ at the current factor and frame rate, and it never returns less than
 * lastReturned_. A pause or a change of factor first takes the frame (GetFrame), folds it into
 * base_ (Rebase) and, once running again, counts from now (Restart), so frames already counted
 * keep their value. Pause and Resume nest through an atomic count and call the media only on the
 * first pause and the last resume. A user pause adds one level, with its flag under a mutex.
 */
#include "engine/EngineClock.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "platform/win_threads.h"
#include "script/ScriptText.h"

namespace {

// FrameRate falls back to this when GetFrameRate gives 0 or less.
constexpr int kDefaultFrameRate = 24;
// 100-ns units, the unit FrameToTime returns.
constexpr std::int64_t kTimeUnitsPerSecond = 10000000;

class SystemSource : public ClockSource {
public:
    std::int64_t Counter() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // The counter is in nanoseconds, so there are a billion counts per second.
    std::int64_t Frequency() override { return 1000000000; }
    std::uint32_t Milliseconds() override { return win::timeGetTime(); }
    void Sleep(std::uint32_t milliseconds) override { win::Sleep(milliseconds); }
};

}  // namespace

ClockSource& SystemClockSource() {
    // A function-local static, made on the first call and shared by every caller.
    static SystemSource source;
    return source;
}

EngineClock::EngineClock(ClockSource& source, ClockMedia& media) : source_(source), media_(media) {}

int EngineClock::FrameRate() {
    const int rate = GetFrameRate();
    return rate > 0 ? rate : kDefaultFrameRate;
}

std::int64_t EngineClock::FrameToTime(int frame) {
    const std::int64_t rate = FrameRate();
    // Adding rate / 2 before dividing rounds to the nearest unit: frame 1 at 24 gives (10000000 +
    // 12) / 24 = 416667.
    return (static_cast<std::int64_t>(frame) * kTimeUnitsPerSecond + rate / 2) / rate;
}

void EngineClock::Reset() {
    {
        std::lock_guard<std::mutex> hold(userPauseLock_);
        userPaused_ = false;
    }
    // The count is set straight to 0 without calling Resume, so the media are not told.
    pauseCount_.store(0);
    speedIndex_.store(0);
    previousSpeedIndex_ = 0;
    factor_.store(1.0f);
    wheelSpeed_ = false;
    choiceFromSilent_ = false;
    running_ = false;
    base_ = lastReturned_ = current = 0;
    lastSeen = 0xFFFFFFFFu;
}

std::uint32_t EngineClock::GetFrame() {
    // A stopped clock reports base_ without reading the source.
    if (!running_) return base_;
    // Counted in double precision from the signed difference: a counter that
    // went back counts as no time, and hours at x32 stay exact.
    const std::int64_t elapsed = source_.Counter() - start_;
    const std::int64_t frequency = source_.Frequency();
    std::uint64_t frames = 0;
    if (elapsed > 0 && frequency > 0) {
        // Example: 0.5 s at x2 and 24 frames per second with a nanosecond counter gives 500000000
        // × 2 × 24 = 24000000000, which divided by 1000000000 is 24 frames.
        const double scaled = std::floor(static_cast<double>(elapsed) * static_cast<double>(factor_.load()) *
                                         static_cast<double>(FrameRate()));
        // A product outside the int64 range cannot be cast, so it is capped at the largest uint32,
        // and the clamp below then stops at 0xFFFFFFFF.
        if (scaled >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
            frames = std::numeric_limits<std::uint32_t>::max();
        } else {
            frames = static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled) / frequency);
        }
    }
    // Caps frames so that base_ + frames cannot wrap past 0xFFFFFFFF.
    const std::uint64_t room = std::numeric_limits<std::uint32_t>::max() - base_;
    const std::uint32_t value = base_ + static_cast<std::uint32_t>(frames < room ? frames : room);
    // lastReturned_ only grows here, so the result does not go back when the counter gives less.
    if (value > lastReturned_) lastReturned_ = value;
    return lastReturned_;
}

std::uint32_t EngineClock::MillisecondsToNextFrame(std::uint32_t maxMilliseconds) {
    // A limit of 0 is treated as 1, so the result is never 0.
    if (maxMilliseconds < 1) maxMilliseconds = 1;
    const std::int64_t frequency = source_.Frequency();
    const double perFrame = static_cast<double>(FrameRate()) * static_cast<double>(factor_.load());
    if (!running_ || frequency <= 0 || perFrame <= 0.0) return maxMilliseconds;
    // The counter value at which GetFrame reaches the next frame, as GetFrame counts.
    const double next = static_cast<double>(lastReturned_ - base_) + 1.0;
    const double dueCounter = static_cast<double>(start_) + next * static_cast<double>(frequency) / perFrame;
    const double left = (dueCounter - static_cast<double>(source_.Counter())) * 1000.0 / static_cast<double>(frequency);
    // A frame already due, or due within a millisecond, waits 1 ms, never 0.
    if (left <= 1.0) return 1;
    if (left >= static_cast<double>(maxMilliseconds)) return maxMilliseconds;
    return static_cast<std::uint32_t>(std::ceil(left));
}

void EngineClock::SetFrames(std::uint32_t frame) { lastReturned_ = base_ = current = lastSeen = frame; }

void EngineClock::Rebase() { base_ = current = lastSeen = lastReturned_; }

void EngineClock::Restart() {
    start_ = source_.Counter();
    // A Restart while any pause is held leaves the clock stopped; Resume calls Restart again once
    // the count is back at 0.
    running_ = pauseCount_.load() == 0;
}

void EngineClock::Stop() { running_ = false; }

float EngineClock::FactorOf(int index, int* checkedIndex) {
    // An index outside 0..4 becomes 0 (x1), and the caller gets back the index actually used.
    if (index < 0 || index >= kSpeedCount) index = 0;
    *checkedIndex = index;
    return kSpeedFactors[index];
}

void EngineClock::ChangeFactor(float factor) {
    // A stopped clock has counted nothing since start_, so the factor is simply stored, and the
    // next Restart counts with it.
    if (!running_) {
        factor_.store(factor);
        return;
    }
    // GetFrame first brings lastReturned_ up to now at the old factor, and Rebase then folds it
    // into base_; without this, the frames since start_ would be rescaled by the new factor.
    GetFrame();
    Rebase();
    factor_.store(factor);
    Restart();
}

bool EngineClock::SetSpeedIndex(int index) {
    // For the same index, only the remembered previous index is aligned.
    if (index == speedIndex_.load()) {
        previousSpeedIndex_ = index;
        return true;
    }
    // Pause freezes the frame into current first, so the resync below gets the frame at which the
    // clock stopped.
    Pause();
    const int old = speedIndex_.load();
    const float factor = FactorOf(index, &index);
    factor_.store(factor);
    // Leaving a silent speed (x16, x32) for an audible one resyncs the media, unless the player
    // has paused.
    if (old >= kFirstSilentSpeed && index < kFirstSilentSpeed && !IsUserPaused()) media_.ResyncMedia(current);
    speedIndex_.store(index);
    previousSpeedIndex_ = index;
    media_.SetMediaSpeed(factor);
    Resume();
    return true;
}

bool EngineClock::SwitchSpeedIndex(int index) {
    if (index == speedIndex_.load()) return true;
    // The switch runs under a user pause, which this call lifts only if it set it.
    const bool wasPaused = IsUserPaused();
    if (!wasPaused) PauseByUser();
    const int old = speedIndex_.load();
    previousSpeedIndex_ = old;
    const float factor = FactorOf(index, &index);
    // Remembered for EndChoice, which does the resync when the choice ends.
    choiceFromSilent_ = old >= kFirstSilentSpeed && index < kFirstSilentSpeed;
    ChangeFactor(factor);
    speedIndex_.store(index);
    media_.SetMediaSpeed(factor);
    if (!wasPaused) ResumeByUser();
    return true;
}

void EngineClock::RestoreSpeedIndex() {
    int index = previousSpeedIndex_;
    const float factor = FactorOf(index, &index);
    speedIndex_.store(index);
    ChangeFactor(factor);
    media_.SetMediaSpeed(factor);
}

void EngineClock::EndChoice() {
    if (!choiceFromSilent_) return;
    choiceFromSilent_ = false;
    if (speedIndex_.load() < kFirstSilentSpeed && !IsUserPaused()) media_.ResyncMedia(current);
}

void EngineClock::StepSpeedByWheel(int wheelTotal, bool choicePending) {
    wheelSpeed_ = false;
    // Cleared first, so WheelChangedSpeed reports only this frame's step.
    if (wheelTotal == 0 || choicePending) return;
    const int index = speedIndex_.load();
    int target;
    // index <= kSpeedCount - 2 keeps the step within the table. Example: a total of 240 at index 1
    // moves to index 2, while a total of exactly 180 does nothing.
    if (wheelTotal > kWheelStep && index <= kSpeedCount - 2) {
        target = index + 1;
    } else if (wheelTotal < -kWheelStep && index > 0) {
        target = index - 1;
    } else {
        return;
    }
    wheelSpeed_ = true;
    SetSpeedIndex(target);
}

void EngineClock::Pause() {
    // Only the step from 0 to 1 stops the clock and the media; deeper levels only count.
    if (pauseCount_.fetch_add(1) + 1 != 1) return;
    GetFrame();
    running_ = false;
    Rebase();
    media_.PauseMedia(current);
}

void EngineClock::Resume() {
    // fetch_sub returns the old value, so subtracting 1 gives the new count.
    const int count = pauseCount_.fetch_sub(1) - 1;
    if (count < 0) {
        // An unmatched resume: the count stays at 0.
        pauseCount_.fetch_add(1);
        return;
    }
    // Only the return to 0 resumes the media at current and then restarts counting from now.
    if (count != 0) return;
    media_.ResumeMedia(current);
    Restart();
}

// The flag changes under the lock; the pause itself runs outside it, so that
// media asking whether the player paused never wait for it.
bool EngineClock::PauseByUser() {
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(userPauseLock_);
        changed = !userPaused_;
        userPaused_ = true;
    }
    if (changed) Pause();
    // Returns true whether or not the flag changed; only a change pauses, so repeated calls add at
    // most one level.
    return true;
}

bool EngineClock::ResumeByUser() {
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(userPauseLock_);
        changed = userPaused_;
        userPaused_ = false;
    }
    if (changed) Resume();
    return true;
}

bool EngineClock::TogglePause() {
    if (IsUserPaused()) return ResumeByUser();
    return PauseByUser();
}

bool EngineClock::IsUserPaused() {
    std::lock_guard<std::mutex> hold(userPauseLock_);
    return userPaused_;
}
