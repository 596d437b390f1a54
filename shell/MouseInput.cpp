/*
 * Turns the main window's mouse messages into latched presses and a summed wheel for other threads
 * to take, and hides the pointer after a set idle time. Button flags, the wheel and the cached
 * client size sit under mouseLock_; hiding state under hideLock_; the show count under showLock_.
 * Nesting always takes hideLock_ before showLock_ or mouseLock_. Showing and hiding travel as a
 * private message to the window's thread, and a repeating timer checks for idleness.
 */
#include "shell/MouseInput.h"

#include <cstdint>

#include "platform/win_threads.h"
#include "shell/InputActivity.h"
#include "shell/InputTiming.h"
#include "shell/MainWindow.h"
#include "shell/MessageRegistry.h"

namespace {

MouseInput mouseInput;

constexpr win::UINT kMouseMessages[] = {win::WM_MOUSEMOVE,     win::WM_MOUSEACTIVATE, win::WM_LBUTTONDOWN,
                                        win::WM_RBUTTONDOWN,   win::WM_MBUTTONDOWN,   win::WM_MOUSEWHEEL,
                                        win::WM_XBUTTONDOWN};

}  // namespace

MouseInput& MouseInput::Instance() { return mouseInput; }

// Exact comparison of both coordinates, with no tolerance.
bool IsSamePoint(const float a[2], const float b[2]) { return a[0] == b[0] && a[1] == b[1]; }

void MouseInput::Init() {
    {
        MutexLock lock(mouseLock_);
        for (int& flag : buttons_) flag = 0;
        wheel_ = 0;
        lastAccess_ = win::timeGetTime();
    }
    {
        CriticalSectionLock lock(showLock_);
        showCount_ = 0;
        visibleApplied_ = true;
    }
    // Reads the client size once; the cached size changes only in UpdateClientSize.
    UpdateClientSize();
    for (win::UINT message : kMouseMessages) AddMessageHandler(this, message);
    {
        CriticalSectionLock lock(hideLock_);
        cursorShown_ = true;
        hideDelay_ = 0;
    }
    hasShowMessage_ = AllocWindowMessageId(&showMessage_);
    if (hasShowMessage_) AddMessageHandler(this, showMessage_);
    // The timer arrives through a WM_TIMER listener and checks idleness every
    // kHideTimerMilliseconds.
    hasTimerId_ = AllocWindowMessageId(&timerId_);
    if (hasTimerId_) {
        AddMessageListener(this, win::WM_TIMER);
        timer_ = win::SetTimer(MainWindowHandle, timerId_, kHideTimerMilliseconds, nullptr);
    }
}

void MouseInput::Term() {
    if (hasTimerId_) {
        win::KillTimer(MainWindowHandle, timer_);
        RemoveMessageListener(this, win::WM_TIMER);
        FreeWindowMessageId(timerId_);
        hasTimerId_ = false;
        timer_ = 0;
    }
    // A hidden cursor is shown again before the show message's handler and id are released.
    bool hidden;
    {
        CriticalSectionLock lock(hideLock_);
        hidden = !cursorShown_;
        if (hidden) {
            ChangeShowCount(true);
            cursorShown_ = true;
        }
    }
    if (hasShowMessage_) {
        RemoveMessageHandler(this, showMessage_);
        FreeWindowMessageId(showMessage_);
        hasShowMessage_ = false;
    }
    for (win::UINT message : kMouseMessages) RemoveMessageHandler(this, message);
}

void MouseInput::ExpireFlags() {
    win::DWORD now = win::timeGetTime();
    // The unsigned difference survives timeGetTime wrapping; for example last access 1000 and now
    // 1600 give 600 > 500, which clears all flags. The time runs from the last access of any kind,
    // not from the press.
    if (now - lastAccess_ > kInputExpiryMilliseconds) {
        for (int& flag : buttons_) flag = 0;
        wheel_ = 0;
    }
    lastAccess_ = now;
}

int MouseInput::TakeButton(int button) {
    MutexLock lock(mouseLock_);
    ExpireFlags();
    // Out-of-range buttons return 0; expiry has already run.
    if (button < 0 || button >= kButtonCount) return 0;
    int flag = buttons_[button];
    buttons_[button] = 0;
    return flag;
}

int MouseInput::TakeWheel() {
    MutexLock lock(mouseLock_);
    ExpireFlags();
    // The sum of deltas since the last take: two notches up give 240.
    int wheel = wheel_;
    wheel_ = 0;
    return wheel;
}

bool MouseInput::GetPosition(float out[2]) {
    MutexLock lock(mouseLock_);
    ExpireFlags();
    win::POINT point;
    if (!win::GetCursorPos(&point) || !win::ScreenToClient(MainWindowHandle, &point)) return false;
    // Fails when the cached size is 0, as for a minimised window.
    if (!(clientWidth_ > 0) || !(clientHeight_ > 0)) return false;
    // Fractions of the client area: (400, 300) in 800x600 gives (0.5, 0.5); outside the area the
    // values leave 0 to 1.
    out[0] = static_cast<float>(point.x) / clientWidth_;
    out[1] = static_cast<float>(point.y) / clientHeight_;
    return true;
}

bool MouseInput::GetPixelPosition(int out[2]) {
    MutexLock lock(mouseLock_);
    ExpireFlags();
    win::POINT point;
    if (!win::GetCursorPos(&point) || !win::ScreenToClient(MainWindowHandle, &point)) return false;
    out[0] = point.x;
    out[1] = point.y;
    return true;
}

bool MouseInput::UpdateClientSize() {
    MutexLock lock(mouseLock_);
    ExpireFlags();
    win::RECT rect;
    if (!win::GetClientRect(MainWindowHandle, &rect)) return false;
    clientWidth_ = static_cast<float>(rect.right - rect.left);
    clientHeight_ = static_cast<float>(rect.bottom - rect.top);
    return true;
}

void MouseInput::SetCursorHideDelay(int milliseconds) {
    CriticalSectionLock lock(hideLock_);
    if (!cursorShown_) {
        ChangeShowCount(true);
        cursorShown_ = true;
    }
    int position[2];
    // Records where the pointer is, so a move message at that same point does not count as
    // activity.
    if (GetPixelPosition(position)) {
        lastX_ = position[0];
        lastY_ = position[1];
    }
    lastActivity_ = win::timeGetTime();
    // A delay of 0 turns hiding off, because the timer checks for a nonzero delay.
    hideDelay_ = milliseconds;
}

void MouseInput::NoteActivity() {
    CriticalSectionLock lock(hideLock_);
    if (!cursorShown_) {
        ChangeShowCount(true);
        cursorShown_ = true;
    }
    lastActivity_ = win::timeGetTime();
}

void MouseInput::ChangeShowCount(bool show) {
    CriticalSectionLock lock(showLock_);
    showCount_ += show ? 1 : -1;
    // Visible while the count is 0 or more; from 0 a hide makes -1 and sends 0, another hide makes
    // -2 and sends nothing.
    bool visible = showCount_ >= 0;
    if (visible == visibleApplied_) return;
    // The cursor belongs to the window's thread; a notification never waits for it.
    if (hasShowMessage_) win::SendNotifyMessage(MainWindowHandle, showMessage_, 0, visible ? 1 : 0);
    visibleApplied_ = visible;
}

void MouseInput::LatchButton(int button, int wheel) {
    // Shows the cursor again and restarts the idle time before the latch.
    NoteActivity();
    {
        MutexLock lock(mouseLock_);
        ExpireFlags();
        // A button of -1 latches only the wheel.
        if (button >= 0) buttons_[button] = 1;
        wheel_ += wheel;
    }
    InputActivity::Instance().Note();
}

win::LRESULT MouseInput::HandleMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                                       win::LPARAM lParam) {
    if (hasShowMessage_ && message == showMessage_) {
        win::ShowCursor(lParam != 0);
        return 0;
    }
    switch (message) {
    case win::WM_TIMER: {
        // The timer arrives as a listener, so the return value is not used.
        if (!hasTimerId_ || wParam != timer_) return 0;
        CriticalSectionLock lock(hideLock_);
        // For example, delay 3000, last activity 10000 and now 13500 give 3500 > 3000, so the
        // cursor hides.
        if (hideDelay_ != 0 && cursorShown_ &&
            win::timeGetTime() - lastActivity_ > static_cast<win::DWORD>(hideDelay_)) {
            ChangeShowCount(false);
            cursorShown_ = false;
        }
        return 0;
    }
    case win::WM_MOUSEACTIVATE:
        // The click that activates the window is discarded.
        return win::MA_ACTIVATEANDEAT;
    case win::WM_MOUSEMOVE: {
        CriticalSectionLock lock(hideLock_);
        int x = win::LOWORD(static_cast<std::uintptr_t>(lParam));
        int y = win::HIWORD(static_cast<std::uintptr_t>(lParam));
        // Only a changed position counts, so repeated moves at one point leave the idle time
        // running.
        if (hideDelay_ != 0 && (x != lastX_ || y != lastY_)) {
            if (!cursorShown_) {
                ChangeShowCount(true);
                cursorShown_ = true;
            }
            lastX_ = x;
            lastY_ = y;
            lastActivity_ = win::timeGetTime();
        }
        // The pointer's place is read from the window, which has it already.
        InputActivity::Instance().Note();
        return 0;
    }
    case win::WM_LBUTTONDOWN:
        // Wherever its point lies: over the bars around a full-screen picture
        // the pointer reads as the picture's nearest pixel, where the hover
        // shows, and the press acts there.
        LatchButton(0, 0);
        return 0;
    case win::WM_RBUTTONDOWN:
        LatchButton(1, 0);
        return 0;
    case win::WM_MBUTTONDOWN:
        LatchButton(2, 0);
        return 0;
    case win::WM_XBUTTONDOWN: {
        win::WORD which = win::HIWORD(wParam);
        if (which == win::XBUTTON1) LatchButton(3, 0);
        if (which == win::XBUTTON2) LatchButton(4, 0);
        return 0;
    }
    case win::WM_MOUSEWHEEL:
        // Signed high word: 0xFF88 reads as -120, one notch down.
        LatchButton(-1, static_cast<std::int16_t>(win::HIWORD(wParam)));
        return 0;
    default:
        return win::DefWindowProc(window, message, wParam, lParam);
    }
}

bool MouseInput::IsCursorShown() {
    CriticalSectionLock lock(hideLock_);
    return cursorShown_;
}

int MouseInput::GetShowCount() {
    CriticalSectionLock lock(showLock_);
    return showCount_;
}
