#include "shell/InputActivity.h"

InputActivity& InputActivity::Instance() {
    static InputActivity activity;
    return activity;
}

void InputActivity::Note() {
    count_.fetch_add(1);
    noted_.Set();
}

void InputActivity::WaitAfter(std::uint32_t seen, win::DWORD milliseconds) {
    // Reset before looking: a note after the look sets the event again.
    noted_.Reset();
    if (count_.load() != seen) return;
    win::Event* noted = &noted_;
    win::MsgWaitForMultipleObjects(1, &noted, milliseconds, true);
}
