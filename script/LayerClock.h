#pragma once
// What the scene layers read of the engine while they draw: the player's own
// pause (mouths hold still while it is on) and the engine's frame-to-time
// rule, which turns a frame of a voice into the time of its lip-sync flags.
// The engine implements it and installs it with SetLayerClock; until it
// does, a stand-in that is never paused and takes its times from the movie
// clock answers.
#include <cstdint>

class LayerClock {
public:
    virtual ~LayerClock() = default;
    // Read on the thread that renders.
    virtual bool IsUserPaused() = 0;
    // Frames to 100-ns time, as the engine clock counts them.
    virtual std::int64_t FrameToTime(int frame) = 0;
};

// Installs the engine's clock (null puts the stand-in back). The clock must
// outlive every layer that may draw while it is installed.
void SetLayerClock(LayerClock* clock);
LayerClock& GetLayerClock();
