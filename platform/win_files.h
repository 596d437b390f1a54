#pragma once
// Files and paths. Paths inside the engine keep Windows form: "\" separators,
// a leading "/" or "\" meaning the program's folder, and the drive "Z:"
// standing for the root folder of this system ("Z:\home\me" is /home/me), so
// that the full paths the engine builds from its directories stay absolute.
// At the system call "\" becomes "/", the text becomes UTF-8 (bytes of a
// name that are not UTF-8 come back as they were: Utf8PathToWide), and each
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
// The program's folder as the system names it ("/a/b"), for messages about
// the folder itself; "." when it cannot be read.
std::string GetModuleSystemDirectory();

// One open file. Not locked: one thread at a time.
class File {
public:
    enum class Access {
        Read,       // an existing file
        Write,      // created, or truncated when it exists
        ReadWrite,  // created, or truncated when it exists
    };

    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Only regular files open (a FIFO, a device or a directory fails at once,
    // as a missing file does), and the write modes refuse a read-only file
    // (the owner's write bit off) and leave it as it was.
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

// An existing regular file: a FIFO, a device or a directory is none.
bool FileExists(std::u16string_view path);
bool DirectoryExists(std::u16string_view path);
// What lies at a path, for a message about a file that cannot be used.
enum class PathKind { kMissing, kFile, kDirectory, kFifo, kOtherSpecial, kLinkLoop, kUnreachable };
PathKind GetPathKind(std::u16string_view path);
// Creates every missing folder of the path (which names a folder).
bool CreateDirectories(std::u16string_view path);
// The new contents of a file, written as they come into a temporary file in
// the target's folder and renamed over the target by Commit, so that the old
// file stays whole until the new one is complete. Without a successful Commit
// (a failed write, a failed Commit, or destruction) the temporary file is
// removed and the old file is left as it was. A target reached through
// symbolic links is replaced where it lies, and the links stay. Not locked:
// one thread at a time.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile() { Discard(); }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // False when already open, when the target is anything but a regular
    // file (a directory, a FIFO, a device), is read-only (the owner's write
    // bit off), is a link loop, or its folder is missing, or when the
    // temporary file cannot be created.
    bool Open(std::u16string_view path);
    bool IsOpen() const { return fd_ >= 0; }
    // count bytes, or -1 when they could not all be written; after a failed
    // write every further write and Commit fails.
    std::int64_t Write(const void* buffer, std::int64_t count);
    // The bytes written so far; -1 when not open.
    std::int64_t GetSize() const;
    // Flushes the new file to disk and renames it over the target; false
    // (with the old file untouched) when not open, after a failed write, or
    // when the flush or the rename fails. Closed afterwards either way.
    bool Commit();
    // Drops the new contents; nothing happens when not open.
    void Discard();

private:
    int fd_ = -1;
    bool failed_ = false;
    std::string target_;  // system paths
    std::string temp_;
};

// Replaces the file with the bytes as one step (a ReplacementFile written
// whole and committed). On any failure the old file stays untouched and the
// answer is false.
bool ReplaceFile(std::u16string_view path, const void* data, std::size_t size);

}  // namespace win
