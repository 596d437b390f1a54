/*
 * Tests the win:: layer, a window-message interface built over SDL. Each fixture starts video,
 * registers a class whose procedure TestProc records every dispatched message with the Ctrl and
 * Shift state at that moment, creates an 800 x 600 window and drains the messages creation left.
 * Tests inject SDL events or post, send and time messages from other threads. They pump until a
 * chosen message has been dispatched and then inspect the global `seen` log, while a Watchdog ends
 * the process if a wake never comes. Other tests cover frame delivery and pointer scaling, window
 * styles, the cursor counter, video start-up failures and named mutexes.
 */
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win_instance.h"
#include "platform/win_present.h"
#include "platform/win_threads.h"
#include "platform/win_window.h"
#include "tests/platform/LargeAllocations.h"

namespace {

// A real X window when a display is there (CI starts Xvfb), else SDL's
// offscreen driver: the same code runs either way.
const bool kDriverChosen = [] {
    // The lambda runs during static initialisation, before any test calls InitVideo. An empty
    // DISPLAY counts as none. The overwrite flag 1 replaces whatever driver the runner put in
    // SDL_VIDEODRIVER, and the returned value exists only to force the call.
    const char* display = std::getenv("DISPLAY");
    if (display && *display) setenv("SDL_VIDEODRIVER", "x11", 1);
    return true;
}();

// Ends the process when a test hangs, so a broken wake fails fast.
class Watchdog {
public:
    // The thread polls `done_` every 10 ms for `seconds * 100` rounds, so Watchdog(20) allows 2000
    // polls, about 20 s. std::_Exit skips destructors and atexit handlers, so a thread stuck in a
    // wait cannot keep the process alive.
    explicit Watchdog(int seconds) : thread_([this, seconds] {
          for (int i = 0; i < seconds * 100 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (!done_) {
              std::fprintf(stderr, "watchdog: test hung\n");
              std::_Exit(3);
          }
      }) {}
    // Setting `done_` makes the poll loop end within about 10 ms. The join must come before
    // `thread_` is destroyed, because destroying a joinable std::thread calls std::terminate.
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }

private:
    // Members are initialised in declaration order, so `done_` already holds false when the thread
    // started in the constructor's initialiser list first reads it.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// One entry per call of TestProc. `ctrl` and `shift` hold GetKeyState as the procedure saw it,
// which lets tests check that modifier state travels with each message.
struct Seen {
    win::UINT message;
    win::WPARAM wParam;
    win::LPARAM lParam;
    bool ctrl;
    bool shift;
};
// These are globals because TestProc is a plain function pointer with no context. SetUp and the
// tests clear them, and Find returns the first match, so a stale entry would hide a new one.
std::vector<Seen> seen;
bool destroyed = false;

// TestProc records each message before handling it. WM_USER + 1 answers 1234 so the cross-thread
// SendMessage test can see the result come back to the sender, and everything else goes to
// DefWindowProc, which the close tests rely on to turn WM_CLOSE into destruction.
win::LRESULT TestProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    // A negative GetKeyState value means the top bit is set, i.e. the key is down.
    seen.push_back({message, wParam, lParam, win::GetKeyState(win::VK_CONTROL) < 0,
                    win::GetKeyState(win::VK_SHIFT) < 0});
    if (message == win::WM_DESTROY) destroyed = true;
    if (message == win::WM_USER + 1) return 1234;
    return win::DefWindowProc(hwnd, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The streamed SDL error explains a start-up failure in the test output.
        ASSERT_TRUE(win::InitVideo()) << SDL_GetError();
        // The headless driver the test runner sets must not win over the display.
        const char* display = std::getenv("DISPLAY");
        // When a display exists, the x11 driver chosen at static initialisation must be the one
        // SDL actually runs.
        if (display && *display) {
            ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
        }
        win::WNDCLASSEX wc;
        wc.lpfnWndProc = TestProc;
        wc.lpszClassName = "TestClass";
        // RegisterClassEx returns 0 on failure. TearDown unregisters the class, so each SetUp can
        // register it again.
        ASSERT_NE(win::RegisterClassEx(wc), 0);
        // The class name must match the one just registered. The style value is the captioned
        // style that the styles test switches away from and back to.
        hwnd = win::CreateWindowEx(0, "TestClass", "Test", 0x90CA0000u, 10, 10, 800, 600, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_TRUE(hwnd);
        win::MSG msg;
        // Drains, without dispatching, whatever creating the window queued. Messages sent during
        // CreateWindowEx still reached TestProc, so `seen` is cleared after this loop and each
        // test starts from an empty log.
        while (win::PeekMessage(&msg, true)) {
        }
        seen.clear();
        destroyed = false;
    }
    void TearDown() override {
        // Several tests destroy the window themselves, so DestroyWindow runs only while the handle
        // is still valid.
        if (win::IsWindow(hwnd)) win::DestroyWindow(hwnd);
        win::UnregisterClass("TestClass", nullptr);
    }

    // Pumps until a message with that number reaches the procedure.
    // Takes messages until `message`; with `waitFirst`, as a still title
    // does: it waits for one (WaitMessage) and takes it without waiting.
    bool PumpUntil(win::UINT message, bool waitFirst = false) {
        // GetMessage returning 0 ends the pump with false. In WaitMessage mode, a wake that leaves
        // nothing for PeekMessage just waits again. The target message is dispatched before the
        // return, so Find already sees it in `seen`.
        for (;;) {
            win::MSG msg;
            if (waitFirst) {
                win::WaitMessage();
                if (!win::PeekMessage(&msg, true)) continue;
            } else if (win::GetMessage(&msg) == 0) {
                return false;
            }
            // TranslateMessage runs before dispatch, in the usual message-loop order.
            win::TranslateMessage(&msg);
            win::DispatchMessage(&msg);
            if (msg.message == message) return true;
        }
    }
    // Returns a pointer into `seen`, which a later push_back may invalidate, so use the result
    // before pumping again.
    const Seen* Find(win::UINT message) {
        for (const Seen& s : seen) {
            if (s.message == message) return &s;
        }
        return nullptr;
    }

    win::HWND hwnd = nullptr;
};

// SDL_PushEvent may be called from any thread, so both the test thread and helper threads use
// this. `mod` is the modifier state the layer must report through GetKeyState while the message is
// handled.
void PushKey(SDL_Keycode key, Uint16 mod, bool down = true) {
    SDL_Event event;
    SDL_zero(event);
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    SDL_PushEvent(&event);
}

TEST_F(WindowTest, GetMessageAndWaitMessageWakeForPostsTimersAndSdlEventsFromOtherThreads) {
    // This test needs more time than the others because it runs three waits for each of two pump
    // styles.
    Watchdog watchdog(40);
    using Clock = std::chrono::steady_clock;

    // Each wake source is checked once with GetMessage blocking and once with WaitMessage followed
    // by a non-waiting PeekMessage.
    for (bool waitFirst : {false, true}) {
        SCOPED_TRACE(waitFirst ? "WaitMessage" : "GetMessage");
        seen.clear();
        auto start = Clock::now();
        std::thread poster([&] {
            // The 50 ms delay makes it likely that the post arrives while the owner is already
            // blocked, so the wake path is exercised rather than an already-filled queue.
            win::Sleep(50);
            win::PostMessage(hwnd, win::WM_USER + 7, 42, 0);
        });
        ASSERT_TRUE(PumpUntil(win::WM_USER + 7, waitFirst));
        poster.join();
        EXPECT_EQ(Find(win::WM_USER + 7)->wParam, 42u);

        std::thread pusher([] {
            win::Sleep(50);
            // An SDL event pushed from another thread must wake a wait that is blocked on window
            // messages.
            PushKey(SDLK_SPACE, KMOD_NONE);
        });
        ASSERT_TRUE(PumpUntil(win::WM_KEYDOWN, waitFirst));
        pusher.join();
        EXPECT_EQ(Find(win::WM_KEYDOWN)->wParam, win::WPARAM(win::VK_SPACE));

        // A timer on a window returns the caller's nonzero id. The 60 ms timer must then wake the
        // wait by itself.
        ASSERT_EQ(win::SetTimer(hwnd, 0x8123, 60, nullptr), 0x8123u);
        ASSERT_TRUE(PumpUntil(win::WM_TIMER, waitFirst));
        EXPECT_EQ(Find(win::WM_TIMER)->wParam, 0x8123u);
        // KillTimer succeeds because the timer still exists after it fired.
        EXPECT_TRUE(win::KillTimer(hwnd, 0x8123));
        // Six waits of about 50 to 60 ms each must finish well inside 5 s, which shows the waits
        // woke promptly rather than on some long timeout.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    }
}

// Each case pushes one key press and checks the message kind, the virtual code and the recorded
// modifiers. For example, `q` with left Ctrl and Shift must arrive as WM_KEYDOWN with 'Q' and both
// flags set. Alt+Return and F10 arrive as WM_SYSKEYDOWN.
TEST_F(WindowTest, KeysCarryVirtualCodesAndTheModifiersOfTheirPress) {
    Watchdog watchdog(20);
    struct Case {
        SDL_Keycode key;
        Uint16 mod;
        win::UINT message;
        win::WPARAM vk;
        bool ctrl;
        bool shift;
    } cases[] = {
        {SDLK_q, KMOD_LCTRL | KMOD_LSHIFT, win::WM_KEYDOWN, 'Q', true, true},
        {SDLK_7, KMOD_NONE, win::WM_KEYDOWN, '7', false, false},
        {SDLK_ESCAPE, KMOD_RCTRL, win::WM_KEYDOWN, win::VK_ESCAPE, true, false},
        {SDLK_RETURN, KMOD_LALT | KMOD_LCTRL, win::WM_SYSKEYDOWN, win::VK_RETURN, true, false},
        {SDLK_F10, KMOD_NONE, win::WM_SYSKEYDOWN, win::VK_F10, false, false},
        {SDLK_KP_8, KMOD_NONE, win::WM_KEYDOWN, win::VK_NUMPAD0 + 8, false, false},
        {SDLK_LEFT, KMOD_LSHIFT, win::WM_KEYDOWN, win::VK_LEFT, false, true},
    };
    for (const Case& c : cases) {
        seen.clear();
        PushKey(c.key, c.mod);
        ASSERT_TRUE(PumpUntil(c.message));
        const Seen* s = Find(c.message);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->wParam, c.vk);
        // Streaming `c.vk` names the failing case.
        EXPECT_EQ(s->ctrl, c.ctrl) << c.vk;
        EXPECT_EQ(s->shift, c.shift) << c.vk;
    }
    // The state follows the message being handled, not the keyboard now.
    seen.clear();
    // Both presses are queued before any pumping. If GetKeyState reported the keyboard as it is
    // now, both entries would show the second press's state and `seen[0].ctrl` would be false.
    PushKey(SDLK_a, KMOD_LCTRL);
    PushKey(SDLK_b, KMOD_NONE);
    ASSERT_TRUE(PumpUntil(win::WM_KEYDOWN));
    ASSERT_TRUE(PumpUntil(win::WM_KEYDOWN));
    // Exactly two entries shows that no other message, such as a character message from
    // TranslateMessage, was dispatched here.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].ctrl);
    EXPECT_FALSE(seen[1].ctrl);
}

TEST_F(WindowTest, CloseDestroysByDefaultAndAltF4Closes) {
    Watchdog watchdog(20);
    // Alt+F4 is dispatched as WM_SYSKEYDOWN. PumpUntil returns right after that dispatch, so the
    // WM_CLOSE and the destruction below must both happen inside DefWindowProc's handling of the
    // key.
    PushKey(SDLK_F4, KMOD_LALT);
    ASSERT_TRUE(PumpUntil(win::WM_SYSKEYDOWN));
    ASSERT_TRUE(Find(win::WM_CLOSE));
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(win::IsWindow(hwnd));
    // Posting to the destroyed handle must fail rather than queue a message nobody reads.
    EXPECT_FALSE(win::PostMessage(hwnd, win::WM_USER, 0, 0));
}

TEST_F(WindowTest, CloseRequestOfTheWindowBecomesWmClose) {
    Watchdog watchdog(20);
    SDL_Event event;
    SDL_zero(event);
    // SDL_QUIT is SDL's window-close request. GetMessage must turn it into a WM_CLOSE addressed to
    // the test window. Messages are only taken here, not dispatched.
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
    win::MSG msg;
    do {
        ASSERT_EQ(win::GetMessage(&msg), 1);
    } while (msg.message != win::WM_CLOSE);
    EXPECT_EQ(msg.hwnd, hwnd);
}

// The program's termination signals come from a thread of their own: they
// reach the window as the end of the session, woken out of its wait, and
// nothing closes or destroys the window.
TEST_F(WindowTest, AnEndOfSessionRequestFromAnotherThreadReachesTheWindow) {
    Watchdog watchdog(20);
    // RequestEndSession runs on a thread of its own, as a signal handler's thread would.
    std::thread requester(win::RequestEndSession);
    ASSERT_TRUE(PumpUntil(win::WM_ENDSESSION));
    requester.join();
    // wParam 1 marks the session as really ending. No WM_CLOSE may be produced and the window must
    // survive.
    EXPECT_EQ(Find(win::WM_ENDSESSION)->wParam, 1u);
    EXPECT_FALSE(Find(win::WM_CLOSE));
    EXPECT_TRUE(win::IsWindow(hwnd));
}

// A request that comes while there is no window is kept for the next one.
TEST_F(WindowTest, AnEndOfSessionRequestWithoutAWindowReachesTheNextOne) {
    Watchdog watchdog(20);
    // The fixture's window is destroyed first, so the request arrives while no window exists.
    ASSERT_TRUE(win::DestroyWindow(hwnd));
    std::thread(win::RequestEndSession).join();
    hwnd = win::CreateWindowEx(0, "TestClass", "Test", 0x90CA0000u, 10, 10, 800, 600, nullptr, nullptr, nullptr,
                               nullptr);
    ASSERT_TRUE(hwnd);
    seen.clear();
    // The kept request must be delivered to the newly created window without any further request.
    ASSERT_TRUE(PumpUntil(win::WM_ENDSESSION));
    EXPECT_EQ(Find(win::WM_ENDSESSION)->wParam, 1u);
    EXPECT_FALSE(Find(win::WM_CLOSE));
}

// SendMessage from a thread other than the owner blocks until the owner runs the procedure, which
// happens inside the owner's PeekMessage or MsgWaitForMultipleObjects calls. SendNotifyMessage
// returns without waiting. The loop polls with a 10 ms timeout until both the notify call has
// returned and its message has been handled.
TEST_F(WindowTest, SendFromAnotherThreadRunsOnTheOwnerAndNotifyDoesNotWait) {
    Watchdog watchdog(20);
    win::LRESULT result = 0;
    std::atomic<bool> notified{false};
    std::thread sender([&] {
        result = win::SendMessage(hwnd, win::WM_USER + 1, 0, 0);
        win::SendNotifyMessage(hwnd, win::WM_USER + 2, 0, 5);
        notified = true;
    });
    // `notified` alone is not enough, because the notify message may still be waiting when the
    // flag is set.
    while (!notified || !Find(win::WM_USER + 2)) {
        win::MSG msg;
        if (win::PeekMessage(&msg, true)) win::DispatchMessage(&msg);
        win::MsgWaitForMultipleObjects(0, nullptr, 10);
    }
    sender.join();
    // `result` is written by the sender thread and read only after join, which orders the two
    // accesses.
    EXPECT_EQ(result, 1234);
    EXPECT_EQ(Find(win::WM_USER + 2)->lParam, 5);
}

TEST_F(WindowTest, CloseSentFromAnotherThreadDestroysTheWindowInsideTheWait) {
    Watchdog watchdog(20);
    // A 10 ms timer gives the window something to own, so destruction must also drop it: KillTimer
    // below fails.
    ASSERT_EQ(win::SetTimer(hwnd, 7, 10, nullptr), 7u);
    std::thread sender([&] { win::SendMessage(hwnd, win::WM_CLOSE, 0, 0); });
    while (!destroyed) win::MsgWaitForMultipleObjects(0, nullptr, 10);
    sender.join();
    EXPECT_FALSE(win::IsWindow(hwnd));
    EXPECT_FALSE(win::KillTimer(hwnd, 7));
}

// Before any frame, the pointer is reported in client pixels. After a 400 x 300 frame in the 800 x
// 600 window, every coordinate is halved: (200, 100) becomes (100, 50). GetClientCursorPos, and
// GetCursorPos with ScreenToClient, must agree with the message.
TEST_F(WindowTest, PointerIsReportedInPixelsOfThePresentedFrame) {
    Watchdog watchdog(20);
    int width = 0, height = 0;
    ASSERT_TRUE(win::GetDisplayedSize(hwnd, &width, &height));
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);

    // Before any frame: client pixels.
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_MOUSEMOTION;
    event.motion.x = 200;
    event.motion.y = 100;
    SDL_PushEvent(&event);
    ASSERT_TRUE(PumpUntil(win::WM_MOUSEMOVE));
    // MAKELPARAM packs x into the low word and y into the high word.
    EXPECT_EQ(Find(win::WM_MOUSEMOVE)->lParam, win::MAKELPARAM(200, 100));

    // A 400 x 300 frame from another thread fills the 800 x 600 window twice over.
    std::vector<std::uint32_t> pixels(400 * 300, 0xFF336699u);
    // The pitch is 400 * 4 bytes per row of 32-bit pixels. Delivering from another thread checks
    // the hand-over to the owner.
    std::thread presenter([&] { win::DeliverFrame(hwnd, pixels.data(), 400, 300, 400 * 4); });
    presenter.join();
    seen.clear();
    // The same motion event, 200 by 100 in window pixels, is pushed again.
    SDL_PushEvent(&event);
    ASSERT_TRUE(PumpUntil(win::WM_MOUSEMOVE));
    EXPECT_EQ(Find(win::WM_MOUSEMOVE)->lParam, win::MAKELPARAM(100, 50));
    win::POINT p;
    ASSERT_TRUE(win::GetClientCursorPos(hwnd, &p));
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 50);
    ASSERT_TRUE(win::GetCursorPos(&p));
    ASSERT_TRUE(win::ScreenToClient(hwnd, &p));
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 50);

    SDL_zero(event);
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = -2;
    SDL_PushEvent(&event);
    ASSERT_TRUE(PumpUntil(win::WM_MOUSEWHEEL));
    // A wheel of -2 notches must come out as -2 * 120 = -240 in the high word of wParam. The cast
    // to int16 restores the sign.
    EXPECT_EQ(static_cast<std::int16_t>(win::HIWORD(Find(win::WM_MOUSEWHEEL)->wParam)), -240);
}

// Five 640 x 480 frames are delivered from another thread, and the owner drains its queue after
// each one. The allocation count is taken once frame 1 has been shown and must not grow over
// frames 2 to 4. The comparison is made only when largeallocations reports that it counts.
TEST_F(WindowTest, FramesFromAnotherThreadReuseTheirBuffersOnceShown) {
    Watchdog watchdog(20);
    std::vector<std::uint32_t> pixels(640 * 480, 0xFF336699u);
    int afterFirst = 0;
    // The hand-over's buffers take turns with the one the window keeps to
    // paint again: once each exists, no frame allocates.
    for (int frame = 0; frame < 5; ++frame) {
        std::thread presenter([&] { win::DeliverFrame(hwnd, pixels.data(), 640, 480, 640 * 4); });
        presenter.join();
        // Two frames have been delivered by this point. Later frames must reuse the buffers that
        // exist now.
        if (frame == 1) afterFirst = largeallocations::Count();
        // The owner shows the frame.
        win::MSG msg;
        // Draining lets the owner show the frame, which frees its buffer for the next delivery.
        while (win::PeekMessage(&msg, true)) {
        }
    }
    if (largeallocations::Counted()) {
        EXPECT_EQ(largeallocations::Count(), afterFirst);
    }
}

// The display's GL as a hidden window of the test's own sees it: true when a
// software rasterizer runs it.
bool DisplayGlIsSoftware() {
    // The probe uses its own hidden 16 x 16 GL window so the test window is untouched. glGetString
    // is looked up through SDL because the test does not link GL. Any failure, whether window,
    // context or lookup, reports false.
    SDL_Window* probe = SDL_CreateWindow("probe", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!probe) return false;
    bool software = false;
    if (SDL_GLContext context = SDL_GL_CreateContext(probe)) {
        using GetString = const unsigned char* (*)(unsigned int);
        auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const char* name = getString ? reinterpret_cast<const char*>(getString(0x1F01)) : nullptr;
        // Only these two renderer names are treated as software.
        software = name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe"));
        SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(probe);
    return software;
}

// The window the test made (SDL's), or null.
SDL_Window* TestSdlWindow() {
    // Scans window ids 1 to 255 for the title "Test", which CreateWindowEx in SetUp gives the
    // window.
    for (Uint32 id = 1; id < 256; ++id) {
        SDL_Window* window = SDL_GetWindowFromID(id);
        if (window && std::strcmp(SDL_GetWindowTitle(window), "Test") == 0) return window;
    }
    return nullptr;
}

// Runs only when no render driver was forced and, on a display, only when its GL is software. The
// frame must then be scaled straight into the window surface. The last source column is red, so
// after doubling, pixel 799 is red, and (400, 300) maps to source (200, 150), which keeps the fill
// colour.
TEST_F(WindowTest, WithoutAGpuFramesGoToTheWindowsOwnPixels) {
    if (std::getenv("SDL_RENDER_DRIVER")) GTEST_SKIP() << "a chosen render driver";
    SDL_Window* window = TestSdlWindow();
    ASSERT_NE(window, nullptr);
    if (std::getenv("DISPLAY") && !DisplayGlIsSoftware()) {
        GTEST_SKIP() << "the display's GL runs on a GPU";
    }
    // No renderer of SDL's: neither emulated GL nor its software renderer.
    EXPECT_EQ(SDL_GetRenderer(window), nullptr);

    // A 400 x 300 frame in the 800 x 600 window: scaled twice over, once.
    std::vector<std::uint32_t> pixels(400 * 300, 0xFF336699u);
    // Index `y * 400 + 399` is the rightmost pixel of row y.
    for (int y = 0; y < 300; ++y) pixels[y * 400 + 399] = 0xFFFF0000u;
    ASSERT_TRUE(win::DeliverFrame(hwnd, pixels.data(), 400, 300, 400 * 4));
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->w, 800);
    // Reads a 32-bit pixel using the surface's pitch. The mask drops the top byte so only the
    // colour channels are compared.
    const auto at = [&](int x, int y) {
        return *reinterpret_cast<const std::uint32_t*>(static_cast<const unsigned char*>(surface->pixels) +
                                                      y * surface->pitch + x * 4) & 0xFFFFFFu;
    };
    EXPECT_EQ(at(10, 10), 0x336699u);
    EXPECT_EQ(at(400, 300), 0x336699u);
    EXPECT_EQ(at(799, 599), 0xFF0000u);
}

// Full screen on a screen of another shape puts the picture between black
// bars: the screen's top and bottom rows reach the picture's edges. The
// pointer that the game polls, at a move or a press on a bar, stands on the
// picture's nearest pixel, where the press acts; the messages carry the
// exact point, off the picture.
TEST_F(WindowTest, PointerOverTheBarsOfFullScreenIsAtThePicturesNearestEdge) {
    const char* display = std::getenv("DISPLAY");
    // Warping the pointer needs a real display. The offscreen driver has no pointer to move.
    if (!display || !*display) GTEST_SKIP() << "the pointer moves only on a display";
    Watchdog watchdog(20);
    // Switches to the borderless style, then makes the window topmost at 640 x 480, which the
    // styles test shows fills the screen.
    win::SetWindowLong(hwnd, win::GWL_STYLE, win::LONG(0x90000000u));
    ASSERT_TRUE(win::SetWindowPos(hwnd, win::HWND_TOPMOST, 0, 0, 640, 480, win::SWP_SHOWWINDOW));
    const int screenW = win::GetSystemMetrics(win::SM_CXSCREEN);
    const int screenH = win::GetSystemMetrics(win::SM_CYSCREEN);
    // Bars above and below exist only when the screen is taller than 4:3, i.e. `screenH * 4 >
    // screenW * 3`. 1920 x 1080 gives 4320 <= 5760 and skips, while 1280 x 1024 gives 4096 > 3840
    // and runs.
    if (screenH * 4 <= screenW * 3) GTEST_SKIP() << "no bars above and below a 4:3 picture";
    std::vector<std::uint32_t> pixels(640 * 480, 0xFF336699u);
    ASSERT_TRUE(win::DeliverFrame(hwnd, pixels.data(), 640, 480, 640 * 4));
    SDL_Window* window = TestSdlWindow();
    ASSERT_NE(window, nullptr);

    // Sign-extends each 16-bit half of lParam, so a y above the picture stays negative.
    const auto pointOf = [](const Seen& s) {
        const auto value = static_cast<std::uintptr_t>(s.lParam);
        return std::make_pair(int(std::int16_t(win::LOWORD(value))), int(std::int16_t(win::HIWORD(value))));
    };
    // Pumps until the procedure sees that message on a bar above the picture
    // (or below it); false after 10 s.
    const auto pumpUntil = [&](win::UINT message, bool aboveThePicture) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Seen& s : seen) {
                const int y = pointOf(s).second;
                if (s.message == message && (aboveThePicture ? y < 0 : y >= 480)) return true;
            }
            win::MSG msg;
            if (win::PeekMessage(&msg, true)) {
                win::DispatchMessage(&msg);
            } else {
                win::MsgWaitForMultipleObjects(0, nullptr, 10);
            }
        }
        return false;
    };
    const auto moveTo = [&](int x, int y) {
        int nowX = 0, nowY = 0;
        SDL_GetGlobalMouseState(&nowX, &nowY);
        // Moving to where the pointer is would send nothing.
        if (nowX == x && nowY == y) SDL_WarpMouseInWindow(window, x + 1, y);
        // The log is cleared before the warp that matters, so pumpUntil sees only messages caused
        // by that warp.
        seen.clear();
        SDL_WarpMouseInWindow(window, x, y);
    };

    // On the top screen row the message's y is negative and the polled pointer is clamped to
    // picture row 0. On the bottom row the message's y is at least 480 and the pointer is clamped
    // to row 479. The screen's centre column maps to picture x 320, within 1 for rounding.
    const struct {
        const char* what;
        int screenY;
        bool above;
        int cursorY;
    } cases[] = {
        {"top row of the screen", 0, true, 0},
        {"bottom row of the screen", screenH - 1, false, 479},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        moveTo(screenW / 2, c.screenY);
        ASSERT_TRUE(pumpUntil(win::WM_MOUSEMOVE, c.above));
        win::POINT p;
        ASSERT_TRUE(win::GetClientCursorPos(hwnd, &p));
        EXPECT_NEAR(p.x, 320, 1);
        EXPECT_EQ(p.y, c.cursorY);
    }

    // Puts the pointer back on the top bar before the press.
    moveTo(screenW / 2, 0);
    ASSERT_TRUE(pumpUntil(win::WM_MOUSEMOVE, true));
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.windowID = SDL_GetWindowID(window);
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = SDL_PRESSED;
    event.button.x = screenW / 2;
    event.button.y = 0;
    // The press is on the bar. The message must carry the off-picture point while the polled
    // pointer stays on row 0.
    SDL_PushEvent(&event);
    ASSERT_TRUE(pumpUntil(win::WM_LBUTTONDOWN, true));
    win::POINT p;
    ASSERT_TRUE(win::GetClientCursorPos(hwnd, &p));
    EXPECT_NEAR(p.x, 320, 1);
    EXPECT_EQ(p.y, 0);
}

// The captioned style's adjustment leaves 800 x 600 unchanged. Switching to borderless returns the
// previous style, and a topmost 640 x 480 window is then displayed at screen size while its client
// area stays 640 x 480. Switching back restores 800 x 600. A minimised window has a client width
// of 0 until it is restored.
TEST_F(WindowTest, StylesSwitchBetweenCaptionedClientSizeAndBorderlessDesktop) {
    win::RECT rect{0, 0, 800, 600};
    ASSERT_TRUE(win::AdjustWindowRectEx(&rect, 0x90CA0000u, false, 0));
    EXPECT_EQ(rect.right - rect.left, 800);
    EXPECT_EQ(rect.bottom - rect.top, 600);

    EXPECT_EQ(win::SetWindowLong(hwnd, win::GWL_STYLE, win::LONG(0x90000000u)), win::LONG(0x90CA0000u));
    ASSERT_TRUE(win::SetWindowPos(hwnd, win::HWND_TOPMOST, 0, 0, 640, 480, win::SWP_SHOWWINDOW));
    int width = 0, height = 0;
    ASSERT_TRUE(win::GetDisplayedSize(hwnd, &width, &height));
    EXPECT_EQ(width, win::GetSystemMetrics(win::SM_CXSCREEN));
    EXPECT_EQ(height, win::GetSystemMetrics(win::SM_CYSCREEN));
    win::RECT client;
    ASSERT_TRUE(win::GetClientRect(hwnd, &client));
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);

    win::SetWindowLong(hwnd, win::GWL_STYLE, win::LONG(0x90CA0000u));
    ASSERT_TRUE(win::SetWindowPos(hwnd, win::HWND_NOTOPMOST, 20, 20, 800, 600, win::SWP_SHOWWINDOW));
    ASSERT_TRUE(win::GetDisplayedSize(hwnd, &width, &height));
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);

    EXPECT_TRUE(win::ShowWindow(hwnd, win::SW_SHOWMINIMIZED));
    ASSERT_TRUE(win::GetClientRect(hwnd, &client));
    EXPECT_EQ(client.right, 0);
    win::ShowWindow(hwnd, win::SW_RESTORE);
    ASSERT_TRUE(win::GetClientRect(hwnd, &client));
    EXPECT_EQ(client.right, 800);
}

// The counter starts at 0 and each call returns the new value, so two hides give -1 and -2, and
// two shows return to 0.
TEST_F(WindowTest, ShowCursorKeepsWindowsDisplayCounter) {
    EXPECT_EQ(win::ShowCursor(false), -1);
    EXPECT_EQ(win::ShowCursor(false), -2);
    EXPECT_EQ(win::ShowCursor(true), -1);
    EXPECT_EQ(win::ShowCursor(true), 0);
}

// With no display SDL would fall back to a headless driver by itself, and the
// game would run where nobody sees it: only a driver asked for may be headless.
TEST(VideoStartTest, WithoutADisplayOnlyAHeadlessDriverAskedForStarts) {
    // Once video runs, InitVideo would not try any driver, so this test needs a process where no
    // earlier test started it.
    if (SDL_WasInit(SDL_INIT_VIDEO)) GTEST_SKIP() << "video already runs in this process";
    // With SDL_VIDEODRIVER and WAYLAND_DISPLAY removed, only DISPLAY decides. Each case must fail
    // with its exact reason and leave SDL's video subsystem shut down.
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    struct Case {
        const char* display;
        const char* failure;
    };
    const Case cases[] = {
        {nullptr, "no display: DISPLAY and WAYLAND_DISPLAY are not set"},
        {":59999", "no display: cannot open the X display \":59999\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        if (c.display) {
            setenv("DISPLAY", c.display, 1);
        } else {
            unsetenv("DISPLAY");
        }
        EXPECT_FALSE(win::InitVideo());
        EXPECT_EQ(win::GetVideoFailure(), c.failure);
        EXPECT_FALSE(SDL_WasInit(SDL_INIT_VIDEO));
    }
    // A headless driver that is asked for explicitly is allowed to start, and the failure text is
    // reset.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    EXPECT_TRUE(win::InitVideo());
    EXPECT_EQ(win::GetVideoFailure(), "");
}

TEST(NamedMutexTest, SecondHolderSeesItExistsUntilTheFirstCloses) {
    // The process id in the name keeps concurrent test runs from sharing one mutex.
    std::string name = "qm_test_" + std::to_string(getpid());
    // `exists` starts true, so the false read below proves the call wrote it.
    bool exists = true;
    win::NamedMutex* first = win::CreateNamedMutex(name.c_str(), &exists);
    ASSERT_TRUE(first);
    EXPECT_FALSE(exists);
    win::NamedMutex* second = win::CreateNamedMutex(name.c_str(), &exists);
    ASSERT_TRUE(second);
    EXPECT_TRUE(exists);
    win::CloseNamedMutex(second);
    win::CloseNamedMutex(first);
    // Once both handles are closed, the name is free again, so a third creation sees no holder.
    win::NamedMutex* third = win::CreateNamedMutex(name.c_str(), &exists);
    EXPECT_FALSE(exists);
    win::CloseNamedMutex(third);
}

}  // namespace
