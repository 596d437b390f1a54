#include "platform/win_messagebox.h"

#include <SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace win {
namespace {

bool HasDisplay() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

Uint32 BoxFlags(UINT type) {
    switch (type & 0xF0) {
        case MB_ICONERROR: return SDL_MESSAGEBOX_ERROR;
        case MB_ICONWARNING: return SDL_MESSAGEBOX_WARNING;
        default: return SDL_MESSAGEBOX_INFORMATION;
    }
}

// The process that shows the box on screen. SDL forks it inside its box
// call (and may fork again, for zenity, when its own box cannot be drawn);
// the fork handlers below note each one as it starts.
struct BoxProcess {
    std::mutex lock;
    bool ended = false;  // guarded by lock: EndMessageBoxes came, no box from now on
    pid_t pid = 0;       // guarded by lock: the newest box process while a box is up, else 0
    int pidfd = -1;      // guarded by lock: a handle on that process that no reuse of its pid can
                         // mislead, or -1 where the kernel has none
};

BoxProcess& Box() {
    static BoxProcess box;
    return box;
}

// One box at a time: the one process noted above is the box on show.
std::mutex& ShowLock() {
    static std::mutex lock;
    return lock;
}

// The showing thread's own, for its fork handlers: whether its forks are the
// box's, the program's pid before the fork, and the pipe on which the new
// process tells the program its pid.
thread_local bool showingBox = false;
thread_local pid_t boxParent = 0;
thread_local int pidPipe[2] = {-1, -1};

// Caller holds box.lock.
void CloseBoxProcess(BoxProcess& box) {
    if (box.pid == 0) return;
    if (box.pidfd >= 0) {
        ::syscall(SYS_pidfd_send_signal, box.pidfd, SIGTERM, nullptr, 0);
    } else {
        ::kill(box.pid, SIGTERM);
    }
}

// Caller holds box.lock.
void ForgetBoxProcess(BoxProcess& box) {
    if (box.pidfd >= 0) ::close(box.pidfd);
    box.pidfd = -1;
    box.pid = 0;
}

void BeforeFork() {
    if (!showingBox) return;
    boxParent = ::getpid();
    if (::pipe2(pidPipe, O_CLOEXEC) != 0) pidPipe[0] = pidPipe[1] = -1;
}

// In the new process: only async-signal-safe calls.
void InBoxProcess() {
    if (!showingBox) return;
    // A copy of the program must not run the program's signal handlers: a
    // termination signal ends it as it ends any process.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
        action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    // The box ends with the thread that waits for it, and so with the
    // program, however the program ends; zenity keeps this across its exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != boxParent) ::_exit(1);  // the program ended before the line above
    if (pidPipe[1] >= 0) {
        const pid_t self = ::getpid();
        [[maybe_unused]] const ssize_t written = ::write(pidPipe[1], &self, sizeof self);
        ::close(pidPipe[0]);
        ::close(pidPipe[1]);
    }
}

void AfterForkInProgram() {
    if (!showingBox || pidPipe[0] < 0) return;
    ::close(pidPipe[1]);
    pid_t pid = 0;
    ssize_t got = 0;
    do {
        got = ::read(pidPipe[0], &pid, sizeof pid);
    } while (got < 0 && errno == EINTR);
    ::close(pidPipe[0]);
    pidPipe[0] = pidPipe[1] = -1;
    // Nothing when the fork failed or the new process ended before it told.
    if (got != static_cast<ssize_t>(sizeof pid)) return;
    BoxProcess& box = Box();
    std::lock_guard<std::mutex> guard(box.lock);
    ForgetBoxProcess(box);
    box.pid = pid;
    // Taken before SDL can reap the process, so it names that process only.
    box.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (box.ended) CloseBoxProcess(box);
}

}  // namespace

void WriteErrorLine(const char* text) {
    std::fprintf(stderr, "%s\n", text ? text : "");
    std::fflush(stderr);
}

int MessageBox(HWND, const char* text, const char* caption, UINT type) {
    if (!text) text = "";
    if (!caption) caption = "";
    WriteErrorLine((std::string(caption) + ": " + text).c_str());
    if (!HasDisplay()) return IDOK;
    // Without the handlers (no memory for them) the box is shown all the
    // same, but neither a signal nor the program's end can close it.
    static const bool watched = ::pthread_atfork(BeforeFork, AfterForkInProgram, InBoxProcess) == 0;
    std::lock_guard<std::mutex> showing(ShowLock());
    BoxProcess& box = Box();
    {
        std::lock_guard<std::mutex> guard(box.lock);
        if (box.ended) return IDOK;
    }
    // The box has no owner window: the engine minimises its own window around it.
    showingBox = watched;
    SDL_ShowSimpleMessageBox(BoxFlags(type), caption, text, nullptr);
    showingBox = false;
    std::lock_guard<std::mutex> guard(box.lock);
    ForgetBoxProcess(box);
    return IDOK;
}

void EndMessageBoxes() {
    BoxProcess& box = Box();
    std::lock_guard<std::mutex> guard(box.lock);
    box.ended = true;
    CloseBoxProcess(box);
}

}  // namespace win
