/*
 * Runs the scene engine on its own thread as a state machine. Each Tick acts on a pending close
 * request, performs one step of the current state (play, fade-out, menu, jump or screen-mode
 * change), then drains posted commands. Run repeats Tick until a quit command arrives. The main
 * thread attaches the engine, starts it and polls IsRunning, which also applies display switches
 * the engine thread asked for; it sends commands through hot keys and RequestQuit. State that
 * crosses threads lives in atomics or behind nameLock_. The engine draws the fade colour as a
 * render listener and answers scenes and the clock through its ScriptEngine and ClockMedia
 * methods.
 */
#include "engine/FILMEngine.h"

#include <string>
#include <utility>

#include "core/DebugLog.h"
#include "core/EngineIni.h"
#include "core/IniText.h"
#include "core/ReleaseThread.h"
#include "core/SettingsFile.h"
#include "engine/EngineSettings.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/GlyphFont.h"
#include "graphics/Quad.h"
#include "graphics/SpriteStates.h"
#include "platform/win_text.h"
#include "script/MessageWindow.h"
#include "script/SceneObjects.h"
#include "script/ScriptText.h"
#include "script/VariableTable.h"
#include "shell/HitMap.h"
#include "shell/HotKeyInput.h"
#include "shell/InputActivity.h"
#include "shell/MainWindow.h"
#include "shell/MouseInput.h"
#include "shell/PadInput.h"

namespace {

constexpr int kCtrl = HotKeyCtrl;
constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;
// The cursor-hide delay used during a run; Cleanup puts it back to 0.
constexpr std::uint32_t kCursorHideMilliseconds = 3000;
constexpr std::uint32_t kPausedSleep = 50;
constexpr std::uint32_t kScreenSleep = 10;
constexpr std::uint32_t kIdleSleep = 20;
// A pause after the main thread has applied a screen-mode switch, before the sheet shrinks away
// again.
constexpr std::uint32_t kModeSwitchSettle = 500;
// Textures made ahead after each frame: one keeps that frame's successor on
// time; a scene's twenty frames of preload cover twenty pictures.
constexpr int kTexturesAheadPerFrame = 1;
constexpr std::uint32_t kSheetStretchMilliseconds = 500;
constexpr const char16_t* kGlyphFontPath = u"System/System/FONTDATA.DAT";
constexpr int kGlyphCellSize = 48;

// Hot keys and the commands they post (lParam for the speeds).
struct HotKey {
    int code;
    unsigned command;
    int lParam;
};
// Every code here is distinct, so OnHotKey's first match is the only one. Reset registers the keys
// in this order and Cleanup removes them in reverse. The speed lParams 0 to 4 go to SetSpeedIndex.
constexpr HotKey kHotKeys[] = {
    {kCtrl + 'P', FILMEngine::kCommandPauseIcon, 0},   {kCtrl + '1', FILMEngine::kCommandSpeed, 0},
    {kCtrl + '2', FILMEngine::kCommandSpeed, 1},       {kCtrl + '4', FILMEngine::kCommandSpeed, 2},
    {kCtrl + '6', FILMEngine::kCommandSpeed, 3},       {kCtrl + '8', FILMEngine::kCommandSpeed, 4},
    {kCtrl + 'L', FILMEngine::kCommandLoad, 0},        {kCtrl + 'S', FILMEngine::kCommandSave, 0},
    {kCtrl + 'C', FILMEngine::kCommandTextView, 0},    {kCtrl + 'B', FILMEngine::kCommandTextHistory, 0},
    {kCtrl + 'A', FILMEngine::kCommandAutoMode, 0},    {kCtrl + 'O', FILMEngine::kCommandOptions, 0},
    {kCtrl + 'R', FILMEngine::kCommandBack, 0},        {kCtrl + 'K', FILMEngine::kCommandSkip, 0},
    {kCtrl + 'T', FILMEngine::kCommandTitle, 0},       {kCtrl + 'M', FILMEngine::kCommandMenu, 0},
};

// Computes elapsed * 255 / total, inverts it for a fade from black, and shifts it into the alpha
// byte. Example: 250 of 500 ms gives 127, so 0x7F000000 towards black and 0x80000000 from black.
// Callers only pass elapsed below total.
std::uint32_t FadeAlpha(std::uint32_t elapsed, std::uint32_t total, bool toBlack) {
    const std::uint32_t up = elapsed * 255u / total;
    return (toBlack ? up : 255u - up) << 24;
}

}  // namespace

// The number of frames scenes are dispatched ahead of the current frame: the frame rate less two.
std::uint32_t FILMEngine::Preroll() { return static_cast<std::uint32_t>(EngineClock::FrameRate() - 2); }

namespace {

// The program's engine with its message window. The window is made first and
// goes last, so that the engine's thread has ended before it does.
struct ProgramEngine {
    ProgramEngine() : window(&engine), engine(MakeParts(&window)) {}
    // The window serves as both message window and render item. Every other part stays null and
    // takes its default in the constructor.
    static FILMEngine::Parts MakeParts(Subtitle* window) {
        FILMEngine::Parts parts;
        parts.messageWindow = window;
        parts.messageWindowItem = window;
        return parts;
    }
    Subtitle window;
    FILMEngine engine;
};

}  // namespace

FILMEngine& FILMEngine::Instance() {
    // A function-local static, built on the first call and shared by every caller.
    static ProgramEngine program;
    return program.engine;
}

FILMEngine::FILMEngine() : FILMEngine(Parts{}) {}

// Null parts fall back to the system clock, empty screens and the global scene objects. An empty
// stats path takes one from the environment.
FILMEngine::FILMEngine(const Parts& parts)
    : Thread("qm-engine"),
      source_(parts.clock ? parts.clock : &SystemClockSource()),
      screens_(parts.screens ? parts.screens : &NullEngineScreens()),
      objects_(parts.objects ? parts.objects : &::GetSceneObjects()),
      messageWindow_(parts.messageWindow),
      messageWindowItem_(parts.messageWindowItem),
      clock_(*source_, *this),
      mainHandle_(this),
      nextHandle_(this),
      frameStats_(parts.frameStatsPath.empty() ? FrameStats::PathFromEnvironment() : parts.frameStatsPath),
      refreshRate_(parts.refreshRate) {
    // Registers this engine as the global movie clock, clip settings and layer clock. The
    // destructor clears each one only if it still points here.
    SetMovieClock(this);
    SetClipSettings(this);
    SetLayerClock(this);
}

FILMEngine::~FILMEngine() {
    // A thread that still exists is asked to quit and joined with no time limit before the
    // registrations go.
    if (GetThreadId() != 0) {
        RequestQuit();
        Join(-1);
    }
    if (&GetMovieClock() == this) SetMovieClock(nullptr);
    if (&GetClipSettings() == this) SetClipSettings(nullptr);
    if (&GetLayerClock() == this) SetLayerClock(nullptr);
}

void FILMEngine::OnAttach() {
    SetFrameRate();
    globalFlags_.Assign(new VariableTable);
    systemFlags_.Assign(new VariableTable);
    systemFlags_->Get(u"BackSel")->SetInt(-1);
    // Click maps answer in cells of the engine's canvas size.
    HitMap::SetScale(EngineIniWidth(), EngineIniHeight());
    std::u16string settingsPath;
    // The engine ini names the settings file under [FILMEngine]. With no name, or a file that
    // cannot be read, the settings text stays empty and every EngineSettings read returns its
    // default.
    IniText::GetString(&settingsPath, EngineIniText(), u"[FILMEngine]=\"", u"");
    std::u16string& settings = settings_;
    settings.clear();
    if (!settingsPath.empty()) {
        // The file is read into a stack buffer of kSettingsFileMaxSize bytes, then converted from
        // the ANSI code page to UTF-16.
        unsigned char bytes[kSettingsFileMaxSize];
        int size = 0;
        if (ReadSettingsFile(settingsPath.c_str(), bytes, &size)) {
            win::AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)),
                            &settings);
        }
    }
    useRedav_ = EngineConfig::ReadUseRedav(settings);
    alreadyRead_ = EngineConfig::ReadAlreadyRead();
    const std::u16string folder = EngineSettings::ReadScriptFolder(settings);
    // An empty [ScriptFolder] keeps the folder already set.
    if (!folder.empty()) scriptFolder_ = folder;
    screens_->Options().LoadSettings();
    glyphFont_.Assign(new GlyphFont);
    // A font that fails to load is dropped, leaving glyphFont_ null.
    if (glyphFont_->Load(kGlyphFontPath)) {
        glyphFont_->SetCellSize(kGlyphCellSize, kGlyphCellSize);
    } else {
        glyphFont_.Reset();
    }
    music_.OpenSystemSounds(*objects_);
    // Leaves the engine idle, out of replay, with an empty queue and a restarted clock. attached_
    // is set last, because Start refuses to run until it is set.
    state_.store(kStateIdle);
    replayMode_.store(false);
    {
        std::lock_guard<std::mutex> hold(nameLock_);
        replayQueue_.clear();
    }
    clock_.Restart();
    attached_ = true;
}

void FILMEngine::OnDetach() {
    // Carries the session's UseRedav and AlreadyRead choices back into Config before the system
    // sounds and the font are released.
    EngineConfig::WriteUseRedav(useRedav_);
    EngineConfig::WriteAlreadyRead(alreadyRead_);
    music_.CloseSystemSounds();
    glyphFont_.Reset();
    attached_ = false;
}

// ---- Main thread -----------------------------------------------------------

bool FILMEngine::Start(int startPoint) {
    // A run needs the engine attached (a reference held, ExeModule's).
    if (GetThreadId() != 0 || !attached_) return false;
    // All run flags are reset and state_ is set to play before the thread starts, so IsRunning
    // already reports a run. A failed start puts Idle back.
    startPoint_ = startPoint;
    exitRequested_.store(false);
    quitQuestionFailed_.store(false);
    displayPending_.store(false);
    clock_.SetFrames(0);
    state_.store(kStatePlay);
    if (!Thread::Start()) {
        state_.store(kStateIdle);
        return false;
    }
    return true;
}

bool FILMEngine::SetScreens(EngineScreens* screens) {
    // Screens may only change while no engine thread exists; null selects the empty screens.
    if (GetThreadId() != 0) return false;
    screens_ = screens ? screens : &NullEngineScreens();
    return true;
}

bool FILMEngine::IsRunning() {
    // A run counts only while a thread exists and state_ is not Idle. FadeOutStep and Cleanup set
    // Idle, so the main thread sees the end before the thread itself finishes.
    if (GetThreadId() == 0) return false;
    // Switches the option screen asks for are applied here, at every poll;
    // the option values lay the game out again through ApplyLayout.
    if (screens_->Options().ApplyPendingDisplay() && displayPending_.load()) {
        displayPending_.store(false);
        ApplyLayout();
    }
    // A lost device is reset here on the main thread, in the current screen mode.
    if (DXGraphicBase::IsDeviceLost()) DXGraphicBase::ResetDevice(DXGraphicBase::GetScreenMode());
    return state_.load() != kStateIdle;
}

void FILMEngine::ApplyLayout() {
    mainHandle_.ApplyLayout();
    if (messageWindow_) messageWindow_->Layout();
}

// Only posts kCommandQuit; ProcessCommands ends the run when it reads it, at the end of the
// current Tick.
bool FILMEngine::RequestQuit() { return Post(kCommandQuit, 0, 0); }

bool FILMEngine::WaitThreadEnd() {
    if (GetThreadId() == 0) return true;
    // Returns false while the thread still runs, so callers poll. Once the thread has stopped, it
    // is joined and the replay queue emptied.
    if (Thread::IsRunning()) return false;
    Join(-1);
    std::lock_guard<std::mutex> hold(nameLock_);
    replayQueue_.clear();
    return true;
}

void FILMEngine::RequestExit(int value) {
    // The value is stored before the flag, so ActOnExitRequest, which checks the flag first, reads
    // the matching value.
    exitValue_.store(value);
    exitRequested_.store(true);
    // A thread asleep in a still pause looks at the request.
    Post(kCommandWake, 0, 0);
}

void FILMEngine::SetStartScript(const std::u16string& name) {
    std::lock_guard<std::mutex> hold(nameLock_);
    currentScriptName_ = name;
}

std::u16string FILMEngine::GetCurrentScriptName() const {
    std::lock_guard<std::mutex> hold(nameLock_);
    return currentScriptName_;
}

void FILMEngine::QueueReplayScript(const std::u16string& name) {
    // Replay mode turns on with the first queued name. OnAttach turns it off and empties the
    // queue, while WaitThreadEnd only empties the queue.
    replayMode_.store(true);
    std::lock_guard<std::mutex> hold(nameLock_);
    replayQueue_.push_back(name);
}

void FILMEngine::OnHotKey(int code) {
    // A linear search of the table; codes not in it are ignored.
    for (const HotKey& key : kHotKeys) {
        if (key.code == code) {
            Post(key.command, 0, key.lParam);
            return;
        }
    }
}

// ---- Engine thread: the run ------------------------------------------------

unsigned FILMEngine::Run() {
    // Runs once per Start: Reset, the first scene, Ticks until a quit command, then Cleanup.
    // Message wait mode and reset suspension are switched on only for the run.
    SetMessageWaitMode(1);
    DXGraphicBase::SetResetSuspended(1);
    Reset();
    // With no start script, the run skips the Tick loop and goes straight to Cleanup, which sets
    // Idle.
    if (StartFirstScene()) {
        subState_ = 0;
        while (Tick()) {
        }
    } else {
        DebugLog("起動スクリプトが見つかりません。\n");
    }
    Cleanup();
    DXGraphicBase::SetResetSuspended(0);
    SetMessageWaitMode(0);
    return 0;
}

void FILMEngine::Reset() {
    clock_.Reset();
    // A refresh rate given in Parts overrides the one the device reports.
    pacer_.SetRate(refreshRate_ > 0 ? refreshRate_ : DXGraphicBase::GetRefreshRate());
    // -1 means no result; PlayStep starts a fade-out once a scene stores anything else.
    result_.store(-1);
    autoMode_ = EngineConfig::ReadAutoMode();
    choicePending_ = false;
    routeSeekPending_ = false;
    nextPreloaded_ = false;
    jumpFadeIn_ = false;
    restarted_ = false;
    reopen_ = false;
    jumpMode_.store(kJumpNone);
    systemFlags_->Clear();
    screens_->Bar().Attach();
    // Cleanup releases this reference at the end of the run.
    if (messageWindowItem_) messageWindowItem_->AddRef();
    screen_ = nullptr;
    menuType_.store(kMenuGame);
    fadeShown_.store(false);
    fadeColor_.store(0);
    RefPtr<Quad> quad(new Quad());
    quad->Create(1, 0);
    // The fade quad covers the content area; OnResetDevice resizes it after a device reset.
    quad->SetRectSize(-0.5f, -0.5f, static_cast<float>(DXGraphicBase::GetContentWidth()),
                      static_cast<float>(DXGraphicBase::GetContentHeight()), 1.0f);
    fadeQuad_ = quad;
    listed_ = DXGraphicBase::AddRenderListener(this, kFadeOrder);
    screens_->SceneLog().Clear();
    pointer_[0] = pointer_[1] = -1.0f;
    leftClick_ = rightClick_ = wheel_ = decide_ = cancel_ = 0;
    for (int& direction : directions_) direction = 0;
    MouseInput::Instance().SetCursorHideDelay(kCursorHideMilliseconds);
    ShowGameLayers();
    music_.StopBgm();
    music_.ClearBgmName();
    RecordSpriteStateBlock();
    // Seeds DrawRandom from the clock, so each run draws a different sequence.
    randomState_ = source_->Milliseconds();
    for (const HotKey& key : kHotKeys) HotKeyInput::Instance().AddHotKey(this, key.code);
}

void FILMEngine::Cleanup() {
    // Scenes are freed and their releases flushed before the layers, screen and sheet leave the
    // draw lists. The second flush follows the bar's detach.
    mainHandle_.HideOnce();
    DebugLog("Script.Free\n");
    mainHandle_.Reset();
    nextHandle_.Reset();
    music_.StopBgm();
    ReleaseThread::Get().Flush();
    HideGameLayers();
    if (screen_) {
        if (RenderItem* item = screen_->GetRenderItem()) DXGraphicBase::RemoveRenderListener(item);
        screen_->Destroy();
        screen_ = nullptr;
    }
    RemoveSheet();
    if (listed_) DXGraphicBase::RemoveRenderListener(this);
    listed_ = false;
    fadeQuad_.Reset();
    for (auto key = std::rbegin(kHotKeys); key != std::rend(kHotKeys); ++key) {
        HotKeyInput::Instance().RemoveHotKey(this, key->code);
    }
    screens_->SceneLog().Clear();
    if (messageWindowItem_) messageWindowItem_->Release();
    screens_->Bar().Detach();
    ReleaseThread::Get().Flush();
    ReleaseSpriteStateBlock();
    MouseInput::Instance().SetCursorHideDelay(0);
    clock_.ResetSpeedFactor();
    clock_.Stop();
    frameStats_.Write();
    // Idle before the thread ends, so the main thread's poll sees the end.
    state_.store(kStateIdle);
}

bool FILMEngine::Tick() {
    // A close request is checked before the state's step, so a quit question can replace play
    // within the same pass.
    ActOnExitRequest();
    // Any state but play ends a still pause, so coming back to play starts with at least one awake
    // paused pass.
    if (state_.load() != kStatePlay) pausedStill_ = false;
    switch (state_.load()) {
        case kStatePlay: PlayStep(); break;
        case kStateFadeOut: FadeOutStep(); break;
        case kStateScreen: RunMenu(); break;
        case kStateJump: RunJump(); break;
        case kStateScreenMode: ChangeScreenModeStep(); break;
        // Idle and unknown states just sleep 50 ms a pass and stay Idle until the quit command
        // arrives.
        default:
            source_->Sleep(kPausedSleep);
            state_.store(kStateIdle);
            break;
    }
    music_.RewindSystemSounds();
    // Returns false only once kCommandQuit is read, which ends the loop in Run.
    return ProcessCommands();
}

bool FILMEngine::ProcessCommands() {
    win::MSG msg{};
    while (PollMessage(&msg)) {
        // A command may change what a still pause shows.
        pausedStill_ = false;
        if (msg.message == kCommandQuit) {
            DebugLog("----ExitEngine----\n");
            return false;
        }
        // Outside play, commands other than quit are dropped rather than kept for later. Messages
        // queued behind a quit stay unread.
        if (state_.load() == kStatePlay) ActOnCommand(msg);
    }
    return true;
}

void FILMEngine::ActOnCommand(const win::MSG& msg) {
    // Most commands are ignored while a choice is pending. Text history, auto mode, back and skip
    // are also ignored during replay. The screen-mode commands always act.
    const bool replay = replayMode_.load();
    switch (msg.message) {
        case kCommandPauseIcon:
            if (!choicePending_) screens_->Bar().UpdatePauseButton();
            break;
        case kCommandSpeed:
            if (!choicePending_) {
                SetSpeedIndex(static_cast<int>(msg.lParam));
                screens_->Bar().RefreshIndicator();
            }
            break;
        case kCommandTextView:
            if (!choicePending_) screens_->Options().SetTextView(!screens_->Options().GetTextView());
            break;
        case kCommandTextHistory:
            if (!choicePending_ && !replay) OpenMenu(kMenuTextHistory);
            break;
        case kCommandAutoMode:
            if (!choicePending_ && !replay) {
                // The engine toggles auto mode itself only when the bar's ToggleAuto returns
                // false.
                if (!screens_->Bar().ToggleAuto()) ToggleAutoMode();
            }
            break;
        case kCommandOptions:
            if (!choicePending_) OpenMenu(kMenuOptions);
            break;
        case kCommandBack:
            if (!choicePending_ && !replay) {
                if (!screens_->Bar().ToggleJump()) PressBack();
            }
            break;
        case kCommandSkip:
            if (!choicePending_ && !replay) RequestJump(kJumpSkip);
            break;
        case kCommandTitle:
            if (!choicePending_) OpenMenu(kMenuTitle);
            break;
        case kCommandScreenMode: RequestScreenModeChange(); break;
        case kCommandLeaveFullScreen:
            // Acts only when the screen mode is 1.
            if (DXGraphicBase::GetScreenMode() == 1) RequestScreenModeChange();
            break;
        default: break;
    }
}

// The window's close request: the open screen's close request, or in play
// the quit question. In a jump, a screen-mode change or while a screen is
// not up yet it waits for one of these; a run that is already ending drops it.
void FILMEngine::ActOnExitRequest() {
    // In a jump, a screen-mode change, or a menu state with no screen yet, the flag stays set, so
    // a later Tick handles the request.
    if (!exitRequested_.load()) return;
    const int state = state_.load();
    if (screen_) {
        exitRequested_.store(false);
        screen_->SetResult(exitValue_.load());
    } else if (state == kStatePlay) {
        exitRequested_.store(false);
        EnterState(kStateScreen, kMenuQuit);
    } else if (state == kStateIdle || state == kStateFadeOut) {
        exitRequested_.store(false);
    }
}

void FILMEngine::EnterState(int state, int menuType) {
    // Every state change pauses the clock by user; ChangeScreenModeStep resumes it when it returns
    // to play.
    clock_.PauseByUser();
    if (state == kStateScreen) {
        menuType_.store(menuType);
        screens_->SetPopupReturn(menuType);
        reopen_ = false;
    }
    // subState_ restarts at 0, so the new state's step begins from its first stage.
    subState_ = 0;
    state_.store(state);
}

bool FILMEngine::OpenMenu(int menuType) {
    // Refuses while already in that state, so a repeated command does not restart it. RequestJump
    // and RequestScreenModeChange guard the same way.
    if (state_.load() == kStateScreen) return false;
    EnterState(kStateScreen, menuType);
    return true;
}

bool FILMEngine::RequestJump(int jumpMode) {
    if (state_.load() == kStateJump) return false;
    jumpMode_.store(jumpMode);
    EnterState(kStateJump, 0);
    return true;
}

bool FILMEngine::RequestScreenModeChange() {
    if (state_.load() == kStateScreenMode) return false;
    EnterState(kStateScreenMode, 0);
    return true;
}

void FILMEngine::PressBack() {
    // Example: after a restart at frame 100, a press before frame 100 + kBackWindowFrames jumps to
    // the previous route scene. A later press, or one with no previous scene, restarts the current
    // scene.
    if (restarted_ && clock_.current < restartFrame_ + kBackWindowFrames) {
        // One scene back from this scene: not from a successor loaded already.
        DropPreloadedScene();
        const std::u16string previous = ::SceneRoutePrevious(*this);
        if (!previous.empty()) {
            routeSeekPending_ = true;
            restarted_ = false;
            SetStartScript(previous);
            RequestJump(kJumpSkip);
            return;
        }
    }
    RequestJump(kJumpRestart);
}

int FILMEngine::ToggleAutoMode() {
    autoMode_ = !autoMode_;
    // The start time for auto mode's timing is taken when it turns on.
    if (autoMode_) autoModeTime_ = source_->Milliseconds();
    EngineConfig::WriteAutoMode(autoMode_);
    return 1;
}

void FILMEngine::SetMute(bool on) {
    music_.SetMute(on);
    mainHandle_.SetMute(on ? 1 : 0);
}

void FILMEngine::PlayStep() {
    if (clock_.GetPauseCount() != 0) {
        // Paused, a pass every kPausedSleep while something moves (the menu
        // bar's fade, a fade-in); once a pass took no input and drew the
        // picture on show again, nothing moves until input or a command
        // comes, and the thread sleeps until then.
        if (pausedStill_) {
            sleepingUntilInput_.store(true);
            InputActivity::Instance().WaitAfter(inputSeen_, win::INFINITE);
            sleepingUntilInput_.store(false);
        } else {
            source_->Sleep(kPausedSleep);
        }
        const std::uint32_t input = InputActivity::Instance().Count();
        // The count is compared with the last pass's count. inputSeen_ is also the mark WaitAfter
        // waits past.
        const bool newInput = input != inputSeen_;
        inputSeen_ = input;
        PollInput();
        RenderFrame();
        pausedStill_ = !newInput && !DXGraphicBase::LastFrameChanged();
        return;
    }
    pausedStill_ = false;
    const std::uint32_t frame = clock_.GetFrame();
    clock_.current = frame;
    if (frame != clock_.lastSeen) {
        // The number of frames the clock moved since the last pass. Example: lastSeen 10 and frame
        // 13 give 3. A backward step, or lastSeen holding 0xFFFFFFFF, gives 1.
        const std::uint32_t due = frame > clock_.lastSeen && clock_.lastSeen != 0xFFFFFFFFu ? frame - clock_.lastSeen : 1;
        clock_.lastSeen = frame;
        PollInput();
        clock_.StepSpeedByWheel(wheel_, choicePending_);
        // When the scene chain cannot go on, the run pauses the clock and fades out.
        if (!ChainScenes()) {
            subState_ = 0;
            state_.store(kStateFadeOut);
            clock_.Pause();
            return;
        }
        // Scenes are dispatched Preroll frames ahead of the frame on show.
        mainHandle_.Dispatch(clock_.current + Preroll());
        // The display shows one frame a refresh: at speeds with more frames
        // a second than refreshes, the frames between are handled but not
        // drawn. At slower speeds every frame is drawn, a late one too.
        const bool freePeriod = pacer_.TakePeriod(source_->Milliseconds());
        // Example: 96 frames a second on a 60 Hz display draws only frames that land in a free
        // refresh period. The rest are updated and counted as skipped, and only drawn frames make
        // textures ahead.
        if (freePeriod || FramesPerSecond() <= pacer_.Rate()) {
            RenderFrame();
            CountFrame(due);
            MakeTexturesAhead();
        } else {
            UpdateFrame();
            CountSkipped(due);
        }
    } else {
        // Nothing to do until the next frame: sleep until it is due (at most
        // kIdleSleep, so that commands are still taken in good time).
        source_->Sleep(clock_.MillisecondsToNextFrame(kIdleSleep));
    }
    // A scene result other than -1 clears the LOGO flag and starts the same fade-out as the end of
    // the chain.
    if (result_.load() != -1) {
        globalFlags_->Get(u"LOGO")->SetInt(0);
        subState_ = 0;
        state_.store(kStateFadeOut);
        clock_.Pause();
    }
}

void FILMEngine::FadeOutStep() {
    // A subState_ of 0 marks the first pass, which records when the fade started.
    if (subState_ == 0) {
        fadeStart_ = source_->Milliseconds();
        subState_ = 1;
    }
    // Scenes keep updating at the frozen frame while the screen darkens.
    mainHandle_.Update(clock_.current);
    const std::uint32_t elapsed = source_->Milliseconds() - fadeStart_;
    const bool done = elapsed >= kFadeMilliseconds;
    if (!done) {
        SetFade(true, FadeAlpha(elapsed, kFadeMilliseconds, true));
    } else {
        jumpFadeIn_ = false;
        // The fade ends at opaque black and stops any fade-in still running.
        SetFade(true, kOpaqueBlack);
    }
    PresentFrame();
    // Idle only once the black frame is drawn: the main thread may go on from there.
    if (done) {
        subState_ = 0;
        state_.store(kStateIdle);
    }
}

void FILMEngine::ChangeScreenModeStep() {
    SystemSheet& sheet = screens_->Sheet();
    switch (subState_) {
        // Stages: show the system sheet, hide the bar and message window, stretch the sheet up,
        // ask for the switch, wait for the main thread, settle, shrink and unload the sheet, then
        // show the layers and resume play.
        case 0:
            ShowSystemSheet();
            subState_ = 1;
            break;
        case 1:
            HideGameLayers();
            subState_ = 2;
            break;
        case 2:
            // Moves on once StretchFromBottom returns true; every pass presents one frame of the
            // stretch.
            if (sheet.StretchFromBottom(kSheetStretchMilliseconds, true)) subState_ = 3;
            PresentFrame();
            break;
        case 3:
            screens_->Options().RequestScreenModeSwitch();
            // The flag is set after the request, so the main thread's poll finds both together.
            displayPending_.store(true);
            subState_ = 4;
            break;
        case 4:
            // Done once the main thread has applied the switch, whether the
            // mode changed or not.
            if (!displayPending_.load()) {
                subState_ = 5;
                source_->Sleep(kModeSwitchSettle);
            } else {
                source_->Sleep(kScreenSleep);
            }
            break;
        case 5:
            if (sheet.StretchFromBottom(kSheetStretchMilliseconds, false)) {
                RemoveSheet();
                sheet.Unload();
                subState_ = 6;
            }
            PresentFrame();
            break;
        default:
            ShowGameLayers();
            subState_ = 0;
            clock_.ResumeByUser();
            state_.store(kStatePlay);
            break;
    }
}

void FILMEngine::PollInput() {
    MouseInput& mouse = MouseInput::Instance();
    // Runs once per handled frame and once per paused pass; GetInput passes these values to the
    // message window.
    mouse.GetPosition(pointer_);
    leftClick_ = mouse.TakeButton(0);
    rightClick_ = mouse.TakeButton(1);
    wheel_ = mouse.TakeWheel();
    PadInput& pad = PadInput::Instance();
    for (int i = 0; i < 4; ++i) directions_[i] = pad.TakeDirection(i);
    decide_ = pad.TakeButton(0);
    cancel_ = pad.TakeButton(1);
}

void FILMEngine::UpdateFrame() {
    const std::uint32_t frame = clock_.current;
    // Each frame updates the menu bar, the music fade, the message window and then the scene, in
    // that order.
    screens_->Bar().Update(frame);
    music_.FadeOutBgmStep(frame);
    if (messageWindow_) messageWindow_->SetCurrentFrame(frame);
    mainHandle_.UpdateMessageWindow(frame);
    mainHandle_.Update(frame);
    // A fade from black runs over kFadeMilliseconds from fadeStart_, then switches the fade off.
    if (jumpFadeIn_) {
        const std::uint32_t elapsed = source_->Milliseconds() - fadeStart_;
        if (elapsed < kFadeMilliseconds) {
            SetFade(true, FadeAlpha(elapsed, kFadeMilliseconds, false));
        } else {
            SetFade(false, 0);
            jumpFadeIn_ = false;
        }
    }
}

void FILMEngine::RenderFrame() {
    UpdateFrame();
    DXGraphicBase::RenderFrame();
}

void FILMEngine::MakeTexturesAhead() {
    // One texture per drawn frame in total. The preloaded next scene gets whatever the current
    // scene left, which is 0 if it made one.
    const int made = mainHandle_.MakeTexturesAhead(kTexturesAheadPerFrame);
    if (nextPreloaded_) nextHandle_.MakeTexturesAhead(kTexturesAheadPerFrame - made);
}

double FILMEngine::FramesPerSecond() const { return EngineClock::FrameRate() * clock_.GetSpeedFactor(); }

void FILMEngine::CountFrame(std::uint32_t due) {
    // The scene-start flag is cleared even when statistics are off.
    const bool sceneStart = std::exchange(sceneStartPending_, false);
    if (!frameStats_.IsOn()) return;
    if (sceneStart) frameStats_.CountSceneStart(source_->Milliseconds() - sceneStartDue_);
    // Late: the clock reached the next shown frame before this one was drawn;
    // at high speeds one refresh of the display holds several frames.
    const std::uint32_t now = clock_.GetFrame();
    const double shownEvery = pacer_.FramesPerRefresh(FramesPerSecond());
    // A frame is late when the clock is already FramesPerRefresh frames or more past the frame
    // just drawn.
    frameStats_.CountFrame(due, now > clock_.current && now - clock_.current >= shownEvery);
    frameStats_.WriteIfDue(source_->Milliseconds());
}

void FILMEngine::CountSkipped(std::uint32_t due) {
    if (!frameStats_.IsOn()) return;
    frameStats_.CountSkipped(due);
    frameStats_.WriteIfDue(source_->Milliseconds());
}

// Before time is up, returns false with the ramped alpha. Afterwards, returns true, leaving opaque
// black or, when fading from black, no fade.
bool FILMEngine::FadeStep(bool toBlack, std::uint32_t milliseconds) {
    const std::uint32_t elapsed = source_->Milliseconds() - fadeStart_;
    if (elapsed < milliseconds) {
        SetFade(true, FadeAlpha(elapsed, milliseconds, toBlack));
        return false;
    }
    jumpFadeIn_ = false;
    SetFade(toBlack, toBlack ? kOpaqueBlack : 0);
    return true;
}

bool FILMEngine::FadeToBlackStep() {
    const bool done = FadeStep(true, kFadeMilliseconds);
    PresentFrame();
    return done;
}

void FILMEngine::PresentFrame() {
    // Outside PlayStep, frames are paced here: sleep until the pacer's next free refresh period,
    // claim it, then draw.
    const std::uint32_t wait = pacer_.MillisecondsToFreePeriod(source_->Milliseconds());
    if (wait > 0) source_->Sleep(wait);
    pacer_.TakePeriod(source_->Milliseconds());
    DXGraphicBase::RenderFrame();
}

void FILMEngine::SetFade(bool shown, std::uint32_t argb) {
    // The colour is stored before the flag, so Render, which checks the flag first, sees the
    // colour that goes with it.
    fadeColor_.store(argb);
    fadeShown_.store(shown);
}

void FILMEngine::ShowGameLayers() {
    // layersShown_ makes Show and Hide idempotent. Items get OnResetDevice before joining the draw
    // list and OnLostDevice on leaving it, and Hide removes them in reverse order.
    if (layersShown_) return;
    layersShown_ = true;
    if (RenderItem* bar = screens_->Bar().GetRenderItem()) {
        bar->OnResetDevice();
        DXGraphicBase::AddRenderListener(bar, kMenuBarOrder);
    }
    if (messageWindowItem_) {
        messageWindowItem_->OnResetDevice();
        DXGraphicBase::AddRenderListener(messageWindowItem_, kMessageWindowOrder);
    }
}

void FILMEngine::HideGameLayers() {
    if (!layersShown_) return;
    layersShown_ = false;
    if (messageWindowItem_) {
        messageWindowItem_->OnLostDevice();
        DXGraphicBase::RemoveRenderListener(messageWindowItem_);
    }
    if (RenderItem* bar = screens_->Bar().GetRenderItem()) {
        bar->OnLostDevice();
        DXGraphicBase::RemoveRenderListener(bar);
    }
}

void FILMEngine::ShowSystemSheet() {
    screens_->Sheet().Load(kSystemSheetPath);
    AddSheet();
}

void FILMEngine::AddSheet() {
    if (sheetListed_) return;
    if (RenderItem* item = screens_->Sheet().GetRenderItem()) DXGraphicBase::AddRenderListener(item, kSheetOrder);
    // Set even when the sheet has no render item, so RemoveSheet's guard stays in step with
    // AddSheet.
    sheetListed_ = true;
}

void FILMEngine::RemoveSheet() {
    if (!sheetListed_) return;
    if (RenderItem* item = screens_->Sheet().GetRenderItem()) DXGraphicBase::RemoveRenderListener(item);
    sheetListed_ = false;
}

// ---- ScriptEngine ----------------------------------------------------------

bool FILMEngine::IsSkipAllowed() {
    // With AlreadyRead on, skipping works everywhere. Otherwise it follows the global flag named
    // after the current script and is allowed while that flag is false.
    if (alreadyRead_) return true;
    return globalFlags_->Get(GetCurrentScriptName())->GetBool() == 0;
}

void FILMEngine::SetChoiceActive(bool active) {
    choicePending_ = active;
    // The end of a choice is passed on to the clock.
    if (!active) clock_.EndChoice();
}

void FILMEngine::PlaySystemSe(int kind) { music_.PlaySystemSe(kind, GetVolumeAttenuation(1)); }

int FILMEngine::DrawRandom(int range) {
    // Non-positive ranges give 0. Otherwise a linear congruential step runs, and its upper bits
    // are reduced by the range, so range 6 gives 0 to 5.
    if (range <= 0) return 0;
    randomState_ = randomState_ * 1103515245u + 12345u;
    return static_cast<int>((randomState_ >> 16) % static_cast<unsigned>(range));
}

void FILMEngine::RequestBgm(const std::u16string& name, int flags, StreamClip* clip) {
    music_.RequestBgm(name, static_cast<float>(flags), clip);
}

// At a scene change (flags 1) the frames move to 0 next; the music's fade
// follows its frame counter either way.
void FILMEngine::RetireEndedBgm(std::uint32_t now, int) { music_.RetireEndedBgm(now); }

void FILMEngine::StartQueuedBgm(std::uint32_t now) {
    music_.StartQueuedBgm(now, GetVolumeAttenuation(2), clock_.GetSpeedFactor());
}

std::u16string FILMEngine::SceneRouteNext() { return ::SceneRouteNext(*this); }

void FILMEngine::AddTextEntry(TextHistory* history, int lineId) { screens_->SceneLog().AddTextEntry(history, lineId); }

void FILMEngine::RecordScriptStart(const std::u16string& name, int entryId, VariableTable* startVariables) {
    screens_->SceneLog().RecordScriptStart(name, entryId, startVariables);
}

float FILMEngine::GetVolumeAttenuation(int kind) { return screens_->Options().GetVolumeAttenuation(kind); }
bool FILMEngine::GetMenVoice() { return screens_->Options().GetMenVoice(); }
bool FILMEngine::GetTextView() { return screens_->Options().GetTextView(); }

SubtitleInput FILMEngine::GetInput() {
    SubtitleInput input;
    input.pointer[0] = pointer_[0];
    input.pointer[1] = pointer_[1];
    input.leftClick = leftClick_ != 0;
    input.rightClick = rightClick_ != 0;
    // Only directions 2 and 3 reach the message window, as pad left and right.
    input.padLeft = directions_[2] != 0;
    input.padRight = directions_[3] != 0;
    input.decide = decide_ != 0;
    input.cancel = cancel_ != 0;
    return input;
}
bool FILMEngine::GetMute() { return screens_->Options().GetMute(); }

int FILMEngine::GetChoiceAnswer() {
    BaseLayer* script = mainHandle_.GetScript();
    // Returns -2 when no script is loaded.
    return script ? script->GetChoiceResult() : -2;
}

bool FILMEngine::WriteRouteFile(int point) { return screens_->WriteRouteFile(point); }

// ---- ClockMedia ------------------------------------------------------------

void FILMEngine::PauseMedia(std::uint32_t frame) {
    // The clock calls these hooks, so music and scene are paused, resumed, sped up and sought
    // together at the same frame.
    music_.PauseAt(frame);
    mainHandle_.Pause(frame);
}

void FILMEngine::ResumeMedia(std::uint32_t frame) {
    music_.Resume(GetVolumeAttenuation(2));
    mainHandle_.Resume(frame);
}

void FILMEngine::SetMediaSpeed(float factor) {
    mainHandle_.SetSpeed(factor);
    music_.SetSpeed(factor);
}

void FILMEngine::ResyncMedia(std::uint32_t frame) {
    mainHandle_.Seek(frame);
    music_.ResyncBgm(frame);
}

// ---- Render listener -------------------------------------------------------

// The preloaded scene is in no draw list: its textures made ahead go and come
// back with the device from here.
bool FILMEngine::OnLostDevice() {
    ReleaseSpriteStateBlock();
    nextHandle_.OnLostDevice();
    return true;
}

bool FILMEngine::OnResetDevice() {
    // The sprite state block is recorded again for the new device, and the fade quad is resized to
    // the current content size.
    RecordSpriteStateBlock();
    nextHandle_.OnResetDevice();
    if (fadeQuad_) {
        fadeQuad_->SetRectSize(-0.5f, -0.5f, static_cast<float>(DXGraphicBase::GetContentWidth()),
                               static_cast<float>(DXGraphicBase::GetContentHeight()), 1.0f);
    }
    return true;
}

bool FILMEngine::Render() {
    // Draws only while a fade is shown and both the quad and the device exist.
    if (!fadeShown_.load() || !fadeQuad_ || !DXGraphicBase::GetDevice()) return true;
    // Untextured: the quad's own colour only.
    SetUntexturedBlendStates();
    fadeQuad_->SetColor(fadeColor_.load());
    fadeQuad_->Draw();
    return true;
}
