#pragma once
// Hot keys: the exclusive handler of WM_KEYDOWN and WM_SYSKEYDOWN. A key whose
// code is registered goes to its handler at once; any other key press goes to
// the key-down fallback (the pad).
//
// A code is the virtual-key code plus HotKeyCtrl and HotKeyShift for a key
// pressed with those held, or plus HotKeyAlt alone for a system key (Alt held,
// or F10).
#include <initializer_list>
#include <map>

#include "core/Sync.h"
#include "shell/HotKeyHandler.h"
#include "shell/MessageHandler.h"

constexpr int HotKeyCtrl = 0x40000000;
constexpr int HotKeyShift = 0x20000000;
constexpr int HotKeyAlt = static_cast<int>(0x80000000u);

class HotKeyInput : public MessageHandler {
public:
    static HotKeyInput& Instance();

    // False when the code is registered already (its first handler keeps it).
    bool AddHotKey(HotKeyHandler* handler, int code);
    int AddHotKeys(HotKeyHandler* handler, std::initializer_list<int> codes);
    // False unless the handler owns the code.
    bool RemoveHotKey(HotKeyHandler* handler, int code);
    int RemoveHotKeys(HotKeyHandler* handler, std::initializer_list<int> codes);
    // Only one fallback at a time; removing needs the sink that is set.
    bool SetKeyDownFallback(MessageSink* sink);
    bool RemoveKeyDownFallback(MessageSink* sink);

    // Handlers and the fallback run under the hot-key lock: they must not wait
    // for a thread that is about to register or remove hot keys.
    win::LRESULT HandleMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                               win::LPARAM lParam) override;

protected:
    void Init() override;
    void Term() override;

private:
    CriticalSection lock_;
    std::map<int, HotKeyHandler*> codes_;  // guarded by lock_
    MessageSink* fallback_ = nullptr;      // guarded by lock_
};
