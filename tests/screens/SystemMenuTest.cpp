#include "screens/SystemMenu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "graphics/DXGraphicBase.h"
#include "screens/ScreenFiles.h"
#include "screens/menuBase.h"
#include "tests/screens/ScreenFixture.h"

namespace {

// The bar's chip table entries the tests look at (canvas units from the top edge).
const ChipRect kAutoOff = {15, 4, 69, 63, 1, 101};
const ChipRect kHoverPauseRunning = {128, 7, 96, 39, 1, 1};
const ChipRect kHoverPausePaused = {128, 7, 96, 39, 1, 61};
const ChipRect kPauseRunning = {128, 7, 96, 39, 98, 61};
const ChipRect kPausePaused = {128, 7, 96, 39, 195, 61};
const ChipRect kHoverAutoOff = {15, 4, 69, 63, 71, 101};
const ChipRect kHoverAutoOn = {15, 4, 69, 63, 141, 101};
// Buttons 1 to 13: their hover chips (index = button); 0 is the auto button's place.
const ChipRect kButtons[] = {
    {15, 4, 69, 63, 71, 101},   {128, 7, 96, 39, 1, 1},     {229, 7, 47, 39, 98, 1},   {277, 7, 48, 39, 146, 1},
    {331, 7, 48, 39, 195, 1},   {380, 7, 47, 39, 244, 1},   {428, 7, 49, 39, 292, 1},  {478, 7, 48, 39, 342, 1},
    {527, 7, 48, 39, 391, 1},   {133, 48, 99, 19, 1, 41},   {235, 48, 99, 19, 101, 41}, {337, 48, 98, 19, 201, 41},
    {439, 48, 98, 19, 300, 41}, {540, 48, 99, 19, 399, 41},
};
ChipRect AutoFrame(int frame) {
    return {15, 4, 69, 63, static_cast<float>(frame < 4 ? 211 + 70 * frame : 1 + 70 * (frame - 4)),
            frame < 4 ? 101.0f : 165.0f};
}

// The engine as the bar sees it: settable state, and every request recorded.
class FakeMenuHost : public SystemMenuHost {
public:
    void GetPointer(float* px, float* py) override {
        *px = x;
        *py = y;
    }
    bool TakeLeftClick() override { return std::exchange(leftClick, false); }
    bool IsCancelPressed() override { return cancel; }
    std::uint32_t GetTime() override { return now; }
    int GetEngineState() override { return engineState; }
    bool IsChoicePending() override { return choice; }
    bool IsReplayMode() override { return replay; }
    bool IsAutoMode() override { return autoMode; }
    std::uint32_t GetAutoModeTime() override { return autoTime; }
    bool IsUserPaused() override { return paused; }
    int GetSpeedIndex() override { return speedIndex; }
    float GetSpeedFactor() override {
        const float factors[] = {1.0f, 2.0f, 4.0f, 16.0f, 32.0f};
        return speedIndex >= 0 && speedIndex < 5 ? factors[speedIndex] : 1.0f;
    }
    bool WheelChangedSpeed() override { return wheel; }
    bool IsSkipAllowed() override { return skipAllowed; }

    void ToggleAutoMode() override {
        autoMode = !autoMode;
        if (autoMode) autoTime = now;
        calls.push_back("ToggleAutoMode");
    }
    void TogglePause() override {
        paused = !paused;
        calls.push_back("TogglePause");
    }
    bool RequestJump(int mode) override { return Record("RequestJump", mode); }
    void SetSpeedIndex(int index) override {
        speedIndex = index;
        Record("SetSpeedIndex", index);
    }
    bool OpenMenu(int type) override { return Record("OpenMenu", type); }
    void PlaySystemSe(int kind) override { Record("PlaySystemSe", kind); }
    void SetResult(int point) override { Record("SetResult", point); }
    void PressBack() override { calls.push_back("PressBack"); }

    bool Record(const char* name, int value) {
        calls.push_back(std::string(name) + " " + std::to_string(value));
        return true;
    }
    std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }

    float x = -1.0f, y = -1.0f;
    bool leftClick = false, cancel = false;
    std::uint32_t now = 10000;
    int engineState = 1;
    bool choice = false, replay = false, autoMode = false, paused = false, wheel = false, skipAllowed = true;
    std::uint32_t autoTime = 0;
    int speedIndex = 0;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

class SystemMenuTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        barPicture = LoadPackPicture(kMenuBarFiles.pictures[0]);
        chipPicture = LoadPackPicture(kMenuBarFiles.chip);
    }
    void TearDown() override {
        DXGraphicBase::RemoveRenderListener(&bar);
        while (bar.GetUseCount() > 0) bar.Release();
        ScreenTest::TearDown();
    }
    // Attached: the first reference loads the bar.
    void Attach() { bar.AddRef(); }
    // The bar is laid out from the top edge, without the canvas offset.
    int BarX(float x) const { return static_cast<int>(x * Scale()); }
    int BarY(float y) const { return static_cast<int>(y * Scale()); }
    void PointAtBar(float x, float y) {
        const int w = DXGraphicBase::GetContentWidth();
        const int h = layout_ == Layout::kFourThree ? DXGraphicBase::GetContentHeight() : w * 9 / 16;
        host.x = (BarX(x) + 0.5f) / static_cast<float>(w);
        host.y = (BarY(y) + 0.5f) / static_cast<float>(h);
    }
    void PointAt(const ChipRect& r) { PointAtBar(r.x + r.width / 2, r.y + r.height / 2); }
    // Pointer over the strip until the fade in has finished.
    void ShowBar(const ChipRect& over) {
        PointAt(over);
        bar.Update(100);
        host.now += 300;
        bar.Update(100);
        ASSERT_EQ(255, bar.GetAlpha());
        ASSERT_TRUE(bar.IsBarShown());
    }
    std::vector<std::uint32_t> Draw() { return DrawWith(&bar, SystemMenu::kDrawOrder); }
    // 1 when the frame shows chip r's source at a telling point, 0 when it
    // shows the bar picture there, -1 without a telling point, -2 for neither.
    int ShowsChip(const std::vector<std::uint32_t>& frame, const ChipRect& r) {
        int dx, dy;
        if (!FindTellingPoint(*barPicture, *chipPicture, r, &dx, &dy)) return -1;
        const std::uint32_t drawn = At(frame, BarX(r.x + dx + 0.5f), BarY(r.y + dy + 0.5f));
        if (ColorDistance(drawn, PixelOf(*chipPicture, int(r.sourceX) + dx, int(r.sourceY) + dy)) <= 3) return 1;
        if (ColorDistance(drawn, PixelOf(*barPicture, int(r.x) + dx, int(r.y) + dy)) <= 3) return 0;
        return -2;
    }
    // A point of the bar picture that no chip covers.
    std::uint32_t BarPixel(const std::vector<std::uint32_t>& frame) { return At(frame, BarX(700.5f), BarY(30.5f)); }

    FakeMenuHost host;
    SystemMenu bar{&host};
    // The sample game's bar pictures, as the bar reads them.
    RefPtr<Image> barPicture;
    RefPtr<Image> chipPicture;
};

TEST_F(SystemMenuTest, ClickMapsAnswerEveryButtonInEachLayout) {
    for (Layout layout : {Layout::kFourThree, Layout::kWide, Layout::kWideFull}) {
        SCOPED_TRACE(LayoutName(layout));
        StartIn(layout);
        Attach();
        ASSERT_TRUE(bar.IsCreated());
        for (int button = 0; button < 14; ++button) {
            PointAt(kButtons[button]);
            bar.Update(100);
            EXPECT_EQ(button, bar.GetHovered());
        }
        PointAtBar(105, 30);  // between auto and pause: area 0
        bar.Update(100);
        EXPECT_EQ(-1, bar.GetHovered());
        PointAtBar(400, 100);  // below the strip, on the canvas
        bar.Update(100);
        EXPECT_EQ(-2, bar.GetHovered());
        bar.Release();
    }
}

TEST_F(SystemMenuTest, ButtonsDriveTheEngine) {
    StartIn(Layout::kWide);
    Attach();
    const struct {
        int button;
        bool skipAllowed, replay;
        Calls calls;
    } cases[] = {
        {0, true, false, {"ToggleAutoMode"}},
        {1, true, false, {"TogglePause"}},
        {2, true, false, {"PressBack"}},
        {3, true, false, {"RequestJump 2"}},
        {3, false, false, {}},
        {4, false, false, {"SetSpeedIndex 0"}},  // x1 is never gated
        {5, true, false, {"SetSpeedIndex 1"}},
        {6, true, false, {"SetSpeedIndex 2"}},
        {7, true, false, {"SetSpeedIndex 3"}},
        {8, true, false, {"SetSpeedIndex 4"}},
        {5, false, false, {}},
        {8, false, false, {}},
        {9, true, false, {}},  // save and load never act
        {10, true, false, {}},
        {11, true, false, {"OpenMenu 3"}},
        {11, true, true, {}},  // no text history in a replay
        {12, true, true, {"OpenMenu 2"}},
        {13, true, false, {"OpenMenu 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.button << " skip " << c.skipAllowed << " replay "
                                        << c.replay);
        host.skipAllowed = c.skipAllowed;
        host.replay = c.replay;
        host.speedIndex = 0;
        PointAt(kButtons[c.button]);
        bar.Update(100);
        host.TakeCalls();
        host.leftClick = true;
        bar.Update(100);
        Calls expected = {"PlaySystemSe 0"};  // every click on a button sounds and is consumed
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(expected, host.TakeCalls());
        EXPECT_FALSE(host.leftClick);
    }

    // Beside the buttons a click is left for the game, and nothing reacts
    // while a choice is open.
    for (bool overArea0 : {true, false}) {
        if (overArea0) PointAtBar(105, 30); else PointAtBar(400, 200);
        host.leftClick = true;
        bar.Update(100);
        EXPECT_TRUE(host.leftClick);
        EXPECT_EQ(Calls{}, host.TakeCalls());
    }
    host.choice = true;
    PointAt(kButtons[1]);
    bar.Update(100);
    EXPECT_TRUE(host.leftClick);
    EXPECT_EQ(Calls{}, host.TakeCalls());
}

TEST_F(SystemMenuTest, BackIsTheEnginesBackPressAtAnyFrame) {
    // The bar keeps no back window of its own: the engine's press knows the
    // restart and drops a successor loaded already, so a press late in a
    // scene never goes forward.
    StartIn(Layout::kFourThree);
    Attach();
    PointAt(kButtons[SystemMenu::kBack]);
    for (std::uint32_t frame : {300u, 10u, 73u}) {
        SCOPED_TRACE(frame);
        bar.Update(frame);
        host.TakeCalls();
        host.leftClick = true;
        bar.Update(frame);
        EXPECT_EQ((Calls{"PlaySystemSe 0", "PressBack"}), host.TakeCalls());
    }
    // Ctrl+R reaches the same press without the bar's pictures.
    SystemMenu bare(&host, ScreenFileSet{"None", {u"System/MenuBar/None.png"}, u"System/MenuBar/None.png",
                                         u"System/MenuBar/None", {}});
    bare.AddRef();
    EXPECT_FALSE(bare.IsCreated());
    bare.ToggleJump();
    bare.Update(20);
    bare.ToggleJump();
    EXPECT_EQ((Calls{"PressBack", "PressBack"}), host.TakeCalls());
    bare.Release();
}

TEST_F(SystemMenuTest, RightClickLeavesAReplayEvenWithoutPictures) {
    StartIn(Layout::kWide);
    const ScreenFileSet missing{"None", {u"System/MenuBar/None.png"}, u"System/MenuBar/None_Chip.png",
                                u"System/MenuBar/MenuBar", {}};
    SystemMenu bare(&host, missing);
    for (SystemMenu* menu : {&bar, &bare}) {
        menu->AddRef();
        // Replay, cancel latched, choice open -> leaves.
        const struct {
            bool replay, cancel, choice, leaves;
        } cases[] = {{true, true, false, true}, {false, true, false, false}, {true, false, false, false},
                     {true, true, true, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << menu->IsCreated() << c.replay << c.cancel << c.choice);
            host.replay = c.replay;
            host.cancel = c.cancel;
            host.choice = c.choice;
            menu->Update(100);
            EXPECT_EQ(c.leaves ? (Calls{"SetResult -1", "OpenMenu 7"}) : Calls{}, host.TakeCalls());
        }
        menu->Release();
    }
}

TEST_F(SystemMenuTest, DrawsTheBarItsStatesAndTheHoverChipInEachLayout) {
    ASSERT_TRUE(barPicture && chipPicture);
    for (Layout layout : {Layout::kFourThree, Layout::kWide, Layout::kWideFull}) {
        SCOPED_TRACE(LayoutName(layout));
        StartIn(layout);
        Attach();
        // Attached, pointer away: nothing of the bar is drawn.
        host.paused = host.autoMode = false;
        PointAtBar(400, 200);
        bar.Update(100);
        auto frame = Draw();
        EXPECT_EQ(0xFF000000u, BarPixel(frame));

        ShowBar(kButtons[5]);
        frame = Draw();
        EXPECT_EQ(PixelOf(*barPicture, 700, 30) | 0xFF000000u, BarPixel(frame));
        if (layout == Layout::kFourThree) {
            EXPECT_EQ(0xFF000000u, At(frame, 400, 76));  // the bar ends above the canvas
        }
        EXPECT_EQ(1, ShowsChip(frame, kButtons[5]));
        EXPECT_EQ(0, ShowsChip(frame, kButtons[6]));
        EXPECT_EQ(1, ShowsChip(frame, kPauseRunning));
        EXPECT_EQ(1, ShowsChip(frame, kAutoOff));

        // Paused and hovering the pause button: its paused hover over the paused state.
        host.paused = true;
        PointAt(kButtons[1]);
        bar.Update(100);
        frame = Draw();
        EXPECT_EQ(1, ShowsChip(frame, kHoverPausePaused));
        host.paused = false;
        bar.Update(100);
        EXPECT_EQ(1, ShowsChip(Draw(), kHoverPauseRunning));
        PointAt(kButtons[10]);  // load: never highlighted, the old chip stays
        bar.Update(100);
        EXPECT_EQ(1, ShowsChip(Draw(), kHoverPauseRunning));
        PointAtBar(105, 30);
        host.paused = true;
        bar.Update(100);
        frame = Draw();
        EXPECT_EQ(1, ShowsChip(frame, kPausePaused));

        // The auto button's hover follows its state.
        host.paused = false;
        PointAt(kButtons[0]);
        bar.Update(100);
        EXPECT_EQ(1, ShowsChip(Draw(), kHoverAutoOff));
        host.leftClick = true;
        bar.Update(100);
        ASSERT_TRUE(host.autoMode);
        EXPECT_EQ(1, ShowsChip(Draw(), kHoverAutoOn));

        // Auto mode on: no auto-off state; the icon runs.
        PointAtBar(105, 30);
        bar.Update(100);
        EXPECT_EQ(1, ShowsChip(Draw(), AutoFrame(0)));

        // While a choice is open only the speed indicator and the auto icon stand.
        ShowBar(kButtons[7]);
        host.choice = true;
        host.speedIndex = 1;
        bar.RefreshIndicator();
        bar.Update(100);
        frame = Draw();
        EXPECT_EQ(0xFF000000u, BarPixel(frame));
        EXPECT_EQ(1, ShowsChip(frame, kButtons[5]));   // the x2 indicator
        EXPECT_EQ(-2, ShowsChip(frame, kButtons[7]));  // no hover chip, no bar
        EXPECT_EQ(1, ShowsChip(frame, AutoFrame(0)));
        host.choice = host.autoMode = false;
        host.speedIndex = 0;
        bar.Release();
    }
}

TEST_F(SystemMenuTest, FadesInAndOutFromOneStartTime) {
    StartIn(Layout::kWide);
    Attach();
    // Pointer in at 10000; out 150 ms later: the fade out continues from
    // 150 ms elapsed and ends 1000 ms after the fade in began.
    const struct {
        std::uint32_t now;
        bool over;
        int alpha;
        bool shown;
    } steps[] = {{10000, true, 0, true},   {10150, true, 127, true}, {10150, false, 217, true},
                 {10500, false, 128, true}, {10999, false, 1, true}, {11000, false, 0, false},
                 {11100, true, 0, true},   {11400, true, 255, true}, {11400, false, 255, true},
                 {12400, false, 0, false}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.now);
        host.now = s.now;
        if (s.over) PointAt(kButtons[12]); else PointAtBar(400, 300);
        bar.Update(100);
        EXPECT_EQ(s.alpha, bar.GetAlpha());
        EXPECT_EQ(s.shown, bar.IsBarShown());
    }
}

TEST_F(SystemMenuTest, AutoIconFollowsTheSpeedFreezesWhenPausedAndStaysWhenTheBarHides) {
    ASSERT_TRUE(barPicture && chipPicture);
    StartIn(Layout::kWide);
    Attach();
    host.autoMode = true;
    host.autoTime = 20000;
    host.speedIndex = 2;  // x4: 333 ms a frame
    const struct {
        std::uint32_t now;
        bool paused;
        int frame;
    } steps[] = {{20000, false, 0}, {20332, false, 0}, {20333, false, 1}, {23329, false, 9},
                 {23333, false, 0}, {24000, true, 0},  {20700, false, 2}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.now);
        host.now = s.now;
        host.paused = s.paused;
        EXPECT_EQ(1, ShowsChip(Draw(), AutoFrame(s.frame)));
    }
}

TEST_F(SystemMenuTest, IndicatorShowsTheCurrentSpeedAfterAResetAndAChoice) {
    ASSERT_TRUE(barPicture && chipPicture);
    StartIn(Layout::kWideFull);
    Attach();
    // x1: no indicator; x4 from its button.
    ShowBar(kButtons[6]);
    EXPECT_EQ(0, ShowsChip(Draw(), kButtons[4]));
    host.leftClick = true;
    bar.Update(100);
    ASSERT_EQ(2, host.speedIndex);
    PointAtBar(400, 300);
    bar.Update(100);
    host.now += 1000;
    bar.Update(100);
    ASSERT_FALSE(bar.IsBarShown());
    auto frame = Draw();
    EXPECT_EQ(1, ShowsChip(frame, kButtons[6]));
    EXPECT_EQ(0xFF000000u, BarPixel(frame));  // bar hidden, indicator stands

    // To 16:9 windowed with the bar in the draw list: the indicator is laid
    // out at the new scale, and a speed set by a choice (no refresh) shows too.
    DXGraphicBase::AddRenderListener(&bar, SystemMenu::kDrawOrder);
    ASSERT_EQ(0, DXGraphicBase::SetScreenMode(0));
    DXGraphicBase::RemoveRenderListener(&bar);
    layout_ = Layout::kWide;
    ASSERT_TRUE(bar.IsCreated());
    EXPECT_EQ(1, ShowsChip(Draw(), kButtons[6]));
    host.speedIndex = 4;
    frame = Draw();
    EXPECT_EQ(1, ShowsChip(frame, kButtons[8]));
    EXPECT_EQ(-2, ShowsChip(frame, kButtons[6]));  // neither: the bar is hidden

    // Back to full screen with the pointer resting on a button: its hover
    // chip comes back at the new scale.
    ShowBar(kButtons[7]);
    EXPECT_EQ(1, ShowsChip(Draw(), kButtons[7]));
    DXGraphicBase::AddRenderListener(&bar, SystemMenu::kDrawOrder);
    ASSERT_EQ(1, DXGraphicBase::SetScreenMode(1));
    DXGraphicBase::RemoveRenderListener(&bar);
    layout_ = Layout::kWideFull;
    ShowBar(kButtons[7]);
    EXPECT_EQ(7, bar.GetHovered());
    frame = Draw();
    EXPECT_EQ(1, ShowsChip(frame, kButtons[7]));
    EXPECT_EQ(1, ShowsChip(frame, kButtons[8]));
}

TEST_F(SystemMenuTest, ResetsOnTheMainThreadNeverMeetAnUpdate) {
    StartIn(Layout::kWide);
    Attach();
    DXGraphicBase::AddRenderListener(&bar, SystemMenu::kDrawOrder);
    // The main thread resets the device while the engine thread updates and draws.
    std::atomic<bool> done{false};
    std::thread resets([&] {
        for (int i = 0; i < 40; ++i) DXGraphicBase::ResetDevice(DXGraphicBase::GetScreenMode());
        done = true;
    });
    int updates = 0;
    for (; (!done.load() || updates < 40) && updates < 200000; ++updates) {
        PointAt(kButtons[updates % 14]);
        host.now += 7;
        bar.Update(100);
        DXGraphicBase::RenderFrame();
    }
    resets.join();
    DXGraphicBase::RemoveRenderListener(&bar);
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(bar.IsCreated());
    ShowBar(kButtons[3]);
    EXPECT_EQ(1, ShowsChip(Draw(), kButtons[3]));
}

TEST_F(SystemMenuTest, BadFilesFailCleanly) {
    StartIn(Layout::kFourThree);
    // A picture missing, or one that is no PNG: nothing is made, drawn or hovered.
    const ScreenFileSet broken[] = {
        {"NoBar", {u"System/MenuBar/None.png"}, kMenuBarFiles.chip, kMenuBarFiles.mapStem, {}},
        {"NoChip", kMenuBarFiles.pictures, u"System/MenuBar/None.png", kMenuBarFiles.mapStem, {}},
        {"NotPng", {u"System/MenuBar/MenuBar.cmap"}, kMenuBarFiles.chip, kMenuBarFiles.mapStem, {}},
    };
    for (const ScreenFileSet& files : broken) {
        SCOPED_TRACE(files.name);
        SystemMenu menu(&host, files);
        menu.AddRef();
        EXPECT_FALSE(menu.IsCreated());
        PointAt(kButtons[1]);
        host.leftClick = true;
        menu.Update(100);
        menu.ToggleAuto();  // Ctrl+A and Ctrl+P without sprites
        menu.UpdatePauseButton();
        EXPECT_EQ(Calls{"ToggleAutoMode"}, host.TakeCalls());
        EXPECT_TRUE(menu.OnLostDevice());
        EXPECT_TRUE(menu.OnResetDevice());
        EXPECT_FALSE(menu.IsCreated());
        EXPECT_EQ(0xFF000000u, At(DrawWith(&menu, SystemMenu::kDrawOrder), 700, 30));
        menu.Release();
    }
    host.autoMode = false;

    // A click map with ids far beyond the bar's buttons (the option screen's,
    // up to 39): hovering and clicking there only sounds.
    const ScreenFileSet wideMap{"OptionMap", kMenuBarFiles.pictures, kMenuBarFiles.chip, u"System/Option/Option",
                                {}};
    SystemMenu menu(&host, wideMap);
    menu.AddRef();
    ASSERT_TRUE(menu.IsCreated());
    const int w = DXGraphicBase::GetContentWidth(), h = DXGraphicBase::GetContentHeight();
    int highest = -1;
    for (int y = 0; y < h; y += 3) {
        for (int x = 0; x < w; x += 3) {
            host.x = (x + 0.5f) / w;
            host.y = (y + 0.5f) / h;
            host.leftClick = true;
            menu.Update(100);
            if (menu.GetHovered() > 13) {
                highest = std::max(highest, menu.GetHovered());
                EXPECT_EQ(Calls{"PlaySystemSe 0"}, host.TakeCalls());
            }
            host.TakeCalls();
        }
    }
    EXPECT_GT(highest, 13);
    DrawWith(&menu, SystemMenu::kDrawOrder);
    menu.Release();
}

}  // namespace
