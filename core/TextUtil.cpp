/*
 * Converts with the platform's string conversions into a temporary string and copies to the caller
 * only when the whole text and its terminator fit.
 */
#include "core/TextUtil.h"

#include <cstring>
#include <string>

#include "platform/win_text.h"

int WideToAnsi(const char16_t* wide, char* out, int outBytes) {
    if (!out || outBytes <= 0) return 0;
    // Emptied first, so every later return of 0 leaves the empty text.
    out[0] = '\0';
    std::string ansi;
    if (!wide || !win::WideToAnsi(std::u16string_view(wide, win::WideLength(wide)), &ansi)) return 0;
    if (ansi.size() + 1 > static_cast<std::size_t>(outBytes)) return 0;
    std::memcpy(out, ansi.c_str(), ansi.size() + 1);
    return static_cast<int>(ansi.size() + 1);
}

int AnsiToWide(const char* ansi, char16_t* out, int outChars) {
    if (!out || outChars <= 0) return 0;
    out[0] = u'\0';
    std::u16string wide;
    if (!ansi || !win::AnsiToWide(std::string_view(ansi), &wide)) return 0;
    if (wide.size() + 1 > static_cast<std::size_t>(outChars)) return 0;
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return static_cast<int>(wide.size() + 1);
}
