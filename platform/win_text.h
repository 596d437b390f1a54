#pragma once
// Text conversions. "Wide" text is UTF-16 (char16_t) everywhere; the ANSI code
// page is CP932 by default (a build setting); the operating system gets UTF-8.
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace win {

// The code page's default character, U+30FB "・".
constexpr char16_t kAnsiDefaultChar = u'\u30FB';

// ANSI text to wide text. Like the Windows conversion, it substitutes instead
// of failing: each byte that starts no valid sequence, and a lead byte cut off
// at the end of the text, becomes kAnsiDefaultChar, and the bytes after it
// convert as usual, so one bad byte never costs the rest of a text. False
// (out empty) only when the code page is not available.
bool AnsiToWide(std::string_view ansi, std::u16string* out);
// False (out empty) when a character has no form in the code page.
bool WideToAnsi(std::u16string_view wide, std::string* out);

// UTF-8 for the operating system (window title, message boxes, logs).
// Unpaired surrogates and invalid bytes (overlong forms included) become U+FFFD.
std::string WideToUtf8(std::u16string_view wide);
std::u16string Utf8ToWide(std::string_view utf8);
// The same for paths, whose names are bytes that need not be UTF-8 (a
// folder named in CP932 by an unzip): any bytes come back unchanged from
// their wide form. A byte that starts no valid sequence becomes the lone
// surrogate U+DC80..U+DCFF (0xDC00 + the byte), and back.
std::string WidePathToUtf8(std::u16string_view wide);
std::u16string Utf8PathToWide(std::string_view utf8);

// The iconv name of the ANSI code page.
const char* AnsiCodePageName();

// Length and search on zero-terminated UTF-16 text.
std::size_t WideLength(const char16_t* text);
// First occurrence of `needle` in `text`, or npos (wcsstr).
std::size_t WideFind(std::u16string_view text, std::u16string_view needle, std::size_t from = 0);

// printf-style formatting of wide text: %s takes a const char16_t*, %hs a
// const char*; %d %i %u %x %X %c %f %g %ld %lld %p and widths and flags as in
// printf. The result is cut to maxChars code units.
std::u16string FormatWide(std::size_t maxChars, const char16_t* format, ...);
std::u16string FormatWideV(std::size_t maxChars, const char16_t* format, va_list args);

}  // namespace win
