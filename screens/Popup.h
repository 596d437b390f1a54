#pragma once
// The yes/no confirmation before the game quits or returns to the title. One
// object serves both questions: the exit-picture flag picks the picture, and
// the return screen is what "no" and cancel write back as the engine's screen
// request. The runner sets both before Create and reads IsConfirmed after.
// Threads: as menuBase.
#include "screens/menuBase.h"

class Popup : public menuBase {
public:
    static constexpr int kYes = 0;
    static constexpr int kNo = 1;

    explicit Popup(ScreenHost* host) : menuBase(host) {}

    int Create() override;
    void DrawContents() override;
    int OnCommand(int index) override;

    // 1: the quit question ("System/Exit/Popup_Exit.png"), 0: the return-to-title question.
    void SetExitPicture(int exitPicture) { exitPicture_ = exitPicture; }
    int GetExitPicture() const { return exitPicture_; }
    // A MenuType value.
    void SetReturnScreen(int menuType) { returnScreen_ = menuType; }
    int GetReturnScreen() const { return returnScreen_; }
    // 1 after yes; Create does not reset it, the runner does after acting on it.
    int IsConfirmed() const { return confirmed_; }
    void SetConfirmed(int confirmed) { confirmed_ = confirmed; }

protected:
    void Navigate(int direction) override;
    bool OnBack() override;

private:
    int exitPicture_ = 1;
    int confirmed_ = 0;
    int returnScreen_ = 0;
};
