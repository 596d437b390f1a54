/*
 * Runs the game program as a child process under X for end-to-end tests. Start sets up its
 * environment, spawns it and finds its top-level window by _NET_WM_PID. After that, input methods
 * inject pointer, wheel and key events through XTEST, and Grab copies the window's pixels into a
 * Shot. Sound written by SDL's disk audio driver is read back through SoundCapture. WaitFor polls
 * Grab until a predicate holds; on a timeout or exit, Fail saves the last picture and fills
 * error_. Running reaps the child and records exitCode_, which EndOfProgram, WaitExit and the
 * destructor depend on.
 */
#include "Player.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

// The parent's environment, filtered and copied for the child in Start.
extern char** environ;

namespace fs = std::filesystem;

namespace e2e {

namespace {

// Poll interval shared by FindWindow, WaitFor and WaitExit.
constexpr auto kPoll = std::chrono::milliseconds(40);
// Between the steps of one click or key, so that the program's input
// sampling sees each of them.
constexpr auto kInputGap = std::chrono::milliseconds(60);

// Picks one 8-bit channel out of a 0xRRGGBB value: shift 16 is red, 8 green, 0 blue, so
// Channel(0x123456, 8) is 0x34.
int Channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

}  // namespace

// ---- Shot ------------------------------------------------------------------

std::uint32_t Shot::At(int x, int y) const {
    // Coordinates outside the picture read as black instead of indexing out of range.
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels[static_cast<std::size_t>(y) * width + x];
}

// Counts pixels in the rectangle, clipped to the picture, whose every channel is within tolerance
// of rgb. With rgb 0x808080 and tolerance 10, pixel 0x858A7C differs by 5, 10 and 4, so it counts.
int Shot::CountNear(int x, int y, int w, int h, std::uint32_t rgb, int tolerance) const {
    int count = 0;
    for (int row = std::max(y, 0); row < std::min(y + h, height); ++row) {
        for (int column = std::max(x, 0); column < std::min(x + w, width); ++column) {
            const std::uint32_t p = At(column, row);
            bool near = true;
            for (int shift : {0, 8, 16}) near = near && std::abs(Channel(p, shift) - Channel(rgb, shift)) <= tolerance;
            count += near ? 1 : 0;
        }
    }
    return count;
}

// Averages each channel over the clipped rectangle, rounds it, and packs the result back as
// 0xRRGGBB.
std::uint32_t Shot::Mean(int x, int y, int w, int h) const {
    double sums[3] = {0, 0, 0};
    int count = 0;
    for (int row = std::max(y, 0); row < std::min(y + h, height); ++row) {
        for (int column = std::max(x, 0); column < std::min(x + w, width); ++column) {
            const std::uint32_t p = At(column, row);
            sums[0] += Channel(p, 16);
            sums[1] += Channel(p, 8);
            sums[2] += Channel(p, 0);
            ++count;
        }
    }
    // A rectangle wholly outside the picture has no pixels, so 0 is returned rather than dividing
    // by zero.
    if (count == 0) return 0;
    auto channel = [&](int i) { return static_cast<std::uint32_t>(std::lround(sums[i] / count)); };
    return channel(0) << 16 | channel(1) << 8 | channel(2);
}

// Writes a binary PPM: a P6 header, then three bytes per pixel with red first. The result is the
// stream's state, so a failed open or write gives false.
bool Shot::Save(const fs::path& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << ' ' << height << "\n255\n";
    for (std::uint32_t p : pixels) {
        // Each cast keeps only the low 8 bits of the shifted value, which is one channel.
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
        out.write(rgb, 3);
    }
    return static_cast<bool>(out);
}

// ---- SoundCapture ----------------------------------------------------------

double SoundCapture::Seconds() const {
    std::error_code error;
    const auto bytes = fs::file_size(path_, error);
    // Each frame takes 4 bytes, matching the factor in Rms, so a file of 4 * kRate bytes is one
    // second. A missing file counts as no sound.
    return error ? 0.0 : static_cast<double>(bytes) / (4.0 * kRate);
}

// Turns seconds into byte offsets on 4-byte frame boundaries, reads the signed 16-bit values in
// between, and returns their RMS scaled so that full scale is 1. It returns -1 for an empty or
// reversed range, a range past the captured sound, or a short read.
double SoundCapture::Rms(double from, double to) const {
    const auto first = static_cast<std::streamoff>(std::max(from, 0.0) * kRate) * 4;
    const auto last = static_cast<std::streamoff>(to * kRate) * 4;
    // Rejecting to beyond Seconds() keeps reads inside what the program has written so far.
    if (last <= first || to > Seconds()) return -1.0;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(first);
    std::vector<std::int16_t> samples(static_cast<std::size_t>((last - first) / 2));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    if (!in) return -1.0;
    double sum = 0;
    // Both 16-bit values of each frame go into one sum.
    for (std::int16_t s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0;
}

// ---- Player ----------------------------------------------------------------

Player::Player(fs::path gameDir, fs::path outputDir, std::string name)
    : gameDir_(std::move(gameDir)),
      outputDir_(std::move(outputDir)),
      name_(std::move(name)),
      sound_(outputDir_ / (name_ + ".pcm")) {}

Player::~Player() {
    // With a zero limit, WaitExit kills a still-running program at once and reaps it.
    if (pid_ > 0) WaitExit(std::chrono::seconds(0));
    if (display_) XCloseDisplay(display_);
}

bool Player::Start() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        error_ = "no X display";
        return false;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        error_ = "the X server has no XTEST";
        return false;
    }
    // Windows of other programs come and go while the tree is read.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    fs::create_directories(outputDir_);
    // Removing old sound means Seconds and Rms only see this run.
    fs::remove(sound_.Path());
    const fs::path runDir = outputDir_ / (name_ + "-run");
    fs::create_directories(runDir);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // SDL_ and XDG_RUNTIME_DIR entries are dropped so the ones added below are the only ones
        // the child sees.
        if (entry.rfind("SDL_", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) continue;
        env.push_back(entry);
    }
    // Its own runtime folder: its own single-instance lock.
    env.push_back("XDG_RUNTIME_DIR=" + runDir.string());
    // X11 video puts the window on the display opened above; disk audio writes the sound to
    // sound_'s file.
    env.push_back("SDL_VIDEODRIVER=x11");
    env.push_back("SDL_AUDIODRIVER=disk");
    env.push_back("SDL_DISKAUDIOFILE=" + sound_.Path().string());
    std::vector<char*> envp;
    // envp points into env's strings, which stay alive until posix_spawn returns.
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string program = (gameDir_ / "quillmere").string();
    const std::string log = (outputDir_ / (name_ + ".log")).string();
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs in gameDir_ with stdout truncated into the log and stderr joined to it.
    posix_spawn_file_actions_addchdir_np(&actions, gameDir_.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn reports failure through its return value, not errno.
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        error_ = "cannot start " + program;
        return false;
    }
    return FindWindow(std::chrono::seconds(60));
}

// Each kPoll it lists the root's children and takes the first viewable one whose _NET_WM_PID
// equals pid_. It stops when one is found, the limit passes or the program ends.
bool Player::FindWindow(std::chrono::seconds limit) {
    const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
    const auto end = Clock::now() + limit;
    // Kept outside the loop so the error message can report the last pass's window count.
    unsigned count = 0;
    bool seen = false;
    while (Clock::now() < end && Running()) {
        // Every pass looks again: a window the program made and dropped
        // while starting is not the one it shows.
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        if (XQueryTree(display_, root, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !window_; ++i) {
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(display_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                       &items, &after, &data) != Success || !data)
                    continue;
                XWindowAttributes attributes;
                // Xlib returns format-32 properties as longs, hence the unsigned long read.
                if (items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid_) {
                    seen = true;
                    if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable)
                        window_ = children[i];
                }
                XFree(data);
            }
            if (children) XFree(children);
        }
        if (window_) {
            // As a window manager gives a new window the keyboard.
            XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
            XSync(display_, False);
            return true;
        }
        std::this_thread::sleep_for(kPoll);
    }
    // An ended program is reported first; otherwise seen tells an unmapped window from none at
    // all.
    error_ = !Running() ? "no window: " + EndOfProgram()
             : seen     ? "the program's window was never mapped"
                        : "no window of the program among " + std::to_string(count) + " top-level windows";
    return false;
}

// x and y are relative to the window; its origin is converted to root coordinates on every call
// and kept in rootX_ and rootY_.
void Player::MovePointer(int x, int y) {
    // Where the window stands now: the program may place it after it shows.
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &rootX_, &rootY_, &child);
    XTestFakeMotionEvent(display_, -1, rootX_ + x, rootY_ + y, CurrentTime);
    XSync(display_, False);
}

// For x = 0 the pointer goes to (1, y) and then to (0, y).
void Player::Move(int x, int y) {
    // From a pixel beside it: a pointer already there would make no motion.
    MovePointer(x > 0 ? x - 1 : x + 1, y);
    MovePointer(x, y);
    std::this_thread::sleep_for(kInputGap);
}

void Player::Click(int x, int y) {
    // The press follows the move at once, as a tap or a pen does: the
    // program may see both before its next frame.
    MovePointer(x > 0 ? x - 1 : x + 1, y);
    MovePointer(x, y);
    // Button 1 is the left button.
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(kInputGap);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(kInputGap);
}

// An optional modifier (0 for none) is held around the key and released after it, in reverse
// order.
void Player::Key(unsigned long keysym, unsigned long modifier) {
    const KeyCode held = modifier ? XKeysymToKeycode(display_, modifier) : 0;
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (held) XTestFakeKeyEvent(display_, held, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(kInputGap);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (held) XTestFakeKeyEvent(display_, held, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(kInputGap);
}

void Player::Wheel(int x, int y, int notches) {
    Move(x, y);
    // Positive notches use button 4 and negative ones button 5. Zero notches only moves the
    // pointer.
    const unsigned button = notches > 0 ? 4 : 5;
    // One quick flick: the notches reach the program together.
    for (int i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }
    XSync(display_, False);
    std::this_thread::sleep_for(kInputGap);
}

// Asks the program to close, as a window manager would, by sending WM_DELETE_WINDOW. It does not
// wait for the program to exit.
void Player::Close() {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &event);
    XSync(display_, False);
    std::this_thread::sleep_for(kInputGap);
}

Shot Player::Grab() {
    Shot shot;
    XWindowAttributes attributes;
    // Without a window or its attributes, an empty Shot is returned.
    if (!window_ || !XGetWindowAttributes(display_, window_, &attributes)) return shot;
    XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.pixels.resize(static_cast<std::size_t>(shot.width) * shot.height);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x)
            shot.pixels[static_cast<std::size_t>(y) * shot.width + x] =
                static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
    }
    XDestroyImage(image);
    return shot;
}

bool Player::WaitFor(const std::string& what, const std::function<bool(const Shot&)>& seen,
                     std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (true) {
        // The picture is grabbed at least once even with a zero limit. last_ keeps it for Fail.
        last_ = Grab();
        if (!last_.Empty() && seen(last_)) return true;
        // Checked after the predicate, so a picture grabbed just before the limit or exit is still
        // judged.
        if (Clock::now() >= end || !Running()) break;
        std::this_thread::sleep_for(kPoll);
    }
    Fail(what);
    return false;
}

void Player::Fail(const std::string& what) {
    // Numbering by failures_ keeps a later failure from overwriting an earlier picture.
    const fs::path path = outputDir_ / (name_ + "-failure" + std::to_string(++failures_) + ".ppm");
    const bool saved = !last_.Empty() && last_.Save(path);
    error_ = "not seen: " + what + (Running() ? "" : " (" + EndOfProgram() + ")") + "; last picture: " +
             (saved ? path.string() : std::string("none"));
}

std::string Player::EndOfProgram() {
    std::string text = "the program has ended, ";
    // Values above 128 come from Running's encoding of a signal, so 137 reads as signal 9. This is
    // only meaningful after Running has reaped the child.
    text += exitCode_ > 128 ? "killed by signal " + std::to_string(exitCode_ - 128)
                            : "exit code " + std::to_string(exitCode_);
    // Its last words: the log is rewritten by the next start.
    std::ifstream log(outputDir_ / (name_ + ".log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        lines.push_back(line);
        // Only the last 20 lines of the log are kept.
        if (lines.size() > 20) lines.erase(lines.begin());
    }
    for (const std::string& line : lines) text += "\n  | " + line;
    return text;
}

bool Player::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // Any result other than pid_, including 0 while the child is still alive, counts as running.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // After reaping, pid_ is -1, so later calls return false and exitCode_ stays fixed.
    pid_ = -1;
    return false;
}

// Returns the exit code, or 128 plus the signal, or -1 if the limit passed and the program had to
// be killed.
int Player::WaitExit(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Running()) {
        if (Clock::now() >= end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return exitCode_;
}

}  // namespace e2e
