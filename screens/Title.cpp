/*
 * Gives the title screen its five-entry chip table and its behaviour on top of menuBase: only
 * buttons 0, 3 and 4 are drawn highlighted or run a command, and the direction keys step over 1
 * and 2.
 */
#include "screens/Title.h"

#include "screens/ScreenFiles.h"

namespace {

const ChipRect kTitleChips[] = {
    {0, 339, 91, 85, 1, 1},     {94, 339, 93, 85, 93, 1},   {191, 339, 93, 85, 185, 1},
    {286, 339, 92, 85, 278, 1}, {381, 339, 93, 85, 370, 1},
};

}  // namespace

int Title::Create() {
    if (!LoadPictures(kTitleFiles.pictures[0], kTitleFiles.chip)) return 0;
    SelectHitMap(kTitleFiles.mapStem);
    MakeChips(kTitleChips, 5);
    return 1;
}

void Title::DrawContents() {
    if (selection_ == 0 || selection_ == 3 || selection_ == 4) DrawChip(selection_);
}

int Title::OnCommand(int index) {
    switch (index) {
    case 0:
        result_ = kStartGame;
        return 0;
    case 3:
        result_ = kOpenOption;
        return 0;
    case 4:
        result_ = kQuit;
        return 0;
    default:
        return 1;
    }
}

void Title::SetResult(int request) {
    menuBase::SetResult(request);
    result_ = request != 0 ? kQuit : kShowTitle;
}

// Left and right walk the row and wrap; up and down do nothing. The chained ifs cascade: left from
// 3 gives 2, then 1, then 0; left from 0 gives -1, which wraps to 4; right from 0 gives 1, then 2,
// then 3; right from 4 gives 5, which wraps to 0.
void Title::Navigate(int direction) {
    int s = selection_;
    if (direction == 2) {
        --s;
        if (s == 2) s = 1;
        if (s == 1) s = 0;
        if (s < 0) s = 4;
    } else if (direction == 3) {
        ++s;
        if (s == 1) s = 2;
        if (s == 2) s = 3;
        if (s >= 5) s = 0;
    } else {
        return;
    }
    selection_ = s;
}
