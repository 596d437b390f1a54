#pragma once
// Other processes as /proc tells them, for tests that watch what a program
// leaves behind.
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testprocs {

struct ProcessStat {
    char state = 0;  // 0: no such process
    pid_t parent = 0;
    std::string name;
};

inline ProcessStat ReadStat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const std::size_t open = text.find('('), close = text.rfind(')');
    ProcessStat stat;
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) return stat;
    stat.name = text.substr(open + 1, close - open - 1);
    stat.state = text[close + 2];
    stat.parent = static_cast<pid_t>(std::atoi(text.c_str() + close + 4));
    return stat;
}

// Whether the process runs: it is there and has not ended (a zombie waits
// only for its parent to read how it ended).
inline bool Alive(pid_t pid) {
    const char state = pid > 0 ? ReadStat(pid).state : 0;
    return state != 0 && state != 'Z' && state != 'X';
}

// A running child of `parent`, with the given name unless it is empty; 0
// when there is none.
inline pid_t FindChild(pid_t parent, const std::string& name = "") {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string leaf = entry.path().filename().string();
        if (leaf.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::atoi(leaf.c_str()));
        const ProcessStat stat = ReadStat(pid);
        if (stat.parent == parent && (name.empty() || stat.name == name) && Alive(pid)) return pid;
    }
    return 0;
}

}  // namespace testprocs
