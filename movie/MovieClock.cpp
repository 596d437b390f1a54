#include "movie/MovieClock.h"

#include <atomic>

namespace {

class StandInClock : public MovieClock {
public:
    static constexpr int kFrameRate = 24;
    std::int64_t FrameToTime(int frame) override {
        // Adds half the rate before dividing so the result rounds to nearest: frame 1 gives
        // (10000000 + 12) / 24 = 416667.
        return (static_cast<std::int64_t>(frame) * 10000000 + kFrameRate / 2) / kFrameRate;
    }
    int GetFrameRate() override { return kFrameRate; }
    float GetSpeedFactor() override { return 1.0f; }
};

StandInClock standIn;
std::atomic<MovieClock*> installed{nullptr};

}  // namespace

void SetMovieClock(MovieClock* clock) { installed.store(clock); }

MovieClock& GetMovieClock() {
    MovieClock* clock = installed.load();
    return clock ? *clock : standIn;
}
