/*
 * Keeps a map from key code to the handler that claimed it, under one lock, and while in use is
 * the exclusive handler of WM_KEYDOWN and WM_SYSKEYDOWN. Init empties the map and the fallback
 * before claiming the two messages, so nothing from an earlier use survives; Term only gives the
 * messages back.
 */
#include "shell/HotKeyInput.h"

#include "platform/win_window.h"
#include "shell/MessageRegistry.h"

namespace {
HotKeyInput hotKeyInput;
}

HotKeyInput& HotKeyInput::Instance() { return hotKeyInput; }

void HotKeyInput::Init() {
    {
        CriticalSectionLock lock(lock_);
        fallback_ = nullptr;
        codes_.clear();
    }
    AddMessageHandlers(this, {win::WM_KEYDOWN, win::WM_SYSKEYDOWN});
}

void HotKeyInput::Term() { RemoveMessageHandlers(this, {win::WM_KEYDOWN, win::WM_SYSKEYDOWN}); }

bool HotKeyInput::AddHotKey(HotKeyHandler* handler, int code) {
    CriticalSectionLock lock(lock_);
    if (!handler) return false;
    return codes_.emplace(code, handler).second;
}

int HotKeyInput::AddHotKeys(HotKeyHandler* handler, std::initializer_list<int> codes) {
    CriticalSectionLock lock(lock_);
    for (int code : codes) AddHotKey(handler, code);
    return 0;
}

bool HotKeyInput::RemoveHotKey(HotKeyHandler* handler, int code) {
    CriticalSectionLock lock(lock_);
    auto it = codes_.find(code);
    if (it == codes_.end() || it->second != handler) return false;
    codes_.erase(it);
    return true;
}

int HotKeyInput::RemoveHotKeys(HotKeyHandler* handler, std::initializer_list<int> codes) {
    CriticalSectionLock lock(lock_);
    for (int code : codes) RemoveHotKey(handler, code);
    return 0;
}

bool HotKeyInput::SetKeyDownFallback(MessageSink* sink) {
    CriticalSectionLock lock(lock_);
    if (fallback_) return false;
    fallback_ = sink;
    return true;
}

bool HotKeyInput::RemoveKeyDownFallback(MessageSink* sink) {
    CriticalSectionLock lock(lock_);
    if (!fallback_ || fallback_ != sink) return false;
    fallback_ = nullptr;
    return true;
}

win::LRESULT HotKeyInput::HandleMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                                        win::LPARAM lParam) {
    CriticalSectionLock lock(lock_);
    // The low word is the virtual key; for example 'S' (0x53) pressed with Ctrl held becomes
    // 0x40000053.
    int code = static_cast<int>(wParam & 0xFFFF);
    if (message == win::WM_KEYDOWN) {
        // GetKeyState is negative while the key is down.
        if (win::GetKeyState(win::VK_CONTROL) < 0) code |= HotKeyCtrl;
        if (win::GetKeyState(win::VK_SHIFT) < 0) code |= HotKeyShift;
    } else if (message == win::WM_SYSKEYDOWN) {
        // System keys get only the Alt bit; Ctrl and Shift are not checked for them.
        code |= HotKeyAlt;
    } else {
        return win::DefWindowProc(window, message, wParam, lParam);
    }
    auto it = codes_.find(code);
    if (it != codes_.end()) {
        it->second->OnHotKey(code);
        // A claimed key returns 0 and never reaches the fallback or the default procedure.
        return 0;
    }
    // The fallback gets plain key-downs only; unclaimed system keys go to the default procedure.
    if (message == win::WM_KEYDOWN && fallback_) return fallback_->HandleMessage(window, message, wParam, lParam);
    return win::DefWindowProc(window, message, wParam, lParam);
}
