#include "script/LayerClock.h"

#include <atomic>

#include "movie/MovieClock.h"

namespace {

class StandInClock : public LayerClock {
public:
    bool IsUserPaused() override { return false; }
    std::int64_t FrameToTime(int frame) override { return GetMovieClock().FrameToTime(frame); }
};

StandInClock standIn;
std::atomic<LayerClock*> installed{nullptr};

}  // namespace

void SetLayerClock(LayerClock* clock) { installed.store(clock); }

LayerClock& GetLayerClock() {
    LayerClock* clock = installed.load();
    return clock ? *clock : standIn;
}
