// The process's signals. Each case runs in a child process of its own (a
// death test): taking the signals changes the whole process, once.
#include "app/ProcessSignals.h"

#include <gtest/gtest.h>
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

class ProcessSignalsDeathTest : public ::testing::Test {
protected:
    // The children start afresh: no state of the test runner leaks into them.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// SIGINT, SIGTERM and SIGHUP are each a request, from whichever thread the
// kernel gives them to; the process goes on.
TEST_F(ProcessSignalsDeathTest, TerminationSignalsAreRequests) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                DefaultActions();
                TakeProcessSignals(CountRequest);
                if (::kill(::getpid(), signal) != 0 || !RequestArrived()) std::_Exit(5);
                std::fprintf(stderr, "requests=%d\n", requests.load());
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "requests=1");
    }
}

// nohup sets SIGHUP to be ignored: it stays ignored, and is no request.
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
