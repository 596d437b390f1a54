#include "screens/menuBase.h"

#include <gtest/gtest.h>

#include <vector>

#include "graphics/DXGraphicBase.h"
#include "screens/ScreenFiles.h"
#include "tests/screens/ScreenFixture.h"

namespace {

// Three buttons of the option screen's pictures; its click map has many more
// areas (up to id 38) than this screen has chips.
const ChipRect kChips[] = {
    {177, 97, 26, 23, 1, 1},
    {426, 96, 26, 24, 28, 1},
    {177, 134, 26, 24, 55, 1},
};
constexpr int kChipCount = 3;

class TestScreen : public menuBase {
public:
    using menuBase::menuBase;
    int Create() override {
        if (!LoadPictures(base, chip)) return 0;
        SelectHitMap(stem);
        MakeChips(kChips, kChipCount);
        return 1;
    }
    void DrawContents() override { DrawChip(selection_); }
    int OnCommand(int index) override {
        commands.push_back(index);
        return index == 2 ? 0 : 1;
    }
    void Navigate(int direction) override { selection_ += direction == 3 || direction == 1 ? 1 : -1; }
    bool OnBack() override {
        ++backs;
        return true;
    }
    int HitTestForTest() const { return HitTest(); }

    const char16_t* base = u"System/Option/Option.png";
    const char16_t* chip = u"System/Option/Option_Chip.png";
    const char16_t* stem = u"System/Option/Option";
    std::vector<int> commands;
    int backs = 0;
};

class MenuBaseTest : public ScreenTest {
protected:
    void TearDown() override {
        DXGraphicBase::RemoveRenderListener(&screen);
        screen.Destroy();
        ScreenTest::TearDown();
    }
    std::vector<std::uint32_t> Draw() { return DrawWith(&screen, 1000); }
    void PointAtChip(int index) {
        const ChipRect& r = kChips[index];
        PointAtCanvas(host, r.x + r.width / 2, r.y + r.height / 2);
    }
    FakeHost host;
    TestScreen screen{&host};
};

TEST_F(MenuBaseTest, DrawsTheBaseAndTheHoveredChipInEachLayout) {
    RefPtr<Image> base = LoadPackPicture(u"System/Option/Option.png");
    RefPtr<Image> chip = LoadPackPicture(u"System/Option/Option_Chip.png");
    ASSERT_TRUE(base && chip);
    for (Layout layout : {Layout::kFourThree, Layout::kWide, Layout::kWideFull}) {
        SCOPED_TRACE(LayoutName(layout));
        StartIn(layout);
        PointAtChip(1);
        ASSERT_EQ(1, screen.Create());
        EXPECT_EQ(1, screen.GetSelection());
        auto frame = Draw();
        // The base picture, the canvas offset and scale.
        EXPECT_EQ(PixelOf(*base, 20, 200) | 0xFF000000u, At(frame, PixelX(20.5f), PixelY(200.5f)));
        if (layout == Layout::kFourThree) {
            EXPECT_EQ(0xFF000000u, At(frame, 400, 70));
        }
        // Only the selected button's chip.
        for (int i = 0; i < kChipCount; ++i) {
            int dx, dy;
            ASSERT_TRUE(FindTellingPoint(*base, *chip, kChips[i], &dx, &dy)) << i;
            const ChipRect& r = kChips[i];
            std::uint32_t drawn = At(frame, PixelX(r.x + dx + 0.5f), PixelY(r.y + dy + 0.5f));
            std::uint32_t expected = i == 1 ? PixelOf(*chip, static_cast<int>(r.sourceX) + dx,
                                                      static_cast<int>(r.sourceY) + dy)
                                            : PixelOf(*base, static_cast<int>(r.x) + dx, static_cast<int>(r.y) + dy);
            EXPECT_LE(ColorDistance(drawn, expected), 3) << "chip " << i << std::hex << " " << drawn << " " << expected;
        }
        screen.Destroy();
    }
}

TEST_F(MenuBaseTest, PointerKeysAndClicksFollowTheSelectionRules) {
    StartIn(Layout::kWide);
    // A click and a key latched before the screen opened do not act.
    PointAtChip(0);
    host.pending.leftClick = host.pending.decide = 1;
    ASSERT_EQ(1, screen.Create());
    EXPECT_EQ(1, screen.Update());
    EXPECT_TRUE(screen.commands.empty());
    EXPECT_EQ(0, screen.GetSelection());

    // Keys move the selection away from the resting pointer and it holds.
    host.pending.right = 1;
    EXPECT_EQ(1, screen.Update());
    EXPECT_EQ(1, screen.GetSelection());
    EXPECT_TRUE(screen.IsKeyboardMode());
    EXPECT_EQ(1, screen.Update());
    EXPECT_EQ(1, screen.GetSelection());

    // A click acts on the button under the pointer, not on the key's
    // selection, and ends keyboard mode.
    host.pending.leftClick = 1;
    EXPECT_EQ(1, screen.Update());
    EXPECT_EQ(std::vector<int>{0}, screen.commands);
    EXPECT_EQ(0, screen.GetSelection());
    EXPECT_FALSE(screen.IsKeyboardMode());

    // A moved pointer keeps the selection for that frame, then follows the hover.
    host.pending.down = 1;
    screen.Update();
    PointAtChip(1);
    screen.Update();
    EXPECT_EQ(1, screen.GetSelection());
    EXPECT_FALSE(screen.IsKeyboardMode());
    PointAtChip(2);
    screen.Update();
    EXPECT_EQ(1, screen.GetSelection());
    screen.Update();
    EXPECT_EQ(2, screen.GetSelection());

    // Click and decide in one frame: only the click acts; command 2 closes.
    host.pending.leftClick = host.pending.decide = 1;
    EXPECT_EQ(0, screen.Update());
    EXPECT_EQ((std::vector<int>{0, 2}), screen.commands);

    // Over area 0: selection -1, and decide runs command -1, which stays open.
    PointAtCanvas(host, 20, 200);
    screen.Update();
    screen.Update();
    EXPECT_EQ(-1, screen.GetSelection());
    host.pending.decide = 1;
    EXPECT_EQ(1, screen.Update());
    EXPECT_EQ(-1, screen.commands.back());

    // Right click and cancel run the back action; a close request ends the screen.
    for (int* latch : {&host.pending.rightClick, &host.pending.cancel}) {
        *latch = 1;
        EXPECT_EQ(0, screen.Update());
    }
    EXPECT_EQ(2, screen.backs);
    screen.SetResult(1);
    EXPECT_EQ(0, screen.Update());
}

// A pointer that moves and presses before the next frame (a tap, or a move
// and a click sent together) acts on the button it landed on, whatever the
// selection was: the hover's, the keys', or none.
TEST_F(MenuBaseTest, AClickThatComesWithThePointersMoveActsWhereThePointerLanded) {
    StartIn(Layout::kWide);
    struct Case {
        const char* what;
        int restOn;    // chip the pointer rests on first, -1 for area 0
        bool keys;     // a direction key moves the selection before the tap
        int tapOn;     // chip tapped, -1 for area 0
    };
    const Case cases[] = {
        {"from one hovered button to another", 0, false, 1},
        {"from a key's selection to the button under the resting pointer", 0, true, 0},
        {"from a key's selection to another button (command 2 closes)", 0, true, 2},
        {"from outside every button", -1, false, 1},
        {"from a button to outside every button", 1, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto point = [&](int chip) { chip < 0 ? PointAtCanvas(host, 20, 200) : PointAtChip(chip); };
        point(c.restOn);
        ASSERT_EQ(1, screen.Create());
        screen.commands.clear();
        screen.Update();
        if (c.keys) {
            host.pending.right = 1;
            screen.Update();
            ASSERT_TRUE(screen.IsKeyboardMode());
        }
        point(c.tapOn);
        host.pending.leftClick = 1;
        EXPECT_EQ(c.tapOn == 2 ? 0 : 1, screen.Update());
        EXPECT_EQ(std::vector<int>{c.tapOn}, screen.commands);
        EXPECT_EQ(c.tapOn, screen.GetSelection());
        EXPECT_FALSE(screen.IsKeyboardMode());
        screen.Destroy();
    }
}

TEST_F(MenuBaseTest, SelectionsBeyondTheChipTableAreIgnored) {
    StartIn(Layout::kWide);
    PointAtCanvas(host, 410, 108);  // area 27 of the click map: button 26
    ASSERT_EQ(1, screen.Create());
    EXPECT_EQ(26, screen.GetSelection());
    Draw();  // no chip 26 to draw
    host.pending.leftClick = 1;
    EXPECT_EQ(1, screen.Update());
    EXPECT_EQ(std::vector<int>{26}, screen.commands);
    host.pending.down = 1;  // keys may move it further out
    screen.Update();
    EXPECT_EQ(27, screen.GetSelection());
    Draw();
}

TEST_F(MenuBaseTest, MissingFilesFailCleanly) {
    StartIn(Layout::kFourThree);
    // No base picture (missing, or not a PNG): nothing is created or drawn; Update still runs.
    for (const char16_t* path : {u"System/Option/Nothing.png", u"System/Option/Option.cmap"}) {
        screen.base = path;
        EXPECT_EQ(0, screen.Create());
        EXPECT_FALSE(screen.IsCreated());
        EXPECT_EQ(0xFF000000u, At(Draw(), 400, 300));
        EXPECT_EQ(1, screen.Update());
        EXPECT_EQ(0, screen.Destroy());
    }

    // No chip picture: the base draws and the hover chip does not.
    RefPtr<Image> base = LoadPackPicture(u"System/Option/Option.png");
    RefPtr<Image> chip = LoadPackPicture(u"System/Option/Option_Chip.png");
    screen.base = u"System/Option/Option.png";
    screen.chip = u"System/Option/NoChip.png";
    PointAtChip(0);
    ASSERT_EQ(1, screen.Create());
    EXPECT_EQ(0, screen.GetSelection());
    int dx, dy;
    ASSERT_TRUE(FindTellingPoint(*base, *chip, kChips[0], &dx, &dy));
    EXPECT_EQ(PixelOf(*base, 177 + dx, 97 + dy) | 0xFF000000u, At(Draw(), 177 + dx, 97 + dy + 75));
    EXPECT_EQ(1, screen.Destroy());

    // No click map: no hover, a click reaches only command -1 (which screens
    // ignore), and the keys still work.
    screen.chip = u"System/Option/Option_Chip.png";
    screen.stem = u"System/Option/NoMap";
    ASSERT_EQ(1, screen.Create());
    EXPECT_EQ(-1, screen.GetSelection());
    host.pending.leftClick = 1;
    screen.Update();
    EXPECT_EQ(std::vector<int>{-1}, screen.commands);
    host.pending.right = 1;
    screen.Update();
    host.pending.decide = 1;
    screen.Update();
    EXPECT_EQ((std::vector<int>{-1, 0}), screen.commands);
}

TEST_F(MenuBaseTest, ADisplaySwitchReloadsTheClickMapAndRescalesTheChips) {
    StartIn(Layout::kWideFull);
    PointAtChip(1);
    ASSERT_EQ(1, screen.Create());
    EXPECT_EQ(1, screen.GetSelection());
    DXGraphicBase::AddRenderListener(&screen, 1000);
    ASSERT_EQ(0, DXGraphicBase::SetScreenMode(0));  // to 16:9 windowed
    DXGraphicBase::RemoveRenderListener(&screen);
    layout_ = Layout::kWide;
    PointAtChip(2);
    screen.Update();
    screen.Update();
    EXPECT_EQ(2, screen.GetSelection());
    EXPECT_EQ(2, screen.HitTestForTest());
    RefPtr<Image> base = LoadPackPicture(u"System/Option/Option.png");
    RefPtr<Image> chip = LoadPackPicture(u"System/Option/Option_Chip.png");
    int dx, dy;
    ASSERT_TRUE(FindTellingPoint(*base, *chip, kChips[2], &dx, &dy));
    EXPECT_EQ(PixelOf(*chip, 55 + dx, 1 + dy) | 0xFF000000u, At(Draw(), 177 + dx, 134 + dy));
}

}  // namespace
