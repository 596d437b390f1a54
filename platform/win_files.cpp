#include "platform/win_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "platform/win_text.h"

namespace win {
namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` without regard to ASCII case;
// the smallest such name when several do, so the answer never depends on the
// order of the directory.
bool FindNoCase(const std::string& dir, const std::string& name, std::string* found) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool any = false;
    while (dirent* e = ::readdir(d)) {
        std::string_view entry(e->d_name);
        if (entry == "." || entry == "..") continue;
        if (EqualsNoCase(entry, name) && (!any || entry < *found)) {
            *found = std::string(entry);
            any = true;
        }
    }
    ::closedir(d);
    return any;
}

// Walks the components: each one missing with its exact case is replaced by
// its case-insensitive match; after the first component without any match
// the rest stays as given (there is no folder left to search).
std::string ResolveCase(const std::string& path) {
    bool absolute = !path.empty() && path[0] == '/';
    std::string out = absolute ? "/" : "";
    bool searching = true;
    std::size_t pos = absolute ? 1 : 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        std::string dir = out;
        if (!dir.empty() && dir.back() != '/') dir += '/';
        std::string candidate = dir + part;
        if (searching && part != "." && part != ".." && !Exists(candidate)) {
            std::string match;
            std::string searchDir = dir.empty() ? "." : dir;
            if (FindNoCase(searchDir, part, &match)) {
                candidate = dir + match;
            } else {
                searching = false;
            }
        }
        out = candidate;
    }
    if (out.empty()) out = ".";
    return out;
}

const std::string& ModuleSystemPath() {
    static const std::string path = [] {
        std::vector<char> buffer(PATH_MAX + 1);
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
    }();
    return path;
}

std::string ModuleSystemDirectory() {
    const std::string& exe = ModuleSystemPath();
    std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A file whose owner may not write it is read-only, as the read-only
// attribute is to the Windows file functions: writes to it are refused. The
// mode decides, not access(), so that the superuser is refused too.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

bool ClearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Follows the symbolic links that the path's last component goes through, so
// that a file reached by a link is written where it lies and the link stays;
// a link to a missing file names the file to create. False for a loop or a
// chain too long to follow.
bool FollowLinks(std::string* path) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st;
        if (::lstat(path->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = ::readlink(path->c_str(), buffer.data(), buffer.size() - 1);
        if (n <= 0) return false;
        std::string link(buffer.data(), static_cast<std::size_t>(n));
        if (link[0] != '/') {
            const std::string dir = DirectoryOf(*path);
            link.insert(0, dir == "/" ? dir : dir + "/");
        }
        *path = std::move(link);
    }
    return false;
}

// Moves count bytes with read or write, in pieces of at most 1 GiB, over
// short transfers and interrupted calls; stops early at the end of the file.
template <class Byte, class Transfer>
std::int64_t TransferAll(int fd, Byte* p, std::int64_t count, Transfer transfer) {
    std::int64_t done = 0;
    while (done < count) {
        std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(count - done, 0x40000000));
        ssize_t n = transfer(fd, p + done, piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace

std::string ToSystemPath(std::u16string_view path) {
    if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return {};
    std::u16string p(path);
    for (char16_t& c : p) {
        if (c == u'\\') c = u'/';
    }
    std::string text;
    if (p.size() >= 2 && p[1] == u':') {
        char16_t drive = p[0];
        if (drive != kRootDrive && drive != kRootDrive + (u'a' - u'A')) return {};
        text = WidePathToUtf8(std::u16string_view(p).substr(2));
        if (text.empty() || text[0] != '/') text.insert(text.begin(), '/');
    } else if (p[0] == u'/') {
        text = ModuleSystemDirectory() + WidePathToUtf8(p);
    } else {
        text = WidePathToUtf8(p);
    }
    return ResolveCase(text);
}

std::u16string FromSystemPath(std::string_view systemPath) {
    std::u16string out = Utf8PathToWide(systemPath);
    for (char16_t& c : out) {
        if (c == u'/') c = u'\\';
    }
    if (out.empty() || out[0] != u'\\') out.insert(out.begin(), u'\\');
    out.insert(out.begin(), {kRootDrive, u':'});
    return out;
}

std::u16string GetModuleFileName() {
    const std::string& exe = ModuleSystemPath();
    return exe.empty() ? std::u16string() : FromSystemPath(exe);
}

std::string GetModuleSystemDirectory() { return ModuleSystemDirectory(); }

std::u16string GetCurrentDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    if (!::getcwd(buffer.data(), buffer.size())) return {};
    std::u16string dir = FromSystemPath(buffer.data());
    if (dir.size() > 3 && dir.back() == u'\\') dir.pop_back();
    return dir;
}

bool File::Open(std::u16string_view path, Access access) {
    if (IsOpen()) return false;
    std::string system = ToSystemPath(path);
    if (system.empty()) return false;
    // Data files are regular files. Anything else in their place (a FIFO, a
    // device, a directory) is no file here, and is not even opened where the
    // name tells it apart; the open itself does not block, in case the entry
    // changed in between, and nothing is truncated before the checks.
    struct stat st;
    if (::stat(system.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (access) {
        case Access::Read: flags |= O_RDONLY; break;
        case Access::Write: flags |= O_WRONLY | O_CREAT; break;
        case Access::ReadWrite: flags |= O_RDWR | O_CREAT; break;
    }
    int fd;
    do {
        fd = ::open(system.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const bool writing = access != Access::Read;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !(writing && IsReadOnly(st)) &&
                    ClearNonBlocking(fd) &&
                    !(writing && ::ftruncate(fd, 0) != 0);
    if (!ok) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool File::Close() {
    if (!IsOpen()) return false;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

std::int64_t File::GetSize() const {
    struct stat st;
    if (!IsOpen() || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool File::Seek(std::int64_t position) {
    if (!IsOpen() || position < 0) return false;
    return ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool File::SeekToEnd() { return IsOpen() && ::lseek(fd_, 0, SEEK_END) >= 0; }

std::int64_t File::Tell() const {
    if (!IsOpen()) return -1;
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

std::int64_t File::Read(void* buffer, std::int64_t count) {
    if (!IsOpen()) return -1;
    return TransferAll(fd_, static_cast<char*>(buffer), count, ::read);
}

std::int64_t File::Write(const void* buffer, std::int64_t count) {
    if (!IsOpen()) return -1;
    return TransferAll(fd_, static_cast<const char*>(buffer), count, ::write);
}

bool File::Sync() { return IsOpen() && ::fsync(fd_) == 0; }

bool FileExists(std::u16string_view path) {
    std::string system = ToSystemPath(path);
    struct stat st;
    return !system.empty() && ::stat(system.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

PathKind GetPathKind(std::u16string_view path) {
    std::string system = ToSystemPath(path);
    struct stat st;
    if (system.empty()) return PathKind::kMissing;
    if (::stat(system.c_str(), &st) != 0) {
        if (errno == ELOOP) return PathKind::kLinkLoop;
        return errno == ENOENT || errno == ENOTDIR ? PathKind::kMissing : PathKind::kUnreachable;
    }
    if (S_ISREG(st.st_mode)) return PathKind::kFile;
    if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
    return S_ISFIFO(st.st_mode) ? PathKind::kFifo : PathKind::kOtherSpecial;
}

bool DirectoryExists(std::u16string_view path) {
    std::string system = ToSystemPath(path);
    struct stat st;
    return !system.empty() && ::stat(system.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectories(std::u16string_view path) {
    std::string system = ToSystemPath(path);
    if (system.empty()) return false;
    std::size_t pos = system[0] == '/' ? 1 : 0;
    while (pos <= system.size()) {
        std::size_t end = system.find('/', pos);
        if (end == std::string::npos) end = system.size();
        std::string prefix = system.substr(0, end);
        pos = end + 1;
        if (prefix.empty() || prefix.back() == '/') continue;
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(system.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReplacementFile::Open(std::u16string_view path) {
    if (IsOpen()) return false;
    std::string target = ToSystemPath(path);
    if (target.empty() || !FollowLinks(&target)) return false;
    // Only a regular file that may be written is replaced; anything else
    // (a directory, a FIFO, a device, a read-only file) is kept as it is.
    struct stat old;
    if (::stat(target.c_str(), &old) == 0 && (!S_ISREG(old.st_mode) || IsReadOnly(old))) return false;
    const std::string dir = DirectoryOf(target);
    const std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);

    static std::atomic<unsigned> serial{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".tmp%ld.%u", static_cast<long>(::getpid()), serial.fetch_add(1));
        temp = (dir == "/" ? std::string("/") : dir + "/") + "." + base + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR) return false;
    }
    if (fd < 0) return false;
    fd_ = fd;
    failed_ = false;
    target_ = std::move(target);
    temp_ = std::move(temp);
    return true;
}

std::int64_t ReplacementFile::Write(const void* buffer, std::int64_t count) {
    if (!IsOpen() || failed_ || count < 0 || (count > 0 && !buffer)) return -1;
    if (TransferAll(fd_, static_cast<const char*>(buffer), count, ::write) != count) {
        failed_ = true;
        return -1;
    }
    return count;
}

std::int64_t ReplacementFile::GetSize() const {
    struct stat st;
    if (!IsOpen() || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool ReplacementFile::Commit() {
    if (!IsOpen()) return false;
    struct stat old;
    if (::stat(target_.c_str(), &old) == 0) ::fchmod(fd_, old.st_mode & 07777);
    bool ok = !failed_ && ::fsync(fd_) == 0;
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    ok = ok && ::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!ok) {
        ::unlink(temp_.c_str());
        return false;
    }
    // Make the rename itself durable; a failure here leaves a complete file.
    int dirFd = ::open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void ReplacementFile::Discard() {
    if (!IsOpen()) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
}

bool ReplaceFile(std::u16string_view path, const void* data, std::size_t size) {
    if (size > 0 && !data) return false;
    ReplacementFile file;
    if (!file.Open(path)) return false;
    if (size > 0 && file.Write(data, static_cast<std::int64_t>(size)) < 0) return false;
    return file.Commit();
}

}  // namespace win
