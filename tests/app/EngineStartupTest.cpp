// The engine's start-up run in this process, in a folder of its own with the
// sound and graphics settings as loose files.
#include "app/EngineStartup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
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

// Start-up failures show a box: headless, so that it only goes to standard error.
const bool kHeadless = [] { return setenv("SDL_VIDEODRIVER", "offscreen", 1) == 0; }();

const char kSoundSettings[] =
    "[Channels]=\"2\"\r\n[SamplePerSec]=\"44100\"\r\n[BlockAlign]=\"4\"\r\n[BitsPerSample]=\"16\"";
const char kGraphicSettings[] =
    "[DisplayWidthSize]=\"800\"\r\n[DisplayHeightSize]=\"600\"\r\n[WindowModeUseable]=\"1\"\r\n"
    "[WideModeUseable]=\"1\"\r\n[DisplayMode]=\"2\"\r\n[DisplayPixelMode]=\"X8R8G8B8\"";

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
    dir.Write("Ini/DX8Sound.ini", kSoundSettings);
    dir.Write("Ini/DX9Graphic.ini", kGraphicSettings);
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

// A start that fails says which step failed and why, on standard error (and
// in a box where there is a display), and names the packs it could not use.
// The program's readers declare every key of Config.dat, so a file that no
// longer fits keeps them all, and no other.
TEST(EngineStartupTest, ReadersDeclareEveryConfigKey) {
    const std::vector<std::u16string> keys = {
        u"AlreadyRead", u"AutoMode", u"BgmVolume",   u"DX8SDeviceName", u"DX9GDeviceName", u"DisplayType",
        u"Format",      u"MenVoice", u"Mute",        u"SeVolume",       u"TextView",       u"UseRedav",
        u"VoiceVolume", u"WindowHeight", u"WindowMode", u"WindowWidth",
    };
    EXPECT_EQ(Config::DeclaredKeys(), keys);
}

TEST(EngineStartupTest, FailuresSayWhatFailed) {
    struct Case {
        const char* name;
        const char* soundSettings;    // null: no file
        const char* graphicSettings;  // null: no file
        const char* audioDriver;      // null: the test runner's
        std::vector<std::string> said;
        bool zeroedIniPack = false;
    };
    const Case cases[] = {
        {"empty game folder", nullptr, nullptr, nullptr,
         {"The pack @Packs/Ini.GPK cannot be used: not found.\n",
          "ExeModule: SoundBase初期化エラーです。\nThe sound settings file \"Ini/DX8Sound.ini\" cannot be opened: "
          "the pack @Packs/Ini.GPK cannot be used (not found).\n"}},
        {"zeroed settings pack", nullptr, nullptr, nullptr,
         {"The pack @Packs/Ini.GPK cannot be used: damaged or not a pack.\n",
          "ExeModule: SoundBase初期化エラーです。\nThe sound settings file \"Ini/DX8Sound.ini\" cannot be opened: "
          "the pack @Packs/Ini.GPK cannot be used (damaged or not a pack).\n"},
         true},
        {"no audio device", kSoundSettings, kGraphicSettings, "nosuchdriver",
         {"ExeModule: SoundBase初期化エラーです。\nThe audio device cannot be opened: "}},
        {"no graphics settings", kSoundSettings, nullptr, nullptr,
         {"ExeModule: GraphicBase初期化エラー\nエラー番号「-1」です。\n"
          "The graphics settings file \"Ini/DX9Graphic.ini\" cannot be opened: "
          "the pack @Packs/Ini.GPK cannot be used (not found).\n"}},
        {"no display format", kSoundSettings, "[DisplayWidthSize]=\"800\"\r\n[DisplayHeightSize]=\"600\"", nullptr,
         {"ExeModule: GraphicBase初期化エラー\nエラー番号「-1」です。\n"
          "The graphics settings name no display format ([DisplayPixelMode]).\n"}},
    };
    ASSERT_TRUE(LoadEngineIni());
    ASSERT_TRUE(InitMainWindow(nullptr, WindowProc));
    const char* runnerAudio = std::getenv("SDL_AUDIODRIVER");
    const std::string keptAudio = runnerAudio ? runnerAudio : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDirectory dir;
        ASSERT_FALSE(dir.Root().empty());
        if (c.soundSettings) dir.Write("Ini/DX8Sound.ini", c.soundSettings);
        if (c.graphicSettings) dir.Write("Ini/DX9Graphic.ini", c.graphicSettings);
        if (c.zeroedIniPack) dir.Write("Packs/Ini.GPK", std::string(4096, '\0'));
        SetDirectoriesForTest(dir.EnginePath(), dir.EnginePath());
        if (c.audioDriver) setenv("SDL_AUDIODRIVER", c.audioDriver, 1);

        testing::internal::CaptureStderr();
        EXPECT_FALSE(EngineStartup());
        const std::string said = testing::internal::GetCapturedStderr();
        EngineShutdown();
        if (runnerAudio) {
            setenv("SDL_AUDIODRIVER", keptAudio.c_str(), 1);
        } else {
            unsetenv("SDL_AUDIODRIVER");
        }

        for (std::string expected : c.said) {
            for (std::size_t folder; (folder = expected.find('@')) != std::string::npos;) {
                expected.replace(folder, 1, dir.Root().string() + "/");
            }
            EXPECT_NE(said.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n" << said;
        }
    }
    win::DestroyWindow(MainWindowHandle);
    MainWindowHandle = nullptr;
}

}  // namespace
