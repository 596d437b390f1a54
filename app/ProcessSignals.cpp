#include "app/ProcessSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "platform/win_threads.h"

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handlers write into the pipe and the watcher thread reads it, so that
// nothing but async-signal-safe calls runs inside a handler. Both ends and
// the request are set before the watcher and the handlers exist; never
// changed or closed after.
int requestPipe[2] = {-1, -1};
EndRequest endRequested = nullptr;

// Handlers, any thread: whether a termination signal came before.
std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used inside signal handlers");

void SetAction(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler == SIG_DFL || handler == SIG_IGN ? 0 : SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

void OnTerminationSignal(int signal) {
    const int saved = errno;
    if (signalled.exchange(true)) {
        // The signal stays blocked while its handler runs: it ends the
        // process as this handler returns.
        SetAction(signal, SIG_DFL);
        ::raise(signal);
    } else {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(requestPipe[1], &byte, 1);
    }
    errno = saved;
}

// Only the first signal writes: one request, then the thread ends.
void WatchRequests() {
    win::SetCurrentThreadName("qm-signals");
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(requestPipe[0], &byte, 1);
        if (got == 1) {
            endRequested();
            return;
        }
        if (got < 0 && errno == EINTR) continue;
        return;
    }
}

bool IsIgnored(int signal) {
    struct sigaction old {};
    return ::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN;
}

}  // namespace

void TakeProcessSignals(EndRequest endRequest) {
    static std::atomic<bool> taken{false};
    if (!endRequest || taken.exchange(true)) return;
    SetAction(SIGPIPE, SIG_IGN);
    if (::pipe2(requestPipe, O_CLOEXEC) != 0) return;
    endRequested = endRequest;
    try {
        std::thread(WatchRequests).detach();
    } catch (const std::system_error&) {
        // Nobody would take a request: the signals keep their default action.
        return;
    }
    for (int signal : kTerminationSignals) {
        if (!IsIgnored(signal)) SetAction(signal, OnTerminationSignal);
    }
}
