// The built program, run in a folder of its own: one copy at a time, its
// window, a normal end when the window is closed, the end a termination
// signal gives, and starts that cannot work. With a display (CI starts Xvfb)
// the window is found and closed through the X server as a desktop would;
// without one, SDL's offscreen driver runs it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WindowFixture.h"
#include "tests/common/Processes.h"
#include "tools/lib/PackWriter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testprocs::Alive;
using testprocs::FindChild;
using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "Quillmere Ver0.11c";
// A PNG of one transparent pixel.
const std::string kOnePixelPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f"
    "\x0f\x00\x02\x87\x01\x80\xeb\x47\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

// How a copy is started: on the test's display (offscreen without one), on
// SDL's headless driver asked for by name, or with no display at all and no
// driver asked for.
enum class Video { kTestDisplay, kHeadless, kNone };

// The signals a program started from a terminal has at their default action.
constexpr int kTerminalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A copy of the program in a fresh folder, with its own runtime folder so
// that tests running side by side do not share the single-instance lock.
class ProgramFolder {
public:
    // With a length, the program's folder is that many characters long, in
    // folders of at most 200 characters; then in the folder `leaf` when given.
    explicit ProgramFolder(std::size_t length = 0, const std::string& leaf = "") {
        char pattern[] = "/tmp/qm_program_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made) top_ = made;
        dir_ = top_;
        while (!dir_.empty() && dir_.string().size() + 1 < length) {
            std::size_t n = std::min<std::size_t>(200, length - dir_.string().size() - 1);
            // No room may be left that only a "/" would fill.
            if (length - dir_.string().size() - 1 - n == 1) --n;
            dir_ /= std::string(n, 'd');
        }
        if (!dir_.empty() && !leaf.empty()) dir_ /= leaf;
        if (!dir_.empty()) {
            fs::create_directories(dir_ / "run");
            fs::copy_file(fs::path(QM_BINARY_DIR) / "app" / "quillmere", dir_ / "quillmere");
            // The sound and graphics bases read their settings from the data
            // folders; loose files stand in for the packs here.
            fs::create_directories(dir_ / "Ini");
            std::ofstream(dir_ / "Ini" / "DX8Sound.ini")
                << "[Channels]=\"2\"\r\n[SamplePerSec]=\"44100\"\r\n[BlockAlign]=\"4\"\r\n[BitsPerSample]=\"16\"";
            std::ofstream(dir_ / "Ini" / "DX9Graphic.ini")
                << "[DisplayWidthSize]=\"800\"\r\n[DisplayHeightSize]=\"600\"\r\n[WindowModeUseable]=\"1\"\r\n"
                   "[WideModeUseable]=\"1\"\r\n[DisplayMode]=\"2\"\r\n[DisplayPixelMode]=\"X8R8G8B8\"";
            // The title and its quit question do not open without their pictures.
            for (const char* picture : {"System/Title/Title.png", "System/Exit/Popup_Exit.png"}) {
                Write(picture, kOnePixelPng);
            }
        }
    }
    ~ProgramFolder() {
        std::error_code ignored;
        if (!top_.empty()) fs::remove_all(top_, ignored);
    }
    const fs::path& Dir() const { return dir_; }

    // "NAME=value" for the copies started after, in place of the test's own.
    void SetEnvironment(const std::string& entry) { environment_.push_back(entry); }

    // The environment a copy starts with: the test's own, but for the
    // runtime folder, the drivers and (kNone) the display, with the entries
    // set by SetEnvironment in place of the test's.
    std::vector<std::string> Environment(Video video) const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool drop = false;
            for (const char* name : {"XDG_RUNTIME_DIR=", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER="}) {
                drop = drop || entry.rfind(name, 0) == 0;
            }
            for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY="}) {
                drop = drop || (video == Video::kNone && entry.rfind(name, 0) == 0);
            }
            for (const std::string& own : environment_) {
                drop = drop || entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
            }
            if (!drop) env.push_back(entry);
        }
        env.insert(env.end(), environment_.begin(), environment_.end());
        env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
        if (video != Video::kNone) {
            const bool x11 = video == Video::kTestDisplay && HaveDisplay();
            env.push_back(std::string("SDL_VIDEODRIVER=") + (x11 ? "x11" : "offscreen"));
        }
        env.push_back("SDL_AUDIODRIVER=dummy");
        return env;
    }

    // Starts a copy, its standard error into `errors` when given, else onto
    // `errorFd` when given; -1 on failure. The copy leads a process group of
    // its own (EndGroup). SIGINT, SIGTERM, SIGHUP and SIGPIPE start with their
    // default action, whatever the test runner ignores.
    pid_t Start(Video video = Video::kTestDisplay, const fs::path* errors = nullptr, int errorFd = -1) const {
        std::vector<std::string> env = Environment(video);
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = (dir_ / "quillmere").string();
        char* argv[] = {program.data(), nullptr};

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : kTerminalSignals) sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string errorPath = errors ? errors->string() : std::string();
        if (errors) {
            posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        } else if (errorFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
        }
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        return spawned == 0 ? pid : -1;
    }

    // Writes a file under the program's folder.
    void Write(const fs::path& relative, const std::string& bytes) const {
        fs::create_directories((dir_ / relative).parent_path());
        std::ofstream(dir_ / relative, std::ios::binary) << bytes;
    }

    // The settings file the program wrote at its end, or "".
    std::string Config() const { return ReadFile(dir_ / "Config.dat"); }

    // Whether a running copy holds the single-instance lock (within a limit).
    bool WaitUntilLocked() const {
        std::string path = (dir_ / "run" / "_TovanScriptEngine_.lock").string();
        auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end) {
            int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0) {
                bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
                close(fd);
                if (held) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    fs::path top_;
    fs::path dir_;
    std::vector<std::string> environment_;
};

// Whether `state` came true within the limit, asked every 20 ms.
bool Eventually(const std::function<bool()>& state, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    while (!state()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Whether the copy still runs (it is not reaped here).
bool Running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Ends what is left of a copy's process group (a box it opened).
void EndGroup(pid_t pid) { kill(-pid, SIGKILL); }

// The exit code (128 + the signal that ended it), or -1 when the process did
// not end in time (it is then killed).
int WaitExit(pid_t pid, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() >= end) break;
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
    decltype(&XKeysymToKeycode) keysymToKeycode = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;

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
        Load(keysymToKeycode, "XKeysymToKeycode");
        Load(flush, "XFlush");
        Load(setErrorHandler, "XSetErrorHandler");
        // Windows of other tests come and go while the tree is read: an
        // error about one of them is no reason to end the test.
        if (setErrorHandler) setErrorHandler([](Display*, XErrorEvent*) { return 0; });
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

// The top-level windows of the display whose property `name`, of `type`,
// holds one 32-bit value that `match` takes.
std::vector<Window> TopLevelWindowsWith(Xlib& x, Display* display, const char* name, Atom type,
                                        const std::function<bool(unsigned long)>& match) {
    const Atom property = x.internAtom(display, name, False);
    Window root = x.defaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (!x.queryTree(display, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (x.getWindowProperty(display, children[i], property, 0, 1, False, type, &actualType, &format, &items,
                                &after, &data) == Success &&
            data) {
            if (items == 1 && format == 32 && match(*reinterpret_cast<unsigned long*>(data))) {
                found.push_back(children[i]);
            }
            x.free(data);
        }
    }
    if (children) x.free(children);
    return found;
}

// The top-level window of the given process, or 0.
Window FindWindowOf(Xlib& x, Display* display, pid_t pid) {
    const std::vector<Window> windows = TopLevelWindowsWith(
        x, display, "_NET_WM_PID", XA_CARDINAL, [pid](unsigned long value) { return static_cast<pid_t>(value) == pid; });
    return windows.empty() ? 0 : windows.front();
}

// The top-level windows of the display that are dialogs, as SDL's own box is.
int DialogCount(Xlib& x, Display* display) {
    const Atom dialog = x.internAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    return static_cast<int>(
        TopLevelWindowsWith(x, display, "_NET_WM_WINDOW_TYPE", XA_ATOM, [dialog](unsigned long value) {
            return value == dialog;
        }).size());
}

TEST(ProgramTest, OneCopyRunsUntilItsWindowIsClosedAndSavesTheSettings) {
    Watchdog watchdog(150);
    ProgramFolder folder;
    ASSERT_FALSE(folder.Dir().empty());
    pid_t first = folder.Start();
    ASSERT_GT(first, 0);

    const bool haveDisplay = HaveDisplay();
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
        // Centred on the screen (no window manager moves it under Xvfb).
        XWindowAttributes screen;
        ASSERT_TRUE(x.getWindowAttributes(display, x.defaultRootWindow(display), &screen));
        EXPECT_EQ(attributes.x, (screen.width - 800) / 2);
        EXPECT_EQ(attributes.y, (screen.height - 600) / 2);
    }

    // A second copy ends at once with code 1 while the first holds the lock.
    ASSERT_TRUE(folder.WaitUntilLocked());
    pid_t second = folder.Start();
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitExit(second, std::chrono::seconds(30)), 1);
    if (!haveDisplay) {
        // No window to watch for: give the first copy time to finish its start.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    EXPECT_FALSE(fs::exists(folder.Dir() / "Config.dat"));

    if (haveDisplay) {
        // Closing the window asks the quit question (once the logo has
        // passed); Left picks yes and Return answers it.
        auto send = [&](long mask, XEvent& event) { x.sendEvent(display, window, False, mask, &event); };
        auto key = [&](KeySym symbol) {
            for (int type : {KeyPress, KeyRelease}) {
                XEvent event;
                std::memset(&event, 0, sizeof event);
                event.xkey.type = type;
                event.xkey.display = display;
                event.xkey.window = window;
                event.xkey.root = x.defaultRootWindow(display);
                event.xkey.time = CurrentTime;
                event.xkey.same_screen = True;
                event.xkey.keycode = x.keysymToKeycode(display, symbol);
                send(type == KeyPress ? KeyPressMask : KeyReleaseMask, event);
            }
        };
        int status = -1;
        for (int attempt = 0; attempt < 60; ++attempt) {
            XEvent event;
            std::memset(&event, 0, sizeof event);
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = x.internAtom(display, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(x.internAtom(display, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            send(NoEventMask, event);
            x.flush(display);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            key(XK_Left);
            key(XK_Return);
            x.flush(display);
            int raw = 0;
            if (waitpid(first, &raw, WNOHANG) == first) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        if (status == -1) status = WaitExit(first, std::chrono::seconds(5));
        EXPECT_EQ(status, 0);
    } else {
        // Without a display nothing can answer the quit question.
        if (display) x.closeDisplay(display);
        kill(first, SIGKILL);
        waitpid(first, nullptr, 0);
        GTEST_SKIP() << "no X display: the quit question cannot be answered";
    }
    if (display) x.closeDisplay(display);

    EXPECT_EQ(folder.Config().substr(0, 4), "DFLT");
}

// Where a test sends a termination signal: as early as the program takes
// one (it holds the single-instance lock, before its window exists), at the
// title (its window titled: a display only), or in play (the engine has
// drawn a frame of a scene).
enum class Moment { kStarting, kTitle, kInPlay };

// A scene that lasts ten minutes, with no pictures or sound of its own.
void WriteLongScene(const ProgramFolder& folder) {
    folder.Write("Script/Start.txt", "[LogoView]=\"0\"\r\n[StartMode]=\"Game\"\r\n[StartScript]=\"Wait\"\r\n");
    folder.Write("Wait.txt", "[Next]=\"10:00:00\"\n");
}

// Starts the copies of the folder straight at the title, or in a long scene
// whose drawn frames QM_FRAME_STATS counts in `stats` (InPlay).
void PrepareMoment(ProgramFolder& folder, Moment moment, const fs::path& stats) {
    if (moment == Moment::kTitle) {
        folder.Write("Script/Start.txt", "[LogoView]=\"0\"\r\n[StartMode]=\"Title\"\r\n");
    } else if (moment == Moment::kInPlay) {
        WriteLongScene(folder);
        folder.SetEnvironment("QM_FRAME_STATS=" + stats.string());
    }
}

// Whether the engine has drawn a frame, by the counts QM_FRAME_STATS names.
bool InPlay(const fs::path& stats) {
    const std::string counts = ReadFile(stats);
    const std::size_t at = counts.find("drawn=");
    return at != std::string::npos && std::atoi(counts.c_str() + at + 6) > 0;
}

// Whether the copy's window is shown with the game's title.
bool TitleShown(Xlib& x, Display* display, pid_t pid) {
    const Window window = FindWindowOf(x, display, pid);
    char* name = nullptr;
    if (!window || !x.fetchName(display, window, &name) || !name) return false;
    const bool titled = std::string(name) == kTitle;
    x.free(name);
    XWindowAttributes attributes;
    return titled && x.getWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Ctrl+C in the terminal, SIGTERM from a service manager or `timeout`, or
// SIGHUP from a closed terminal, at any moment of the program, ends it as a
// yes to the quit question does: no question, the settings written, exit
// code 0. Also when its standard error is a pipe whose reader is gone: what
// it says there is lost, and it goes on.
TEST(ProgramTest, TerminationSignalsEndItAsAConfirmedQuit) {
    Watchdog watchdog(280);
    struct Case {
        int signal;
        Moment moment;
        bool errorsClosed = false;
    } cases[] = {
        {SIGINT, Moment::kStarting}, {SIGTERM, Moment::kStarting}, {SIGINT, Moment::kTitle},
        {SIGHUP, Moment::kTitle},    {SIGTERM, Moment::kInPlay},   {SIGHUP, Moment::kInPlay},
        {SIGTERM, Moment::kInPlay, true},
    };
    Xlib x;
    Display* display = HaveDisplay() && x.Usable() ? x.openDisplay(nullptr) : nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << ", moment " << static_cast<int>(c.moment)
                                        << (c.errorsClosed ? ", standard error closed" : ""));
        if (c.moment == Moment::kTitle && !display) continue;  // the title is seen on a display only
        ProgramFolder folder;
        ASSERT_FALSE(folder.Dir().empty());
        const fs::path stats = folder.Dir() / "stats.txt";
        PrepareMoment(folder, c.moment, stats);
        int errorPipe[2] = {-1, -1};
        if (c.errorsClosed) {
            ASSERT_EQ(pipe2(errorPipe, O_CLOEXEC), 0);
        }
        const pid_t pid = folder.Start(Video::kTestDisplay, nullptr, errorPipe[1]);
        if (c.errorsClosed) {
            close(errorPipe[0]);
            close(errorPipe[1]);
        }
        ASSERT_GT(pid, 0);
        bool reached = false;
        switch (c.moment) {
        case Moment::kStarting: reached = folder.WaitUntilLocked(); break;
        case Moment::kTitle: reached = Eventually([&] { return !Running(pid) || TitleShown(x, display, pid); }); break;
        case Moment::kInPlay: reached = Eventually([&] { return !Running(pid) || InPlay(stats); }); break;
        }
        reached = reached && Running(pid);
        if (!reached) {
            ADD_FAILURE() << "the moment never came; exit code " << WaitExit(pid, std::chrono::seconds(0));
            EndGroup(pid);
            continue;
        }
        EXPECT_EQ(kill(pid, c.signal), 0);
        EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0);
        EXPECT_EQ(folder.Config().substr(0, 4), "DFLT");
        EndGroup(pid);
    }
    if (display) x.closeDisplay(display);
}

// An interactive shell on a pseudo-terminal of its own, as a terminal window
// runs one: it leads its session, and the terminal is its controlling one.
// Closing the master is closing the terminal window. The test process
// becomes the reaper of the orphans the shell leaves, so that it learns how
// the shell's jobs end after the shell.
class TerminalSession {
public:
    TerminalSession(const fs::path& dir, std::vector<std::string> env) {
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return;
        reaper_ = true;
        env.push_back("TERM=dumb");
        env.push_back("PS1=$ ");
        env.push_back("HISTFILE=" + (dir / "history").string());
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string where = dir.string();
        char shell[] = "/bin/bash";
        char noRc[] = "--norc", noProfile[] = "--noprofile", interactive[] = "-i";
        char* argv[] = {shell, noRc, noProfile, interactive, nullptr};
        shell_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (shell_ == 0) {
            // Only async-signal-safe calls from here: the test runs threads.
            for (int signal : kTerminalSignals) ::signal(signal, SIG_DFL);
            if (chdir(where.c_str()) == 0) execve(shell, argv, envp.data());
            _exit(127);
        }
        if (master_ >= 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~TerminalSession() {
        CloseTerminal();
        WaitShellExit(std::chrono::seconds(10));
        if (reaper_) prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    bool Started() const { return shell_ > 0 && master_ >= 0; }
    pid_t Shell() const { return shell_; }
    // As WaitExit; the shell is reaped then, and not waited for again.
    int WaitShellExit(std::chrono::seconds limit) {
        const int code = shell_ > 0 ? WaitExit(shell_, limit) : -1;
        shell_ = -1;
        return code;
    }

    // Typed at the prompt, Return included.
    void Type(const std::string& line) {
        const std::string text = line + "\n";
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t written = write(master_, text.data() + at, text.size() - at);
            if (written > 0) {
                at += static_cast<std::size_t>(written);
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                Drain();
            }
        }
    }
    // Reads what the terminal shows, so that nothing writing to it blocks.
    void Drain() {
        char buffer[4096];
        while (master_ >= 0 && read(master_, buffer, sizeof buffer) > 0) {
        }
    }
    void CloseTerminal() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

private:
    bool reaper_ = false;
    int master_ = -1;
    pid_t shell_ = -1;
};

// Signals that come together are one request: a terminal window closed
// under the game sends it SIGHUP twice (the shell passes its own on to its
// jobs, then the kernel sends one as the shell exits), and a service
// manager's stop SIGTERM and SIGHUP at once. Each ends the game as one
// signal does: the settings written, exit code 0.
TEST(ProgramTest, SignalsThatComeTogetherAreOneConfirmedQuit) {
    Watchdog watchdog(250);
    struct Case {
        const char* name;
        Moment moment;
        bool closedTerminal;  // else SIGTERM then SIGHUP, sent at once
    } cases[] = {
        {"terminal closed at the title", Moment::kTitle, true},
        {"terminal closed in play", Moment::kInPlay, true},
        {"SIGTERM and SIGHUP in play", Moment::kInPlay, false},
    };
    Xlib x;
    Display* display = HaveDisplay() && x.Usable() ? x.openDisplay(nullptr) : nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.moment == Moment::kTitle && !display) continue;  // the title is seen on a display only
        ProgramFolder folder;
        ASSERT_FALSE(folder.Dir().empty());
        const fs::path stats = folder.Dir() / "stats.txt";
        PrepareMoment(folder, c.moment, stats);
        std::unique_ptr<TerminalSession> terminal;
        pid_t pid = -1;
        if (c.closedTerminal) {
            terminal = std::make_unique<TerminalSession>(folder.Dir(), folder.Environment(Video::kTestDisplay));
            ASSERT_TRUE(terminal->Started());
            terminal->Type("./quillmere");
            ASSERT_TRUE(Eventually([&] {
                terminal->Drain();
                pid = FindChild(terminal->Shell(), "quillmere");
                return pid > 0;
            }));
        } else {
            pid = folder.Start();
        }
        ASSERT_GT(pid, 0);
        const bool reached = Eventually([&] {
            if (terminal) terminal->Drain();
            if (!Alive(pid)) return true;
            return c.moment == Moment::kTitle ? TitleShown(x, display, pid) : InPlay(stats);
        }) && Alive(pid);
        if (!reached) {
            ADD_FAILURE() << "the moment never came";
            kill(pid, SIGKILL);
            continue;
        }
        if (terminal) {
            terminal->CloseTerminal();
            EXPECT_EQ(terminal->WaitShellExit(std::chrono::seconds(60)), 128 + SIGHUP);
            // The shell is gone at once and leaves the game to this process,
            // which reads how it ends. Should a starved shell outlive the
            // game's quit and read it first, the settings still tell that
            // the game ended by its quit, not by the signal.
            int code = 0;
            const bool seen = Eventually([&] {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    return true;
                }
                return testprocs::ReadStat(pid).state == 0;
            });
            EXPECT_TRUE(seen) << "the game did not end";
            if (!seen) kill(pid, SIGKILL);
            EXPECT_EQ(code, 0);
        } else {
            EXPECT_EQ(kill(pid, SIGTERM), 0);
            EXPECT_EQ(kill(pid, SIGHUP), 0);
            EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0);
        }
        EXPECT_EQ(folder.Config().substr(0, 4), "DFLT");
    }
    if (display) x.closeDisplay(display);
}

// An X display of the test's own with no fonts but the server's built-in
// ones: SDL cannot draw a box of its own there and falls back to zenity.
// Name() is empty when Xvfb cannot be started.
class FontlessDisplay {
public:
    FontlessDisplay() {
        for (int number = 300 + getpid() % 300, tries = 0; tries < 20 && name_.empty(); ++number, ++tries) {
            const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
            if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
            std::string name = ":" + std::to_string(number);
            char program[] = "Xvfb", fonts[] = "-fp", builtIns[] = "built-ins", noTcp[] = "-nolisten", tcp[] = "tcp";
            char* argv[] = {program, name.data(), fonts, builtIns, noTcp, tcp, nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            pid_t pid = -1;
            const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            if (spawned != 0) return;
            if (Eventually([&] { return fs::exists(socket) || !Running(pid); }) && Running(pid)) {
                server_ = pid;
                name_ = name;
            } else {
                WaitExit(pid, std::chrono::seconds(0));
            }
        }
    }
    ~FontlessDisplay() {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            WaitExit(server_, std::chrono::seconds(10));
        }
    }
    const std::string& Name() const { return name_; }

private:
    pid_t server_ = -1;
    std::string name_;
};

// A failure box waiting for OK closes on a termination signal as OK closes
// it: the program ends with code 1. However the program ends, its box ends
// with it: where SDL cannot draw a box of its own, zenity's stands in, here
// one that notes its pid and can be made deaf to SIGTERM, so that the first
// signal cannot close it and the main loop stays stalled on it: a second
// signal a second and a half later then ends the program at once.
TEST(ProgramTest, AFailureBoxClosesOnASignalAndNeverOutlivesTheProgram) {
    Watchdog watchdog(250);
    if (!HaveDisplay()) GTEST_SKIP() << "no X display: no box is shown";
    struct Case {
        const char* name;
        std::string leaf;
        bool systemPack;  // the title's pictures
        const char* said;
        std::vector<int> signals;  // sent at once
        bool deafBox;              // on a display without fonts, with a stand-in deaf to SIGTERM
    } cases[] = {
        {"before the window", "a\\b", true, "ゲームフォルダの名前が使えません。", {SIGTERM},
         false},
        {"on the main loop", "", false, "画面の画像を読み込めません。", {SIGHUP, SIGTERM}, false},
        {"a box that stays, then a second signal", "", false, "画面の画像を読み込めません。", {SIGTERM},
         true},
    };
    Xlib x;
    ASSERT_TRUE(x.Usable());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder(0, c.leaf);
        ASSERT_FALSE(folder.Dir().empty());
        folder.Write("Script/Start.txt", "[LogoView]=\"0\"\r\n[StartMode]=\"Title\"\r\n");
        if (!c.systemPack) fs::remove_all(folder.Dir() / "System");
        std::unique_ptr<FontlessDisplay> fontless;
        if (c.deafBox) {
            fontless = std::make_unique<FontlessDisplay>();
            if (fontless->Name().empty()) {
                ADD_FAILURE() << "Xvfb cannot start a display of the test's own";
                continue;
            }
            folder.SetEnvironment("DISPLAY=" + fontless->Name());
        }
        Display* display = x.openDisplay(c.deafBox ? fontless->Name().c_str() : nullptr);
        ASSERT_TRUE(display);
        const fs::path boxPid = folder.Dir() / "box.pid";
        std::string script = "#!/bin/sh\necho $$ >'" + boxPid.string() + "'\n";
        if (c.deafBox) script += "trap '' TERM\n";
        script += "exec sleep 100000\n";
        folder.Write("bin/zenity", script);
        fs::permissions(folder.Dir() / "bin" / "zenity", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        folder.SetEnvironment("PATH=" + (folder.Dir() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        const fs::path errors = folder.Dir() / "errors.txt";
        const int dialogsBefore = DialogCount(x, display);
        const pid_t pid = folder.Start(Video::kTestDisplay, &errors);
        ASSERT_GT(pid, 0);

        // SDL's own box where it can draw one, else the stand-in.
        pid_t standIn = 0;
        const auto boxShown = [&] {
            if (standIn == 0) standIn = static_cast<pid_t>(std::atoi(ReadFile(boxPid).c_str()));
            return Alive(standIn) || DialogCount(x, display) > dialogsBefore;
        };
        const bool shown = Eventually([&] { return !Running(pid) || boxShown(); }) && Running(pid);
        EXPECT_TRUE(shown) << "no box came; exit code " << WaitExit(pid, std::chrono::seconds(0));
        if (shown) {
            SCOPED_TRACE(standIn != 0 ? "zenity's box" : "SDL's own box");
            // The box's text goes to standard error as it opens.
            EXPECT_NE(ReadFile(errors).find(c.said), std::string::npos);
            for (int signal : c.signals) EXPECT_EQ(kill(pid, signal), 0);
            if (c.deafBox) {
                // The first signal is taken, but the box stays.
                const auto stalled = Clock::now() + std::chrono::milliseconds(1500);
                while (Clock::now() < stalled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_TRUE(Running(pid));
                EXPECT_EQ(kill(pid, SIGTERM), 0);
                EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 128 + SIGTERM);
            } else {
                EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 1);
            }
            EXPECT_TRUE(Eventually([&] { return !boxShown(); })) << "the box outlived the program";
        }
        EndGroup(pid);
        x.closeDisplay(display);
    }
}

// A start that cannot work ends at once with code 1, and standard error says
// why (a box says it too where there is a display).
// The title cannot be shown without its pictures: a game whose System pack
// is missing or cut short ends there as a start that cannot work does.
TEST(ProgramTest, StartsThatCannotWorkSayWhy) {
    Watchdog watchdog(100);
    // kLooseFiles: the title's pictures as loose files, as in every other test.
    enum class SystemPack { kLooseFiles, kNone, kCutInHalf };
    struct Case {
        const char* name;
        Video video;
        std::size_t length;
        std::string leaf;
        SystemPack systemPack;
        std::string said;
        bool engineStarted = false;  // then the settings are saved at the end
    };
    const std::string kTitleFailure =
        "ExeModule: 画面の画像を読み込めません。\nThe picture \"System/Title/Title.png\" cannot be loaded: "
        "the pack @/Packs/System.GPK cannot be used (";
    const Case cases[] = {
        {"no display", Video::kNone, 0, "", SystemPack::kLooseFiles,
         "基本エンジンモジュール: DirectX9以降が必要です。\nno display: DISPLAY and WAYLAND_DISPLAY are not set\n"},
        // 760 characters fit: with the 260 of the data paths and the
        // engine's own form of the folder ("Z:" before it, "\" after it)
        // that is 1023, the terminator making 1024.
        {"game folder path too long", Video::kHeadless, 761, "", SystemPack::kLooseFiles,
         "基本エンジンモジュール: ゲームフォルダのパスが長すぎます。\nThe game folder @ is 761 characters long; at most "
         "760 fit.\n"},
        {"backslash in the folder's name", Video::kHeadless, 0, "a\\b", SystemPack::kLooseFiles,
         "基本エンジンモジュール: ゲームフォルダの名前が使えません。\nThe game folder @ holds a \"\\\" in its name.\n"},
        {"no System pack", Video::kHeadless, 0, "", SystemPack::kNone, kTitleFailure + "not found).\n", true},
        {"System pack cut in half", Video::kHeadless, 0, "", SystemPack::kCutInHalf,
         kTitleFailure + "damaged or not a pack).\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder(c.length, c.leaf);
        ASSERT_FALSE(folder.Dir().empty());
        // Straight to the title.
        folder.Write("Script/Start.txt", "[LogoView]=\"0\"\r\n[StartMode]=\"Title\"\r\n");
        if (c.systemPack != SystemPack::kLooseFiles) fs::remove_all(folder.Dir() / "System");
        if (c.systemPack == SystemPack::kCutInHalf) {
            const fs::path pack = folder.Dir() / "Packs" / "System.GPK";
            fs::create_directories(pack.parent_path());
            packtool::PackOptions options;
            options.key = packtool::BuiltInPackKey();
            std::vector<packtool::PackEntry> entries(1);
            entries[0].name = u"Title/Title.png";
            entries[0].data.assign(4000, 0x42);
            std::string error;
            ASSERT_TRUE(packtool::WritePack(pack.string(), entries, options, &error)) << error;
            fs::resize_file(pack, fs::file_size(pack) / 2);
        }
        const fs::path errors = folder.Dir() / "errors.txt";
        pid_t pid = folder.Start(c.video, &errors);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitExit(pid, std::chrono::seconds(30)), 1);
        std::ifstream in(errors, std::ios::binary);
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string expected = c.said;
        const std::size_t at = expected.find('@');
        if (at != std::string::npos) expected.replace(at, 1, folder.Dir().string());
        if (c.length != 0) {
            ASSERT_EQ(folder.Dir().string().size(), c.length);
        }
        EXPECT_NE(said.find(expected), std::string::npos) << said;
        if (!c.engineStarted) {
            EXPECT_TRUE(folder.Config().empty());
        }
    }
}

}  // namespace
