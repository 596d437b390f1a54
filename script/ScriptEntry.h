#pragma once
// One command line of a scene script: the command text with its brackets
// ("[PlayBgm]") and its arguments, as 8-bit text in the ANSI code page. A
// parsed entry has at least one argument (an empty list gives one empty one).
#include <string>
#include <vector>

struct ScriptEntry {
    std::string command;
    std::vector<std::string> arguments;
};
