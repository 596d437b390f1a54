// The engine's start-up run in this process, in a folder of its own with the
// sound and graphics settings as loose files.
#include "shell/EngineStartup.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/Config.h"
#include "core/EngineIni.h"
#include "core/Paths.h"
#include "screens/Option.h"
#include "shell/HotKeyInput.h"
#include "shell/MainWindow.h"
#include "shell/PadInput.h"
#include "tests/core/TestDirectory.h"

namespace {

struct Keys : HotKeyHandler {
    void OnHotKey(int code) override { codes.push_back(code); }
    std::vector<int> codes;
};

void KeyDown(int vk) {
    win::MSG msg;
    msg.hwnd = MainWindowHandle;
    msg.message = win::WM_KEYDOWN;
    msg.wParam = static_cast<win::WPARAM>(vk);
    msg.lParam = 1;
    win::DispatchMessage(&msg);
}

// The pad is the hot keys' fallback only when it starts after them (their
// start clears the fallback): a key that is no hot key must reach the pad.
// The player's saved options hold from the start, before any game run; a
// Config.dat too long to take this run's settings too is replaced at the
// quit, keeping them.
TEST(EngineStartupTest, KeysThatAreNoHotKeysReachThePadAfterStartUpAndSavedOptionsHold) {
    TestDirectory dir;
    ASSERT_FALSE(dir.Root().empty());
    std::string saved = "[BgmVolume]=\"2\"\r\n[Mute]=\"1\"\r\n[MenVoice]=\"0\"\r\n";
    while (saved.size() < 1532) saved += "; notes kept in the file by hand\r\n";
    dir.Write("Config.dat", saved);
    dir.Write("Ini/DX8Sound.ini",
              "[Channels]=\"2\"\r\n[SamplePerSec]=\"44100\"\r\n[BlockAlign]=\"4\"\r\n[BitsPerSample]=\"16\"");
    dir.Write("Ini/DX9Graphic.ini",
              "[DisplayWidthSize]=\"800\"\r\n[DisplayHeightSize]=\"600\"\r\n[WindowModeUseable]=\"1\"\r\n"
              "[WideModeUseable]=\"1\"\r\n[DisplayMode]=\"2\"\r\n[DisplayPixelMode]=\"X8R8G8B8\"");
    SetDirectoriesForTest(dir.EnginePath(), dir.EnginePath());
    ASSERT_TRUE(LoadEngineIni());
    ASSERT_TRUE(InitMainWindow(nullptr, WindowProc));
    ASSERT_TRUE(EngineStartup());
    EXPECT_EQ(Option::GetLevel(Option::kMusic), 2);
    EXPECT_EQ(Option::GetMute(), 1);
    EXPECT_EQ(Option::GetMenVoice(), 0);

    // A key the main module does not take itself (it takes Esc).
    constexpr int kKey = 'X';
    Keys keys;
    ASSERT_TRUE(HotKeyInput::Instance().AddHotKey(&keys, kKey));
    PadInput& pad = PadInput::Instance();
    pad.TakeButton(0);
    KeyDown(win::VK_SPACE);
    EXPECT_EQ(pad.TakeButton(0), 1);
    KeyDown(kKey);
    EXPECT_EQ(keys.codes, std::vector<int>{kKey});
    HotKeyInput::Instance().RemoveHotKey(&keys, kKey);

    Config::SetInt(u"SeVolume", 7);  // as the option screen stores a change
    EngineShutdown();
    win::DestroyWindow(MainWindowHandle);
    MainWindowHandle = nullptr;

    EXPECT_EQ(dir.Read("Config.dat").substr(0, 4), "DFLT");
    ASSERT_TRUE(Config::Load());
    EXPECT_EQ(Config::GetInt(u"BgmVolume", 5), 2);
    EXPECT_EQ(Config::GetBool(u"Mute", 0), -1);
    EXPECT_EQ(Config::GetInt(u"SeVolume", 5), 7);
}

}  // namespace
