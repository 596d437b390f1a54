#pragma once
// Message boxes for the user. The caption and text always go to standard
// error too (a terminal or a service log keeps them); the box is shown only
// on a display (SDL video started with a driver that is not headless).
//
// SDL shows a box from a child process (its own drawing in a fork of the
// program, or zenity) and waits for it. That process ends with the program,
// however the program ends, so no box outlives it.
#include "platform/win_types.h"

namespace win {

constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;

// Text and caption are UTF-8. Blocks until the box is closed; returns IDOK,
// also when the box was ended (EndMessageBoxes) or not shown.
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);
// One UTF-8 line on standard error, where every box's text goes too.
void WriteErrorLine(const char* text);

// For the program's end from outside (a termination signal): the box on
// show closes as its OK would, and no box is shown after it; their texts
// still go to standard error. Any thread; for good.
void EndMessageBoxes();

}  // namespace win
