// Whole headless engine runs on the game screens: the sample game's scene
// scripts from its packs, the real menu bar, sheet and in-game screens on the
// software device, recording layers and message window, a fast clock, and
// screen input fed by the test.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/ReleaseThread.h"
#include "core/Sync.h"
#include "engine/FILMEngine.h"
#include "engine/SceneRoute.h"
#include "screens/GameScreens.h"
#include "screens/ScreenFiles.h"
#include "screens/SystemMenu.h"
#include "script/ScriptLog.h"
#include "script/VariableTable.h"
#include "shell/HotKeyInput.h"
#include "tests/engine/EngineRunSupport.h"
#include "tests/screens/ScreenFixture.h"
#include "tests/script/FakeScriptEngine.h"

namespace {

using namespace std::chrono_literals;

bool ReadEngineSettings(const char16_t* path, unsigned char* buffer, int capacity, int* size) {
    if (std::u16string(path) != u"Ini/FILMEngine.ini") return false;
    const std::string text = screen_fixture::ReadText(std::filesystem::path(QM_SOURCE_DIR) / "tools" /
                                                      "make-sample-game" / "settings" / "FILMEngine.ini");
    *size = static_cast<int>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(capacity)));
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(*size));
    return true;
}

class GameScreensTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        if (HasFatalFailure()) return;
        Start();
        if (HasFatalFailure()) return;
        // The engine reads its own settings (the save slot names) as the game has them.
        SetPackSettingsReader(&ReadEngineSettings);
        ReleaseThread::Get().Start();
        FILMEngine::Parts parts;
        parts.clock = &source_;
        parts.objects = &objects_;
        parts.messageWindow = &window_;
        engine_.reset(new FILMEngine(parts));
        engine_->AddRef();
        screens_.reset(new GameScreens(*engine_, &input_));
        ASSERT_TRUE(engine_->SetScreens(screens_.get()));
    }
    void TearDown() override {
        if (engine_) {
            engine_->RequestQuit();
            EXPECT_TRUE(WaitFor([&] { return engine_->WaitThreadEnd(); }));
            screens_.reset();
            EXPECT_EQ(engine_->GetScreens(), &NullEngineScreens());
            engine_->Release();
            engine_.reset();
        }
        ReleaseThread::Get().Stop();
        ScreenTest::TearDown();
    }

    bool WaitFor(const std::function<bool()>& done) { return PollEngineUntil(*engine_, done); }
    bool WaitForPlay() {
        return WaitFor([&] {
            return engine_->GetEngineState() == ScriptEngine::kStatePlay && !engine_->IsUserPaused();
        });
    }
    // The screen of a menu type is up and has read input at least once.
    bool WaitForScreen(int menuType) {
        const int before = input_.Takes();
        return WaitFor([&] {
            return engine_->GetEngineState() == ScriptEngine::kStateScreen && engine_->GetMenuType() == menuType &&
                   input_.Takes() > before;
        });
    }
    void Begin() {
        engine_->SetStartScript(u"01-00/01-00-J03");
        ASSERT_TRUE(engine_->Start(-1));
        // The scene's first layer is loaded once the run has set up.
        ASSERT_TRUE(WaitFor([&] { return log_.Contains("load movie"); }));
        ASSERT_TRUE(WaitForPlay());
    }
    // A run whose clock stands still but for the test's steps, one handled
    // frame at a time: play cannot run on into J03's choice (frame 384),
    // where the hot keys count for nothing, while the test reads a picture,
    // however slow the machine.
    bool StartFrozen(int point) {
        source_.Freeze(true);
        window_.current.store(0);
        return engine_->Start(point);
    }
    bool StepUntil(const std::function<bool()>& done) {
        return StepFrozenClockUntil(*engine_, source_, [&] { return window_.current.load(); }, done);
    }
    // The run's first scene is loaded and stands in play at its first second.
    bool StandAtFirstSecond() {
        return StepUntil([&] { return log_.Contains("load movie") && window_.current.load() >= 24; }) &&
               WaitForPlay();
    }
    // J03 from its start, standing at its first second.
    void BeginFrozen() {
        engine_->SetStartScript(u"01-00/01-00-J03");
        ASSERT_TRUE(StartFrozen(-1));
        ASSERT_TRUE(StandAtFirstSecond());
    }
    // With the clock standing in play: the option screen opens. The clock
    // runs again once the engine took the key: the screen's sheet moves on
    // it, and the play stays paused.
    bool OpenOptions() {
        engine_->OnHotKey(HotKeyCtrl + 'O');
        const bool taken = WaitFor([&] { return engine_->GetEngineState() == ScriptEngine::kStateScreen; });
        source_.Freeze(false);
        return taken && WaitForScreen(FILMEngine::kMenuOptions);
    }
    // The share of a grid of canvas points where the presented frame shows picture.
    double ShareShowing(const char16_t* path) {
        RefPtr<Image> picture = LoadPackPicture(path);
        if (!picture) return -1.0;
        std::vector<std::uint32_t> frame;
        int width = 0, height = 0;
        {
            // The engine thread draws meanwhile.
            MutexLock hold(DXGraphicBase::GetRenderMutex());
            if (!DXGraphicBase::GetDevice()->ReadPresentedFrame(&frame, &width, &height)) return -1.0;
        }
        frameWidth_ = width;
        if (width < PixelX(800) || height < PixelY(450)) return -1.0;
        int shown = 0, total = 0;
        for (int y = 10; y < 450; y += 40) {
            for (int x = 10; x < 800; x += 40) {
                ++total;
                if (ColorDistance(At(frame, PixelX(x + 0.5f), PixelY(y + 0.5f)), PixelOf(*picture, x, y)) <= 8) ++shown;
            }
        }
        return static_cast<double>(shown) / total;
    }

    scripttest::EventLog log_;
    FastClockSource source_{25};
    scripttest::FakeSceneObjects objects_{&log_};
    scripttest::FakeMessageWindow window_{&log_};
    TestInput input_;
    std::unique_ptr<FILMEngine> engine_;
    std::unique_ptr<GameScreens> screens_;
};

TEST_F(GameScreensTest, MenuBarIsAttachedAndDrawnDuringPlayOnly) {
    SystemMenu& bar = screens_->MenuBarScreen();
    EXPECT_EQ(bar.GetUseCount(), 0);
    BeginFrozen();
    // Held by the run and by the draw list.
    EXPECT_EQ(bar.GetUseCount(), 2);
    {
        MutexLock hold(DXGraphicBase::GetRenderMutex());
        EXPECT_TRUE(bar.IsCreated());
    }
    // A screen takes the bar out of the draw list; back in play it returns.
    ASSERT_TRUE(OpenOptions());
    EXPECT_EQ(bar.GetUseCount(), 1);
    input_.Press([](ScreenInput& in) { in.cancel = 1; });
    ASSERT_TRUE(WaitForPlay());
    EXPECT_EQ(bar.GetUseCount(), 2);
    engine_->RequestQuit();
    ASSERT_TRUE(WaitFor([&] { return engine_->WaitThreadEnd(); }));
    EXPECT_EQ(bar.GetUseCount(), 0);
}

TEST_F(GameScreensTest, OptionsOpenOverTheGameAndCancelReturnsToPlay) {
    BeginFrozen();
    EXPECT_LT(ShareShowing(kOptionFiles.pictures[0]), 0.5);
    ASSERT_TRUE(OpenOptions());
    EXPECT_TRUE(engine_->IsUserPaused());
    // The option screen's picture fills the frame (its chips cover a little).
    EXPECT_TRUE(WaitFor([&] { return ShareShowing(kOptionFiles.pictures[0]) > 0.8; }));
    input_.Press([](ScreenInput& in) { in.cancel = 1; });
    ASSERT_TRUE(WaitForPlay());
    EXPECT_EQ(engine_->GetMenuType(), FILMEngine::kMenuGame);
    EXPECT_TRUE(engine_->IsRunning());
}

TEST_F(GameScreensTest, QuitQuestionNoReturnsToPlayAndYesEndsTheRun) {
    Begin();
    // Cancel is no: play goes on.
    engine_->RequestExit(1);
    ASSERT_TRUE(WaitForScreen(FILMEngine::kMenuQuit));
    EXPECT_TRUE(WaitFor([&] { return ShareShowing(kPopupFiles.pictures[0]) > 0.8; }));
    input_.Press([](ScreenInput& in) { in.cancel = 1; });
    ASSERT_TRUE(WaitForPlay());
    EXPECT_FALSE(screens_->IsConfirmed());
    // Yes (the first key press selects it, then decide): the run fades out and ends.
    engine_->RequestExit(1);
    ASSERT_TRUE(WaitForScreen(FILMEngine::kMenuQuit));
    input_.Press([](ScreenInput& in) {
        in.left = 1;
        in.decide = 1;
    });
    EXPECT_TRUE(WaitFor([&] { return !engine_->IsRunning(); }));
    EXPECT_EQ(engine_->GetEngineState(), ScriptEngine::kStateIdle);
}

TEST_F(GameScreensTest, SavedSlotRestartsItsSceneOnTheMainHandle) {
    const std::filesystem::path slot = screen_fixture::GameDir() / "Save" / "Slot97.dat";
    std::filesystem::create_directories(slot.parent_path());
    std::filesystem::remove(slot);
    // Both runs stand in J03's first second: play cannot go on to the next
    // scene before the save or the check of the scene.
    BeginFrozen();
    ASSERT_TRUE(WaitFor([&] { return screens_->Log().GetRestartPoint() != nullptr; }));
    // What the save screen writes into a slot: the scene log's restart point.
    ASSERT_TRUE(screens_->Log().SaveFile(u"Save/Slot97.dat"));
    engine_->RequestQuit();
    ASSERT_TRUE(WaitFor([&] { return engine_->WaitThreadEnd(); }));
    engine_->SetStartScript(u"Notice_0228");
    log_.Take();
    ASSERT_TRUE(StartFrozen(97));
    EXPECT_TRUE(StandAtFirstSecond());
    EXPECT_EQ(engine_->GetCurrentScriptName(), u"01-00/01-00-J03");
    EXPECT_TRUE(engine_->IsRunning());
    std::filesystem::remove(slot);
}

TEST_F(GameScreensTest, SlotSavedMidSceneLoadsBackTheSceneStartItsFlagsAndText) {
    const std::filesystem::path slot = screen_fixture::GameDir() / "Save" / "Slot96.dat";
    std::filesystem::create_directories(slot.parent_path());
    std::filesystem::remove(slot);
    // The text lines of the scene log, read while a screen holds the play.
    auto shownLines = [&] {
        std::vector<std::u16string> lines;
        ScriptLog& log = screens_->Log();
        for (int i = 0; i < log.GetEntryCount(); ++i) {
            char16_t name[64], text[256];
            if (log.GetEntryType(i) == ScriptLogRecord::kTypeText && log.GetEntryText(i, name, 64, text, 256))
                lines.push_back(text);
        }
        return lines;
    };
    auto backToPlay = [&] {
        input_.Press([](ScreenInput& in) { in.cancel = 1; });
        return WaitForPlay();
    };
    // J03 shows two lines (frames 156 and 264) and opens its choice at 384;
    // the save is made after both lines. The clock stands but for the test's
    // steps, so play cannot run on past the line waited for.
    engine_->SetStartScript(u"01-00/01-00-J03");
    ASSERT_TRUE(StartFrozen(-1));
    ASSERT_TRUE(StepUntil([&] { return log_.Contains("Or run to the station?"); }));
    ASSERT_TRUE(WaitForPlay());
    ASSERT_TRUE(OpenOptions());
    const std::vector<std::u16string> before = shownLines();
    ASSERT_EQ(before.size(), 2u);
    ASSERT_TRUE(screens_->Log().SaveFile(u"Save/Slot96.dat"));
    ASSERT_TRUE(backToPlay());
    engine_->RequestQuit();
    ASSERT_TRUE(WaitFor([&] { return engine_->WaitThreadEnd(); }));

    log_.Take();
    engine_->SetStartScript(u"Notice_0228");
    ASSERT_TRUE(StartFrozen(96));
    // Play goes on from the scene's start: its first line is shown again.
    ASSERT_TRUE(StepUntil([&] { return log_.Contains("Shall we wait out the rain?"); }));
    ASSERT_TRUE(WaitForPlay());
    ASSERT_TRUE(OpenOptions());
    EXPECT_EQ(engine_->GetCurrentScriptName(), u"01-00/01-00-J03");
    const std::string lines = log_.Take();
    EXPECT_LT(lines.find("load movie"), lines.find("Shall we wait out the rain?")) << lines;
    EXPECT_EQ(lines.find("Or run to the station?"), std::string::npos) << lines;
    // The slot holds the scene's start, not its text lines: the history
    // starts again with the line shown since.
    EXPECT_EQ(shownLines(), std::vector<std::u16string>{before[0]});
    // The flags come back as they were when the scene started.
    VariableTable& flags = *engine_->GetSystemFlags();
    EXPECT_EQ(flags.Get(u"ROOT")->GetInt(), 0);
    EXPECT_EQ(SceneRouteName(flags.Get(u"SCENE")->GetInt()), u"01-00/01-00-J03");
    ASSERT_TRUE(backToPlay());
    std::filesystem::remove(slot);
}

TEST_F(GameScreensTest, StartPointsThatCannotBeReadEndTheRunCleanly) {
    // Save slots 3 and 99 and route point 150 have no file in the sample game; -5 is no point.
    for (int point : {3, 99, 150, -5}) {
        if (point == -5) {
            EXPECT_FALSE(screens_->LoadStartPoint(point));
            continue;
        }
        ASSERT_TRUE(engine_->Start(point)) << point;
        EXPECT_TRUE(WaitFor([&] { return !engine_->IsRunning(); })) << point;
        EXPECT_TRUE(WaitFor([&] { return engine_->WaitThreadEnd(); })) << point;
    }
}

}  // namespace
