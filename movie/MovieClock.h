#pragma once
// The engine clock as the movie player sees it. The engine implements this
// and installs it with SetMovieClock; until it does, a clock of 24 frames per
// second at normal speed stands in.
#include <cstdint>

class MovieClock {
public:
    virtual ~MovieClock() = default;
    // Frames to 100-ns time, rounded to the nearest unit. Called from any thread.
    virtual std::int64_t FrameToTime(int frame) = 0;
    // The engine's frame rate and playback speed factor; read by movie decode
    // threads while the engine changes the speed, so they must be safe from
    // any thread.
    virtual int GetFrameRate() = 0;
    virtual float GetSpeedFactor() = 0;
};

// Installs the engine's clock (null puts the stand-in back). The clock must
// outlive every movie player that may read it.
void SetMovieClock(MovieClock* clock);
MovieClock& GetMovieClock();
