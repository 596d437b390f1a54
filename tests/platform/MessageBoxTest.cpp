// Boxes on a display, shown from a process of their own: SDL's own box in a
// fork of the program, or zenity where SDL cannot draw one. Here SDL's own
// cannot reach the display, so that a stand-in for zenity is the box every
// time. Each case shows its box in a child process of the test: ending the
// boxes is for good, and one case kills the process that shows one.
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/win_messagebox.h"
#include "tests/common/Processes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testprocs::Alive;
using testprocs::FindChild;

bool Eventually(const std::function<bool()>& state) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!state()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The exit code of a child, 128 + the signal that ended it, or -1 when it
// did not end within a minute (it is then killed).
int WaitExit(pid_t pid) {
    int status = 0;
    if (!Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X display: no box is shown";
        char pattern[] = "/tmp/qm_box_XXXXXX";
        if (const char* made = mkdtemp(pattern)) dir_ = made;
        ASSERT_FALSE(dir_.empty());
        // Stays until it is ended, as a box nobody answers does.
        std::ofstream(dir_ / "zenity") << "#!/bin/sh\nexec sleep 100000\n";
        fs::permissions(dir_ / "zenity", fs::perms::owner_all);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }

    // A child process that shows a box, with `besides` on a thread of its
    // own once the box is up; it exits with code 0 once the box call returns.
    pid_t ShowBox(const std::function<void()>& besides) {
        const std::string path = dir_.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        const pid_t child = fork();
        if (child != 0) return child;
        setenv("PATH", path.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) _exit(5);
        // SDL's own box opens the display anew, by this name.
        unsetenv("DISPLAY");
        std::thread other([&] {
            if (!Eventually([] { return FindChild(getpid(), "sleep") != 0; })) _exit(6);
            besides();
        });
        win::MessageBox(nullptr, "the text", "MessageBoxTest", win::MB_ICONERROR);
        other.join();
        std::fflush(stdout);
        _exit(0);
    }

    fs::path dir_;
};

// Ending the boxes closes the one on show as OK would, and a box asked for
// after it is not shown: the call returns at once instead of waiting.
TEST_F(MessageBoxTest, EndingTheBoxesClosesTheOneOnShowAndShowsNoMore) {
    const pid_t child = ShowBox([] {
        win::EndMessageBoxes();
        win::MessageBox(nullptr, "another text", "MessageBoxTest", win::MB_ICONERROR);
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitExit(child), 0);
}

// A box never outlives the process that asked for it, however that ends.
TEST_F(MessageBoxTest, TheBoxEndsWithTheProcessThatShowsIt) {
    const pid_t child = ShowBox([] {});
    ASSERT_GT(child, 0);
    pid_t box = 0;
    ASSERT_TRUE(Eventually([&] { return (box = FindChild(child, "sleep")) != 0; }));
    kill(child, SIGKILL);
    EXPECT_EQ(WaitExit(child), 128 + SIGKILL);
    EXPECT_TRUE(Eventually([&] { return !Alive(box); }));
}

}  // namespace
