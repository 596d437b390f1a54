/*
 * Builds the engine's in-game screen set. One Parts object owns the scene log, an EngineHost that
 * forwards what the screens, the bar and the log ask of FILMEngine, and adapters that fit the
 * concrete screens, sheet, bar, option values and log to the engine's interfaces. The engine asks
 * ScreenFor for a menu type and then drives the returned adapter's Create, Update and Destroy, and
 * the adapters take the render mutex around those steps. Saved points come back through
 * LoadStartPoint, which ends in EngineHost::RestartScene on the main handle. InstallGameScreens
 * hands one static set to the engine, and the destructor takes it back only while the engine still
 * points at it.
 */
#include "screens/GameScreens.h"

#include "core/Sync.h"
#include "engine/EngineSettings.h"
#include "engine/FILMEngine.h"
#include "engine/SaveSlots.h"
#include "engine/SceneRoute.h"
#include "graphics/DXGraphicBase.h"
#include "screens/BackLog.h"
#include "screens/BaseSheet.h"
#include "screens/Option.h"
#include "screens/Popup.h"
#include "screens/RouteMap.h"
#include "screens/SaveLoad.h"
#include "screens/ScreenHost.h"
#include "screens/SystemMenu.h"
#include "script/ScriptLog.h"
#include "script/VariableTable.h"

namespace {

// A scene restarted from a save or route file counts as failed after this long.
constexpr unsigned kRestartWaitMilliseconds = 10000;

// The process-wide mouse and pad; the screen request goes through EngineHost.
class SystemInput : public SystemScreenHost {
public:
    // The menu type is not set here, because EngineHost::SetMenuType sends it to the engine
    // directly.
    void SetMenuType(int) override {}
};

// What the screens, the bar and the scene log ask of the engine, over its
// public API. Engine thread, as the screens and the bar run there.
class EngineHost : public ScreenHost,
                   public OptionHost,
                   public BackLogHost,
                   public SaveLoadHost,
                   public RouteMapHost,
                   public ScriptLogHost,
                   public SystemMenuHost {
public:
    // input_ falls back to systemInput_ when the caller gives none, so it is never null.
    // systemInput_ is declared before input_, so it already exists when input_ points at it. log_
    // refers to Parts::log, which Parts declares before host.
    EngineHost(FILMEngine& engine, ScreenHost* input, ScriptLog& log)
        : engine_(engine), input_(input ? input : &systemInput_), log_(log) {}

    // The engine's save slots over its settings and flags; false without flags (not attached).
    template <class Action>
    bool WithSlots(Action action) {
        VariableTable* global = engine_.GetGlobalFlags();
        if (!global) return false;
        // The SaveSlots object is local to this call, so what it refers to only has to live for
        // the action. Without global flags, no slot is read or written and the caller gets false.
        SaveSlots slots(engine_.GetSettingsText(), log_, *global, *this);
        return action(slots);
    }

    // ScreenHost: input from the given source, time on the engine's clock.
    void TakeInput(ScreenInput* input) override { input_->TakeInput(input); }
    int TakeRightClick() override { return input_->TakeRightClick(); }
    std::uint32_t GetTime() override { return engine_.GetMilliseconds(); }
    // Menu requests go to the engine, not to input_.
    void SetMenuType(int menuType) override { engine_.SetMenuType(menuType); }

    // OptionHost.
    void SetBgmVolume(float attenuation) override { engine_.SetBgmVolume(attenuation); }
    // Effects and voices are set on the engine's main handle, while music is set on the engine
    // itself.
    void SetSeVolume(float attenuation) override { engine_.MainHandle().SetSeVolume(attenuation); }
    void SetVoiceVolume(float attenuation) override { engine_.MainHandle().SetVoiceVolume(attenuation); }
    // Option passes mute as 0 or 1, and any non-zero value counts as muted.
    void SetMute(int mute) override { engine_.SetMute(mute != 0); }
    // The title music does not play during a game.
    void PauseTitleBgm() override {}
    void ResumeTitleBgm() override {}
    // Main thread, under the render mutex, after a switch changed the display.
    void ApplyLayout() override { engine_.ApplyLayout(); }

    // BackLogHost.
    ScriptLog* GetScriptLog() override { return &log_; }
    GlyphFont* GetGlyphFont() override { return engine_.GetGlyphFont(); }
    bool IsRubyEnabled() override { return engine_.IsRubyEnabled(); }
    int GetBackLogType() override { return EngineSettings::ReadBackLogType(engine_.GetSettingsText()) ? 1 : 0; }

    // SaveLoadHost.
    bool SaveSlot(int slot, const std::u16string& date, const std::u16string& chapter) override {
        // Gives SaveSlots' own result, or false before the engine has global flags.
        return WithSlots([&](SaveSlots& slots) { return slots.SaveSlot(slot, date, chapter); });
    }
    bool ReadSaveHeader(int slot, std::u16string* date, std::u16string* chapter) override {
        return WithSlots([&](SaveSlots& slots) { return slots.ReadSaveHeader(slot, date, chapter); });
    }
    // The run leaves for the start point (screen request 7).
    void SetStartPoint(int point) override { engine_.SetResult(point); }
    // Reads the system flag ROOT, or gives 0 while the engine has no system flags.
    int GetRoot() override {
        VariableTable* flags = engine_.GetSystemFlags();
        return flags ? flags->Get(u"ROOT")->GetInt() : 0;
    }

    // RouteMapHost.
    ScriptLog& SceneLog() override { return log_; }
    // The route map gets this same object as its scene-log host, so its scene restarts come
    // through RestartScene below.
    ScriptLogHost& SceneLogHost() override { return *this; }
    // The engine itself serves as the route context.
    SceneRouteContext& Route() override { return engine_; }

    // ScriptLogHost: the saved scene on the engine's main handle.
    VariableTable* SystemFlags() override { return engine_.GetSystemFlags(); }
    bool RestartScene(const std::u16string& name, int entryId) override {
        ScriptHandle& handle = engine_.MainHandle();
        // The handle is reset first, so Create starts from an empty handle.
        handle.Reset();
        // Before Create: a failed load names its fallback scene in its place.
        engine_.SetStartScript(name);
        handle.Create(1, name, entryId);
        // Both conditions must hold: the handle must be ready within ten seconds and the script
        // must actually be loaded. A timeout or a failed load gives false.
        return handle.WaitReady(kRestartWaitMilliseconds) && handle.IsLoaded();
    }
    void RecordStart() override { engine_.MainHandle().RecordStart(); }

    // SystemMenuHost.
    void GetPointer(float* x, float* y) override {
        // One copy of the engine's input is taken, so x and y come from the same reading.
        const SubtitleInput input = engine_.GetInput();
        *x = input.pointer[0];
        *y = input.pointer[1];
    }
    bool TakeLeftClick() override { return engine_.TakeLeftClick(); }
    bool IsCancelPressed() override {
        const SubtitleInput input = engine_.GetInput();
        // A right click and the cancel input both count as cancel.
        return input.rightClick || input.cancel;
    }
    // From here on, each method forwards one-to-one to the FILMEngine method of the same name.
    int GetEngineState() override { return engine_.GetEngineState(); }
    bool IsChoicePending() override { return engine_.IsChoicePending(); }
    bool IsReplayMode() override { return engine_.IsReplayMode(); }
    bool IsAutoMode() override { return engine_.IsAutoMode(); }
    std::uint32_t GetAutoModeTime() override { return engine_.GetAutoModeTime(); }
    bool IsUserPaused() override { return engine_.IsUserPaused(); }
    int GetSpeedIndex() override { return engine_.GetSpeedIndex(); }
    float GetSpeedFactor() override { return engine_.GetSpeedFactor(); }
    bool WheelChangedSpeed() override { return engine_.WheelChangedSpeed(); }
    bool IsSkipAllowed() override { return engine_.IsSkipAllowed(); }
    void ToggleAutoMode() override { engine_.ToggleAutoMode(); }
    void TogglePause() override { engine_.TogglePause(); }
    bool RequestJump(int jumpMode) override { return engine_.RequestJump(jumpMode); }
    void SetSpeedIndex(int index) override { engine_.SetSpeedIndex(index); }
    bool OpenMenu(int menuType) override { return engine_.OpenMenu(menuType); }
    void PlaySystemSe(int kind) override { engine_.PlaySystemSe(kind); }
    void SetResult(int startPoint) override { engine_.SetResult(startPoint); }
    void PressBack() override { engine_.PressBack(); }

private:
    FILMEngine& engine_;
    SystemInput systemInput_;
    // Either the caller's input source or systemInput_, and never null.
    ScreenHost* input_;
    ScriptLog& log_;
};

// One in-game screen. Create, Update and Destroy make, change and free device
// textures on the engine thread, so they hold the render mutex.
class ScreenAdapter : public GameScreen {
public:
    // Borrows the screen. Parts owns it and declares it before this adapter, so the screen
    // outlives the adapter.
    explicit ScreenAdapter(menuBase& screen) : screen_(screen) {}
    RenderItem* GetRenderItem() override { return &screen_; }
    bool Create() override {
        MutexLock hold(DXGraphicBase::GetRenderMutex());
        // menuBase reports success as non-zero.
        return screen_.Create() != 0;
    }
    int Update() override {
        MutexLock hold(DXGraphicBase::GetRenderMutex());
        return screen_.Update();
    }
    void Destroy() override {
        MutexLock hold(DXGraphicBase::GetRenderMutex());
        screen_.Destroy();
    }
    void SetResult(int value) override { screen_.SetResult(value); }
    // Any non-zero close request counts as true.
    bool IsCloseRequested() override { return screen_.GetCloseRequest() != 0; }

private:
    menuBase& screen_;
};

// The system sheet; its steps hold the render mutex for the same reason.
class SheetAdapter : public SystemSheet {
public:
    // Owns its BaseSheet, which is built over the given host.
    explicit SheetAdapter(ScreenHost* host) : sheet_(host) {}
    RenderItem* GetRenderItem() override { return &sheet_; }
    bool Load(const std::u16string& path) override {
        MutexLock hold(DXGraphicBase::GetRenderMutex());
        return sheet_.Load(path.c_str()) != 0;
    }
    void Unload() override {
        MutexLock hold(DXGraphicBase::GetRenderMutex());
        sheet_.Unload();
    }
    bool StretchIn(std::uint32_t milliseconds) override {
        MutexLock hold(DXGraphicBase::GetRenderMutex());
        return sheet_.StretchIn(milliseconds) != 0;
    }
    bool FadeOut(std::uint32_t milliseconds) override {
        MutexLock hold(DXGraphicBase::GetRenderMutex());
        return sheet_.Fade(0, milliseconds) != 0;
    }
    bool StretchFromBottom(std::uint32_t milliseconds, bool grow) override {
        MutexLock hold(DXGraphicBase::GetRenderMutex());
        return sheet_.StretchFromBottom(milliseconds, grow ? 1 : 0) != 0;
    }

private:
    BaseSheet sheet_;
};

// The menu bar takes the render mutex itself where a reset could meet it.
class BarAdapter : public MenuBar {
public:
    explicit BarAdapter(SystemMenuHost* host) : bar_(host) {}
    RenderItem* GetRenderItem() override { return &bar_; }
    // Attach and Detach map onto the bar's AddRef and Release, so each Attach should be matched by
    // one Detach.
    void Attach() override { bar_.AddRef(); }
    void Detach() override { bar_.Release(); }
    void Update(std::uint32_t frame) override { bar_.Update(frame); }
    void UpdatePauseButton() override { bar_.UpdatePauseButton(); }
    // Always reports true, because the bar's toggles give no result here.
    bool ToggleAuto() override {
        bar_.ToggleAuto();
        return true;
    }
    bool ToggleJump() override {
        bar_.ToggleJump();
        return true;
    }
    void RefreshIndicator() override { bar_.RefreshIndicator(); }
    // Gives direct access to the concrete bar, for GameScreens::MenuBarScreen.
    SystemMenu& Bar() { return bar_; }

private:
    SystemMenu bar_;
};

// The option values are Option's process-wide ones.
class OptionValues : public EngineOptions {
public:
    explicit OptionValues(Option& option) : option_(option) {}
    // Every value goes to Option's static, process-wide store. Only ApplyPendingDisplay uses the
    // Option instance.
    void LoadSettings() override { Option::LoadSettings(); }
    float GetVolumeAttenuation(int kind) override { return Option::GetVolumeAttenuation(kind); }
    bool GetTextView() override { return Option::GetTextView() != 0; }
    void SetTextView(bool on) override { Option::SetTextView(on ? 1 : 0); }
    bool GetMenVoice() override { return Option::GetMenVoice() != 0; }
    bool GetMute() override { return Option::GetMute() != 0; }
    void RequestScreenModeSwitch() override { Option::RequestScreenModeSwitch(); }
    bool ApplyPendingDisplay() override {
        option_.ApplyPendingFullScreen();
        option_.ApplyPendingAspect();
        // Both Apply calls take their flags, so this is false only when a new request arrived in
        // between.
        return Option::IsScreenModeSwitchPending() == 0 && Option::IsAspectSwitchPending() == 0;
    }

private:
    Option& option_;
};

// Passes the engine's scene-log calls straight to the ScriptLog that EngineHost also uses.
class SceneLogAdapter : public EngineSceneLog {
public:
    explicit SceneLogAdapter(ScriptLog& log) : log_(log) {}
    void Clear() override { log_.Clear(); }
    void RecordScriptStart(const std::u16string& name, int entryId, VariableTable* startVariables) override {
        log_.RecordScriptStart(name, entryId, startVariables);
    }
    void AddTextEntry(TextHistory* history, int lineId) override { log_.AddTextEntry(history, lineId); }
    void TruncateToSceneStart() override { log_.TruncateToSceneStart(); }
    void SetTruncateOnRestart(bool on) override { log_.SetTruncateOnRestart(on); }

private:
    ScriptLog& log_;
};

}  // namespace

// Member order matters. log comes before host and sceneLog, host comes before everything built
// over it, and each screen comes before its ScreenAdapter, so every reference in the initializer
// list points at a member that is already built. Destruction runs in reverse, so the adapters go
// first.
struct GameScreens::Parts {
    // Screens that take two host pointers get the same EngineHost for both roles.
    Parts(FILMEngine& engine, ScreenHost* input)
        : engine(engine),
          host(engine, input, log),
          sceneLog(log),
          sheet(&host),
          bar(&host),
          popup(&host),
          option(&host, &host),
          backLog(&host, &host),
          saveLoad(&host, &host),
          routeMap(&host, &host),
          options(option),
          popupScreen(popup),
          optionScreen(option),
          backLogScreen(backLog),
          saveLoadScreen(saveLoad),
          routeMapScreen(routeMap) {}

    FILMEngine& engine;
    ScriptLog log;
    EngineHost host;
    SceneLogAdapter sceneLog;
    SheetAdapter sheet;
    BarAdapter bar;
    Popup popup;
    Option option;
    BackLog backLog;
    SaveLoad saveLoad;
    RouteMap routeMap;
    OptionValues options;
    ScreenAdapter popupScreen;
    ScreenAdapter optionScreen;
    ScreenAdapter backLogScreen;
    ScreenAdapter saveLoadScreen;
    ScreenAdapter routeMapScreen;
};

// Every part is built here, but the engine sees none of them until SetScreens is called, as
// InstallGameScreens does.
GameScreens::GameScreens(FILMEngine& engine, ScreenHost* input) : parts_(new Parts(engine, input)) {}

GameScreens::~GameScreens() {
    FILMEngine& engine = parts_->engine;
    // Only the set the engine currently uses is taken back, and any other set leaves the engine
    // alone.
    if (engine.GetScreens() != this) return;
    // A run still going uses the set to its end.
    if (!engine.SetScreens(nullptr)) {
        engine.RequestQuit();
        engine.Join(-1);
        engine.SetScreens(nullptr);
    }
}

// Returns the adapter for a menu type after preparing its screen, or null for any type without an
// in-game screen. One adapter serves both questions and one serves both save and load, so the
// picture or mode is set again on every call.
GameScreen* GameScreens::ScreenFor(int menuType) {
    Parts& p = *parts_;
    switch (menuType) {
        case FILMEngine::kMenuTitle:
        case FILMEngine::kMenuQuit:
            // Quit selects exit picture 1, and title selects 0.
            p.popup.SetExitPicture(menuType == FILMEngine::kMenuQuit ? 1 : 0);
            // A new question: a yes from an earlier one does not count.
            p.popup.SetConfirmed(0);
            return &p.popupScreen;
        case FILMEngine::kMenuOptions: return &p.optionScreen;
        case FILMEngine::kMenuTextHistory: return &p.backLogScreen;
        case FILMEngine::kMenuSave:
        case FILMEngine::kMenuLoad:
            p.saveLoad.SetMode(menuType == FILMEngine::kMenuSave ? SaveLoad::kSaveMode : SaveLoad::kLoadMode);
            return &p.saveLoadScreen;
        case FILMEngine::kMenuRouteMap:
            // In a game the map shows the points this play-through reached.
            p.routeMap.SetFill(RouteMap::kRouteFlags);
            return &p.routeMapScreen;
        default: return nullptr;
    }
}

bool GameScreens::IsConfirmed() { return parts_->popup.IsConfirmed() != 0; }
void GameScreens::ClearConfirmed() { parts_->popup.SetConfirmed(0); }
// Tells the popup which menu type it returns to.
void GameScreens::SetPopupReturn(int menuType) { parts_->popup.SetReturnScreen(menuType); }

// Negative points fail. Points below kSaveSlotCount are save slots. Points from kSaveSlotCount up
// to RouteMap::kFirstPointNumber load nothing, and from there on the point names a route file.
bool GameScreens::LoadStartPoint(int startPoint) {
    if (startPoint < 0) return false;
    if (startPoint < kSaveSlotCount) {
        // A slot load also fails while the engine has no global flags.
        return parts_->host.WithSlots([&](SaveSlots& slots) { return slots.LoadSlot(startPoint); });
    }
    if (startPoint < RouteMap::kFirstPointNumber) return false;
    return parts_->routeMap.ReadRouteFile(startPoint) != 0;
}

// The route map's non-zero result counts as success.
bool GameScreens::WriteRouteFile(int point) { return parts_->routeMap.WriteRouteFile(point) != 0; }

// These accessors hand out members of Parts, which live as long as this set.
SystemSheet& GameScreens::Sheet() { return parts_->sheet; }
MenuBar& GameScreens::Bar() { return parts_->bar; }
EngineOptions& GameScreens::Options() { return parts_->options; }
EngineSceneLog& GameScreens::SceneLog() { return parts_->sceneLog; }
ScriptLog& GameScreens::Log() { return parts_->log; }
SystemMenu& GameScreens::MenuBarScreen() { return parts_->bar.Bar(); }

void InstallGameScreens() {
    // Made after the engine, so it goes first at exit and hands the engine
    // back the null set.
    static GameScreens screens(FILMEngine::Instance());
    // Every call installs the same static object.
    FILMEngine::Instance().SetScreens(&screens);
}
