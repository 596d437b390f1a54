/*
 * Resolves a path to a full local path and opens it either for reading through a Win32File or for
 * writing through a ReplacementFile; the writing_ flag picks which of the two members Read, Write,
 * GetSize and Close use. An empty path_ means no file is open, so Open must come before the other
 * calls and succeeds only while path_ is empty. Close commits or closes the file and clears path_,
 * which lets the object be opened again. WriteWholeFile runs Open in mode 1, one Write and Close
 * for a single buffer.
 */
#include "packfile/WritableFile.h"

#include <cstdint>

#include "core/DebugLog.h"
#include "core/Paths.h"
#include "platform/win_files.h"

namespace {
// Returned for every failure. Counts are 32-bit, so a real byte count or size never reaches this
// value.
constexpr std::uint64_t kFailed = ~std::uint64_t{0};
}  // namespace

int WritableFile::Open(std::u16string_view path, int mode) {
    if (!path_.empty()) return 0;  // this object already holds an open file
    char16_t buffer[kMaxPathChars];
    if (!MakeFullPath(std::u16string(path).c_str(), buffer, kMaxPathChars)) return 0;
    const std::u16string full = buffer;
    DebugLog(u"Open WritableFile:%s\n", full.c_str());
    // Modes 1 to 3 all write; 0, negative values and anything above 3 read.
    if (mode < 1 || mode > 3) {
        if (!file_.Open(full, Win32File::kRead)) return 0;
        path_ = full;
        writing_ = false;
        return 1;
    }
    // Only the part before the last backslash is treated as a folder. A path with no backslash
    // skips folder creation.
    const std::size_t slash = full.find_last_of(u'\\');
    if (slash != std::u16string::npos) {
        const std::u16string folder = full.substr(0, slash);
        if (!win::DirectoryExists(folder) && !win::CreateDirectories(folder)) return 0;
    }
    if (!replacement_.Open(full)) return 0;
    path_ = full;
    writing_ = true;
    return 1;
}

std::uint64_t WritableFile::Read(void* buffer, std::uint32_t count) {
    if (path_.empty()) return kFailed;
    // Not kFailed: reading a file opened for writing is not an error, it just yields no bytes.
    if (writing_) return 0;  // a new file holds nothing to read before its writes
    const std::int64_t got = file_.Read(buffer, count);
    return got < 0 ? kFailed : static_cast<std::uint64_t>(got);
}

std::uint64_t WritableFile::Write(const void* buffer, std::uint32_t count) {
    // A null buffer is refused only when there are bytes to write; a zero-byte write with null is
    // passed on.
    if (path_.empty() || !writing_ || (count > 0 && !buffer)) return kFailed;
    const std::int64_t written = replacement_.Write(buffer, count);
    return written < 0 ? kFailed : static_cast<std::uint64_t>(written);
}

std::uint64_t WritableFile::GetSize() {
    if (path_.empty()) return kFailed;
    const std::int64_t size = writing_ ? replacement_.GetSize() : file_.GetSize();
    return size < 0 ? kFailed : static_cast<std::uint64_t>(size);
}

bool WritableFile::Close() {
    if (path_.empty()) return false;
    bool ok = true;
    if (writing_) {
        // writing_ and path_ are cleared even when Commit fails, so a failed close still leaves
        // the object closed and reusable.
        ok = replacement_.Commit();
        writing_ = false;
    } else {
        ok = file_.Close();
    }
    path_.clear();
    return ok;
}

bool WriteWholeFile(std::u16string_view path, const void* bytes, std::size_t size) {
    // Write takes a 32-bit count, so a larger size would be cut short; it is refused here instead.
    if (size > UINT32_MAX || (size > 0 && !bytes)) return false;
    RefPtr<WritableFile> file(new WritableFile);
    if (file->Open(path, 1) != 1) return false;
    // kFailed can never equal a size that passed the check above, so any failed write makes this
    // false.
    const bool written = file->Write(bytes, static_cast<std::uint32_t>(size)) == size;
    // Close runs even after a failed write; that failure also makes the commit fail, so the old
    // file stays.
    const bool closed = file->Close();
    return written && closed;
}
