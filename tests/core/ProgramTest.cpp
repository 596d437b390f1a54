// The built program, run in a folder of its own: one copy at a time, its
// window, and a normal end when the window is closed. With a display (CI
// starts Xvfb) the window is found and closed through the X server as a
// desktop would; without one, SDL's offscreen driver runs it and a
// termination signal asks it to close.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "Quillmere Ver0.11c";

// A copy of the program in a fresh folder, with its own runtime folder so
// that tests running side by side do not share the single-instance lock.
class ProgramFolder {
public:
    ProgramFolder() {
        char pattern[] = "/tmp/qm_program_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made) dir_ = made;
        if (!dir_.empty()) {
            fs::create_directories(dir_ / "run");
            fs::copy_file(fs::path(QM_BINARY_DIR) / "shell" / "quillmere", dir_ / "quillmere");
        }
    }
    ~ProgramFolder() {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    const fs::path& Dir() const { return dir_; }

    // Starts a copy; -1 on failure.
    pid_t Start() const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("SDL_VIDEODRIVER=", 0) == 0 ||
                entry.rfind("SDL_AUDIODRIVER=", 0) == 0) {
                continue;
            }
            env.push_back(entry);
        }
        env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
        env.push_back(std::string("SDL_VIDEODRIVER=") + (std::getenv("DISPLAY") ? "x11" : "offscreen"));
        env.push_back("SDL_AUDIODRIVER=dummy");
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = (dir_ / "quillmere").string();
        char* argv[] = {program.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
        return pid;
    }

private:
    fs::path dir_;
};

// The exit code, or -1 when the process did not end in time (it is then killed).
int WaitExit(pid_t pid, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < end) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// The few Xlib calls the test needs, taken from the library at run time.
struct Xlib {
    void* library = nullptr;
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XDefaultRootWindow) defaultRootWindow = nullptr;
    decltype(&XQueryTree) queryTree = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XFetchName) fetchName = nullptr;
    decltype(&XInternAtom) internAtom = nullptr;
    decltype(&XGetWindowProperty) getWindowProperty = nullptr;
    decltype(&XGetWindowAttributes) getWindowAttributes = nullptr;
    decltype(&XSendEvent) sendEvent = nullptr;
    decltype(&XFlush) flush = nullptr;

    Xlib() {
        library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        Load(openDisplay, "XOpenDisplay");
        Load(closeDisplay, "XCloseDisplay");
        Load(defaultRootWindow, "XDefaultRootWindow");
        Load(queryTree, "XQueryTree");
        Load(free, "XFree");
        Load(fetchName, "XFetchName");
        Load(internAtom, "XInternAtom");
        Load(getWindowProperty, "XGetWindowProperty");
        Load(getWindowAttributes, "XGetWindowAttributes");
        Load(sendEvent, "XSendEvent");
        Load(flush, "XFlush");
    }
    ~Xlib() {
        if (library) dlclose(library);
    }
    template <class F>
    void Load(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(library, name));
        if (!f) ok = false;
    }
    bool ok = true;
    bool Usable() const { return library && ok; }
};

// The top-level window of the given process, or 0.
Window FindWindowOf(Xlib& x, Display* display, pid_t pid) {
    Atom pidAtom = x.internAtom(display, "_NET_WM_PID", False);
    Window root = x.defaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!x.queryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (x.getWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                &after, &data) == Success &&
            data) {
            if (items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                found = children[i];
            }
            x.free(data);
        }
    }
    if (children) x.free(children);
    return found;
}

TEST(ProgramTest, OneCopyRunsUntilItsWindowIsClosedAndSavesTheSettings) {
    ProgramFolder folder;
    ASSERT_FALSE(folder.Dir().empty());
    pid_t first = folder.Start();
    ASSERT_GT(first, 0);

    const bool haveDisplay = std::getenv("DISPLAY") != nullptr;
    Xlib x;
    Display* display = nullptr;
    Window window = 0;
    if (haveDisplay) {
        ASSERT_TRUE(x.Usable());
        display = x.openDisplay(nullptr);
        ASSERT_TRUE(display);
        // The window shows its title once the start is complete.
        auto end = Clock::now() + std::chrono::seconds(30);
        std::string title;
        while (Clock::now() < end) {
            window = FindWindowOf(x, display, first);
            char* name = nullptr;
            if (window && x.fetchName(display, window, &name) && name) {
                title = name;
                x.free(name);
            }
            if (title == kTitle) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(title, kTitle);
        ASSERT_NE(window, 0u);
        XWindowAttributes attributes;
        ASSERT_TRUE(x.getWindowAttributes(display, window, &attributes));
        EXPECT_EQ(attributes.width, 800);
        EXPECT_EQ(attributes.height, 600);
    }

    // A second copy ends at once with code 1, whenever it comes.
    pid_t second = folder.Start();
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitExit(second, std::chrono::seconds(30)), 1);
    if (!haveDisplay) {
        // No window to watch for: give the first copy time to finish its start.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    EXPECT_FALSE(fs::exists(folder.Dir() / "Config.dat"));

    if (haveDisplay) {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = x.internAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(x.internAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        ASSERT_TRUE(x.sendEvent(display, window, False, NoEventMask, &event));
        x.flush(display);
    } else {
        kill(first, SIGTERM);
    }
    EXPECT_EQ(WaitExit(first, std::chrono::seconds(30)), 0);
    if (display) x.closeDisplay(display);

    std::ifstream config(folder.Dir() / "Config.dat", std::ios::binary);
    ASSERT_TRUE(config.good());
    std::string bytes((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(0, 4), "DFLT");

}

}  // namespace
