#pragma once
// A local disk file for saves, flags and settings, read back or written.
// Written bytes go straight into a temporary file beside the target, which
// replaces the old file only when Close succeeds; a missing folder is
// created. One object is used by one thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/RefObject.h"
#include "core/Win32File.h"
#include "platform/win_files.h"

class WritableFile : public RefObject {
public:
    WritableFile() = default;
    // Closes a file being read; a file being written that was never closed
    // successfully is dropped, and the old file stays as it was.
    ~WritableFile() override = default;

    // Modes: 0 read an existing file; 1 create or replace it for writing;
    // 2 and 3 as 1 (the new file starts empty, so 3's end is its start); any
    // other value means 0. The path follows MakeFullPath ("/Config.dat" lies
    // beside the program, relative paths under it; a ".." component is
    // refused). 1 on success, 0 on failure.
    int Open(std::u16string_view path, int mode);
    // All ones when the read or write fails. A failed write (a full disk)
    // also makes Close fail, so the old file is kept.
    std::uint64_t Read(void* buffer, std::uint32_t count);
    std::uint64_t Write(const void* buffer, std::uint32_t count);
    // All ones when no file is open.
    std::uint64_t GetSize();
    // Closes the file; a file being written replaces its target now. False
    // when no file was open, a write failed, or the new file could not be
    // stored in place of the old one (which then stays untouched).
    bool Close();

private:
    std::u16string path_;  // empty when closed
    bool writing_ = false;
    win::ReplacementFile replacement_;  // the file being written
    Win32File file_;                    // the file being read
};

// Writes bytes as the whole new content of a local file (mode 1). True only
// when the open, every write and the close succeeded; otherwise the old file
// stays as it was.
bool WriteWholeFile(std::u16string_view path, const void* bytes, std::size_t size);
