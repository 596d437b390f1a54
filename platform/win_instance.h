#pragma once
// Named mutexes for the single-instance check: one exclusive lock file per
// name in the user's runtime directory ($XDG_RUNTIME_DIR, else /tmp). The
// kernel drops the lock when the process ends, however it ends.

namespace win {

class NamedMutex;

// Null when the lock file cannot be made. When another process holds the
// name, *alreadyExists is set and the handle owns nothing, as a named mutex
// that already exists; else the handle holds the name until it is closed.
NamedMutex* CreateNamedMutex(const char* name, bool* alreadyExists);
bool CloseNamedMutex(NamedMutex* mutex);

}  // namespace win
