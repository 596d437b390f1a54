#pragma once
// The scene engine: the one object that plays a game. It holds the running
// scene and the next one (two script handles), the flag tables, the music,
// the message window and the fade quad, and reaches the screens, the menu
// bar and the option values through EngineScreens. While a game runs it
// drives it from a thread of its own: the frame clock, a state machine (play,
// fade out, in-game screen, jump, screen-mode change), a queue of commands
// fed by hot keys, and one drawn frame per new engine frame.
//
// A run: Start (main thread) -> Run on the engine thread -> the first scene
// -> ticks -> the quit command (RequestQuit) -> the thread ends with the
// engine idle -> WaitThreadEnd joins it. The main thread never changes engine
// state: it polls IsRunning (which applies pending display switches and
// resets a lost device), posts commands, and asks for the quit question with
// RequestExit, which the engine thread acts on.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "core/RefObject.h"
#include "core/Thread.h"
#include "engine/EngineClock.h"
#include "engine/EngineMusic.h"
#include "script/SoundClip.h"
#include "engine/EngineScreens.h"
#include "engine/FrameStats.h"
#include "engine/SceneRoute.h"
#include "graphics/RefreshPacer.h"
#include "script/ClipSettings.h"
#include "script/LayerClock.h"
#include "script/Subtitle.h"
#include "graphics/RenderItem.h"
#include "movie/MovieClock.h"
#include "script/ScriptEngine.h"
#include "script/ScriptHandle.h"
#include "shell/HotKeyHandler.h"

class MessageWindow;
class Quad;
class SceneObjects;
class VariableTable;

class FILMEngine : public HotKeyHandler,
                   public Thread,
                   public RenderListener,
                   public ScriptEngine,
                   public MovieClock,
                   public SceneRouteContext,
                   public SubtitleHost,
                   public ClipSettings,
                   public LayerClock,
                   private ClockMedia {
public:
    // Thread commands.
    enum Command : unsigned {
        kCommandQuit = 0x8000,
        kCommandPauseIcon = 0x8001,
        kCommandSpeed = 0x8002,
        kCommandSave = 0x8003,
        kCommandLoad = 0x8004,
        kCommandTextView = 0x8005,
        kCommandTextHistory = 0x8006,
        kCommandAutoMode = 0x8007,
        kCommandOptions = 0x8008,
        kCommandBack = 0x8009,
        kCommandSkip = 0x800A,
        kCommandTitle = 0x800B,
        kCommandMenu = 0x800C,
        kCommandScreenMode = 0x800F,
        kCommandLeaveFullScreen = 0x8010,
        // Only wakes the thread, to look at a request.
        kCommandWake = 0x8011,
    };
    // Menu types: the screen asked for next.
    enum MenuType {
        kMenuGame = 0,
        kMenuTitle = 1,
        kMenuOptions = 2,
        kMenuTextHistory = 3,
        kMenuSave = 4,
        kMenuLoad = 5,
        kMenuRouteMap = 6,
        kMenuLeave = 7,
        kMenuQuit = 8,
    };
    static constexpr std::uint32_t kFadeMilliseconds = 1000;
    static constexpr int kFadeOrder = 10000;
    static constexpr int kMenuBarOrder = 8000;
    static constexpr int kMessageWindowOrder = 9000;
    static constexpr int kSheetOrder = 9250;
    static constexpr int kScreenOrder = 9500;
    static constexpr const char16_t* kSystemSheetPath = u"System/System/SysBase.png";
    // The frames a script is dispatched ahead of the drawn frame: the frame rate - 2.
    static std::uint32_t Preroll();
    // The back button's second press counts within this many frames of the restart.
    static constexpr std::uint32_t kBackWindowFrames = 72;

    // What a test or the program puts in; nulls take the defaults (the
    // system clock, the null screens, the real makers, no message window).
    struct Parts {
        ClockSource* clock = nullptr;
        EngineScreens* screens = nullptr;
        SceneObjects* objects = nullptr;
        MessageWindow* messageWindow = nullptr;
        RenderItem* messageWindowItem = nullptr;
        // Where the frame counts go; empty: the file QM_FRAME_STATS names.
        std::string frameStatsPath;
        // The display's refreshes a second; 0: the graphics base's.
        int refreshRate = 0;
    };

    // The process's engine; its first reference (ExeModule) runs OnAttach.
    static FILMEngine& Instance();

    FILMEngine();
    explicit FILMEngine(const Parts& parts);
    // Quits and joins a run still going.
    ~FILMEngine() override;

    // First and last reference (main thread).
    void OnAttach() override;
    void OnDetach() override;

    // Main thread.
    // False while a run exists or before the first reference; else starts one from startPoint (-1 the start
    // script, 0 to 99 a save slot, 100 and above a route-map point).
    bool Start(int startPoint);
    // Applies pending display switches, resets a lost device; true until the
    // engine is idle. False without a thread.
    bool IsRunning();
    bool RequestQuit();
    // Never blocks: true once no thread runs (joined).
    bool WaitThreadEnd();
    int GetResult() const { return result_.load(); }
    // Once the run is idle: it ended because the quit question could not be
    // shown (its pictures cannot be loaded), which a player cannot answer.
    bool QuitQuestionFailed() const { return quitQuestionFailed_.load(); }
    // Whether the engine thread sleeps in a still pause until input or a
    // command comes.
    bool IsSleepingUntilInput() const { return sleepingUntilInput_.load(); }
    // The window was closed or Ctrl+Q pressed: the open screen's close
    // request, or in play the quit question. Acted on by the engine thread.
    void RequestExit(int value);
    // Main thread between runs, or the engine thread during one.
    void SetStartScript(const std::u16string& name) override;
    // The replay gallery's scenes, between runs.
    void QueueReplayScript(const std::u16string& name);
    void ClearReplayMode() { replayMode_.store(false); }
    // The screens, menu bar, options and scene log the runs use (null: the
    // null set); false while a run exists. The set must outlive its use.
    // Main thread, after a display switch during a run: the running scene
    // and the message window are laid out again for the new display.
    void ApplyLayout();
    bool SetScreens(EngineScreens* screens);
    EngineScreens* GetScreens() const { return screens_; }
    // The text of the engine settings file, read by OnAttach.
    const std::u16string& GetSettingsText() const { return settings_; }

    void OnHotKey(int code) override;

    // Engine thread: requests into the other states; false when already there.
    bool OpenMenu(int menuType);
    bool RequestJump(int jumpMode);
    bool RequestScreenModeChange();
    // The back button: the first press restarts the scene, a second within
    // kBackWindowFrames of that restart goes one scene back.
    void PressBack();
    // What the screens write when they finish.
    void SetMenuType(int menuType) { menuType_.store(menuType); }
    int GetMenuType() const { return menuType_.load(); }
    void SetResult(int result) { result_.store(result); }

    bool TogglePause() { return clock_.TogglePause(); }
    bool PauseByUser() { return clock_.PauseByUser(); }
    bool ResumeByUser() { return clock_.ResumeByUser(); }
    bool SetSpeedIndex(int index) { return clock_.SetSpeedIndex(index); }
    std::uint32_t GetFrame() { return clock_.GetFrame(); }
    std::uint32_t GetCurrentFrame() const { return clock_.current; }
    bool WheelChangedSpeed() const { return clock_.WheelChangedSpeed(); }
    int ToggleAutoMode();
    void SetBgmVolume(float level) { music_.SetVolume(level); }
    void SetMute(bool on);
    std::u16string GetCurrentScriptName() const;
    EngineMusic& Music() { return music_; }
    ScriptHandle& MainHandle() { return mainHandle_; }
    EngineClock& Clock() { return clock_; }
    // Engine thread: what the menu bar reads of the engine during play.
    // The clock's milliseconds (the auto-mode time is on it too).
    std::uint32_t GetMilliseconds() { return source_->Milliseconds(); }
    std::uint32_t GetAutoModeTime() const { return autoModeTime_; }
    bool IsChoicePending() const { return choicePending_; }
    // Takes this frame's left click from the input snapshot.
    bool TakeLeftClick() { return std::exchange(leftClick_, 0) != 0; }

    // ScriptEngine.
    int GetEngineState() override { return state_.load(); }
    int GetJumpMode() override { return jumpMode_.load(); }
    int GetSpeedIndex() override { return clock_.GetSpeedIndex(); }
    float GetSpeedFactor() override { return clock_.GetSpeedFactor(); }
    bool IsReplayMode() override { return replayMode_.load(); }
    bool IsUserPaused() override { return clock_.IsUserPaused(); }
    bool IsAutoMode() override { return autoMode_; }
    bool IsSkipAllowed() override;
    void SwitchSpeedIndex(int index) override { clock_.SwitchSpeedIndex(index); }
    void RestoreSpeedIndex() override { clock_.RestoreSpeedIndex(); }
    void SetChoiceActive(bool active) override;
    void PlaySystemSe(int kind) override;
    int DrawRandom(int range) override;
    void RequestBgm(const std::u16string& name, int flags, StreamClip* clip) override;
    void RetireEndedBgm(std::uint32_t now, int flags) override;
    void StartQueuedBgm(std::uint32_t now) override;
    std::u16string SceneRouteNext() override;
    void AddTextEntry(TextHistory* history, int lineId) override;
    void RecordScriptStart(const std::u16string& name, int entryId, VariableTable* startVariables) override;
    float GetVolumeAttenuation(int kind) override;
    bool GetMenVoice() override;
    bool GetMute() override;
    VariableTable* GetGlobalFlags() override { return globalFlags_.Get(); }
    VariableTable* GetSystemFlags() override { return systemFlags_.Get(); }
    std::u16string GetScriptFolder() override { return scriptFolder_; }
    MessageWindow* GetMessageWindow() override { return messageWindow_; }

    // What the message window reads of the engine (engine thread).
    SubtitleInput GetInput() override;
    bool IsRubyEnabled() override { return useRedav_; }
    bool GetTextView() override;
    GlyphFont* GetGlyphFont() override { return glyphFont_.Get(); }
    SceneObjects& GetSceneObjects() override { return *objects_; }

    // MovieClock: any thread.
    std::int64_t FrameToTime(int frame) override { return EngineClock::FrameToTime(frame); }
    int GetFrameRate() override { return EngineClock::FrameRate(); }

    // SceneRouteContext.
    VariableTable& SystemFlags() override { return *systemFlags_; }
    int GetChoiceAnswer() override;
    bool WriteRouteFile(int point) override;

    // RenderListener: the fade quad, in the draw list at kFadeOrder during a run.
    bool OnLostDevice() override;
    bool OnResetDevice() override;
    bool Render() override;

protected:
    unsigned Run() override;

private:
    // ClockMedia.
    void PauseMedia(std::uint32_t frame) override;
    void ResumeMedia(std::uint32_t frame) override;
    void SetMediaSpeed(float factor) override;
    void ResyncMedia(std::uint32_t frame) override;

    void Reset();
    void Cleanup();
    // False when the run is to end.
    bool Tick();
    bool ProcessCommands();
    void ActOnCommand(const win::MSG& msg);
    void ActOnExitRequest();
    void PlayStep();
    void FadeOutStep();
    void ChangeScreenModeStep();
    void PollInput();
    // Moves everything on screen and in sound to the current frame, without drawing.
    void UpdateFrame();
    // UpdateFrame, then draws the frame.
    void RenderFrame();
    // After a frame: a few textures of pictures that start later, the playing
    // scene's first, then the preloaded scene's.
    void MakeTexturesAhead();
    // Counts the frame just drawn; `due` is the frames the clock moved to reach it.
    void CountFrame(std::uint32_t due);
    // The clock's frames a second at the current speed.
    double FramesPerSecond() const;
    // Counts a frame handled but not drawn: the display had shown one in this refresh.
    void CountSkipped(std::uint32_t due);
    // Draws a frame of a fade or a sheet's move (steps that draw in a loop of
    // their own): no sooner than the display's next refresh not yet shown.
    void PresentFrame();
    bool FadeStep(bool toBlack, std::uint32_t milliseconds);
    bool FadeToBlackStep();
    void SetFade(bool shown, std::uint32_t argb);
    void ShowGameLayers();
    void HideGameLayers();
    // Loads the system sheet and puts it in the draw list.
    void ShowSystemSheet();
    void AddSheet();
    void RemoveSheet();

    // Chaining, screens and jumps.
    bool StartFirstScene();
    bool ChainScenes();
    bool BeginNextScene();
    void RestartScene();
    // A successor loaded already is dropped, and the route its load stepped
    // on stands on the playing scene again.
    void DropPreloadedScene();
    void RunMenu();
    void MenuAnswer();
    void RunJump();
    bool WaitLoaded(ScriptHandle& handle);
    // The clock's frames and the music's fade line move together.
    void SetAllFrames(std::uint32_t frame) {
        clock_.SetFrames(frame);
        music_.MoveFrames(frame);
    }

    void EnterState(int state, int menuType);

    ClockSource* source_;
    EngineScreens* screens_;
    SceneObjects* objects_;
    MessageWindow* messageWindow_;
    RenderItem* messageWindowItem_;

    EngineClock clock_;
    EngineMusic music_;
    ScriptHandle mainHandle_;
    ScriptHandle nextHandle_;

    // Made by OnAttach (main thread), used by the engine thread during runs.
    RefPtr<VariableTable> globalFlags_;
    RefPtr<VariableTable> systemFlags_;
    std::u16string scriptFolder_;  // [ScriptFolder]; empty: scripts at the top of the packs
    std::u16string settings_;
    bool alreadyRead_ = true;
    bool useRedav_ = false;
    bool attached_ = false;

    // Cross-thread fields.
    // Written by the engine thread; play is stored only after the user pause
    // has been lifted, so whoever sees it sees the clock running.
    std::atomic<int> state_{kStateIdle};
    std::atomic<int> menuType_{kMenuGame};
    std::atomic<int> result_{-1};
    std::atomic<int> jumpMode_{kJumpNone};
    std::atomic<bool> replayMode_{false};
    std::atomic<bool> exitRequested_{false};
    std::atomic<int> exitValue_{0};
    // Set by the engine thread before it ends the run for a quit question
    // that could not be shown; cleared by Start before the thread runs.
    std::atomic<bool> quitQuestionFailed_{false};
    // Set by the engine thread in a screen-mode change, cleared by the main
    // thread once it has applied the switch (whether or not the mode changed).
    std::atomic<bool> displayPending_{false};
    std::atomic<bool> layoutPending_{false};
    // Set by the engine thread around its sleep in a still pause.
    std::atomic<bool> sleepingUntilInput_{false};
    // Read by Render (under the render mutex) and set by the engine thread.
    std::atomic<bool> fadeShown_{false};
    std::atomic<std::uint32_t> fadeColor_{0};

    // Main thread between runs, engine thread during one (Start orders them).
    mutable std::mutex nameLock_;
    std::u16string currentScriptName_;  // guarded by nameLock_
    std::deque<std::u16string> replayQueue_;  // guarded by nameLock_
    int startPoint_ = -1;

    // Engine thread during a run (see FrameStats).
    FrameStats frameStats_;
    // The display's refresh rate from Parts (0: the graphics base's), and the
    // refresh periods that have shown a frame (engine thread, set by Reset).
    int refreshRate_ = 0;
    RefreshPacer pacer_;

    // Engine thread.
    int subState_ = 0;
    bool nextPreloaded_ = false;
    // A chained scene began: the next frame counted is its first, due at
    // sceneStartDue_ (milliseconds of the clock source).
    bool sceneStartPending_ = false;
    std::uint32_t sceneStartDue_ = 0;
    bool routeSeekPending_ = false;
    bool jumpFadeIn_ = false;
    // Paused, the last pass took no input and drew the picture on show
    // again; inputSeen_ is the input count that pass started from.
    bool pausedStill_ = false;
    std::uint32_t inputSeen_ = 0;
    bool choicePending_ = false;
    bool autoMode_ = false;
    std::uint32_t autoModeTime_ = 0;
    bool reopen_ = false;
    bool sheetListed_ = false;
    bool layersShown_ = false;
    bool listed_ = false;
    GameScreen* screen_ = nullptr;
    std::uint32_t fadeStart_ = 0;
    std::uint32_t restartFrame_ = 0xFFFFFFFFu;
    bool restarted_ = false;
    unsigned randomState_ = 0;
    // Input snapshot.
    float pointer_[2] = {-1.0f, -1.0f};
    int leftClick_ = 0;
    int rightClick_ = 0;
    int wheel_ = 0;
    int directions_[4] = {};
    int decide_ = 0;
    int cancel_ = 0;

    // Under the render mutex (Render, OnResetDevice) once listed.
    RefPtr<Quad> fadeQuad_;
    // Loaded by OnAttach (main thread) before any run; read by the message
    // window on the engine thread.
    RefPtr<GlyphFont> glyphFont_;
};
