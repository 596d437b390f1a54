#pragma once
// Files and paths. Paths inside the engine keep Windows form: "\" separators,
// a leading "/" or "\" meaning the program's folder, and the drive "Z:"
// standing for the root folder of this system ("Z:\home\me" is /home/me), so
// that the full paths the engine builds from its directories stay absolute.
// At the system call "\" becomes "/", the text becomes UTF-8, and each
// component that does not exist with its exact case is looked up without
// regard to ASCII case (data made on Windows does not care about case).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace win {

constexpr char16_t kRootDrive = u'Z';

// The system path for an engine path; empty when it cannot name a file here
// (empty, holds a zero character, or names a drive other than kRootDrive).
std::string ToSystemPath(std::u16string_view path);
// The engine form of an absolute system path ("/a/b" -> "Z:\a\b").
std::u16string FromSystemPath(std::string_view systemPath);

// The program file (from /proc/self/exe) and the working directory, in engine
// form; the directory carries no trailing "\" (as on Windows).
std::u16string GetModuleFileName();
std::u16string GetCurrentDirectory();

// One open file. Not locked: one thread at a time.
class File {
public:
    enum class Access {
        Read,       // an existing file, not a directory
        Write,      // created, or truncated when it exists
        ReadWrite,  // created, or truncated when it exists
    };

    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Open(std::u16string_view path, Access access);
    bool IsOpen() const { return fd_ >= 0; }
    bool Close();

    // -1 when not open or on an error.
    std::int64_t GetSize() const;
    bool Seek(std::int64_t position);
    bool SeekToEnd();
    std::int64_t Tell() const;
    // Both loop over short transfers until count bytes moved or (reading) the
    // end of the file; the bytes moved, or -1 on an error.
    std::int64_t Read(void* buffer, std::int64_t count);
    std::int64_t Write(const void* buffer, std::int64_t count);
    bool Sync();

private:
    int fd_ = -1;
};

// An existing entry that is not a directory.
bool FileExists(std::u16string_view path);
bool DirectoryExists(std::u16string_view path);
// Creates every missing folder of the path (which names a folder).
bool CreateDirectories(std::u16string_view path);
// Replaces the file with the bytes as one step: a temporary file in the same
// folder is written, flushed to disk and renamed over the target. On any
// failure the old file stays untouched and the answer is false.
bool ReplaceFile(std::u16string_view path, const void* data, std::size_t size);

}  // namespace win
