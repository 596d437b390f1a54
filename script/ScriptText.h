#pragma once
// The text of a scene script: command lines such as
//   [PlayBgm]="00:01:00, BGM/Theme01, 00:40:00"
// with "#" comments up to the end of the line; every other byte is skipped.
// Times are MM:SS:FF timecodes at the process-wide frame rate.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "script/ScriptEntry.h"

// Scene scripts hold at most this many bytes.
constexpr std::size_t kMaxScriptBytes = 65535;

// Splits the argument list starting at text (the byte after the opening
// quote) into items separated by a comma and one more byte (", "), appends
// them to the entry, and returns the bytes consumed: the index of the closing
// quote + 1. Returns -1 and appends nothing when no closing quote lies within
// size bytes.
int SplitArgumentList(const char* text, std::size_t size, ScriptEntry* entry);

// The script's length in frames, from its last [Next] or [Exit] entry.
struct ScriptLength {
    bool found = false;
    std::uint32_t frames = 0;
};

// Appends the command lines of the bytes to entries in file order. A command
// without a following "=", or an argument list without its closing quote,
// ends the scan; that unfinished entry is not added.
ScriptLength ParseScriptText(std::string_view bytes, std::vector<ScriptEntry>* entries);

// MM x 60 x R + SS x R + FF frames, R the frame rate. Only the pairs at 0-1,
// 3-4 and 6-7 are read, each through the integer conversion of VARIANTs (a
// blank or a sign is accepted); a pair that lies beyond the end of a short
// timecode, or that does not convert, counts 0, and a negative total is 0.
std::uint32_t TimecodeToFrames(std::u16string_view timecode);

// Sets the process-wide frame rate to 24 (the engine's frames per second); 1.
int SetFrameRate();
int GetFrameRate();
