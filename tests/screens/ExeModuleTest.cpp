// The main module's states on the sample game: logo -> title (or straight
// into the game) -> a game run on a fast engine clock -> back to the title ->
// the quit question -> the quit fade, with the main module's fades timed on
// an injected clock that moves a little at every reading.
#include "screens/ExeModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Config.h"
#include "core/EngineIni.h"
#include "core/ReleaseThread.h"
#include "engine/EngineClock.h"
#include "engine/EngineScreens.h"
#include "engine/FILMEngine.h"
#include "graphics/DXGraphicBase.h"
#include "packfile/FileSystem.h"
#include "platform/win_threads.h"
#include "screens/GameScreens.h"
#include "screens/Option.h"
#include "screens/ScreenFiles.h"
#include "tests/core/TestDirectory.h"
#include "tests/engine/EngineRunSupport.h"
#include "tests/screens/ScreenFixture.h"
#include "tools/lib/PackWriter.h"

namespace {

using namespace std::chrono_literals;

const ChipRect kTitleStart = {0, 339, 91, 85, 1, 1};
const ChipRect kTitleOptions = {286, 339, 92, 85, 278, 1};
const ChipRect kPopupYes = {259, 323, 125, 43, 1, 1};
const ChipRect kPopupNo = {417, 323, 125, 42, 127, 1};
const ChipRect kOptionMusicDown = {177, 97, 26, 23, 1, 1};
constexpr std::uint32_t kTick = 4;

// Every reading of the clock moves it on by kTick milliseconds, so a blocking
// fade ends too; with `realTime`, by the real milliseconds since the last
// reading, as the program's clock moves.
class TickingHost : public FakeHost {
public:
    std::uint32_t GetTime() override {
        const std::uint32_t real = win::timeGetTime();
        now += realTime ? real - lastReal_ : kTick;
        lastReal_ = real;
        return now;
    }
    bool realTime = false;

private:
    std::uint32_t lastReal_ = win::timeGetTime();
};

// Counts the frames drawn while it is in the draw list.
class FrameCounter : public RenderListener {
public:
    bool Render() override {
        ++frames;
        return true;
    }
    int frames = 0;
};

// Takes every message waiting for this thread, as the main loop's pump does.
void TakeMessages() {
    win::MSG msg;
    while (win::PeekMessage(&msg, true)) {
    }
}

// Ends a wait for the next message that no message would end: unless Finish
// comes first, after 20 s it posts one to the thread that made it.
class WakeAfterLimit {
public:
    WakeAfterLimit()
        : owner_(win::GetCurrentThreadId()), thread_([this] {
              std::unique_lock<std::mutex> hold(lock_);
              if (!finishedChanged_.wait_for(hold, 20s, [this] { return finished_; })) {
                  woke_ = true;
                  win::PostThreadMessage(owner_, win::WM_NULL, 0, 0);
              }
          }) {}
    ~WakeAfterLimit() { Finish(); }
    // Whether it had to wake the thread.
    bool Finish() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            finished_ = true;
        }
        finishedChanged_.notify_one();
        if (thread_.joinable()) thread_.join();
        return woke_;
    }

private:
    const win::ThreadId owner_;
    std::mutex lock_;  // guards finished_ and, until the join, woke_
    std::condition_variable finishedChanged_;
    bool finished_ = false;
    bool woke_ = false;
    std::thread thread_;
};

// The null set, except that the in-game quit question was answered yes.
class ConfirmedScreens : public EngineScreens {
public:
    GameScreen* ScreenFor(int menuType) override { return null_.ScreenFor(menuType); }
    bool IsConfirmed() override { return true; }
    void ClearConfirmed() override {}
    void SetPopupReturn(int) override {}
    bool LoadStartPoint(int startPoint) override { return null_.LoadStartPoint(startPoint); }
    bool WriteRouteFile(int point) override { return null_.WriteRouteFile(point); }
    SystemSheet& Sheet() override { return null_.Sheet(); }
    MenuBar& Bar() override { return null_.Bar(); }
    EngineOptions& Options() override { return null_.Options(); }
    EngineSceneLog& SceneLog() override { return null_.SceneLog(); }

private:
    EngineScreens& null_ = NullEngineScreens();
};

std::u16string StartText(const char16_t* logoView, const char16_t* startMode, const char16_t* script) {
    std::u16string text = u"[TitleBGM]=\"BGM/Title\"\r\n[Resource]=\" - Sample\"\r\n";
    if (logoView) text += std::u16string(u"[LogoView]=\"") + logoView + u"\"\r\n";
    if (startMode) text += std::u16string(u"[StartMode]=\"") + startMode + u"\"\r\n";
    text += std::u16string(u"[StartScript]=\"") + script + u"\"\r\n";
    return text;
}

class ExeModuleTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        if (HasFatalFailure()) return;
        StartIn(Layout::kFourThree);
        ReleaseThread::Get().Start();
        NewEngine();
    }
    void TearDown() override {
        DropEngine();
        ReleaseThread::Get().Stop();
        ScreenTest::TearDown();
    }
    // A fresh engine (and flag tables), attached; on the program's game
    // screens when asked, which are in place when it attaches, as the program
    // has them.
    void NewEngine(bool withGameScreens = false) {
        DropEngine();
        FILMEngine::Parts parts;
        parts.clock = &source;
        engine.reset(new FILMEngine(parts));
        if (withGameScreens) {
            gameScreens.reset(new GameScreens(*engine, &engineInput));
            engine->SetScreens(gameScreens.get());
        }
        engine->RenderListener::AddRef();
    }
    void DropEngine() {
        if (module) {
            module->RenderListener::Release();
            module.reset();
        }
        gameScreens.reset();
        if (engine) {
            engine->RequestQuit();
            EXPECT_TRUE(PollFor([&] { return engine->WaitThreadEnd(); }));
            engine->RenderListener::Release();
            engine.reset();
        }
    }
    // A module as the program holds it (its first reference taken); its
    // passes run without a pause unless `paceFrames`.
    void Make(const std::u16string& startText, EngineScreens* engineScreens = nullptr, bool paceFrames = false) {
        text = startText;
        ExeModule::Parts parts;
        parts.host = &host;
        parts.engine = engine.get();
        parts.startSettings = &text;
        parts.paceFrames = paceFrames;
        parts.engineScreens = engineScreens;
        module.reset(new ExeModule(parts));
        module->RenderListener::AddRef();
        paced = paceFrames;
        TakeMessages();
    }
    // One pass of the main loop. A paced still title waits for a message:
    // one is on its way, as the window's timers send them, and the pump
    // takes it after.
    int Pass() {
        if (!paced) return module->Step();
        win::PostThreadMessage(win::GetCurrentThreadId(), win::WM_NULL, 0, 0);
        const int result = module->Step();
        TakeMessages();
        return result;
    }
    // Steps the module until done (true) or it returned 0; the limit only
    // ends a hang: under ThreadSanitizer on a busy machine an engine run
    // takes over 20 s to start.
    bool StepUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < limit) {
            if (done()) return true;
            if (Pass() == 0) return done();
            if (module->GetMainState() == ExeModule::kEngineRunning) std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    bool PollFor(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < limit) {
            engine->IsRunning();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    bool TitleOpen() {
        return module->GetMainState() == ExeModule::kTitleMenu && module->IsScreenOpen();
    }
    // Points at a button of the open screen, lets the pointer rest there, clicks.
    void Click(const ChipRect& r) {
        PointAtCanvas(host, r.x + r.width / 2, r.y + r.height / 2);
        for (int i = 0; i < 3; ++i) module->Step();
        host.pending.leftClick = 1;
    }
    // Milliseconds on the module's clock that `done` takes to come true.
    std::uint32_t Timed(const std::function<bool()>& done) {
        const std::uint32_t start = host.now;
        EXPECT_TRUE(StepUntil(done));
        return host.now - start;
    }

    FastClockSource source{25};
    std::unique_ptr<FILMEngine> engine;
    TickingHost host;
    // What the in-game screens read, on the engine thread.
    TestInput engineInput;
    std::unique_ptr<GameScreens> gameScreens;
    std::u16string text;
    std::unique_ptr<ExeModule> module;
    bool paced = false;
};

// Within a few clock readings of the expected length.
void ExpectAbout(std::uint32_t expected, std::uint32_t measured, const char* what) {
    EXPECT_GE(measured, expected) << what;
    EXPECT_LE(measured, expected + 20 * kTick) << what;
}

TEST_F(ExeModuleTest, LogoTitleGameRunBackToTitleAndQuit) {
    // 16:9 windowed: the pictures reach every edge, so the last frame shows
    // whether the fade quad covers them.
    StartIn(Layout::kWide);
    Make(StartText(u"1", u"Title", u"01-00/01-00-Q00"));
    // Logo: fade in 1000, hold 2000, fade out 1000; then the title fades in over 1000.
    ExpectAbout(5000, Timed([&] { return TitleOpen(); }), "logo and title fade-in");
    EXPECT_EQ(module->GetWindowTitle(), EngineIniName() + u" - Sample");
    EXPECT_FALSE(module->IsFadeShown());

    // Start: a 1000 ms fade to black, then a run of the start script.
    Click(kTitleStart);
    ASSERT_TRUE(StepUntil([&] { return module->GetSubState() == 3; }));
    ExpectAbout(1000, Timed([&] { return module->GetMainState() == ExeModule::kEngineRunning; }), "start fade");
    EXPECT_EQ(module->GetFadeColor(), 0xFF000000u);
    ASSERT_TRUE(StepUntil([&] { return engine->GetCurrentScriptName() == u"01-00/01-00-Q00"; }));
    module->Step();
    EXPECT_FALSE(module->IsTitlePrepared());

    // The scene's [Exit] ends the run with result -1: the title again, no logo, its fade-in.
    ASSERT_TRUE(StepUntil([&] { return module->GetMainState() == ExeModule::kTitleMenu; }));
    EXPECT_EQ(engine->GetResult(), -1);
    ExpectAbout(1000, Timed([&] { return TitleOpen(); }), "title fade-in after the run");

    // The close button asks; yes ends the program after a 750 ms fade to black.
    EXPECT_EQ(module->HandleMessage(nullptr, win::WM_CLOSE, 0, 0), 0);
    ASSERT_TRUE(StepUntil([&] { return module->GetMainState() == ExeModule::kQuitQuestion && module->IsScreenOpen(); }));
    ASSERT_TRUE(DXGraphicBase::ResetDevice(DXGraphicBase::GetScreenMode()));
    Click(kPopupYes);
    std::uint32_t start = host.now;
    int result = 1;
    for (int i = 0; i < 100 && result != 0; ++i) {
        start = host.now;
        result = module->Step();
    }
    ASSERT_EQ(result, 0);
    ExpectAbout(750, host.now - start, "quit fade");
    EXPECT_EQ(module->Step(), 0);
    EXPECT_FALSE(module->IsScreenOpen());
    // The last frame is black to its corners: the quad covers every pixel after the reset too.
    int w = 0, h = 0;
    const std::vector<std::uint32_t> frame = Frame(&w, &h);
    ASSERT_GT(w, 0);
    for (auto [x, y] : {std::pair<int, int>{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, h / 2}}) {
        EXPECT_EQ(At(frame, x, y) & 0xFFFFFFu, 0u) << x << "," << y;
    }
}

TEST_F(ExeModuleTest, CloseButtonDoesNothingDuringTheLogoAndNoReturnsToTheTitle) {
    Make(StartText(u"1", u"Title", u"01-00/01-00-Q00"));
    ASSERT_TRUE(StepUntil([&] { return host.now > 1500; }));
    EXPECT_EQ(module->HandleMessage(nullptr, win::WM_CLOSE, 0, 0), 0);
    module->OnHotKey(ExeModule::kCtrlQ);
    module->OnHotKey(ExeModule::kEsc);  // windowed: nothing
    ASSERT_TRUE(StepUntil([&] { return TitleOpen(); }));
    EXPECT_EQ(DXGraphicBase::GetScreenMode(), 0);
    for (int i = 0; i < 10; ++i) module->Step();
    EXPECT_EQ(module->GetMainState(), ExeModule::kTitleMenu);

    // Ctrl+Q on the title asks; no: back to the title without its fade-in.
    module->OnHotKey(ExeModule::kCtrlQ);
    ASSERT_TRUE(StepUntil([&] { return module->GetMainState() == ExeModule::kQuitQuestion && module->IsScreenOpen(); }));
    Click(kPopupNo);
    ASSERT_TRUE(StepUntil([&] { return module->GetMainState() == ExeModule::kTitleMenu; }));
    const std::uint32_t back = host.now;
    ASSERT_TRUE(StepUntil([&] { return TitleOpen(); }));
    EXPECT_LT(host.now - back, 10 * kTick);
    EXPECT_FALSE(module->IsQuitting());
    EXPECT_FALSE(module->IsFadeShown());

    // Options over the system sheet; the close button there asks, and no
    // returns to the options, whose close button then leads back to the title.
    Click(kTitleOptions);
    ASSERT_TRUE(StepUntil([&] { return module->GetMainState() == ExeModule::kOptionScreen && module->IsScreenOpen(); }));
    module->HandleMessage(nullptr, win::WM_CLOSE, 0, 0);
    ASSERT_TRUE(StepUntil([&] { return module->GetMainState() == ExeModule::kQuitQuestion && module->IsScreenOpen(); }));
    Click(kPopupNo);
    ASSERT_TRUE(StepUntil([&] { return module->GetMainState() == ExeModule::kOptionScreen && module->IsScreenOpen(); }));
    host.pending.cancel = 1;
    ASSERT_TRUE(StepUntil([&] { return TitleOpen(); }));
    EXPECT_FALSE(module->IsQuitting());
}

// The title is still, so that its pass waits for a message, only after a
// pass that took no input and drew the picture on show again: never while
// input comes in or what it changes is still to be drawn (the hover chip
// follows the pointer once it rests, a pass after the move).
TEST_F(ExeModuleTest, TheTitleIsStillOnlyOnceInputIsAnsweredOnScreen) {
    Make(StartText(u"0", u"Title", u"01-00/01-00-Q00"));
    ASSERT_TRUE(StepUntil([&] { return TitleOpen(); }));
    ASSERT_TRUE(StepUntil([&] { return module->IsStill(); }));
    const struct {
        const char* what;
        std::function<void()> give;
        bool still;
        int selection;
    } steps[] = {
        {"the pointer moves onto Start", [&] { PointAtCanvas(host, 45, 380); }, false, -1},
        {"it rests there: Start lights up", [] {}, false, 0},
        {"nothing more", [] {}, true, 0},
        {"nothing again", [] {}, true, 0},
        {"the right key", [&] { host.pending.right = 1; }, false, 3},
        {"nothing after it", [] {}, true, 3},
        {"the pointer moves off the buttons", [&] { PointAtCanvas(host, 400, 100); }, false, 3},
        {"it rests there: no button lights", [] {}, false, -1},
        {"nothing after that", [] {}, true, -1},
    };
    for (const auto& step : steps) {
        step.give();
        module->Step();
        EXPECT_EQ(module->IsStill(), step.still) << step.what;
        EXPECT_EQ(module->GetTitle().GetSelection(), step.selection) << step.what;
    }
    // A press on a button is input too, and the title goes on from it.
    Click(kTitleOptions);
    module->Step();
    EXPECT_FALSE(module->IsStill());
    EXPECT_TRUE(StepUntil([&] { return module->GetMainState() == ExeModule::kOptionScreen; }));
}

// The quit fade moves every frame, so its passes are paced to the display
// as every other fade's are, also when the end request (a termination
// signal) comes while the title is still: it neither waits for a message
// that nobody sends nor, with one waiting untaken, draws without a pause. On
// the real clock, as in the program, the fade lasts its time in real time.
TEST_F(ExeModuleTest, TheQuitFadeFromAStillTitleIsPacedToTheDisplay) {
    // One refresh at 60 Hz: the pacing of a module whose own Init has not run.
    constexpr std::uint32_t kPassMilliseconds = 1000 / 60;
    const struct {
        const char* name;
        bool messageWaits;
    } cases[] = {
        {"no message comes", false},
        {"a message waits, not taken", true},
    };
    host.realTime = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewEngine();
        Make(StartText(u"0", u"Title", u"01-00/01-00-Q00"), nullptr, true);
        ASSERT_TRUE(StepUntil([&] { return TitleOpen() && module->IsStill(); }));
        // As the pump hands it over between two passes.
        EXPECT_EQ(module->HandleMessage(nullptr, win::WM_ENDSESSION, 1, 0), 0);
        if (c.messageWaits) win::PostThreadMessage(win::GetCurrentThreadId(), win::WM_TIMER, 0, 0);
        FrameCounter counter;
        DXGraphicBase::AddRenderListener(&counter, ExeModule::kFadeOrder + 1);
        WakeAfterLimit wake;
        EXPECT_EQ(module->Step(), 0);
        EXPECT_FALSE(wake.Finish()) << "the fade waited for a message";
        DXGraphicBase::RemoveRenderListener(&counter);
        TakeMessages();
        // The title's pass, the fade's passes at most one a refresh, its
        // black frame and a few spare: unpaced, the fade draws thousands.
        EXPECT_LE(counter.frames, static_cast<int>(ExeModule::kQuitFadeMilliseconds / kPassMilliseconds) + 8);
        EXPECT_GE(counter.frames, 3);
        EXPECT_EQ(module->GetFadeColor(), 0xFF000000u);
    }
}

TEST_F(ExeModuleTest, RunEndedByAConfirmedQuitEndsTheProgramWithoutAFadeOfItsOwn) {
    ConfirmedScreens confirmed;
    Make(StartText(u"0", nullptr, u"01-00/01-00-Q00"), &confirmed);
    ASSERT_TRUE(StepUntil([&] { return module->GetMainState() == ExeModule::kEngineRunning; }));
    int result = 1;
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (result != 0 && std::chrono::steady_clock::now() < limit) {
        result = module->Step();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(module->IsQuitting());
    EXPECT_FALSE(module->IsFadeShown());
    EXPECT_TRUE(engine->WaitThreadEnd());
}

// A termination signal ends the program from wherever the module is, as a
// yes to the quit question does, without asking it.
TEST_F(ExeModuleTest, EndOfSessionQuitsFromEveryStateWithoutTheQuestion) {
    struct Case {
        const char* name;
        const char16_t* logoView;
        const char16_t* startMode;
        std::function<bool()> reached;
        bool options;  // then opens the options from the title
    };
    const Case cases[] = {
        {"logo", u"1", u"Title", [&] { return host.now > 1500; }, false},
        {"title", u"0", u"Title", [&] { return TitleOpen(); }, false},
        {"options", u"0", u"Title", [&] { return TitleOpen(); }, true},
        {"game run", u"0", nullptr,
         [&] { return module->GetMainState() == ExeModule::kEngineRunning && engine->IsRunning(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewEngine();
        Make(StartText(c.logoView, c.startMode, u"01-00/01-00-Q00"));
        ASSERT_TRUE(StepUntil(c.reached));
        if (c.options) {
            Click(kTitleOptions);
            ASSERT_TRUE(StepUntil(
                [&] { return module->GetMainState() == ExeModule::kOptionScreen && module->IsScreenOpen(); }));
        }
        EXPECT_EQ(module->HandleMessage(nullptr, win::WM_ENDSESSION, 1, 0), 0);
        int result = 1;
        bool asked = false;
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (result != 0 && std::chrono::steady_clock::now() < limit) {
            result = module->Step();
            asked = asked || module->GetMainState() == ExeModule::kQuitQuestion;
        }
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(asked);
        EXPECT_TRUE(module->IsQuitting());
        EXPECT_FALSE(module->IsScreenOpen());
        EXPECT_TRUE(engine->WaitThreadEnd());
    }
}

// The sample game's folder with its System pack written anew without some
// pictures, as the process's packs while it lives.
class SystemPackWithout {
public:
    explicit SystemPackWithout(const std::vector<std::u16string>& omitted) {
        namespace fs = std::filesystem;
        std::vector<packtool::PackEntry> entries;
        for (const std::u16string& path : ListScreenFiles()) {
            if (path.rfind(u"System/", 0) != 0 || std::find(omitted.begin(), omitted.end(), path) != omitted.end())
                continue;
            RefPtr<InputFile> file;
            file.Attach(OpenFile(path));
            if (!file) continue;
            packtool::PackEntry entry;
            entry.name = path.substr(7);
            entry.data.resize(static_cast<std::size_t>(file->GetSize()));
            entry.data.resize(file->Read(entry.data.data(), static_cast<std::uint32_t>(entry.data.size())));
            entries.push_back(std::move(entry));
        }
        fs::create_directories(dir_.Root() / "Packs");
        for (const auto& pack : fs::directory_iterator(screen_fixture::GameDir() / "Packs")) {
            const std::string name = pack.path().filename().string();
            if (name.rfind("System.", 0) != 0) fs::create_symlink(pack.path(), dir_.Root() / "Packs" / name);
        }
        packtool::PackOptions options;
        options.key = packtool::BuiltInPackKey();
        std::string error;
        written_ = packtool::WritePack((dir_.Root() / "Packs" / "System.GPK").string(), entries, options, &error);
        Reopen(dir_.EnginePath());
    }
    ~SystemPackWithout() {
        Reopen(win::FromSystemPath(std::filesystem::absolute(screen_fixture::GameDir()).string()) + u"\\");
    }
    bool Written() const { return written_; }
    std::string PackPath() const { return (dir_.Root() / "Packs" / "System.GPK").string(); }

private:
    static void Reopen(const std::u16string& folder) {
        StopStreamLoader();
        ReleasePackFiles();
        SetDirectoriesForTest(folder, folder);
        InitFileSystem();
    }

    TestDirectory dir_;
    bool written_ = false;
};

// A player cannot act on a title or a quit question that cannot be seen: the
// program ends on its failure box, naming the picture and the pack, with
// exit code 1. Backdrops that cannot be loaded stay empty and the flow goes on.
TEST_F(ExeModuleTest, TitleAndQuitQuestionThatCannotBeShownEndTheProgram) {
    enum class Ends { kNever, kAtTitle, kAtQuitQuestion };
    const struct {
        const char* name;
        std::vector<std::u16string> omitted;
        Ends ends;
        const char* picture;
    } cases[] = {
        {"title", {u"System/Title/Title.png"}, Ends::kAtTitle, "System/Title/Title.png"},
        {"quit question", {u"System/Exit/Popup_Exit.png"}, Ends::kAtQuitQuestion, "System/Exit/Popup_Exit.png"},
        {"backdrops", {kLogoSheet, kTitleSheet, kSystemSheet}, Ends::kNever, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemPackWithout packs(c.omitted);
        ASSERT_TRUE(packs.Written());
        NewEngine();
        Make(StartText(u"1", u"Title", u"01-00/01-00-Q00"));
        testing::internal::CaptureStderr();
        const bool titleOpened = StepUntil([&] { return TitleOpen(); });
        bool questionOpened = false;
        if (titleOpened) {
            module->OnHotKey(ExeModule::kCtrlQ);
            questionOpened = StepUntil(
                [&] { return module->GetMainState() == ExeModule::kQuitQuestion && module->IsScreenOpen(); });
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(titleOpened, c.ends != Ends::kAtTitle);
        EXPECT_EQ(questionOpened, c.ends == Ends::kNever);
        if (c.ends == Ends::kNever) {
            EXPECT_EQ(module->GetExitCode(), 0);
            continue;
        }
        EXPECT_EQ(module->Step(), 0);
        EXPECT_EQ(module->GetExitCode(), 1);
        EXPECT_FALSE(module->IsScreenOpen());
        EXPECT_FALSE(module->IsFadeShown());  // no quit fade
        EXPECT_EQ(said, std::string("ExeModule: 画面の画像を読み込めません。\nThe picture \"") + c.picture +
                            "\" cannot be loaded: it is not in the pack " + packs.PackPath() + ".\n");
    }
}

// In a game too the quit question ends the program when it cannot be shown,
// as it does from the title; shown, its yes quits as ever.
TEST_F(ExeModuleTest, InGameQuitQuestionThatCannotBeShownEndsTheProgram) {
    const struct {
        const char* name;
        std::vector<std::u16string> omitted;
        int exitCode;
    } cases[] = {
        {"shown", {}, 0},
        {"without its picture", {u"System/Exit/Popup_Exit.png"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemPackWithout packs(c.omitted);
        ASSERT_TRUE(packs.Written());
        NewEngine(true);
        // The scene stands still until the question is asked, so it cannot end first.
        source.Freeze(true);
        Make(StartText(u"0", nullptr, u"01-00/01-00-Q00"));
        testing::internal::CaptureStderr();
        const bool playing =
            StepUntil([&] { return module->GetMainState() == ExeModule::kEngineRunning && engine->IsRunning(); });
        module->OnHotKey(ExeModule::kCtrlQ);
        const bool asked =
            playing && StepUntil([&] { return engine->GetEngineState() == ScriptEngine::kStateScreen; });
        // The question holds the game's clock; the sheet before it moves on the engine's.
        source.Freeze(false);
        const int takes = engineInput.Takes();
        const bool shown = asked && StepUntil([&] {
            return engine->GetMenuType() == FILMEngine::kMenuQuit && engineInput.Takes() > takes;
        });
        if (shown) {
            // Yes: the first key press selects it, then decide.
            engineInput.Press([](ScreenInput& in) {
                in.left = 1;
                in.decide = 1;
            });
        }
        const bool ended = asked && StepUntil([&] { return module->IsQuitting() || module->GetExitCode() != 0; });
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        EXPECT_EQ(shown, c.exitCode == 0);
        EXPECT_EQ(module->Step(), 0);
        EXPECT_EQ(module->GetExitCode(), c.exitCode);
        EXPECT_EQ(module->IsQuitting(), c.exitCode == 0);
        EXPECT_TRUE(engine->WaitThreadEnd());
        EXPECT_EQ(said, c.exitCode == 0 ? std::string()
                                        : "ExeModule: 画面の画像を読み込めません。\nThe picture \"System/Exit/Popup_Exit.png\" "
                                          "cannot be loaded: it is not in the pack " +
                                              packs.PackPath() + ".\n");
    }
}

TEST_F(ExeModuleTest, StartSettingsDecideLogoTitleAndTheFirstScene) {
    struct Case {
        const char* name;
        const char16_t* logoView;
        const char16_t* startMode;
        bool rightClickInHold;
        bool title;
        std::uint32_t toFirstState;  // logo and, with the title, its fade-in
    };
    const Case cases[] = {
        {"Title", u"1", u"Title", false, true, 5000},
        {"no logo", u"0", u"Title", false, true, 1000},
        {"right click ends the hold", u"1", u"Title", true, true, 3500},
        {"no StartMode", u"1", nullptr, false, false, 4000},
        {"lower-case title", u"0", u"title", false, false, 0},
        {"default LogoView", nullptr, u"Title", false, true, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewEngine();
        // The game's clock stands still: J04 lasts 0.64 s of real time at the
        // test's pace, which a busy machine could let pass between two looks.
        source.Freeze(true);
        Make(StartText(c.logoView, c.startMode, u"01-00/01-00-J04"));
        bool clicked = false;
        const std::uint32_t start = host.now;
        ASSERT_TRUE(StepUntil([&] {
            if (c.rightClickInHold && !clicked && host.now - start > 1500) {
                host.pending.rightClick = 1;
                clicked = true;
            }
            return TitleOpen() || module->GetMainState() == ExeModule::kEngineRunning;
        }));
        const std::uint32_t took = host.now - start;
        EXPECT_GE(took, c.toFirstState);
        EXPECT_LE(took, c.toFirstState + 20 * kTick + (c.rightClickInHold ? 20 * kTick : 0));
        EXPECT_EQ(module->IsStartMode(), !c.title);
        EXPECT_EQ(module->GetStartScript(), u"01-00/01-00-J04");
        EXPECT_EQ(module->GetTitleBgmName(), u"BGM/Title");
        if (!c.title) {
            // Without the title menu the game starts at [StartScript] too.
            EXPECT_TRUE(StepUntil([&] { return engine->GetCurrentScriptName() == u"01-00/01-00-J04"; }))
                << std::string(engine->GetCurrentScriptName().begin(), engine->GetCurrentScriptName().end());
        }
    }
}

TEST_F(ExeModuleTest, SavedOptionsHoldFromTheStartForTheTitleMusicAndTheTitlesOptions) {
    // The settings store as a saved Config.dat leaves it; no run before the title.
    const std::string saved =
        "< Config.dat >\n[BgmVolume]=\"2\"\n[SeVolume]=\"0\"\n[VoiceVolume]=\"8\"\n[MenVoice]=\"0\"\n"
        "[Mute]=\"1\"\n";
    Config::LoadData(reinterpret_cast<const unsigned char*>(saved.data()), static_cast<int>(saved.size()));
    NewEngine(true);
    Make(StartText(u"0", u"Title", u"01-00/01-00-Q00"));
    ASSERT_TRUE(StepUntil([&] { return TitleOpen(); }));
    // What the title music took when it started playing.
    EXPECT_FLOAT_EQ(Option::GetVolumeAttenuation(Option::kMusic), -8.0f);
    EXPECT_EQ(Option::GetMute(), 1);

    // The title's option screen shows the saved values, and - steps from them.
    Click(kTitleOptions);
    ASSERT_TRUE(StepUntil([&] { return module->GetMainState() == ExeModule::kOptionScreen && module->IsScreenOpen(); }));
    EXPECT_EQ(Option::GetLevel(Option::kMusic), 2);
    EXPECT_EQ(Option::GetLevel(Option::kEffects), 0);
    EXPECT_EQ(Option::GetLevel(Option::kVoice), 8);
    EXPECT_EQ(Option::GetMenVoice(), 0);
    Click(kOptionMusicDown);
    ASSERT_TRUE(StepUntil([&] { return Option::GetLevel(Option::kMusic) != 2; }));
    EXPECT_EQ(Option::GetLevel(Option::kMusic), 1);
    EXPECT_EQ(Config::GetInt(u"BgmVolume", -1), 1);

    // The process-wide values back at their defaults for the other tests.
    DropEngine();
    Config::LoadData(nullptr, 0);
    Option::LoadSettings();
}

}  // namespace
