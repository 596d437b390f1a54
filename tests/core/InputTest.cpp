/*
 * Drives the input singletons through window messages sent to the fixture's main window, then
 * reads what each one latched. The fixture puts HotKeyInput, PadInput and MouseInput into use
 * before each test and out of use after it. Hot keys go to their registered handlers. Other keys
 * latch pad buttons and directions. Mouse messages latch buttons and add up the wheel.
 * InputActivity counts what should wake a thread that waits for input. The pump tests check how
 * PumpMessages blocks and ends under MessageWaitMode.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "WindowFixture.h"
#include "shell/HotKeyInput.h"
#include "shell/InputActivity.h"
#include "shell/MouseInput.h"
#include "shell/PadInput.h"

namespace {

struct Keys : HotKeyHandler {
    void OnHotKey(int code) override { codes.push_back(code); }
    std::vector<int> codes;
};

class InputTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        HotKeyInput::Instance().Use();
        PadInput::Instance().Use();
        MouseInput::Instance().Use();
    }
    void TearDown() override {
        HotKeyInput::Instance().Unuse();
        PadInput::Instance().Unuse();
        MouseInput::Instance().Unuse();
        MainWindowFixture::TearDown();
    }
    void Key(int vk, bool ctrl, bool shift, bool alt = false) {
        // The low bits carry a repeat count of 1; each held modifier adds its flag, and Alt turns
        // the message into WM_SYSKEYDOWN.
        win::LPARAM lParam = 1;
        if (ctrl) lParam |= win::kKeyParamCtrl;
        if (shift) lParam |= win::kKeyParamShift;
        if (alt) lParam |= win::kKeyParamAlt;
        Send(alt ? win::WM_SYSKEYDOWN : win::WM_KEYDOWN, static_cast<win::WPARAM>(vk), lParam);
    }
};

TEST_F(InputTest, HotKeyCodesCarryTheModifiersAndOthersReachThePad) {
    Keys main, other;
    HotKeyInput& keys = HotKeyInput::Instance();
    // Codes pair the key with modifier bits, as the table shows: 'Q' is 0x51 and Ctrl+Q arrives as
    // 0x40000051; Alt+Enter arrives as 0x8000000D even with Ctrl and Shift held.
    keys.AddHotKeys(&main, {0x40000051, 0x1B, static_cast<int>(0x8000000D)});
    // main already holds this code, so a second handler cannot take it.
    EXPECT_FALSE(keys.AddHotKey(&other, 0x40000051));

    struct Case {
        const char* what;
        int vk;
        bool ctrl, shift, alt;
        int delivered;  // 0: none
        int padButton0;
    } cases[] = {
        {"Ctrl+Q", 'Q', true, false, false, 0x40000051, 0},
        {"Ctrl+Shift+Q is not Ctrl+Q", 'Q', true, true, false, 0, 0},
        {"Esc", win::VK_ESCAPE, false, false, false, 0x1B, 0},
        {"Esc with Ctrl goes to the pad", win::VK_ESCAPE, true, false, false, 0, 0},
        {"Alt+Enter with Ctrl and Shift held", win::VK_RETURN, true, true, true, static_cast<int>(0x8000000D), 0},
        {"Ctrl+Space latches pad button 0", win::VK_SPACE, true, false, false, 0, 1},
        {"Alt+Space is a system key, not the pad's", win::VK_SPACE, false, false, true, 0, 0},
    };
    for (const Case& c : cases) {
        main.codes.clear();
        // Clears any latch left by the previous case, so each case reads only its own key.
        PadInput::Instance().TakeButton(0);
        Key(c.vk, c.ctrl, c.shift, c.alt);
        std::vector<int> expected;
        if (c.delivered) expected.push_back(c.delivered);
        EXPECT_EQ(main.codes, expected) << c.what;
        EXPECT_TRUE(other.codes.empty()) << c.what;
        EXPECT_EQ(PadInput::Instance().TakeButton(0), c.padButton0) << c.what;
    }
    // Only the handler that holds a code can remove it.
    EXPECT_FALSE(keys.RemoveHotKey(&other, 0x40000051));
    EXPECT_TRUE(keys.RemoveHotKey(&main, 0x40000051));
    keys.RemoveHotKeys(&main, {0x1B, static_cast<int>(0x8000000D)});
}

TEST_F(InputTest, PadLatchesOncePerReadAndDropsWhatNobodyReadsIn500ms) {
    PadInput& pad = PadInput::Instance();
    Key(win::VK_SPACE, false, false);
    // Two presses before any read still latch only once: the first read gives 1 and the next gives
    // 0.
    Key(win::VK_SPACE, false, false);
    // VK_NUMPAD0 + 8 is the numeric pad's 8 key, which is read back below as direction 0.
    Key(win::VK_NUMPAD0 + 8, false, false);
    EXPECT_EQ(pad.TakeButton(0), 1);
    EXPECT_EQ(pad.TakeButton(0), 0);
    EXPECT_EQ(pad.TakeDirection(0), 1);
    EXPECT_EQ(pad.TakeDirection(4), 0);
    // A negative button index reads as 0.
    EXPECT_EQ(pad.TakeButton(-1), 0);

    Key(win::VK_BACK, false, false);
    // 600 ms is past the 500 ms limit, so the latch is gone by the time button 1 is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(pad.TakeButton(1), 0);

    EXPECT_FALSE(pad.BindKeys(3, {win::VK_SPACE, 'Z'}));
    Key('Z', false, false);
    // BindKeys reports false for this list, yet the Z press that follows latches button 3.
    EXPECT_EQ(pad.TakeButton(3), 1);
    EXPECT_FALSE(pad.BindKeys(7, {'Y'}));
}

TEST_F(InputTest, MouseLatchesButtonsAndSumsTheWheel) {
    MouseInput& mouse = MouseInput::Instance();
    Send(win::WM_LBUTTONDOWN, 0, 0);
    // The extra button arrives in the high word of wParam; XBUTTON2 is read back as button 4.
    Send(win::WM_XBUTTONDOWN, static_cast<win::WPARAM>(win::XBUTTON2) << 16, 0);
    // -240 and +120 add up to -120; TakeWheel returns the sum once and then 0.
    Send(win::WM_MOUSEWHEEL, static_cast<win::WPARAM>(static_cast<win::WORD>(-240)) << 16, 0);
    Send(win::WM_MOUSEWHEEL, static_cast<win::WPARAM>(120) << 16, 0);
    EXPECT_EQ(mouse.TakeButton(0), 1);
    EXPECT_EQ(mouse.TakeButton(0), 0);
    EXPECT_EQ(mouse.TakeButton(3), 0);
    EXPECT_EQ(mouse.TakeButton(4), 1);
    EXPECT_EQ(mouse.TakeButton(5), 0);
    EXPECT_EQ(mouse.TakeWheel(), -120);
    EXPECT_EQ(mouse.TakeWheel(), 0);
    // The click that activates the window is also eaten rather than passed on.
    EXPECT_EQ(win::SendMessage(hwnd, win::WM_MOUSEACTIVATE, 0, 0), win::MA_ACTIVATEANDEAT);
}

// What a thread asleep until input wakes for: the pointer, the buttons, the
// wheel and the pad's keys; not a hot key (it comes as a command) nor a key
// the pad does not bind.
TEST_F(InputTest, PointerButtonsWheelAndPadKeysCountAsInput) {
    Keys main;
    // The Ctrl+Q hot key is registered so that its press is delivered as a command instead of
    // reaching the pad.
    HotKeyInput::Instance().AddHotKey(&main, 0x40000051);
    const struct {
        const char* what;
        std::function<void()> give;
        bool counted;
    } cases[] = {
        {"pointer move", [&] { Send(win::WM_MOUSEMOVE, 0, win::MAKELPARAM(10, 20)); }, true},
        {"left press", [&] { Send(win::WM_LBUTTONDOWN, 0, win::MAKELPARAM(10, 20)); }, true},
        {"right press", [&] { Send(win::WM_RBUTTONDOWN, 0, 0); }, true},
        {"wheel", [&] { Send(win::WM_MOUSEWHEEL, static_cast<win::WPARAM>(120) << 16, 0); }, true},
        {"pad key", [&] { Key(win::VK_RETURN, false, false); }, true},
        {"hot key", [&] { Key('Q', true, false); }, false},
        {"unbound key", [&] { Key('J', false, false); }, false},
    };
    for (const auto& c : cases) {
        const std::uint32_t before = InputActivity::Instance().Count();
        c.give();
        // Only whether the count moved matters, not by how much.
        EXPECT_EQ(InputActivity::Instance().Count() != before, c.counted) << c.what;
    }
    HotKeyInput::Instance().RemoveHotKey(&main, 0x40000051);
}

// A wait for input ends for input noted before it or while it waits (from
// the main thread, here another), and for a message to the waiting thread.
TEST(InputActivityTest, AWaitForInputEndsForInputOrAMessage) {
    InputActivity& activity = InputActivity::Instance();
    std::uint32_t seen = activity.Count();
    activity.Note();
    // The Note before the wait already moved the count past seen, so this returns at once.
    activity.WaitAfter(seen, win::INFINITE);
    EXPECT_NE(activity.Count(), seen);
    // A hundred rounds give the other thread's Note many chances to land both before the wait
    // starts and while it blocks.
    for (int round = 0; round < 100; ++round) {
        seen = activity.Count();
        std::thread noter([&] { activity.Note(); });
        activity.WaitAfter(seen, win::INFINITE);
        noter.join();
        EXPECT_NE(activity.Count(), seen);
    }
    seen = activity.Count();
    const win::ThreadId self = win::GetCurrentThreadId();
    std::thread poster([&] { win::PostThreadMessage(self, 0x8123, 0, 0); });
    activity.WaitAfter(seen, win::INFINITE);
    poster.join();
    win::MSG msg;
    // The wait ends for the posted message but leaves it in the queue, and the count has not
    // moved.
    ASSERT_TRUE(win::PeekMessage(&msg, true));
    EXPECT_EQ(msg.message, 0x8123u);
    EXPECT_EQ(activity.Count(), seen);
}

// Over the bars around a full-screen picture the pointer reads as the
// picture's nearest pixel, and a press there carries its exact point: a
// press is latched wherever that point lies, on the 800 x 600 client area
// or off it, so that it acts on what the pointer shows.
TEST_F(InputTest, PressesAreLatchedOnAndOffTheClientArea) {
    MouseInput& mouse = MouseInput::Instance();
    const struct {
        int x, y;
    } points[] = {{0, 0}, {799, 599}, {400, -1}, {400, -16}, {-1, 300}, {800, 300}, {400, 600}};
    const struct {
        win::UINT message;
        int button;
    } presses[] = {{win::WM_LBUTTONDOWN, 0}, {win::WM_RBUTTONDOWN, 1}};
    for (const auto& point : points) {
        for (const auto& press : presses) {
            mouse.TakeButton(press.button);
            Send(press.message, 0, win::MAKELPARAM(win::WORD(point.x), win::WORD(point.y)));
            EXPECT_EQ(mouse.TakeButton(press.button), 1) << "button " << press.button << " at " << point.x << ","
                                                         << point.y;
        }
    }
}

TEST_F(InputTest, PositionFailsWhileTheClientAreaIsEmpty) {
    MouseInput& mouse = MouseInput::Instance();
    float position[2] = {-7.0f, -7.0f};
    EXPECT_TRUE(mouse.GetPosition(position));
    EXPECT_GE(position[0], 0.0f);
    win::ShowWindow(hwnd, win::SW_SHOWMINIMIZED);
    // The minimized window has an empty client area, and UpdateClientSize is called so that
    // MouseInput sees it.
    ASSERT_TRUE(mouse.UpdateClientSize());
    position[0] = position[1] = -7.0f;
    EXPECT_FALSE(mouse.GetPosition(position));
    // A failed GetPosition leaves the output untouched.
    EXPECT_EQ(position[0], -7.0f);
    win::ShowWindow(hwnd, win::SW_RESTORE);
    ASSERT_TRUE(mouse.UpdateClientSize());
    EXPECT_TRUE(mouse.GetPosition(position));
}

TEST_F(InputTest, IdleCursorHidesOnTheTimerInWaitModeAndMovementShowsIt) {
    Watchdog watchdog(20);
    MouseInput& mouse = MouseInput::Instance();
    mouse.SetCursorHideDelay(100);
    auto start = std::chrono::steady_clock::now();
    win::MSG msg;
    while (mouse.IsCursorShown() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        // Wait mode 1 blocks until each message arrives, so the hide has to come from the timer
        // that the 100 ms delay sets.
        ASSERT_EQ(PumpMessages(1, &msg), 1);
    }
    EXPECT_FALSE(mouse.IsCursorShown());
    // A hidden cursor leaves the show count at -1, one below shown.
    EXPECT_EQ(mouse.GetShowCount(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));

    Send(win::WM_MOUSEMOVE, 0, win::MAKELPARAM(10, 20));
    PumpMessages(0, &msg);
    EXPECT_TRUE(mouse.IsCursorShown());
    EXPECT_EQ(mouse.GetShowCount(), 0);
    // Sets the delay back to 0 before the window goes away.
    mouse.SetCursorHideDelay(0);
}

TEST(IsSamePointTest, BothCoordinatesMustBeEqual) {
    struct Case {
        float a[2], b[2];
        bool same;
    } cases[] = {
        {{0.5f, 0.5f}, {0.5f, 0.5f}, true},
        {{0.5f, 0.5f}, {0.6f, 0.5f}, false},
        {{0.5f, 0.5f}, {0.5f, 0.6f}, false},
        {{0.1f, 0.2f}, {0.3f, 0.4f}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSamePoint(c.a, c.b), c.same) << c.b[0] << "," << c.b[1];
}

class PumpTest : public MainWindowFixture {};

TEST_F(PumpTest, WaitModeOffFromAnotherThreadWakesABlockedPump) {
    Watchdog watchdog(20);
    MessageWaitMode = 1;
    auto start = std::chrono::steady_clock::now();
    std::thread engine([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The change comes from a thread other than the pump's, so the blocked PumpMessages has to
        // be woken for the loop to see it.
        SetMessageWaitMode(0);
    });
    // Window-system messages may come first; each pass blocks until one arrives.
    win::MSG msg;
    while (MessageWaitMode != 0) ASSERT_EQ(PumpMessages(MessageWaitMode, &msg), 1);
    engine.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(PumpTest, DestroyEndsThePumpWithQuitAndCloseByDefaultDestroys) {
    Watchdog watchdog(20);
    win::PostMessage(hwnd, win::WM_CLOSE, 0, 0);
    win::MSG msg;
    // WM_CLOSE goes to default handling, which destroys the window; the destruction leads to
    // WM_QUIT with 0, for which PumpMessages returns 0.
    EXPECT_EQ(PumpMessages(1, &msg), 0);
    EXPECT_EQ(msg.message, win::WM_QUIT);
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_FALSE(win::IsWindow(hwnd));
}

}  // namespace
