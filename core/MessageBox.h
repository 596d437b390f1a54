#pragma once
// Error boxes for the user (start-up failures), and the one line on standard
// error of a failure the program goes on after. Text and caption are cut to
// 1024 characters.
#include <string>
#include <string_view>

#include "platform/win_types.h"

// Called with SW_SHOWMINIMIZED before a box and SW_RESTORE after it, so the
// main window steps aside; the shell installs it once the window exists.
using MessageBoxWindowHook = void (*)(int showCommand);
void SetMessageBoxWindowHook(MessageBoxWindowHook hook);

// Returns the box's result.
int ShowMessageBox(const char16_t* text, const char16_t* caption, win::UINT type);
// Formats (%s takes a const char16_t*) and shows with MB_OK. Caption first.
int ShowMessageBoxF(const char16_t* caption, const char16_t* format, ...);
// A start-up failure: the text, then what failed on a line of its own when
// the cause is known (not empty). MB_OK.
int ShowFailureBox(const char16_t* caption, std::u16string text, std::u16string_view cause);
// A failure the program goes on after (no box): the text as one line on
// standard error, where the boxes' texts go too.
void ReportFailure(std::u16string_view text);
