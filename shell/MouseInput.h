#pragma once
// The mouse: latched button presses and the wheel (read and cleared by the
// game from any thread, dropped after 500 ms without any access), the pointer
// position, and hiding of an idle cursor. Events arrive on the main thread.
//
// Locks: the hide lock before the show-count lock and before the mouse lock;
// the mouse lock and the show-count lock are never held together.
#include "core/Sync.h"
#include "platform/win_window.h"
#include "shell/MessageHandler.h"

class MouseInput : public MessageHandler {
public:
    static constexpr int kButtonCount = 5;  // left, right, middle, X1, X2
    static constexpr win::UINT kHideTimerMilliseconds = 500;

    static MouseInput& Instance();

    // The latched flag, cleared; 0 for an index out of range.
    int TakeButton(int button);
    // The wheel sum (120 per notch), cleared.
    int TakeWheel();
    // The pointer over the client area as 0 to 1 (beyond it outside); false,
    // with out unchanged, when it cannot be read or the client area is empty.
    bool GetPosition(float out[2]);
    bool GetPixelPosition(int out[2]);
    // Rereads the client size (after a change of display mode).
    bool UpdateClientSize();
    // Hides the cursor after that many idle milliseconds; 0 never hides.
    void SetCursorHideDelay(int milliseconds);

    win::LRESULT HandleMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                               win::LPARAM lParam) override;

    // Test hooks.
    bool IsCursorShown();
    int GetShowCount();

protected:
    void Init() override;
    void Term() override;

private:
    void ExpireFlags();  // caller holds mouseLock_
    void NoteActivity();
    void ChangeShowCount(bool show);
    void LatchButton(int button, int wheel);

    Mutex mouseLock_;
    int buttons_[kButtonCount] = {};  // guarded by mouseLock_
    int wheel_ = 0;                   // guarded by mouseLock_
    win::DWORD lastAccess_ = 0;       // guarded by mouseLock_
    float clientWidth_ = 0;           // guarded by mouseLock_
    float clientHeight_ = 0;          // guarded by mouseLock_

    CriticalSection hideLock_;
    int hideDelay_ = 0;          // guarded by hideLock_
    bool cursorShown_ = true;    // guarded by hideLock_
    int lastX_ = 0;              // guarded by hideLock_
    int lastY_ = 0;              // guarded by hideLock_
    win::DWORD lastActivity_ = 0;  // guarded by hideLock_

    CriticalSection showLock_;
    int showCount_ = 0;          // guarded by showLock_
    bool visibleApplied_ = true;  // guarded by showLock_

    // Main thread.
    win::UINT showMessage_ = 0;
    bool hasShowMessage_ = false;
    win::UINT timerId_ = 0;
    bool hasTimerId_ = false;
    win::UINT_PTR timer_ = 0;
};

// Whether two pointer samples are the same point: both coordinates equal.
bool IsSamePoint(const float a[2], const float b[2]);
