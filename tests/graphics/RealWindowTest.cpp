// Frames of the graphics base shown in the real main window (an X display;
// CI runs Xvfb). Skipped without a display.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/Config.h"
#include "core/EngineIni.h"
#include "core/SettingsFile.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/RenderItem.h"
#include "platform/win_present.h"
#include "tests/core/WindowFixture.h"

namespace {

// Stands in for the pack settings reader and answers only for the graphics ini, selecting window
// mode and X8R8G8B8. The capacity check counts the terminating NUL, but the copy and the reported
// size leave it out.
bool ReadIni(const char16_t* path, unsigned char* buffer, int capacity, int* size) {
    static const char text[] =
        "[WindowModeUseable]=\"1\"\n[DisplayMode]=\"1\"\n[DisplayPixelMode]=\"X8R8G8B8\"\n";
    if (std::u16string(path) != u"Ini/DX9Graphic.ini" || capacity < static_cast<int>(sizeof text)) return false;
    std::memcpy(buffer, text, sizeof text - 1);
    *size = static_cast<int>(sizeof text - 1);
    return true;
}

// Fills the content with one colour through the device's clear.
class Fill : public RenderListener {
public:
    bool Render() override {
        // Clears the render target to 0xFF20C040. The screen check later compares against its RGB
        // part, 0x20C040.
        return d3d::SUCCEEDED(DXGraphicBase::GetDevice()->Clear(0, nullptr, d3d::D3DCLEAR_TARGET, 0xFF20C040, 1, 0));
    }
};

// The colour of one pixel of the X screen, or -1.
long ScreenPixel(int x, int y) {
    // Uses ImageMagick's import to capture one pixel of the root window as 3 raw bytes. A missing
    // tool, a failed pipe or a short read all return -1.
    std::string command = "import -silent -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                          " -depth 8 rgb:- 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return -1;
    unsigned char rgb[3];
    if (std::fread(rgb, 1, 3, pipe.get()) != 3) return -1;
    return (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
}

class RealWindow : public MainWindowFixture {
protected:
    void SetUp() override {
        // The skip ends SetUp early. TearDown repeats the same check so that it does not release
        // anything that was never set up.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        MainWindowFixture::SetUp();
        ASSERT_TRUE(LoadEngineIni());
        SetPackSettingsReader(ReadIni);
        Config::SetInt(u"WindowMode", 0);
        Config::SetInt(u"WindowWidth", 800);
        Config::SetInt(u"WindowHeight", 600);
        Config::SetInt(u"DisplayType", 0);
        GraphicBaseHandler::Instance().Use();
        ASSERT_TRUE(DXGraphicBase::Init()) << DXGraphicBase::GetStatus();
    }
    void TearDown() override {
        // The pack settings reader is reset to null so that later tests do not keep using ReadIni.
        if (!std::getenv("DISPLAY")) return;
        GraphicBaseHandler::Instance().Unuse();
        SetPackSettingsReader(nullptr);
        MainWindowFixture::TearDown();
    }
};

}  // namespace

TEST_F(RealWindow, FramesReachTheWindowInBothScreenModes) {
    Watchdog watchdog(60);
    Fill fill;
    DXGraphicBase::AddRenderListener(&fill, 0);
    ASSERT_TRUE(DXGraphicBase::RenderFrame());
    Drain();
    int width = 0, height = 0;
    ASSERT_TRUE(win::GetDisplayedSize(hwnd, &width, &height));
    EXPECT_EQ(800, width);
    EXPECT_EQ(600, height);

    // Full screen: the desktop-sized window shows the 800 x 600 frame scaled,
    // so the middle of the screen has the frame's colour.
    ASSERT_EQ(1, DXGraphicBase::SetScreenMode(1));
    win::RECT client;
    ASSERT_TRUE(win::GetClientRect(hwnd, &client));
    EXPECT_EQ(800, client.right - client.left);
    int desktopWidth = 0, desktopHeight = 0;
    ASSERT_TRUE(win::GetDesktopSize(&desktopWidth, &desktopHeight));
    long colour = -1;
    // The frame is rendered again up to 40 times, with a 50 ms pause each time, until the middle
    // of the desktop shows the clear colour. The window's client area stays 800 wide, but the
    // displayed size becomes the desktop size.
    for (int attempt = 0; attempt < 40 && colour != 0x20C040; ++attempt) {
        ASSERT_TRUE(DXGraphicBase::RenderFrame());
        Drain();
        win::Sleep(50);
        colour = ScreenPixel(desktopWidth / 2, desktopHeight / 2);
    }
    ASSERT_TRUE(win::GetDisplayedSize(hwnd, &width, &height));
    EXPECT_EQ(desktopWidth, width);
    EXPECT_EQ(desktopHeight, height);
    // The size checks above still run when no pixel could be captured. Only the colour comparison
    // needs the capture tool.
    if (colour == -1) GTEST_SKIP() << "no screen capture tool";
    EXPECT_EQ(0x20C040, colour);

    ASSERT_EQ(0, DXGraphicBase::SetScreenMode(0));
    ASSERT_TRUE(DXGraphicBase::RenderFrame());
    Drain();
    ASSERT_TRUE(win::GetDisplayedSize(hwnd, &width, &height));
    EXPECT_EQ(800, width);
    // The listener lives on the stack, so it is removed before it goes out of scope rather than
    // left in the graphics base's list.
    DXGraphicBase::RemoveRenderListener(&fill);
}
