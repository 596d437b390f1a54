#pragma once
// The process-wide graphics base: the Direct3D object and the one device on
// the main window, the display mode (windowed or full screen, 4:3 or 16:9
// content), frames through the global draw list and recovery from a lost
// device. It has no instances. Frames, resets and mode switches run under the
// render mutex on whichever thread renders (the main thread, or the engine
// thread during a game); the display type and content size may be read from
// any thread.
#include <cstdint>
#include <string>

#include "platform/d3d.h"
#include "shell/MessageHandler.h"

class Mutex;
class RenderItem;

class DXGraphicBase {
public:
    enum Status {
        kOk = 0,
        kSettingsError = -1,
        kCapsError = -2,
        kCreateError = -3,
        kResetError = -4,
        kFrameError = -5,
    };

    static bool Init();
    static void Term();

    static bool RenderFrame();
    // Whether the last RenderFrame may have changed the picture on show:
    // false only when it drew the very picture that was on show already.
    // For the thread that renders.
    static bool LastFrameChanged();
    // The render mutex (recursive) that every frame, reset and mode switch
    // holds. A thread that changes what render items read while another
    // thread renders takes it, so no frame sees half-changed values.
    static Mutex& GetRenderMutex();
    // Takes the render mutex itself, so a reset never overlaps a frame.
    static bool ResetDevice(int screenMode);
    static bool IsDeviceLost();
    static int IsResetSuspended();
    static bool SetResetSuspended(int suspended);

    // 0 windowed, 1 full screen.
    static int GetScreenMode();
    static int SetScreenMode(int mode);
    static void ToggleAspect();
    // 0 4:3 content, 1 16:9 content.
    static int GetDisplayType();
    static int GetContentWidth();
    static int GetContentHeight();
    // The display's refreshes a second (60 where it cannot be read): no more
    // frames than this are worth drawing in a second.
    static int GetRefreshRate();

    // No reference added.
    static d3d::Device* GetDevice();
    static const d3d::D3DCAPS9& GetCaps();
    static d3d::D3DFORMAT GetDisplayFormat();
    static int GetStatus();
    // What made the last Init fail, for the user; empty when the status code
    // is all there is to say (and after a success). Main thread.
    static const std::u16string& GetFailure();
    static int GetMaxTextureWidth();
    static int GetMaxTextureHeight();
    static bool IsDynamicTextureUsable();

    static bool AddRenderListener(RenderItem* item, int order);
    static bool RemoveRenderListener(RenderItem* item);

    static void MinimizeWindow();
    static void RestoreWindow();

private:
    friend class GraphicBaseHandler;
    static void ClearState();
};

// The graphics base's life-cycle hooks in the start-up sequence.
class GraphicBaseHandler : public MessageHandler {
public:
    static GraphicBaseHandler& Instance();
    win::LRESULT HandleMessage(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

protected:
    void Init() override;
    void Term() override;
};
