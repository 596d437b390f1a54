#pragma once
// Conversions between wide text (UTF-16) and the ANSI code page into caller
// buffers. Each converts the whole text with its terminating zero and returns
// the units written, zero included; a text that does not convert or does not
// fit leaves an empty text (when the buffer has room for one unit) and 0.
int WideToAnsi(const char16_t* wide, char* out, int outBytes);
int AnsiToWide(const char* ansi, char16_t* out, int outChars);
