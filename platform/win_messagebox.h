#pragma once
// Message boxes for the user. Without a display (SDL video not started, or a
// headless video driver) the caption and text go to standard error instead.
#include "platform/win_types.h"

namespace win {

constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;

// Text and caption are UTF-8. Blocks until the box is closed; returns IDOK.
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);

}  // namespace win
