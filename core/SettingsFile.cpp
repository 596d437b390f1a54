/*
 * Sends a read that is not a local path to the installed pack reader; a local path is read from
 * the file at the full path MakeFullPath builds. Writes go to local paths only. The reader is held
 * in an atomic and copied once per read, so a single read uses a single reader throughout.
 */
#include "core/SettingsFile.h"

#include <atomic>
#include <vector>

#include "core/Paths.h"
#include "core/Win32File.h"
#include "platform/win_files.h"
#include "platform/win_text.h"

namespace {

std::atomic<PackSettingsReader> packReader{nullptr};

}  // namespace

void SetPackSettingsReader(PackSettingsReader reader) { packReader = reader; }

bool ReadSettingsFile(const char16_t* path, unsigned char* buffer, int* size) {
    if (size) *size = 0;
    if (!path || !buffer) return false;
    if (!IsAbsolutePath(path)) {
        PackSettingsReader reader = packReader;
        int got = 0;
        if (!reader || !reader(path, buffer, kSettingsFileMaxSize, &got)) return false;
        // Clamps the reader's count to the range 0 to kSettingsFileMaxSize, so a reader that
        // claims 2000 bytes yields 1024.
        if (size) *size = got < 0 ? 0 : (got > kSettingsFileMaxSize ? kSettingsFileMaxSize : got);
        return true;
    }
    char16_t full[kMaxPathChars];
    if (!MakeFullPath(path, full, kMaxPathChars)) return false;
    Win32File file;
    if (!file.Open(full, Win32File::kRead)) return false;
    std::int64_t got = file.Read(buffer, kSettingsFileMaxSize);
    if (got < 0) return false;
    if (size) *size = static_cast<int>(got);
    return true;
}

bool WriteSettingsFile(const char16_t* path, const void* bytes, int size) {
    if (!path || !bytes || size < 0 || !IsAbsolutePath(path)) return false;
    char16_t full[kMaxPathChars];
    if (!MakeFullPath(path, full, kMaxPathChars)) return false;
    std::vector<char16_t> folder(win::WideLength(full) + 1);
    GetDirectoryPart(full, folder.data());
    // folder is empty only when the full path contains no "\", and then no folder is created.
    if (folder[0] && !win::DirectoryExists(folder.data()) && !win::CreateDirectories(folder.data())) return false;
    return win::ReplaceFile(full, bytes, static_cast<std::size_t>(size));
}
