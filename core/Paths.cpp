/*
 * Records the working directory and the program directory once, on the first query, and builds
 * full local paths against them. InitDirectories and SetDirectoriesForTest overwrite that same
 * record, so every later query sees the new pair. MakeFullPath chooses a base from the path's
 * first characters, builds the result in a string and copies it out only when it fits.
 */
#include "core/Paths.h"

#include <cstring>
#include <vector>

#include "platform/win_files.h"
#include "platform/win_text.h"

namespace {

struct Directories {
    std::u16string start;
    std::u16string exe;
};

std::u16string WithBackslash(std::u16string path) {
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    return path;
}

Directories Compute() {
    Directories d;
    d.start = WithBackslash(win::GetCurrentDirectory());
    std::u16string exe = win::GetModuleFileName();
    std::vector<char16_t> dir(exe.size() + 2);
    GetDirectoryPart(exe.c_str(), dir.data());
    d.exe = WithBackslash(dir.data());
    return d;
}

Directories& Dirs() {
    static Directories dirs = Compute();
    return dirs;
}

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
char16_t Separator(char16_t c) { return c == u'/' ? u'\\' : c; }

// Compares case-insensitively for ASCII only and treats "/" and "\" as equal, so "c:/Game/x"
// starts with a recorded "C:\Game\".
bool StartsWithDirectory(std::u16string_view path, std::u16string_view dir) {
    if (dir.empty() || path.size() < dir.size()) return false;
    for (std::size_t i = 0; i < dir.size(); ++i) {
        if (FoldAscii(Separator(path[i])) != FoldAscii(Separator(dir[i]))) return false;
    }
    return true;
}

// Splits on either separator and checks every component, the last one too, because i reaching the
// size closes it: "a/../b" and ".." are caught, "a..b" and "..." are not.
bool HasParentComponent(std::u16string_view path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == u'/' || path[i] == u'\\') {
            if (path.substr(start, i - start) == u"..") return true;
            start = i + 1;
        }
    }
    return false;
}

}  // namespace

bool FileExists(const char16_t* path) { return path && win::FileExists(path); }

char16_t* AppendBackslash(char16_t* path) {
    std::size_t n = win::WideLength(path);
    if (n > 0 && path[n - 1] != u'\\') {
        path[n] = u'\\';
        path[n + 1] = u'\0';
    }
    return path;
}

void GetDirectoryPart(const char16_t* path, char16_t* out) {
    std::size_t n = win::WideLength(path);
    std::size_t keep = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (path[i] == u'\\') keep = i + 1;
    }
    // With no "\" in the path, keep stays 0, nothing is copied and out becomes the empty text.
    if (keep > 0) std::memcpy(out, path, keep * sizeof(char16_t));
    out[keep] = u'\0';
}

void InitDirectories() { Dirs() = Compute(); }

const std::u16string& GetStartDirectory() { return Dirs().start; }

const std::u16string& GetExeDirectory() { return Dirs().exe; }

bool IsExeDirectoryShortEnough() {
    // The test is strict: for a directory of 764 characters, 764 + 260 = 1024, which is not below
    // 1024, so that directory counts as too long.
    return GetExeDirectory().size() + kLongestDataPathChars < static_cast<std::size_t>(kMaxPathChars);
}

void SetDirectoriesForTest(std::u16string_view startDirectory, std::u16string_view exeDirectory) {
    Dirs() = Directories{std::u16string(startDirectory), std::u16string(exeDirectory)};
}

bool IsAbsolutePath(const char16_t* path) {
    if (!path || !path[0]) return false;
    // Reading path[1] stays inside the text because path[0] is not zero, so the terminator is at
    // index 1 at the earliest.
    return path[0] == u'/' || path[0] == u'\\' || path[1] == u':';
}

bool MakeFullPath(const char16_t* path, char16_t* out, int outChars) {
    if (!path || !path[0] || !out || outChars <= 0) return false;
    std::u16string_view p(path, win::WideLength(path));
    // The check runs before any base is chosen, so none of the branches below can climb out of a
    // directory.
    if (HasParentComponent(p)) return false;
    const Directories& dirs = Dirs();
    std::u16string full;
    if (p[0] == u'/' || p[0] == u'\\') {
        full = dirs.exe;
        // The leading separator is dropped because dirs.exe already ends with "\": "/data/a.txt"
        // under "C:\Game\" gives "C:\Game\data/a.txt", which becomes "C:\Game\data\a.txt" after
        // the separator pass.
        full += p.substr(1);
    } else if (p.size() >= 2 && p[1] == u':') {
        if (!StartsWithDirectory(p, dirs.exe) && !StartsWithDirectory(p, dirs.start)) return false;
        full = p;
    } else {
        full = dirs.exe;
        full += p;
    }
    if (full.size() >= static_cast<std::size_t>(outChars)) return false;
    for (char16_t& c : full) c = Separator(c);
    std::memcpy(out, full.c_str(), (full.size() + 1) * sizeof(char16_t));
    return true;
}
