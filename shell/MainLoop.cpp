/*
 * Holds the main window handle, the pump's wait mode and the main module, and routes every window
 * message: listeners first, then the single handler, then the default procedure, all under one
 * recursive mutex.
 */
#include "core/Sync.h"
#include "platform/win_threads.h"
#include "shell/MainModule.h"
#include "shell/MainWindow.h"
#include "shell/MessageRegistry.h"

std::atomic<win::HWND> MainWindowHandle{nullptr};
std::atomic<int> MessageWaitMode{0};

namespace {

// Serialises all window-message handling; recursive, so a handler may send
// to the window from the main thread again.
Mutex windowMutex;
MainModule* mainModule = nullptr;

}  // namespace

void SetMainModule(MainModule* module) { mainModule = module; }
MainModule* GetMainModule() { return mainModule; }

int PumpMessages(int waitMode, win::MSG* msg) {
    if (waitMode != 0) {
        // Waiting mode blocks for one message, then drains the rest as polling mode does; a
        // GetMessage error keeps the loop going.
        int result = win::GetMessage(msg);
        if (result == -1) return 1;
        if (result == 0) return 0;
        win::TranslateMessage(msg);
        win::DispatchMessage(msg);
    }
    while (win::PeekMessage(msg, true)) {
        if (msg->message == win::WM_QUIT) return 0;
        win::TranslateMessage(msg);
        win::DispatchMessage(msg);
    }
    return 1;
}

int StepMainLoop() {
    if (!mainModule) return 0;
    int result = mainModule->Step();
    // Shutdown runs here, on the step that returns 0.
    if (result == 0) mainModule->Shutdown();
    return result;
}

void SetMessageWaitMode(int mode) {
    MessageWaitMode = mode;
    // A pump blocked in GetMessage wakes and goes back to read the new mode.
    win::PostMessage(MainWindowHandle, PumpWakeMessage, 0, 0);
}

win::LRESULT WindowProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    MutexLock lock(windowMutex);
    // WM_DESTROY ends the pump and is shown to no listener or handler.
    if (message == win::WM_DESTROY) {
        win::PostQuitMessage(0);
        return 0;
    }
    BroadcastToListeners(window, message, wParam, lParam);
    win::LRESULT result = 0;
    if (DispatchToHandler(&result, window, message, wParam, lParam)) return result;
    return win::DefWindowProc(window, message, wParam, lParam);
}
