/*
 * Maps virtual-key codes to pad slots, latches a flag when a bound key's WM_KEYDOWN arrives, and
 * hands each flag out once through TakeDirection and TakeButton. Init clears the state, installs
 * the default bindings and registers with HotKeyInput as its key-down fallback; Term unregisters.
 * All state sits under lock_. Every key press and every take first runs ExpireFlags, which drops
 * all flags when the gap since the previous access is too long and then records the time.
 */
#include "shell/PadInput.h"

#include "platform/win_threads.h"
#include "shell/HotKeyInput.h"
#include "shell/InputActivity.h"
#include "shell/InputTiming.h"

namespace {
PadInput padInput;
}

PadInput& PadInput::Instance() { return padInput; }

void PadInput::Init() {
    {
        CriticalSectionLock lock(lock_);
        slots_.clear();
        for (int& flag : directions_) flag = 0;
        for (int& flag : buttons_) flag = 0;
    }
    // Directions use the negative slots -1 - d, so -1 is up (d 0) and -4 is right (d 3). The
    // numpad codes are consecutive, so VK_NUMPAD0 + 8 is numpad 8.
    BindKeys(-1, {win::VK_UP, win::VK_NUMPAD0 + 8});
    BindKeys(-2, {win::VK_DOWN, win::VK_NUMPAD0 + 2});
    BindKeys(-3, {win::VK_LEFT, win::VK_NUMPAD0 + 4});
    BindKeys(-4, {win::VK_RIGHT, win::VK_NUMPAD0 + 6});
    BindKeys(0, {win::VK_SPACE, win::VK_RETURN});
    BindKeys(1, {win::VK_BACK});
    BindKeys(2, {win::VK_SHIFT});
    HotKeyInput::Instance().SetKeyDownFallback(this);
    // Starts the expiry window at Init rather than at zero.
    CriticalSectionLock lock(lock_);
    lastAccess_ = win::timeGetTime();
}

void PadInput::Term() { HotKeyInput::Instance().RemoveKeyDownFallback(this); }

bool PadInput::BindKeys(int slot, std::initializer_list<int> virtualKeys) {
    // Accepts -4 to 4: the four direction slots and buttons 0 to 4.
    if (slot < -kDirectionCount || slot >= kButtonCount) return false;
    CriticalSectionLock lock(lock_);
    bool allNew = true;
    // emplace never overwrites, so a key keeps its first slot. The call is on the left of && so it
    // runs for every key even after one was already bound.
    for (int key : virtualKeys) allNew = slots_.emplace(key, slot).second && allNew;
    return allNew;
}

void PadInput::ExpireFlags() {
    win::DWORD now = win::timeGetTime();
    // DWORD subtraction stays right when timeGetTime wraps. The time is recorded whether or not
    // flags were dropped, so each access restarts the window.
    if (now - lastAccess_ > kInputExpiryMilliseconds) {
        for (int& flag : directions_) flag = 0;
        for (int& flag : buttons_) flag = 0;
    }
    lastAccess_ = now;
}

win::LRESULT PadInput::HandleMessage(win::HWND, win::UINT message, win::WPARAM wParam, win::LPARAM) {
    if (message != win::WM_KEYDOWN) return 0;
    {
        CriticalSectionLock lock(lock_);
        ExpireFlags();
        auto it = slots_.find(static_cast<int>(wParam));
        if (it == slots_.end()) return 0;
        int slot = it->second;
        if (slot < 0) {
            // Maps the slot back to a direction index: -1 gives 0, -4 gives 3.
            directions_[-1 - slot] = 1;
        } else {
            buttons_[slot] = 1;
        }
    }
    // Runs after lock_ is released, and only for keys that are bound.
    InputActivity::Instance().Note();
    return 0;
}

int PadInput::TakeDirection(int direction) {
    CriticalSectionLock lock(lock_);
    ExpireFlags();
    // ExpireFlags runs before the range check, so even an out-of-range call refreshes the access
    // time.
    if (direction < 0 || direction >= kDirectionCount) return 0;
    int flag = directions_[direction];
    directions_[direction] = 0;
    return flag;
}

int PadInput::TakeButton(int button) {
    CriticalSectionLock lock(lock_);
    ExpireFlags();
    if (button < 0 || button >= kButtonCount) return 0;
    int flag = buttons_[button];
    buttons_[button] = 0;
    return flag;
}
