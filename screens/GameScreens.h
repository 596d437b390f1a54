#pragma once
// The engine's screens in a game: the in-game screens (the two questions,
// options, text history, save, load, route map), the system sheet, the menu
// bar, the option values and the scene log, over FILMEngine's public API.
// GameScreens implements EngineScreens for the engine and the hosts the
// screens ask of it.
//
// The program installs the set once at start-up, on the main thread before
// the engine attaches: InstallGameScreens().
//
// Threads: during a run everything is called on the engine thread, except
// EngineOptions::ApplyPendingDisplay (main thread). The in-game screens and
// the sheet touch device textures, so their Create, Update, Destroy and the
// sheet's steps hold the render mutex (a device reset on the main thread
// would otherwise meet them half-done).
#include <memory>

#include "engine/EngineScreens.h"

class FILMEngine;
class ScreenHost;
class ScriptLog;
class SystemMenu;

class GameScreens : public EngineScreens {
public:
    // The engine outlives the set. input: where the screens take their input
    // (null: the process-wide mouse and pad); it outlives the set too.
    explicit GameScreens(FILMEngine& engine, ScreenHost* input = nullptr);
    // Gives the engine back the null set when it still uses this one.
    ~GameScreens() override;
    GameScreens(const GameScreens&) = delete;
    GameScreens& operator=(const GameScreens&) = delete;

    GameScreen* ScreenFor(int menuType) override;
    bool IsConfirmed() override;
    void ClearConfirmed() override;
    void SetPopupReturn(int menuType) override;
    // Slots 0 to 99 through the save slots, 100 and above through the route
    // files; both restart the saved scene on the engine's main handle.
    bool LoadStartPoint(int startPoint) override;
    bool WriteRouteFile(int point) override;

    SystemSheet& Sheet() override;
    MenuBar& Bar() override;
    EngineOptions& Options() override;
    EngineSceneLog& SceneLog() override;

    // The engine's scene log and the menu bar itself.
    ScriptLog& Log();
    SystemMenu& MenuBarScreen();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Main thread, once at start-up (the main module calls it before the
// engine's first reference, whose attach loads the option values):
// FILMEngine::Instance() runs on the game screens from then on. Further calls
// do nothing.
void InstallGameScreens();
