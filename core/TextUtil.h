#pragma once
// Conversions between wide text (UTF-16) and the ANSI code page into caller
// buffers. Each converts the whole text with its terminating zero and returns
// the units written, zero included; a text that does not fit leaves an empty
// text (when the buffer has room for one unit) and 0.
// WideToAnsi also gives the empty text and 0 for a character the code page
// lacks.
int WideToAnsi(const char16_t* wide, char* out, int outBytes);
// Invalid or cut CP932 sequences become U+30FB "・" (the code page's default
// character, win::kAnsiDefaultChar) and the rest converts, as on Windows.
int AnsiToWide(const char* ansi, char16_t* out, int outChars);
