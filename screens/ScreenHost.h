#pragma once
// What the system screens and sheets need from whoever runs them (the main
// module for the title and the screens opened from it, the engine thread for
// in-game screens): this frame's input, a millisecond clock, and the engine's
// screen request. The runner implements it; tests use a fake.
//
// Threads: every call comes from the thread that drives the screen (its
// Create, Update and Destroy), never from inside a frame's Render.
#include <cstdint>

// One frame's input. Each field is a latch that was taken (cleared) for this
// frame, so one press acts once.
struct ScreenInput {
    // The pointer, normalised to 0..1 over the client area; hasPosition is
    // false when it could not be read (the previous position is then kept).
    float position[2] = {0.0f, 0.0f};
    bool hasPosition = false;
    int leftClick = 0;
    int rightClick = 0;
    int wheel = 0;  // signed, 120 per notch
    int up = 0;
    int down = 0;
    int left = 0;
    int right = 0;
    int decide = 0;
    int cancel = 0;
};

class ScreenHost {
public:
    virtual ~ScreenHost() = default;
    // Takes every input latch of this frame.
    virtual void TakeInput(ScreenInput* input) = 0;
    // Takes only the right-click latch: 1 when there was a right click.
    virtual int TakeRightClick() = 0;
    // Milliseconds, wrapping at 2^32; callers compare unsigned differences.
    virtual std::uint32_t GetTime() = 0;
    // The engine's screen request (MenuType): 0 back to the game, 1 return to
    // title confirmation, 2 options, ... 8 quit confirmation.
    virtual void SetMenuType(int menuType) = 0;
};

// The process-wide input objects and timeGetTime; the runner adds the screen
// request.
class SystemScreenHost : public ScreenHost {
public:
    void TakeInput(ScreenInput* input) override;
    int TakeRightClick() override;
    std::uint32_t GetTime() override;
};
