#pragma once
// Receives the hot-key codes it registered with HotKeyInput.
class HotKeyHandler {
public:
    virtual void OnHotKey(int code) = 0;

protected:
    ~HotKeyHandler() = default;
};
