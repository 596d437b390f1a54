#pragma once
// The title menu: five buttons in a row, of which 0 (start), 3 (options) and
// 4 (quit) act; 1 and 2 are never highlighted and the keys skip them. The
// main module reads GetResult after the screen closes. Threads: as menuBase.
#include "screens/menuBase.h"

class Title : public menuBase {
public:
    // Result codes for the main module.
    static constexpr int kStartGame = 1;
    static constexpr int kShowTitle = 2;
    static constexpr int kOpenOption = 4;
    static constexpr int kQuit = -1;

    explicit Title(ScreenHost* host) : menuBase(host) {}

    // Resets neither the close request nor the result.
    int Create() override;
    void DrawContents() override;
    int OnCommand(int index) override;
    // Close request := request; result := kQuit when it is non-zero, else kShowTitle.
    void SetResult(int request) override;
    int GetResult() const { return result_; }

protected:
    void Navigate(int direction) override;

private:
    int result_ = kShowTitle;
};
