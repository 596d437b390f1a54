// Whole engine runs, headless: the sample game's scene scripts through the
// real interpreter, on an engine thread of their own, with a clock that runs
// many times faster than real time, recording layers, clips, a message
// window that answers choices, and screens that record what they are asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ReleaseThread.h"
#include "core/Sync.h"
#include "engine/FILMEngine.h"
#include "engine/SceneRoute.h"
#include "graphics/DXGraphicBase.h"
#include "platform/win_text.h"
#include "script/ScriptText.h"
#include "script/VariableTable.h"
#include "shell/HotKeyInput.h"
#include "shell/InputActivity.h"
#include "tests/engine/EngineClockFakes.h"
#include "tests/engine/EngineRunSupport.h"
#include "tests/engine/SceneRouteFixture.h"
#include "tests/graphics/GraphicBaseFixture.h"
#include "tests/packfile/PackFixture.h"
#include "tests/script/FakeScriptEngine.h"

namespace {

using namespace std::chrono_literals;
using scripttest::EventLog;

const std::filesystem::path kScripts = std::filesystem::path(QM_SOURCE_DIR) / "tools" / "make-sample-game" / "scripts";
const std::u16string kJ03 = u"01-00/01-00-J03";
const std::u16string kJ04 = u"01-00/01-00-J04";

// A screen that finishes after a number of updates, answering back to the game.
class FakeScreen : public GameScreen {
public:
    FakeScreen(FILMEngine** engine, EventLog* log, int type) : engine_(engine), log_(log), type_(type) {}
    RenderItem* GetRenderItem() override { return nullptr; }
    bool Create() override {
        log_->Add("screen " + std::to_string(type_) + " create");
        updates_ = 0;
        return !fails.load();
    }
    int Update() override {
        if (stay) return 1;
        if (++updates_ < 3) return 1;
        (*engine_)->SetMenuType(answer);
        return 0;
    }
    void Destroy() override { log_->Add("screen " + std::to_string(type_) + " destroy"); }
    void SetResult(int value) override { log_->Add("screen close request"); }
    bool IsCloseRequested() override { return false; }

    std::atomic<bool> stay{false};
    // Create fails, as for pictures that cannot be loaded.
    std::atomic<bool> fails{false};
    int answer = FILMEngine::kMenuGame;

private:
    FILMEngine** engine_;
    EventLog* log_;
    int type_;
    int updates_ = 0;
};

class RecordingBar : public MenuBar {
public:
    explicit RecordingBar(FILMEngine** engine = nullptr) : engine_(engine) {}
    RenderItem* GetRenderItem() override { return nullptr; }
    void Attach() override {}
    void Detach() override {}
    void Update(std::uint32_t frame) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            frames_.push_back(frame);
        }
        if (!engine_) return;
        speedSeen = (*engine_)->GetSpeedIndex();
        // As the bar's pause button does, on the engine thread.
        if (togglePause.exchange(false)) (*engine_)->TogglePause();
    }
    void UpdatePauseButton() override {}
    bool ToggleAuto() override { return false; }
    bool ToggleJump() override { return false; }
    void RefreshIndicator() override {}

    std::vector<std::uint32_t> Frames() {
        std::lock_guard<std::mutex> hold(lock_);
        return frames_;
    }
    std::uint32_t Last() {
        std::lock_guard<std::mutex> hold(lock_);
        return frames_.empty() ? 0 : frames_.back();
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        frames_.clear();
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> hold(lock_);
        return frames_.size();
    }

    std::atomic<bool> togglePause{false};
    // The engine's speed index at the last update (-1: none yet).
    std::atomic<int> speedSeen{-1};

private:
    FILMEngine** engine_;
    std::mutex lock_;
    std::vector<std::uint32_t> frames_;
};

// A scene start made while the truncation flag is on is recorded as
// "record start <name> truncating": the log would drop the lines since the
// scene's first start.
class RecordingSceneLog : public EngineSceneLog {
public:
    explicit RecordingSceneLog(EventLog* log) : log_(log) {}
    void Clear() override {}
    void RecordScriptStart(const std::u16string& name, int entryId, VariableTable*) override {
        log_->Add("record start " + win::WideToUtf8(name) + (truncateOnRestart_ ? " truncating" : ""));
    }
    void AddTextEntry(TextHistory*, int) override {}
    void TruncateToSceneStart() override { log_->Add("truncate"); }
    void SetTruncateOnRestart(bool on) override { truncateOnRestart_ = on; }

private:
    EventLog* log_;
    bool truncateOnRestart_ = false;  // engine thread
};

class FakeOptions : public EngineOptions {
public:
    void LoadSettings() override { ++loads; }
    float GetVolumeAttenuation(int) override { return 0.0f; }
    bool GetTextView() override { return true; }
    void SetTextView(bool) override {}
    bool GetMenVoice() override { return true; }
    bool GetMute() override { return false; }
    void RequestScreenModeSwitch() override { requested = true; }
    bool ApplyPendingDisplay() override { return true; }
    std::atomic<bool> requested{false};
    int loads = 0;  // main thread (attach)
};

class FakeScreens : public EngineScreens {
public:
    FakeScreens(FILMEngine** engine, EventLog* log) : bar(engine), sceneLog_(log) {
        for (int type = 1; type <= 8; ++type) {
            screens_.emplace_back(new FakeScreen(engine, log, type));
            // The popups keep their question as the answer; the rest go back to the game.
            if (type == FILMEngine::kMenuTitle || type == FILMEngine::kMenuQuit) screens_.back()->answer = type;
        }
    }
    GameScreen* ScreenFor(int type) override {
        return type >= 1 && type <= 8 && type != FILMEngine::kMenuLeave ? screens_[type - 1].get() : nullptr;
    }
    bool IsConfirmed() override { return confirmed.load(); }
    void ClearConfirmed() override {}
    void SetPopupReturn(int) override {}
    bool LoadStartPoint(int) override { return false; }
    bool WriteRouteFile(int) override { return true; }
    SystemSheet& Sheet() override { return NullEngineScreens().Sheet(); }
    MenuBar& Bar() override { return bar; }
    EngineOptions& Options() override { return options; }
    EngineSceneLog& SceneLog() override { return sceneLog_; }

    FakeScreen& Screen(int type) { return *screens_[type - 1]; }

    RecordingBar bar;
    FakeOptions options;
    std::atomic<bool> confirmed{false};

private:
    RecordingSceneLog sceneLog_;
    std::vector<std::unique_ptr<FakeScreen>> screens_;
};

struct FrameCounts {
    unsigned long long drawn = 0, due = 0, late = 0, skipped = 0;
};

FrameCounts ReadFrameCounts(const std::string& text) {
    FrameCounts counts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::sscanf(line.c_str(), "drawn=%llu", &counts.drawn);
        std::sscanf(line.c_str(), "due=%llu", &counts.due);
        std::sscanf(line.c_str(), "late=%llu", &counts.late);
        std::sscanf(line.c_str(), "skipped=%llu", &counts.skipped);
    }
    return counts;
}

class FILMEngineTest : public PackFixture {
protected:
    static constexpr int kScale = 25;

    void SetUp() override {
        PackFixture::SetUp();
        SetFrameRate();
        ReleaseThread::Get().Start();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kScripts)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            std::string ansi;
            ASSERT_TRUE(win::WideToAnsi(win::Utf8ToWide(text.str()), &ansi)) << entry.path();
            dir_.Write("Script/" + std::filesystem::relative(entry.path(), kScripts).generic_string(), ansi);
        }
        window.answer = 0;
        ASSERT_TRUE(ServeScriptFolderSettings());
        FILMEngine::Parts parts;
        parts.clock = &source;
        parts.screens = &screens;
        parts.objects = &objects;
        parts.messageWindow = &window;
        engine.reset(new FILMEngine(parts));
        enginePointer = engine.get();
        engine->AddRef();
    }
    void TearDown() override {
        if (engine) {
            engine->RequestQuit();
            EXPECT_TRUE(WaitFor([&] { return engine->WaitThreadEnd(); }));
            engine->Release();
            engine.reset();
        }
        ReleaseThread::Get().Stop();
        PackFixture::TearDown();
    }

    bool WaitFor(const std::function<bool()>& done) { return PollEngineUntil(*engine, done); }
    bool WaitForState(int state) {
        return WaitFor([&] { return engine->GetEngineState() == state; });
    }
    bool WaitForFrame(std::uint32_t frame) {
        return WaitFor([&] { return screens.bar.Last() >= frame; });
    }
    void Begin(const std::u16string& name) {
        screens.bar.Clear();
        engine->SetStartScript(name);
        ASSERT_TRUE(engine->Start(-1));
    }
    // Whether a frame drawn after the first `from` lies outside [low, high];
    // the first such in *found.
    bool DrawnOutside(std::size_t from, std::uint32_t low, std::uint32_t high, std::uint32_t* found) {
        const auto frames = screens.bar.Frames();
        for (std::size_t i = from; i < frames.size(); ++i) {
            if (frames[i] < low || frames[i] > high) {
                *found = frames[i];
                return true;
            }
        }
        return false;
    }
    // With the clock frozen: moves it on one drawn frame at a time until done.
    bool StepUntil(const std::function<bool()>& done) {
        return StepFrozenClockUntil(*engine, source, [&] { return screens.bar.Last(); }, done);
    }
    bool StepTo(std::uint32_t frame) {
        return StepUntil([&] { return screens.bar.Last() >= frame; });
    }
    // A run whose clock stands still but for the test's steps.
    void BeginFrozen(const std::u16string& name) {
        source.Freeze(true);
        Begin(name);
    }
    // With the clock frozen: presses a key that starts a jump, once the engine
    // plays, and waits for the jump. The clock stands still until the engine
    // took the key, so the press cannot come late (in a choice, past the
    // scene's end, out of the back window).
    bool PressForJump(int key) {
        if (!WaitForState(ScriptEngine::kStatePlay)) return false;
        engine->OnHotKey(key);
        return WaitForState(ScriptEngine::kStateJump);
    }
    // The same, then the first frame drawn after the jump that lies outside
    // [low, high].
    std::uint32_t PressAndLand(int key, std::uint32_t low, std::uint32_t high) {
        const std::size_t seen = screens.bar.Count();
        std::uint32_t found = 0xFFFFFFFFu;
        if (PressForJump(key)) StepUntil([&] { return DrawnOutside(seen, low, high, &found); });
        return found;
    }
    std::size_t Position(const std::string& log, const std::string& line) {
        return log.find(line);
    }

    EventLog log;
    FastClockSource source{kScale};
    FILMEngine* enginePointer = nullptr;
    FakeScreens screens{&enginePointer, &log};
    scripttest::FakeSceneObjects objects{&log};
    scripttest::FakeMessageWindow window{&log};
    std::unique_ptr<FILMEngine> engine;
};

// The runs that go through J03's choice step the clock a frame at a time: a
// clock that ran on while a busy machine held the engine thread back could
// pass the whole choice (frames 384 to 576) in one step, and the route would
// take the unanswered way.
TEST_F(FILMEngineTest, RunChainsToTheChosenSceneThroughThePreload) {
    BeginFrozen(kJ03);
    const bool started = StepUntil([&] { return log.Contains("record start 01-00/01-00-J04"); });
    const std::string lines = log.Take();
    ASSERT_TRUE(started) << lines << " state " << engine->GetEngineState() << " frame " << screens.bar.Last();
    const std::size_t j03 = Position(lines, "record start 01-00/01-00-J03");
    const std::size_t chosen = Position(lines, "select 0");
    // J04's picture (frames 0 to 384) is made while J03 still plays.
    const std::size_t preloaded = Position(lines, "create picture 0..384");
    const std::size_t j04 = Position(lines, "record start 01-00/01-00-J04");
    ASSERT_NE(j03, std::string::npos) << lines;
    EXPECT_LT(j03, chosen) << lines;
    EXPECT_LT(chosen, preloaded) << lines;
    EXPECT_LT(preloaded, j04) << lines;
    EXPECT_EQ(engine->GetEngineState(), ScriptEngine::kStatePlay);
    EXPECT_TRUE(StepTo(24));
    EXPECT_EQ(engine->GetCurrentScriptName(), kJ04);
    // Scenes chained in play keep every line.
    EXPECT_EQ(lines.find("truncating"), std::string::npos) << lines;
    // The option values came in when the engine attached, not with the run.
    EXPECT_EQ(screens.options.loads, 1);
}

TEST_F(FILMEngineTest, PicturesHaveTheirTexturesBeforeTheirFirstFrame) {
    BeginFrozen(kJ03);
    const bool started = StepUntil([&] { return log.Contains("record start 01-00/01-00-J04"); });
    const std::string lines = log.Take();
    ASSERT_TRUE(started) << lines;
    // J03's picture starts at frame 120, when its texture is made already.
    const std::size_t j03Texture = Position(lines, "texture picture Event1/BG/Room");
    ASSERT_NE(j03Texture, std::string::npos) << lines;
    EXPECT_LT(j03Texture, Position(lines, "show picture Event1/BG/Room")) << lines;
    // J04's, made with the preload, has its texture before the swap.
    const std::size_t preloaded = Position(lines, "create picture 0..384");
    ASSERT_NE(preloaded, std::string::npos) << lines;
    const std::size_t j04Texture = lines.find("texture picture Event1/BG/Room", preloaded);
    EXPECT_LT(j04Texture, Position(lines, "record start 01-00/01-00-J04")) << lines;
}

TEST_F(FILMEngineTest, ADeviceLossReachesTheTexturesOfThePreloadedScene) {
    BeginFrozen(kJ03);
    ASSERT_TRUE(StepUntil([&] { return log.Contains("open choices"); }));
    log.Take();
    // From the open choice (frame 384) on, the clock moves a frame at a time
    // until J04 is preloaded (frame 604) and its picture has its texture.
    ASSERT_TRUE(StepUntil([&] { return log.Contains("texture picture Event1/BG/Room") || screens.bar.Last() >= 624; }));
    ASSERT_TRUE(log.Contains("texture picture Event1/BG/Room")) << log.Take();
    // The main thread's device reset reaches it, though J04 is in no draw
    // list; the reset holds the render mutex, as here.
    {
        MutexLock hold(DXGraphicBase::GetRenderMutex());
        engine->OnLostDevice();
    }
    EXPECT_TRUE(log.Contains("lost texture picture Event1/BG/Room"));
    // It is made again before J04 begins.
    log.Take();
    source.Freeze(false);
    ASSERT_TRUE(WaitFor([&] { return log.Contains("record start 01-00/01-00-J04"); }));
    const std::string lines = log.Take();
    EXPECT_LT(Position(lines, "texture picture Event1/BG/Room"), Position(lines, "record start 01-00/01-00-J04"))
        << lines;
}

TEST_F(FILMEngineTest, AClockJumpPastTheSceneEndStillChainsToTheChosenScene) {
    BeginFrozen(kJ03);
    // Once the choice is made (frame 384 on), well before [Next] at 624, the
    // clock moves on past the scene's end in one step.
    ASSERT_TRUE(StepUntil([&] { return log.Contains("close choices"); }));
    source.Advance(30000000000);
    EXPECT_TRUE(StepUntil([&] { return log.Contains("record start 01-00/01-00-J04"); })) << log.Take();
    EXPECT_EQ(engine->GetCurrentScriptName(), kJ04);
}

TEST_F(FILMEngineTest, MusicAskedForByTheNextSceneTooPlaysOnAsOneClip) {
    // J03 and J04 both ask for Theme01 from their first frame.
    BeginFrozen(kJ03);
    ASSERT_TRUE(StepUntil([&] { return log.Contains("record start 01-00/01-00-J04"); }));
    // Frames drawn from here on are J04's.
    screens.bar.Clear();
    ASSERT_TRUE(StepTo(24));
    const std::string lines = log.Take();
    auto count = [&](const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = lines.find(part); at != std::string::npos; at = lines.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("open BGM/Theme01"), 2u) << lines;
    EXPECT_EQ(count("play BGM/Theme01"), 1u) << lines;
    EXPECT_EQ(count("stop BGM/Theme01"), 0u) << lines;
    // J04's own clip is dropped once J04 asks for the music already playing.
    const std::size_t j04 = Position(lines, "record start 01-00/01-00-J04");
    EXPECT_EQ(count("delete BGM/Theme01"), 1u) << lines;
    EXPECT_GT(Position(lines, "delete BGM/Theme01"), j04) << lines;
}

TEST_F(FILMEngineTest, MissingFirstSceneEndsTheRun) {
    // Without the notice the route's fallback for an unknown scene fails too.
    std::filesystem::remove(dir_.Root() / "Script" / "Notice_0228.txt");
    for (const std::u16string& name : {std::u16string(u"01-00/01-00-Z99"), std::u16string()}) {
        engine->SetStartScript(name);
        ASSERT_TRUE(engine->Start(-1));
        EXPECT_TRUE(WaitFor([&] { return !engine->IsRunning(); }));
        EXPECT_TRUE(WaitFor([&] { return engine->WaitThreadEnd(); }));
        EXPECT_EQ(engine->GetEngineState(), ScriptEngine::kStateIdle);
        EXPECT_EQ(engine->GetResult(), -1);
    }
}

TEST_F(FILMEngineTest, RestartAndSkipLandOnTheirFrames) {
    // A35 sets its skip point (7 s, frame 169 from its origin 1) near its start.
    BeginFrozen(u"01-00/01-00-A35");
    ASSERT_TRUE(StepTo(30));
    // Play goes on one second before the skip point.
    std::uint32_t landed = PressAndLand(HotKeyCtrl + 'K', 0, 100);
    EXPECT_GE(landed, 145u);
    EXPECT_LE(landed, 157u);
    // Restart: back to the scene's origin, before the choice at frame 169.
    ASSERT_TRUE(StepTo(landed + 5));
    landed = PressAndLand(HotKeyCtrl + 'R', 100, 0xFFFFFFFFu);
    EXPECT_GE(landed, 1u);
    EXPECT_LE(landed, 13u);
    EXPECT_TRUE(log.Contains("truncate"));
    EXPECT_EQ(engine->GetEngineState(), ScriptEngine::kStatePlay);
}

TEST_F(FILMEngineTest, SkipBeforeTheSkipPointIsKnownGoesToTheEnd) {
    // J03's skip point waits behind an entry at 15 s: at frame 60 it is not
    // known yet, so the skip ends the scene and the next one begins, without
    // the choice (frame 384) opening.
    BeginFrozen(kJ03);
    ASSERT_TRUE(StepTo(60));
    log.Take();
    ASSERT_TRUE(PressForJump(HotKeyCtrl + 'K'));
    EXPECT_TRUE(StepUntil([&] { return log.Contains("record start 01-00/01-00-J0"); }));
    source.Freeze(false);
    EXPECT_NE(engine->GetCurrentScriptName(), kJ03);
    EXPECT_FALSE(log.Contains("open choices")) << log.Take();
    EXPECT_TRUE(WaitForState(ScriptEngine::kStatePlay));
}

TEST_F(FILMEngineTest, BackTwiceGoesOneSceneBack) {
    TestSceneRoute route;
    ASSERT_TRUE(SceneRouteFind(route, kJ04));
    ASSERT_EQ(SceneRoutePrevious(route), kJ03);

    BeginFrozen(kJ04);
    ASSERT_TRUE(StepTo(100));
    ASSERT_NE(PressAndLand(HotKeyCtrl + 'R', 50, 0xFFFFFFFFu), 0xFFFFFFFFu);
    // The second press within the back window.
    ASSERT_TRUE(PressForJump(HotKeyCtrl + 'R'));
    EXPECT_TRUE(StepUntil([&] { return log.Contains("record start 01-00/01-00-J03"); }));
    source.Freeze(false);
    EXPECT_EQ(engine->GetCurrentScriptName(), kJ03);
    EXPECT_TRUE(WaitForState(ScriptEngine::kStatePlay));
    // The previous scene's start drops the lines shown since it first
    // started; the scene after it keeps them again.
    std::string lines = log.Take();
    EXPECT_NE(lines.find("record start 01-00/01-00-J03 truncating"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("record start 01-00/01-00-J04 truncating"), std::string::npos) << lines;
    EXPECT_TRUE(WaitFor([&] { return log.Contains("record start 01-00/01-00-J04"); }));
    lines = log.Take();
    EXPECT_EQ(lines.find("truncating"), std::string::npos) << lines;
}

TEST_F(FILMEngineTest, BackLateInAShortSceneNeverGoesForward) {
    // J04 cut to three seconds: its successor is loaded from frame 52 on,
    // within the back window (72 frames) after a restart.
    std::string ansi;
    ASSERT_TRUE(win::WideToAnsi(u"[CreateBG]=\"00:00:00, 0, Event1/BG/Room, 00:03:00\"\n"
                                u"[PlayBgm]=\"00:00:00, BGM/Theme01, 01:00:00\"\n"
                                u"[Next]=\"00:03:00\"\n",
                                &ansi));
    dir_.Write("Script/01-00/01-00-J04.txt", ansi);
    // The clock stands still but for the steps the test makes.
    auto pressBackAndLand = [&] { return PressAndLand(HotKeyCtrl + 'R', 50, 0xFFFFFFFFu); };
    BeginFrozen(kJ04);
    // A first press late in the scene, with the successor loaded: a restart.
    ASSERT_TRUE(StepTo(60));
    EXPECT_LE(pressBackAndLand(), 13u);
    EXPECT_EQ(engine->GetCurrentScriptName(), kJ04);
    // The second press, the successor loaded again: one scene back.
    ASSERT_TRUE(StepTo(60));
    log.Take();
    ASSERT_TRUE(PressForJump(HotKeyCtrl + 'R'));
    ASSERT_TRUE(StepUntil([&] { return log.Contains("record start"); }));
    const std::string lines = log.Take();
    EXPECT_NE(lines.find("record start 01-00/01-00-J03"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("record start"), lines.find("record start 01-00/01-00-J03")) << lines;
    EXPECT_EQ(engine->GetCurrentScriptName(), kJ03);
    EXPECT_TRUE(WaitForState(ScriptEngine::kStatePlay));

    // Past the window a second press restarts again.
    ASSERT_TRUE(StepTo(60));
    const std::uint32_t landed = pressBackAndLand();
    ASSERT_LE(landed, 13u);
    ASSERT_TRUE(StepTo(landed + 80));
    EXPECT_LE(pressBackAndLand(), 13u);
    EXPECT_EQ(engine->GetCurrentScriptName(), kJ03);
    source.Freeze(false);
}

TEST_F(FILMEngineTest, BackTwiceWithoutAPreviousSceneRestartsAgain) {
    // The notice stands outside the route: there is no scene before it.
    BeginFrozen(u"Notice_0228");
    ASSERT_TRUE(StepTo(100));
    for (int press = 0; press < 2; ++press) {
        const std::uint32_t landed = PressAndLand(HotKeyCtrl + 'R', 30, 0xFFFFFFFFu);
        EXPECT_LE(landed, 13u) << press;
        ASSERT_TRUE(StepTo(landed + 3));
    }
    EXPECT_EQ(engine->GetEngineState(), ScriptEngine::kStatePlay);
    EXPECT_EQ(engine->GetCurrentScriptName(), u"Notice_0228");
}

TEST_F(FILMEngineTest, ScreenRequestPausesAndResumes) {
    // Pressed with the clock standing, before J03's choice, where the key counts for nothing.
    BeginFrozen(kJ03);
    ASSERT_TRUE(StepTo(30));
    screens.Screen(FILMEngine::kMenuOptions).stay = true;
    engine->OnHotKey(HotKeyCtrl + 'O');
    ASSERT_TRUE(WaitForState(ScriptEngine::kStateScreen));
    source.Freeze(false);
    ASSERT_TRUE(WaitFor([&] { return log.Contains("screen 2 create"); }));
    EXPECT_EQ(engine->GetEngineState(), ScriptEngine::kStateScreen);
    EXPECT_TRUE(engine->IsUserPaused());
    const std::uint32_t held = screens.bar.Last();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(screens.bar.Last(), held);
    screens.Screen(FILMEngine::kMenuOptions).stay = false;
    ASSERT_TRUE(WaitFor([&] { return log.Contains("screen 2 destroy"); }));
    ASSERT_TRUE(WaitForState(ScriptEngine::kStatePlay));
    EXPECT_FALSE(engine->IsUserPaused());
    EXPECT_TRUE(WaitForFrame(held + 10));
}

TEST_F(FILMEngineTest, WithoutScreensARequestReturnsToTheGameAtOnce) {
    FILMEngine::Parts parts;
    parts.clock = &source;
    parts.objects = &objects;
    parts.messageWindow = &window;
    FILMEngine bare(parts);
    bare.AddRef();
    bare.SetStartScript(kJ03);
    // The keys come with the clock standing before J03's choice, where they count for nothing.
    source.Freeze(true);
    ASSERT_TRUE(bare.Start(-1));
    ASSERT_TRUE(StepFrozenClockUntil(bare, source, [&] { return window.current.load(); },
                                     [&] { return log.Contains("load movie") && window.current.load() >= 30; }));
    for (int key : {'O', 'B', 'T'}) {
        log.Take();
        bare.OnHotKey(HotKeyCtrl + key);
        // The script is held and let go again; play goes on.
        EXPECT_TRUE(WaitFor([&] { return log.Contains("pause movie") && log.Contains("resume movie"); }))
            << key << log.Take();
        EXPECT_TRUE(WaitFor([&] { return bare.GetEngineState() == ScriptEngine::kStatePlay && !bare.IsUserPaused(); }));
    }
    source.Freeze(false);
    bare.RequestQuit();
    EXPECT_TRUE(WaitFor([&] { return bare.WaitThreadEnd(); }));
    bare.Release();
}

TEST_F(FILMEngineTest, ConfirmedQuitQuestionEndsThePlay) {
    Begin(kJ03);
    ASSERT_TRUE(WaitForFrame(30));
    screens.confirmed = true;
    engine->RequestExit(1);
    EXPECT_TRUE(WaitFor([&] { return log.Contains("screen 8 create"); }));
    EXPECT_TRUE(WaitFor([&] { return !engine->IsRunning(); }));
    EXPECT_EQ(engine->GetEngineState(), ScriptEngine::kStateIdle);
    EXPECT_FALSE(engine->QuitQuestionFailed());
}

// A quit question that cannot be shown cannot be answered: the run ends and
// says so. Any other screen that cannot be made still runs, as the flow goes
// on without its pictures. The quit case comes first: the next run starts
// without the failure of the one before.
TEST_F(FILMEngineTest, QuitQuestionThatCannotBeMadeEndsTheRun) {
    const struct {
        const char* name;
        int type;
        std::function<void()> ask;
        bool ends;
    } cases[] = {
        {"quit question", FILMEngine::kMenuQuit, [this] { engine->RequestExit(1); }, true},
        {"options", FILMEngine::kMenuOptions, [this] { engine->OnHotKey(HotKeyCtrl + 'O'); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screens.Screen(c.type).fails = true;
        // Asked with the clock standing, before J03's choice.
        BeginFrozen(kJ03);
        ASSERT_TRUE(StepTo(30));
        c.ask();
        const std::string destroyed = "screen " + std::to_string(c.type) + " destroy";
        ASSERT_TRUE(WaitFor([&] { return log.Contains(destroyed); }));
        if (c.ends) {
            EXPECT_TRUE(WaitFor([&] { return !engine->IsRunning(); }));
            EXPECT_TRUE(engine->QuitQuestionFailed());
        } else {
            EXPECT_TRUE(WaitForState(ScriptEngine::kStatePlay));
            EXPECT_TRUE(engine->IsRunning());
            EXPECT_FALSE(engine->QuitQuestionFailed());
        }
        screens.Screen(c.type).fails = false;
        engine->RequestQuit();
        ASSERT_TRUE(WaitFor([&] { return engine->WaitThreadEnd(); }));
        log.Take();
    }
    source.Freeze(false);
}

TEST_F(FILMEngineTest, ScreenModeChangeEndsWhenTheMainThreadApplied) {
    Begin(kJ03);
    ASSERT_TRUE(WaitForFrame(30));
    engine->Post(FILMEngine::kCommandScreenMode, 0, 0);
    // The engine asks for the switch and waits for the main thread's poll to
    // apply it. The mode does not change here (no device): the switch still ends.
    ASSERT_TRUE(WaitFor([&] { return screens.options.requested.load(); }));
    EXPECT_TRUE(WaitForState(ScriptEngine::kStatePlay));
    EXPECT_FALSE(engine->IsUserPaused());
}

TEST_F(FILMEngineTest, QuitEndsTheRunInEveryState) {
    const struct {
        const char* name;
        std::function<void()> reach;
        int state;
    } cases[] = {
        {"play", [] {}, ScriptEngine::kStatePlay},
        {"fade out", [this] { engine->SetResult(5); }, ScriptEngine::kStateFadeOut},
        {"screen",
         [this] {
             screens.Screen(FILMEngine::kMenuOptions).stay = true;
             engine->OnHotKey(HotKeyCtrl + 'O');
         },
         ScriptEngine::kStateScreen},
        {"jump", [this] { engine->OnHotKey(HotKeyCtrl + 'K'); }, ScriptEngine::kStateJump},
        {"idle",
         [this] {
             source.Freeze(false);
             engine->SetResult(5);
         },
         ScriptEngine::kStateIdle},
    };
    for (const auto& c : cases) {
        screens.Screen(FILMEngine::kMenuOptions).stay = false;
        // The clock stands until the case moves it on: the keys come before
        // J03's choice, and the fade out and the jump last.
        BeginFrozen(kJ03);
        ASSERT_TRUE(StepTo(30)) << c.name;
        c.reach();
        EXPECT_TRUE(WaitForState(c.state)) << c.name;
        // The request comes from this thread while the engine thread works.
        EXPECT_TRUE(engine->RequestQuit()) << c.name;
        EXPECT_TRUE(WaitFor([&] { return engine->WaitThreadEnd(); })) << c.name;
        EXPECT_EQ(engine->GetEngineState(), ScriptEngine::kStateIdle) << c.name;
        EXPECT_FALSE(engine->IsRunning()) << c.name;
    }
    source.Freeze(false);
}

// The engine on the software device, whose frames tell a picture drawn
// again from a new one.
class FILMEngineOnDeviceTest : public GraphicBaseOn<FILMEngineTest> {
protected:
    void SetUp() override {
        GraphicBaseOn<FILMEngineTest>::SetUp();
        if (HasFatalFailure()) return;
        Start();
    }
    void TearDown() override {
        // The engine thread draws: it ends before the device goes.
        engine->RequestQuit();
        EXPECT_TRUE(WaitFor([&] { return engine->WaitThreadEnd(); }));
        GraphicBaseOn<FILMEngineTest>::TearDown();
    }
};

// Paused with nothing moving, the engine thread sleeps until input or a
// command comes; each wakes it at once and is acted on.
TEST_F(FILMEngineOnDeviceTest, AStillPauseSleepsUntilInputOrACommandWakesIt) {
    // Paused before the choice, where the speed key counts.
    BeginFrozen(kJ03);
    ASSERT_TRUE(StepTo(30));
    screens.bar.togglePause = true;
    ASSERT_TRUE(StepUntil([&] { return engine->IsUserPaused(); }));
    const auto sleeping = [&] { return engine->IsSleepingUntilInput(); };
    ASSERT_TRUE(WaitFor(sleeping));

    const std::size_t passes = screens.bar.Count();
    InputActivity::Instance().Note();
    EXPECT_TRUE(WaitFor([&] { return screens.bar.Count() > passes; })) << "input did not wake it";
    ASSERT_TRUE(WaitFor(sleeping));

    // The command is acted on, and a frame shows it.
    engine->OnHotKey(HotKeyCtrl + '2');
    EXPECT_TRUE(WaitFor([&] { return screens.bar.speedSeen == 1; })) << "a command did not wake it, or was not drawn";
    ASSERT_TRUE(WaitFor(sleeping));

    engine->RequestExit(1);
    EXPECT_TRUE(WaitFor([&] { return log.Contains("screen 8 create"); })) << "the close request did not wake it";
}

TEST_F(FILMEngineTest, HotKeysWithoutARunDoNothing) {
    engine->OnHotKey(HotKeyCtrl + 'K');
    EXPECT_EQ(engine->GetEngineState(), ScriptEngine::kStateIdle);
    EXPECT_TRUE(engine->WaitThreadEnd());
}

}  // namespace

TEST_F(FILMEngineTest, FrameCountsOfARunGoToTheNamedFile) {
    FILMEngine::Parts parts;
    parts.clock = &source;
    parts.objects = &objects;
    parts.messageWindow = &window;
    parts.screens = &screens;
    parts.frameStatsPath = (dir_.Root() / "frames.txt").string();
    FILMEngine counted(parts);
    counted.AddRef();
    counted.SetStartScript(kJ03);
    ASSERT_TRUE(counted.Start(-1));
    EXPECT_TRUE(PollEngineUntil(counted, [&] { return screens.bar.Last() >= 48; }));
    counted.RequestQuit();
    EXPECT_TRUE(PollEngineUntil(counted, [&] { return counted.WaitThreadEnd(); }));
    counted.Release();

    // The end of the run writes the counts: every frame the clock moved
    // through is due, and a frame is drawn for each new frame seen.
    const FrameCounts counts = ReadFrameCounts(dir_.Read("frames.txt"));
    EXPECT_GT(counts.drawn, 0u);
    EXPECT_GE(counts.due, 47u);
    EXPECT_GE(counts.due, counts.drawn);
    EXPECT_LE(counts.late, counts.drawn);
    EXPECT_LE(counts.drawn, screens.bar.Count());
}

namespace {

// A clock that moves only with the engine thread's sleeps, every other one
// waking this much late as on a busy machine, and with the frames' work.
// Held, it stands still (a sleep takes a real millisecond and moves nothing):
// the engine then waits at its frame however the test's thread is scheduled.
class GatedClock : public ManualClockSource {
public:
    explicit GatedClock(int oversleepMilliseconds) : oversleepMilliseconds_(oversleepMilliseconds) {}
    void Sleep(std::uint32_t milliseconds) override {
        if (held.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        AdvanceMilliseconds(milliseconds + ((++sleeps_ % 2) == 0 ? oversleepMilliseconds_ : 0));
    }
    // A frame's work takes its time unless the clock is held.
    void Work(int milliseconds) {
        if (!held.load()) AdvanceMilliseconds(milliseconds);
    }

    std::atomic<bool> held{false};  // set on the engine thread (the bar), cleared by the test's; atomic

private:
    const int oversleepMilliseconds_;
    int sleeps_ = 0;  // engine thread
};

// A menu bar whose update takes the time a frame's work takes (it stands for
// the script's and the sounds' work). From the update of frame `holdAt` on
// the clock is held after the work: the engine stands once it has handled
// the frames that work made due, which take no time.
class SlowBar : public RecordingBar {
public:
    SlowBar(GatedClock* clock, int milliseconds) : clock_(clock), milliseconds_(milliseconds) {}
    void Update(std::uint32_t frame) override {
        RecordingBar::Update(frame);
        clock_->Work(milliseconds_);
        if (Count() >= holdAt.load()) clock_->held = true;
    }

    std::atomic<std::size_t> holdAt{1};  // set by the test's thread while the clock is held

private:
    GatedClock* clock_;
    const int milliseconds_;
};

class SlowBarScreens : public FakeScreens {
public:
    SlowBarScreens(FILMEngine** engine, EventLog* log, GatedClock* clock, int milliseconds)
        : FakeScreens(engine, log), slowBar(clock, milliseconds) {}
    MenuBar& Bar() override { return slowBar; }
    SlowBar slowBar;
};

}  // namespace

// The display refreshes 60 times a second: at x32 (768 frames a second) the
// engine handles every frame it sees (the bar's update stands for the
// script's and the sounds' work) but draws one a refresh; the rest count as
// skipped, not late. Late is a drawn frame that the next shown frame caught up.
// The frames' timing is the test's alone: the clock moves only with the
// engine's sleeps and the frames' work, and stands while the test's thread
// presses the speed key.
TEST_F(FILMEngineTest, FramesBeyondTheDisplaysRefreshAreSkippedNotLate) {
    // The speed keys by speed index.
    constexpr char kSpeedKeys[] = "12468";
    constexpr std::size_t kFrames = 40;
    const struct Case {
        const char* what;
        int speedIndex;
        int workMilliseconds;
        int oversleepMilliseconds;
        bool late;
        bool skipped;
    } cases[] = {
        {"x1, quick frames", 0, 0, 0, false, false},
        {"x1, frames slower than the frame rate", 0, 50, 0, true, false},
        // A frame handled late, the next on time in the same refresh: both drawn.
        {"x1, woken late now and then", 0, 0, 35, false, false},
        {"x32, quick frames", 4, 0, 0, false, true},
        {"x32, frames quicker than a refresh", 4, 5, 0, false, true},
        {"x32, frames slower than a refresh", 4, 20, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GatedClock clock(c.oversleepMilliseconds);
        FILMEngine* counted = nullptr;
        SlowBarScreens slowScreens(&counted, &log, &clock, c.workMilliseconds);
        FILMEngine::Parts parts;
        parts.clock = &clock;
        parts.objects = &objects;
        parts.messageWindow = &window;
        parts.screens = &slowScreens;
        parts.refreshRate = 60;
        parts.frameStatsPath = (dir_.Root() / "frames.txt").string();
        std::remove(parts.frameStatsPath.c_str());
        FILMEngine engine(parts);
        counted = &engine;
        engine.AddRef();
        engine.SetStartScript(kJ03);
        ASSERT_TRUE(engine.Start(-1));
        // The first frame (at x1, drawn) holds the clock until the speed is
        // taken; then kFrames more at that speed, and the clock stands again.
        ASSERT_TRUE(PollEngineUntil(engine, [&] { return clock.held.load(); }));
        engine.OnHotKey(HotKeyCtrl + kSpeedKeys[c.speedIndex]);
        ASSERT_TRUE(PollEngineUntil(engine, [&] { return engine.GetSpeedIndex() == c.speedIndex; }));
        slowScreens.slowBar.holdAt = 1 + kFrames;
        const std::uint32_t start = clock.Milliseconds();
        clock.held = false;
        EXPECT_TRUE(PollEngineUntil(engine, [&] { return clock.held.load(); }));
        const std::uint32_t elapsed = clock.Milliseconds() - start;
        engine.RequestQuit();
        EXPECT_TRUE(PollEngineUntil(engine, [&] { return engine.WaitThreadEnd(); }));
        engine.Release();

        const FrameCounts counts = ReadFrameCounts(dir_.Read("frames.txt"));
        EXPECT_EQ(counts.late > 0, c.late) << counts.late;
        EXPECT_EQ(counts.skipped > 0, c.skipped) << counts.skipped;
        // Every frame seen is handled, drawn or not; above the refresh rate
        // none is drawn twice in a refresh.
        EXPECT_EQ(counts.drawn + counts.skipped, slowScreens.slowBar.Count());
        if (c.skipped) {
            EXPECT_LE(counts.drawn - 1, elapsed * 60ull / 1000 + 1) << elapsed << " ms";
        }
        EXPECT_GE(counts.due, counts.drawn + counts.skipped);
    }
}
