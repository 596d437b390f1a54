#include "app/ProcessSignals.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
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

// Signals that come within this of the first are the same request: a
// closed terminal sends SIGHUP twice (the shell passes its own on, then the
// kernel sends one as the shell exits), a service manager SIGTERM and SIGHUP.
constexpr std::int64_t kBurstNanoseconds = 1'000'000'000;

// Handlers, any thread: when the first termination signal came, on the
// monotonic clock; 0 before it.
std::atomic<std::int64_t> firstSignalAt{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "used inside signal handlers");

// Async-signal-safe; never 0.
std::int64_t MonotonicNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t at = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    return at != 0 ? at : 1;
}

void SetAction(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler == SIG_DFL || handler == SIG_IGN ? 0 : SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

void OnTerminationSignal(int signal) {
    const int saved = errno;
    const std::int64_t now = MonotonicNow();
    std::int64_t first = 0;
    if (firstSignalAt.compare_exchange_strong(first, now)) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(requestPipe[1], &byte, 1);
    } else if (now - first >= kBurstNanoseconds) {
        // The signal stays blocked while its handler runs: it ends the
        // process as this handler returns.
        SetAction(signal, SIG_DFL);
        ::raise(signal);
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
