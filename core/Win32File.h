#pragma once
// One local file: how the pack file system reads pack volumes and reads and
// writes local files. Not locked: one thread at a time.
#include <cstdint>
#include <string_view>

#include "platform/win_files.h"

class Win32File {
public:
    // Open modes.
    static constexpr int kRead = 0;            // an existing file
    static constexpr int kWrite = 1;           // created or truncated
    static constexpr int kReadWrite = 2;       // created or truncated
    static constexpr int kReadWriteAtEnd = 3;  // as kReadWrite, then at the end (its start)

    Win32File() = default;
    // Opens or throws CanNotOpenFileException (see OpenOrThrow).
    Win32File(std::u16string_view path, int mode);
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    // False when already open, for a mode other than 0 to 3, or when the
    // file cannot be opened.
    bool Open(std::u16string_view path, int mode);
    // As Open, but throws CanNotOpenFileException on failure.
    void OpenOrThrow(std::u16string_view path, int mode);
    // False when not open or closing fails.
    bool Close();
    bool IsOpen() const { return file_.IsOpen(); }

    // -1 when not open or on an error.
    std::int64_t GetSize() const;
    bool Seek(std::int64_t position);
    std::int64_t Tell() const;
    // The bytes moved (fewer at the end of the file), 0 for a count of 0 or
    // less, -1 when a transfer fails.
    std::int64_t Read(void* buffer, std::int64_t count);
    std::int64_t Write(const void* buffer, std::int64_t count);

private:
    win::File file_;
};
