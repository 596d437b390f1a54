#pragma once
// What the engine reaches above itself: the in-game screens, the system
// sheet they open over, the menu bar, the option values and the scene log.
// screens/ implements them and the program installs them at start-up; until
// then the null set answers as "no screen": a screen request returns to the
// game at once, the menu bar does nothing, option values are the defaults.
//
// Threads: the engine thread calls everything during a run, except the
// pending display switches, which the main thread applies
// (EngineOptions::ApplyPendingDisplay).
#include <cstdint>
#include <string>

class RenderItem;
class TextHistory;
class VariableTable;

// One screen opened in game (its draw order is 9500).
class GameScreen {
public:
    virtual ~GameScreen() = default;
    // Null when the screen draws nothing.
    virtual RenderItem* GetRenderItem() = 0;
    // False when the screen could not be made (its pictures cannot be
    // loaded); it still runs, drawing nothing.
    virtual bool Create() = 0;
    // 0 once the screen has finished, having set the engine's menu type (and
    // for a chosen start point, its result).
    virtual int Update() = 0;
    virtual void Destroy() = 0;
    // The window was closed while the screen was open.
    virtual void SetResult(int value) = 0;
    virtual bool IsCloseRequested() = 0;
};

// The system picture sheet the screens open over. Each animation step
// returns true once it is done.
class SystemSheet {
public:
    virtual ~SystemSheet() = default;
    virtual RenderItem* GetRenderItem() = 0;
    virtual bool Load(const std::u16string& path) = 0;
    virtual void Unload() = 0;
    virtual bool StretchIn(std::uint32_t milliseconds) = 0;
    virtual bool FadeOut(std::uint32_t milliseconds) = 0;
    // grow: up from the bottom edge, else back down.
    virtual bool StretchFromBottom(std::uint32_t milliseconds, bool grow) = 0;
};

// The in-game menu bar (draw order 8000).
class MenuBar {
public:
    virtual ~MenuBar() = default;
    virtual RenderItem* GetRenderItem() = 0;
    // Its pictures exist while it is attached (a run holds it).
    virtual void Attach() = 0;
    virtual void Detach() = 0;
    virtual void Update(std::uint32_t frame) = 0;
    virtual void UpdatePauseButton() = 0;
    // The auto and back buttons, as Ctrl+A and Ctrl+R press them; false when
    // there is no bar, and the engine acts itself.
    virtual bool ToggleAuto() = 0;
    virtual bool ToggleJump() = 0;
    virtual void RefreshIndicator() = 0;
};

// Option values read in game, and the display switches that the main thread
// applies.
class EngineOptions {
public:
    virtual ~EngineOptions() = default;
    // Main thread, at the engine's first use: the values from the settings
    // store, so the title already plays and shows the player's settings.
    virtual void LoadSettings() = 0;
    // (10 - level) x -1: kind 0 voice, 1 effects, 2 music.
    virtual float GetVolumeAttenuation(int kind) = 0;
    virtual bool GetTextView() = 0;
    virtual void SetTextView(bool on) = 0;
    virtual bool GetMenVoice() = 0;
    virtual bool GetMute() = 0;
    // Engine thread: asks for the other screen mode.
    virtual void RequestScreenModeSwitch() = 0;
    // Main thread: applies pending full-screen and aspect switches; true when
    // nothing is pending any more (applied, refused or failed alike).
    virtual bool ApplyPendingDisplay() = 0;
};

// The scene log: the scenes started and text lines shown, for saves and the
// text history.
class EngineSceneLog {
public:
    virtual ~EngineSceneLog() = default;
    virtual void Clear() = 0;
    virtual void RecordScriptStart(const std::u16string& name, int entryId, VariableTable* startVariables) = 0;
    // The history of the script that showed the line keeps its text.
    virtual void AddTextEntry(TextHistory* history, int lineId) = 0;
    // A restart: the text lines of the current scene leave the log.
    virtual void TruncateToSceneStart() = 0;
    // While on, a scene started again drops the lines recorded since its
    // first start (the back button's step to the previous scene).
    virtual void SetTruncateOnRestart(bool on) = 0;
};

class EngineScreens {
public:
    virtual ~EngineScreens() = default;
    // The screen for a menu type (1 to 6, 8) after its set-up; null: none.
    virtual GameScreen* ScreenFor(int menuType) = 0;
    // The popup's yes, and the screen it returns to.
    virtual bool IsConfirmed() = 0;
    virtual void ClearConfirmed() = 0;
    virtual void SetPopupReturn(int menuType) = 0;
    // A start point (save slot 0 to 99, route point 100 and above); false
    // when it cannot be read. The scene is created in the engine's main
    // handle.
    virtual bool LoadStartPoint(int startPoint) = 0;
    // Writes the route map file of a branching point anew.
    virtual bool WriteRouteFile(int point) = 0;

    virtual SystemSheet& Sheet() = 0;
    virtual MenuBar& Bar() = 0;
    virtual EngineOptions& Options() = 0;
    virtual EngineSceneLog& SceneLog() = 0;
};

// The set that answers "no screen".
EngineScreens& NullEngineScreens();
