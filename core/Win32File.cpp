/*
 * Wraps win::File with four numbered open modes. Open turns a mode into an access kind and, for
 * kReadWriteAtEnd, seeks to the end right after opening. The other calls forward to win::File,
 * except that Read and Write return 0 for a count of 0 or less without calling it.
 */
#include "core/Win32File.h"

#include "core/Exception.h"

Win32File::Win32File(std::u16string_view path, int mode) { OpenOrThrow(path, mode); }

bool Win32File::Open(std::u16string_view path, int mode) {
    // A second Open on an open object fails; it does not replace the handle.
    if (IsOpen()) return false;
    win::File::Access access;
    switch (mode) {
        case kRead: access = win::File::Access::Read; break;
        case kWrite: access = win::File::Access::Write; break;
        case kReadWrite:
        case kReadWriteAtEnd: access = win::File::Access::ReadWrite; break;
        default: return false;
    }
    if (!file_.Open(path, access)) return false;
    // When the seek to the end fails, the file is closed again, so this failure also leaves the
    // object closed.
    if (mode == kReadWriteAtEnd && !file_.SeekToEnd()) {
        file_.Close();
        return false;
    }
    return true;
}

void Win32File::OpenOrThrow(std::u16string_view path, int mode) {
    if (!Open(path, mode)) throw CanNotOpenFileException();
}

bool Win32File::Close() { return file_.Close(); }

std::int64_t Win32File::GetSize() const { return file_.GetSize(); }

bool Win32File::Seek(std::int64_t position) { return file_.Seek(position); }

std::int64_t Win32File::Tell() const { return file_.Tell(); }

std::int64_t Win32File::Read(void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    return file_.Read(buffer, count);
}

std::int64_t Win32File::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    return file_.Write(buffer, count);
}
