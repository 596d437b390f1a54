#pragma once
// A main module for tests of the main loop: it keeps the window open, idles
// in the pump's wait mode, and ends the loop when the window is closed.
#include "shell/MainModule.h"
#include "shell/MessageSink.h"

class MinimalMainModule : public MainModule, public MessageSink {
public:
    static MinimalMainModule& Instance();

    // Takes WM_CLOSE (so the window is never destroyed by it).
    bool Init() override;
    int Step() override;
    void Shutdown() override;

    win::LRESULT HandleMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                               win::LPARAM lParam) override;

private:
    bool closeRequested_ = false;  // main thread
    bool waiting_ = false;         // main thread
};
