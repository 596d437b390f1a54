/*
 * Sets up each graphics test from a fixed settings text that is served in place of the packed
 * settings file, with the desktop size and Config values given before any test body runs. A test
 * may overwrite iniText or Config and then call Start, which marks the graphics base in use and
 * initialises it. TearDown undoes that use and removes the reader hook, whatever the test did.
 * Frame reads the last presented picture and remembers its width, so that At can index the pixels
 * by row.
 */
#pragma once
// A graphics base on the software device for tests: settings for an
// 800 x 600 window with 4:3 and 16:9 modes, started by Start() and stopped
// after each test, and read-back of the presented frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/EngineIni.h"
#include "core/SettingsFile.h"
#include "graphics/DXGraphicBase.h"
#include "platform/d3d.h"
#include "platform/win_present.h"

namespace graphics_fixture {

// The text the reader serves. SetUp resets it from kIni for every test, so a test may replace it
// before Start and the change lasts only for that test.
inline std::string iniText;

// Answers only for Ini/DX9Graphic.ini and returns false for any other path, so the caller finds no
// file there. At most capacity bytes are copied, so a longer text is cut short instead of
// overrunning buffer.
inline bool ReadIniForTest(const char16_t* path, unsigned char* buffer, int capacity, int* size) {
    if (std::u16string(path) != u"Ini/DX9Graphic.ini") return false;
    int n = static_cast<int>(std::min<std::size_t>(iniText.size(), static_cast<std::size_t>(capacity)));
    std::memcpy(buffer, iniText.data(), static_cast<std::size_t>(n));
    *size = n;
    return true;
}

// The first [DisplayPixelMode] entry names no format, and the second is written in a different
// case. The tests still expect D3DFMT_X8R8G8B8 as the display format.
inline const char* kIni =
    "[DisplayWidthSize]=\"800\"\n[DisplayHeightSize]=\"600\"\n[WindowModeUseable]=\"1\"\n"
    "[WideModeUseable]=\"1\"\n[DisplayMode]=\"3\"\n[DisplayPixelMode]=\"bogus\"\n"
    "[DisplayPixelMode]=\"x8r8g8b8\"\n[DisplayPixelMode]=\"R5G6B5\"\n";

}  // namespace graphics_fixture

// On Base (a test fixture), so that fixtures of other folders can add it.
template <class Base>
class GraphicBaseOn : public Base {
protected:
    // Base::SetUp runs first, so an outer fixture's own setup is in place. If the engine ini fails
    // to load, the ASSERT ends SetUp before the reader and Config are set.
    void SetUp() override {
        Base::SetUp();
        ASSERT_TRUE(LoadEngineIni());
        win::SetDesktopSize(1280, 1024);
        graphics_fixture::iniText = graphics_fixture::kIni;
        SetPackSettingsReader(graphics_fixture::ReadIniForTest);
        // WindowMode 0 starts windowed, at 800 x 600 with DisplayType 0 (4:3). Format 22 is the
        // value the tests read back for D3DFMT_X8R8G8B8. Tests that need other values change them
        // before Start.
        Config::SetInt(u"WindowMode", 0);
        Config::SetInt(u"WindowWidth", 800);
        Config::SetInt(u"WindowHeight", 600);
        Config::SetInt(u"DisplayType", 0);
        Config::SetInt(u"Format", 22);
    }
    // Unuse comes first, so a base left started is shut down even when an assertion ended the test
    // early.
    void TearDown() override {
        GraphicBaseHandler::Instance().Unuse();
        SetPackSettingsReader(nullptr);
        Base::TearDown();
    }
    void Start() {
        GraphicBaseHandler::Instance().Use();
        // An ASSERT inside a helper returns only from Start, not from the test. A failed Init
        // still fails the test and prints the status.
        ASSERT_TRUE(DXGraphicBase::Init()) << DXGraphicBase::GetStatus();
    }
    std::vector<std::uint32_t> Frame(int* w = nullptr, int* h = nullptr) {
        std::vector<std::uint32_t> pixels;
        int width = 0, height = 0;
        EXPECT_TRUE(DXGraphicBase::GetDevice()->ReadPresentedFrame(&pixels, &width, &height));
        if (w) *w = width;
        if (h) *h = height;
        // At indexes with this width, so Frame must be called again after any change of frame
        // size.
        frameWidth_ = width;
        return pixels;
    }
    std::uint32_t At(const std::vector<std::uint32_t>& p, int x, int y) const { return p[y * frameWidth_ + x]; }
    int frameWidth_ = 0;
};

class GraphicBase : public GraphicBaseOn<::testing::Test> {};
