#pragma once
// A main window for shell tests: a real X window when a display is there (CI
// starts Xvfb), else SDL's offscreen driver. Messages go through the shell's
// window procedure and registry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/win_threads.h"
#include "platform/win_window.h"
#include "shell/MainWindow.h"
#include "shell/MessageRegistry.h"

inline const bool kTestVideoDriverChosen = [] {
    if (std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "x11", 1);
    return true;
}();

// Ends the process when a test hangs, so a broken wake fails fast.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread_([this, seconds] {
              for (int i = 0; i < seconds * 100 && !done_; ++i) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
              if (!done_) {
                  std::fprintf(stderr, "watchdog: test hung\n");
                  std::_Exit(3);
              }
          }) {}
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win::InitVideo());
        win::WNDCLASSEX wc;
        wc.lpfnWndProc = WindowProc;
        wc.lpszClassName = "ShellTestClass";
        ASSERT_NE(win::RegisterClassEx(wc), 0);
        hwnd = win::CreateWindowEx(0, "ShellTestClass", "Test", kWindowedStyle, 0, 0, 800, 600, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_TRUE(hwnd);
        MainWindowHandle = hwnd;
        MessageWaitMode = 0;
        InitWindowMessageIds();
        Drain();
    }
    void TearDown() override {
        win::DestroyWindow(hwnd);
        MainWindowHandle = nullptr;
        win::UnregisterClass("ShellTestClass", nullptr);
        Drain();
    }
    static void Drain() {
        win::MSG msg;
        while (win::PeekMessage(&msg, true)) {
        }
    }
    void Send(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
        win::MSG msg;
        msg.hwnd = hwnd;
        msg.message = message;
        msg.wParam = wParam;
        msg.lParam = lParam;
        win::DispatchMessage(&msg);
    }

    win::HWND hwnd = nullptr;
};
