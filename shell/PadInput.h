#pragma once
// The virtual pad: four directions and five buttons latched from key presses
// that are not hot keys (it is HotKeyInput's key-down fallback). The game
// reads and clears them from any thread; a press that nobody reads within
// 500 ms of the previous access is dropped.
#include <initializer_list>
#include <map>

#include "core/Sync.h"
#include "shell/MessageHandler.h"

class PadInput : public MessageHandler {
public:
    static constexpr int kDirectionCount = 4;  // 0 up, 1 down, 2 left, 3 right
    static constexpr int kButtonCount = 5;

    static PadInput& Instance();

    // Slot: a button 0 to 4, or direction d as -1 - d. A key that is bound
    // already keeps its first slot; true when every key was new.
    bool BindKeys(int slot, std::initializer_list<int> virtualKeys);
    // The latched flag, cleared; 0 for an index out of range.
    int TakeDirection(int direction);
    int TakeButton(int button);

    win::LRESULT HandleMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                               win::LPARAM lParam) override;

protected:
    void Init() override;
    void Term() override;

private:
    void ExpireFlags();  // caller holds lock_

    CriticalSection lock_;
    int directions_[kDirectionCount] = {};  // guarded by lock_
    int buttons_[kButtonCount] = {};        // guarded by lock_
    std::map<int, int> slots_;              // guarded by lock_
    win::DWORD lastAccess_ = 0;             // guarded by lock_
};
