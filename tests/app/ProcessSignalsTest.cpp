// The process's signals. Each case runs in a child process of its own (a
// death test): taking the signals changes the whole process, once, and a
// second signal ends it.
#include "app/ProcessSignals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The test runner may have been started with some of them ignored (a
// background job ignores SIGINT): a child starts as a terminal starts a program.
void DefaultActions() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
}

std::atomic<int> requests{0};
void CountRequest() { ++requests; }

// Whether the watcher handed on a request, within a generous limit.
bool RequestArrived() {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (requests == 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return requests != 0;
}

// Stands in for a wait for a thread that hangs: the main thread blocks and
// takes no request. It gives up after
// a minute (exit code 4), so a signal that ends nothing fails the case
// instead of hanging it.
[[noreturn]] void BlockLikeABox() {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) ::poll(nullptr, 0, 1000);
    std::_Exit(4);
}

class ProcessSignalsDeathTest : public ::testing::Test {
protected:
    // The children start afresh: no state of the test runner leaks into them.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The first SIGINT, SIGTERM or SIGHUP is a request, from whichever thread
// the kernel gives it to; the process goes on. Signals that come together
// with it (a closed terminal's two SIGHUPs, a service manager's SIGTERM and
// SIGHUP) are the same request. One that comes a second or more later, of
// any of them, ends the process by its own default action even while the
// main thread blocks.
TEST_F(ProcessSignalsDeathTest, SignalsInABurstAreOneRequestAndALaterOneEndsTheProcess) {
    enum class Second { kNone, kAtOnce, kLater };
    struct Case {
        int first;
        int second;
        Second when;
    } cases[] = {
        {SIGINT, 0, Second::kNone},         {SIGTERM, 0, Second::kNone},       {SIGHUP, 0, Second::kNone},
        {SIGHUP, SIGHUP, Second::kAtOnce},  {SIGTERM, SIGHUP, Second::kAtOnce}, {SIGINT, SIGINT, Second::kLater},
        {SIGTERM, SIGHUP, Second::kLater},  {SIGHUP, SIGTERM, Second::kLater},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << ", second " << c.second << " when "
                                        << static_cast<int>(c.when));
        auto run = [&c] {
            DefaultActions();
            TakeProcessSignals(CountRequest);
            if (::kill(::getpid(), c.first) != 0) std::_Exit(5);
            // Handled on this thread before raise returns, microseconds after the first.
            if (c.when == Second::kAtOnce) ::raise(c.second);
            if (!RequestArrived()) std::_Exit(5);
            if (c.when != Second::kLater) {
                std::fprintf(stderr, "requests=%d\n", requests.load());
                std::_Exit(0);
            }
            // A stall of a second and a half: more than a burst, however
            // loaded the machine.
            const auto stalled = Clock::now() + std::chrono::milliseconds(1500);
            while (Clock::now() < stalled) ::poll(nullptr, 0, 100);
            ::kill(::getpid(), c.second);
            BlockLikeABox();
        };
        if (c.when != Second::kLater) {
            EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "requests=1");
        } else {
            EXPECT_EXIT(run(), ::testing::KilledBySignal(c.second), "");
        }
    }
}

// nohup sets SIGHUP to be ignored: it stays ignored, and is no first signal
// that would make the next one fatal.
TEST_F(ProcessSignalsDeathTest, ASignalTheParentIgnoresStaysIgnored) {
    EXPECT_EXIT(
        {
            DefaultActions();
            ::signal(SIGHUP, SIG_IGN);
            TakeProcessSignals(CountRequest);
            // Delivered (or dropped) before raise returns.
            ::raise(SIGHUP);
            if (::kill(::getpid(), SIGTERM) != 0 || !RequestArrived()) std::_Exit(5);
            struct sigaction action {};
            ::sigaction(SIGHUP, nullptr, &action);
            std::fprintf(stderr, "ignored=%d requests=%d\n", action.sa_handler == SIG_IGN, requests.load());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "ignored=1 requests=1");
}

// A write to a pipe whose reader is gone fails with EPIPE; the process lives.
TEST_F(ProcessSignalsDeathTest, AWriteToAPipeWithoutAReaderFailsInsteadOfEndingTheProcess) {
    EXPECT_EXIT(
        {
            DefaultActions();
            TakeProcessSignals(CountRequest);
            int ends[2];
            if (::pipe(ends) != 0) std::_Exit(5);
            ::close(ends[0]);
            const ssize_t written = ::write(ends[1], "x", 1);
            std::fprintf(stderr, "written=%d epipe=%d\n", static_cast<int>(written), errno == EPIPE);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "written=-1 epipe=1");
}

}  // namespace
