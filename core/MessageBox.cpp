/*
 * Shows the engine's message boxes. Wide text is cut to 1024 units and converted to UTF-8 for the
 * platform call. An optional hook, stored atomically, minimises the program's window while a box
 * is shown and restores it afterwards. The formatted and failure variants build their text, then
 * go through ShowMessageBox.
 */
#include "core/MessageBox.h"

#include <atomic>
#include <cstdarg>
#include <string>

#include "platform/win_messagebox.h"
#include "platform/win_text.h"

namespace {

constexpr std::size_t kMaxChars = 1024;

std::atomic<MessageBoxWindowHook> windowHook{nullptr};

std::string ToBoxText(std::u16string_view text) { return win::WideToUtf8(text.substr(0, kMaxChars)); }

std::string ToBoxText(const char16_t* text) {
    // A null pointer becomes empty text.
    return ToBoxText(std::u16string_view(text ? text : u"", text ? win::WideLength(text) : 0));
}

}  // namespace

void SetMessageBoxWindowHook(MessageBoxWindowHook hook) { windowHook = hook; }

int ShowMessageBox(const char16_t* text, const char16_t* caption, win::UINT type) {
    std::string narrowText = ToBoxText(text);
    std::string narrowCaption = ToBoxText(caption);
    // Loaded once, so both calls use the same hook even if another thread changes it meanwhile.
    MessageBoxWindowHook hook = windowHook;
    if (hook) hook(win::SW_SHOWMINIMIZED);
    int result = win::MessageBox(nullptr, narrowText.c_str(), narrowCaption.c_str(), type);
    if (hook) hook(win::SW_RESTORE);
    return result;
}

int ShowMessageBoxF(const char16_t* caption, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    // The formatted text is limited to kMaxChars.
    std::u16string text = win::FormatWideV(kMaxChars, format, args);
    va_end(args);
    return ShowMessageBox(text.c_str(), caption, win::MB_OK);
}

int ShowFailureBox(const char16_t* caption, std::u16string text, std::u16string_view cause) {
    // The cause goes on its own line, and only when it is not empty.
    if (!cause.empty()) {
        text += u'\n';
        text += cause;
    }
    return ShowMessageBox(text.c_str(), caption, win::MB_OK);
}

// Writes to the error output instead of showing a box.
void ReportFailure(std::u16string_view text) { win::WriteErrorLine(ToBoxText(text).c_str()); }
