/*
 * Loads the question's picture (exit flag 1 picks the first), two chips and the hit map, then
 * records yes or no. No and cancel send the return screen to the host as its menu type; yes only
 * sets the flag.
 */
#include "screens/Popup.h"

#include <algorithm>

#include "screens/ScreenFiles.h"

namespace {

const ChipRect kPopupChips[] = {
    {259, 323, 125, 43, 1, 1},    // yes
    {417, 323, 125, 42, 127, 1},  // no
};

}  // namespace

int Popup::Create() {
    if (!LoadPictures(kPopupFiles.pictures[exitPicture_ ? 0 : 1], kPopupFiles.chip)) return 0;
    SelectHitMap(kPopupFiles.mapStem);
    MakeChips(kPopupChips, 2);
    SetResult(0);
    return 1;
}

void Popup::DrawContents() { DrawChip(selection_); }

int Popup::OnCommand(int index) {
    switch (index) {
    case kYes:
        confirmed_ = 1;
        return 0;
    case kNo:
        confirmed_ = 0;
        host_->SetMenuType(returnScreen_);
        return 0;
    default:
        return 1;
    }
}

void Popup::Navigate(int direction) {
    // Only directions 2 and 3 move the selection, clamped between yes (0) and no (1).
    if (direction == 2) selection_ = std::max(selection_ - 1, 0);
    if (direction == 3) selection_ = std::min(selection_ + 1, 1);
}

bool Popup::OnBack() {
    host_->SetMenuType(returnScreen_);
    return true;
}
