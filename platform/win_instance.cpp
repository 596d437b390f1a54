/*
 * Named mutexes as flock locks on one file per name: CreateNamedMutex creates or opens the file
 * and tries an exclusive non-blocking lock, and CloseNamedMutex closes the descriptor, which drops
 * the lock, and frees the handle.
 */
#include "platform/win_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace win {

class NamedMutex {
public:
    int fd = -1;  // -1 when another process holds the name
};

namespace {

std::string LockPath(const char* name) {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    // An empty XDG_RUNTIME_DIR falls back to /tmp just as an unset one does.
    std::string path = (dir && *dir) ? dir : "/tmp";
    path += '/';
    // The name becomes one file name: keep it to harmless characters.
    for (const char* p = name; *p; ++p) {
        char c = *p;
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || c == '.';
        // "my app/1" becomes "my_app_1.lock".
        path += plain ? c : '_';
    }
    return path + ".lock";
}

}  // namespace

NamedMutex* CreateNamedMutex(const char* name, bool* alreadyExists) {
    if (alreadyExists) *alreadyExists = false;
    if (!name || !*name) return nullptr;
    int fd = ::open(LockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Only EWOULDBLOCK means another holder; any other failure gives null.
        bool held = errno == EWOULDBLOCK;
        ::close(fd);
        if (!held) return nullptr;
        if (alreadyExists) *alreadyExists = true;
        // This handle carries fd -1, so closing it only frees it.
        return new NamedMutex;
    }
    auto* mutex = new NamedMutex;
    mutex->fd = fd;
    return mutex;
}

bool CloseNamedMutex(NamedMutex* mutex) {
    if (!mutex) return false;
    if (mutex->fd >= 0) ::close(mutex->fd);
    delete mutex;
    return true;
}

}  // namespace win
