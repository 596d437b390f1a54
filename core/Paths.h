#pragma once
// The program's directories and the rules for local paths. Full local paths
// are in the engine's path form (see platform/win_files.h): the directories
// are absolute ("Z:\...\") and end with "\".
#include <string>
#include <string_view>

// The longest full local path the engine builds, terminator included.
constexpr int kMaxPathChars = 1024;
// Room a game folder leaves for the data paths under it: the classic path
// limit the game data is made for.
constexpr int kLongestDataPathChars = 260;

// An existing regular file: a directory, a FIFO or a device is none.
bool FileExists(const char16_t* path);

// Appends "\" unless the path is empty or already ends with one; the buffer
// needs room for one more character. Returns path.
char16_t* AppendBackslash(char16_t* path);
// Copies the path up to and including its last "\" (empty without one); out
// needs room for the path.
void GetDirectoryPart(const char16_t* path, char16_t* out);

// Records the start directory (the working directory now) and the program
// directory. Runs once at start-up; before it the first query records them.
void InitDirectories();
const std::u16string& GetStartDirectory();
const std::u16string& GetExeDirectory();
// Whether every data path of up to kLongestDataPathChars fits under the
// program directory within kMaxPathChars.
bool IsExeDirectoryShortEnough();
// Test hook: puts both directories somewhere else (each ends with "\").
void SetDirectoriesForTest(std::u16string_view startDirectory, std::u16string_view exeDirectory);

// A local path: one that begins with "/" or "\" or has a drive letter. Such
// paths never go to the packs.
bool IsAbsolutePath(const char16_t* path);

// The full local path for a path: "/" or "\" first means the program
// directory; a path with a drive letter stays as it is; any other path lies
// under the program directory; every "/" becomes "\". Data paths may not leave
// the data folders: false for a path with a ".." component, and for a drive
// path outside the program and start directories (the only absolute paths the
// engine builds). False too when the result needs outChars or more.
bool MakeFullPath(const char16_t* path, char16_t* out, int outChars);
