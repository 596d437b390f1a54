/*
 * Tests the shell's main window: made once, it has the program's title and an 800x600 client area
 * centred on the screen, refuses a second window or class, swaps only the program's own style
 * bits, and sizes windows for a client area. The second half runs the main loop with
 * MinimalMainModule, whose handler turns WM_CLOSE into a step result of 0 while the window stays.
 * Once the module is unset, WM_CLOSE destroys the window and the pump reaches WM_QUIT. The steps
 * depend on this order, since the window exists only once per process.
 */
#include <gtest/gtest.h>

#include <string>

#include "WindowFixture.h"
#include "core/EngineIni.h"
#include "shell/MainModule.h"
#include "MinimalMainModule.h"

namespace {

// The shell's own window: made once per process, as in the program.
TEST(MainWindowTest, OpensTitledCentredAndClosesOnlyThroughTheMainModule) {
    Watchdog watchdog(30);
    ASSERT_TRUE(CheckDirectXVersion());
    ASSERT_TRUE(LoadEngineIni());
    ASSERT_TRUE(InitMainWindow(nullptr, WindowProc));
    // MainWindowHandle is set by InitMainWindow, and everything below reads the window through it.
    win::HWND window = MainWindowHandle;
    ASSERT_TRUE(window);
    // While the window exists, a second window and a second class registration are both refused.
    EXPECT_FALSE(CreateMainWindow("again"));
    EXPECT_FALSE(RegisterWindowClass("Another"));

    char title[64];
    win::GetWindowText(window, title, sizeof title);
    EXPECT_EQ(std::string(title), "Quillmere Ver0.11c");
    win::RECT client, outer;
    ASSERT_TRUE(win::GetClientRect(window, &client));
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
    ASSERT_TRUE(win::GetWindowRect(window, &outer));
    // For a 1920x1080 screen, left = (1920 - 800) / 2 = 560 and top = (1080 - 600) / 2 = 240.
    EXPECT_EQ(outer.left, (win::GetSystemMetrics(win::SM_CXSCREEN) - 800) / 2);
    EXPECT_EQ(outer.top, (win::GetSystemMetrics(win::SM_CYSCREEN) - 600) / 2);
    int width = 0, height = 0;
    ASSERT_TRUE(win::GetDisplayedSize(window, &width, &height));
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);

    // Only the program's own bits are swapped; a bit set by someone else stays.
    constexpr win::DWORD kForeignBit = 0x00000004;
    // A bit the program does not own is set here, so the checks below show that each swap keeps
    // it.
    win::SetWindowLong(window, win::GWL_STYLE,
                       static_cast<win::LONG>(win::GetWindowLong(window, win::GWL_STYLE) | kForeignBit));
    SetWindowStyleBits(kFullScreenStyle, 0);
    EXPECT_EQ(static_cast<win::DWORD>(win::GetWindowLong(window, win::GWL_STYLE)), kFullScreenStyle | kForeignBit);
    SetWindowStyleBits(kWindowedStyle, 0);
    EXPECT_EQ(static_cast<win::DWORD>(win::GetWindowLong(window, win::GWL_STYLE)), kWindowedStyle | kForeignBit);

    win::RECT size;
    // A negative client width fails, while a 640x480 client area gives a rect of exactly 640 by
    // 480.
    EXPECT_FALSE(GetWindowSizeForClient(&size, -1, 600, false));
    ASSERT_TRUE(GetWindowSizeForClient(&size, 640, 480, false));
    EXPECT_EQ(size.right - size.left, 640);
    EXPECT_EQ(size.bottom - size.top, 480);

    EXPECT_TRUE(ShowMainWindow(win::SW_SHOWMINIMIZED));
    EXPECT_TRUE(ShowMainWindow(win::SW_RESTORE));

    // The main module turns WM_CLOSE into the end of the loop; the window stays.
    MinimalMainModule& module = MinimalMainModule::Instance();
    ASSERT_TRUE(module.Init());
    SetMainModule(&module);
    // The module's first step enters wait mode 1, so the pump sleeps until a message arrives.
    EXPECT_EQ(StepMainLoop(), 1);
    EXPECT_EQ(MessageWaitMode.load(), 1);
    win::PostMessage(window, win::WM_CLOSE, 0, 0);
    win::MSG msg;
    // The posted WM_CLOSE goes to the module's handler, which only records it, so the next step
    // returns 0.
    ASSERT_EQ(PumpMessages(MessageWaitMode, &msg), 1);
    EXPECT_EQ(StepMainLoop(), 0);
    EXPECT_TRUE(win::IsWindow(window));
    EXPECT_EQ(MessageWaitMode.load(), 0);
    // With the module unset, the next WM_CLOSE gets the default handling.
    SetMainModule(nullptr);

    // Without a handler WM_CLOSE destroys the window, and the pump sees WM_QUIT.
    win::PostMessage(window, win::WM_CLOSE, 0, 0);
    // Pumps at most 100 times and stops as soon as the pump returns anything but 1, leaving the
    // last message in msg.
    for (int pass = 0; pass < 100 && PumpMessages(1, &msg) == 1; ++pass) {
    }
    EXPECT_EQ(msg.message, win::WM_QUIT);
    EXPECT_FALSE(win::IsWindow(window));
    // The window is gone, so its handle is cleared to keep later code from using it.
    MainWindowHandle = nullptr;
}

}  // namespace
