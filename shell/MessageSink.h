#pragma once
// What the window-message registry and the hot-key fallback call.
#include "platform/win_types.h"

class MessageSink {
public:
    virtual win::LRESULT HandleMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                                       win::LPARAM lParam) = 0;

protected:
    ~MessageSink() = default;
};
