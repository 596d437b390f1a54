#pragma once
// The program's top level on the main thread: it starts the sound and graphics
// bases and the scene engine, shows the logo sheet from the packs, and ends
// the program when the window is closed. Title, screens and the game join it as they are built.
#include "core/RefObject.h"
#include "graphics/RenderItem.h"
#include "graphics/Texture.h"
#include "shell/MainModule.h"
#include "shell/MessageSink.h"

class Image;
class Quad;

class ExeModule : public MainModule, public MessageSink, public RenderListener {
public:
    static ExeModule& Instance();

    // Takes WM_CLOSE, starts sound and graphics (each failure shows its box).
    bool Init() override;
    // 0 once the window has been closed; otherwise draws one frame at the
    // engine's frame rate.
    int Step() override;
    void Shutdown() override;

    win::LRESULT HandleMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                               win::LPARAM lParam) override;

    bool OnLostDevice() override;
    bool OnResetDevice() override;
    bool PreRender() override;
    bool Render() override;
    void OnDetach() override;

private:
    bool LoadLogo();

    // Main thread.
    bool closeRequested_ = false;
    bool soundStarted_ = false;
    bool graphicsStarted_ = false;
    bool engineAttached_ = false;
    bool logoListed_ = false;
    win::DWORD lastFrameTime_ = 0;
    RefPtr<Image> logo_;
    RefPtr<Quad> quad_;
    Texture texture_;
};
