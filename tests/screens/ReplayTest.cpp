/*
 * Exercises the replay gallery through a fake engine host that records queued scripts, the start
 * point and the replay mode, and a fake input host driven by canvas pointer positions and one-shot
 * key and click latches. Each fixture test opens the screen with Create, picks a page with
 * OnCommand, sets input and calls Update, which answers 1 while the screen stays and 0 when it
 * closes. The entry table is checked on its own through Replay::GetEntry. Drawing is checked by
 * rendering a single frame and comparing pixels with the thumbnail sheet, the base picture and the
 * chip picture.
 */
#include "screens/Replay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/DXGraphicBase.h"
#include "screens/ScreenFiles.h"
#include "script/VariableTable.h"
#include "tests/screens/ScreenFixture.h"

namespace {

// Records what the gallery asks of the engine.
class FakeReplayHost : public ReplayHost {
public:
    VariableTable* GetGlobalFlags() override { return flags.Get(); }
    void QueueReplayScript(const std::u16string& name) override { queued.push_back(name); }
    void SetStartPoint(int point) override { startPoint = point; }
    void SetReplayMode(bool on) override { replayMode = on; }

    void SetFlag(const char16_t* name, int value) { flags->Get(name)->SetInt(value); }

    // One flag table shared by the screen and the tests; SetFlag writes through it, and each case
    // clears it so flags from an earlier case cannot unlock a scene.
    RefPtr<VariableTable> flags{new VariableTable()};
    std::vector<std::u16string> queued;
    // Starts away from -1 and false so the tests can see that Create itself sets the start point
    // to -1 and turns replay mode off.
    int startPoint = 99;
    bool replayMode = true;
};

enum Key { kUp, kDown, kLeft, kRight };

// Canvas rectangle of gallery position k (0-14) and of the buttons 0-7.
struct Rect {
    float x, y, width, height;
};
// Five columns 126 apart and rows 100 apart, each cell 120 x 98; for k = 7 that is column 2, row
// 1, giving x = 260.5 and y = 112.5.
Rect PositionRect(int k) { return {126.0f * (k % 5) + 8.5f, 100.0f * (k / 5) + 12.5f, 120, 98}; }
// Indexed by button number, as Replay::kBack is used below; buttons 0-4 share one row at y 402, 5
// and 6 sit at y 401, and 7 is the top right button.
const Rect kButtons[] = {{249, 402, 56, 30}, {310, 402, 56, 30}, {371, 402, 57, 30}, {433, 402, 57, 30},
                         {494, 402, 58, 30}, {139, 401, 84, 33}, {580, 401, 84, 33}, {698, 12, 102, 34}};

class ReplayTest : public ScreenTest {
protected:
    void TearDown() override {
        DXGraphicBase::RemoveRenderListener(&replay);
        replay.Destroy();
        ScreenTest::TearDown();
    }
    // Aims at the centre, so mapping the canvas to pixels cannot push the pointer off the
    // rectangle.
    void PointAt(const Rect& r) { PointAtCanvas(host, r.x + r.width / 2, r.y + r.height / 2); }
    // The point (700, 300) lies right of the last column, which ends at 126 * 4 + 8.5 + 120 =
    // 632.5, and between the button rows, so it rests on nothing.
    void PointAtNothing() { PointAtCanvas(host, 700, 300); }
    void Press(Key key) {
        // The latch order must match the Key enum, because Press indexes this array with the key.
        int* latches[] = {&host.pending.up, &host.pending.down, &host.pending.left, &host.pending.right};
        *latches[key] = 1;
    }
    // Clicks position k of the current page; Update's answer.
    int ClickPosition(int k) {
        // The first Update lets the screen see the pointer at rest over k; only after that does
        // the click latch act on that position.
        PointAt(PositionRect(k));
        replay.Update();
        host.pending.leftClick = 1;
        return replay.Update();
    }
    std::vector<std::uint32_t> Draw() {
        // The listener is attached only for this one frame, so no other frame, and no later test,
        // draws the screen.
        DXGraphicBase::AddRenderListener(&replay, 1000);
        EXPECT_TRUE(DXGraphicBase::RenderFrame());
        DXGraphicBase::RemoveRenderListener(&replay);
        return Frame();
    }
    FakeHost host;
    FakeReplayHost engine;
    // Declared after host and engine, so both exist before the screen receives pointers to them.
    Replay replay{&host, &engine};
};

TEST(ReplayTable, FollowsItsPatternWithTheMultiScriptScenes) {
    const struct {
        int entry;
        const char16_t* flag;
        std::vector<std::u16string> scripts;
    } cases[] = {
        {0, u"SCR_A_00", {u"A-00.xml"}},
        {1, u"SCR_A_01A", {u"A-01A.xml", u"A-01B.xml", u"A-01C.xml"}},
        {2, u"SCR_A_02", {u"A-02.xml"}},
        {9, u"SCR_A_09", {u"A-09.xml"}},
        {10, u"SCR_B_00", {u"B-00.xml"}},
        {17, u"SCR_B_07", {u"B-07.xml"}},
        {18, u"SCR_C_00", {u"C-00.xml"}},
        {28, u"SCR_D_00", {u"D-00.xml"}},
        {36, u"SCR_D_08", {u"D-08.xml"}},
        {37, u"SCR_E_00", {u"E-00.xml"}},
        {47, u"SCR_F_03", {u"F-03.xml"}},
        {49, u"SCR_F_05", {u"F-05.xml"}},
        {50, u"SCR_F_06", {u"F-06.xml", u"F-06B.xml"}},
        {51, u"SCR_G_00", {u"G-00.xml"}},
        {60, u"SCR_H_00", {u"H-00.xml"}},
        {69, u"SCR_H_09", {u"H-09.xml"}},
        {70, u"SCR_I_00", {u"I-00.xml"}},
        {73, u"SCR_I_03", {u"I-03.xml"}},
        {74, u"SCR_Z_00", {u"Z-00.xml"}},
        {75, u"SCR_Z_01A", {u"Z-01A.xml"}},
        {77, u"SCR_Z_03A", {u"Z-03A.xml"}},
    };
    // Entries 1 and 50 are the only cases with several scripts; every other case has one script
    // named after its flag.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const ReplayEntry* entry = Replay::GetEntry(c.entry);
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(c.flag, entry->flag);
        EXPECT_EQ(c.scripts, entry->scripts);
    }
    // Both ends are checked: -1 and kEntryCount give null, while kEntryCount - 1 is the last valid
    // entry.
    EXPECT_EQ(nullptr, Replay::GetEntry(-1));
    EXPECT_EQ(nullptr, Replay::GetEntry(Replay::kEntryCount));
    ASSERT_NE(nullptr, Replay::GetEntry(Replay::kEntryCount - 1));
}

TEST_F(ReplayTest, ChoosingAnAvailableSceneQueuesItsScriptsAndCloses) {
    StartIn(Layout::kWide);
    // Entry -> page and position, and the scripts queued in order.
    const struct {
        int entry;
        std::vector<std::u16string> scripts;
    } cases[] = {
        {0, {u"A-00.xml"}},
        {1, {u"A-01A.xml", u"A-01B.xml", u"A-01C.xml"}},
        {50, {u"F-06.xml", u"F-06B.xml"}},
        {74, {u"Z-00.xml"}},
    };
    // With 15 positions per page, entry 50 is found on page 3 at position 5, and entry 74 on page
    // 4 at position 14.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        engine.flags->Clear();
        engine.queued.clear();
        // Only this case's scene is unlocked, so every other position on the page is locked.
        engine.SetFlag(Replay::GetEntry(c.entry)->flag.c_str(), 1);
        // Creating with the pointer over nothing keeps a leftover position from becoming the first
        // selection.
        PointAtNothing();
        ASSERT_EQ(1, replay.Create());
        EXPECT_EQ(-1, engine.startPoint);
        EXPECT_FALSE(engine.replayMode);
        EXPECT_EQ(0, replay.IsQueued());
        replay.OnCommand(c.entry / Replay::kPositions);
        ASSERT_EQ(c.entry / Replay::kPositions, replay.GetPage());

        // The neighbouring position is locked: nothing happens.
        const int k = c.entry % Replay::kPositions;
        // Clicking a locked neighbour (position 1 when k is 0) leaves the screen open and queues
        // nothing.
        EXPECT_EQ(1, ClickPosition(k == 0 ? 1 : k - 1));
        EXPECT_TRUE(engine.queued.empty());
        EXPECT_EQ(0, replay.IsQueued());

        // Choosing the unlocked scene closes the screen (0), marks it queued and hands the engine
        // every script of the entry in table order.
        EXPECT_EQ(0, ClickPosition(k));
        EXPECT_EQ(1, replay.IsQueued());
        EXPECT_EQ(c.scripts, engine.queued);
        replay.Destroy();
    }
}

TEST_F(ReplayTest, PagesTurnWithinRangeAndStayBetweenOpenings) {
    StartIn(Layout::kWide);
    PointAtNothing();
    ASSERT_EQ(1, replay.Create());
    replay.OnCommand(0);
    // Page turns are clamped: Previous on page 0 stays on page 0, and Next on page 4 stays on page
    // 4.
    EXPECT_EQ(1, replay.OnCommand(Replay::kPrevious));
    EXPECT_EQ(0, replay.GetPage());
    EXPECT_EQ(1, replay.OnCommand(Replay::kNext));
    EXPECT_EQ(1, replay.GetPage());
    replay.OnCommand(4);
    EXPECT_EQ(1, replay.OnCommand(Replay::kNext));
    EXPECT_EQ(4, replay.GetPage());
    // Unknown commands and values past the table do nothing.
    for (int command : {-1, 23, 100}) EXPECT_EQ(1, replay.OnCommand(command));
    EXPECT_EQ(4, replay.GetPage());
    replay.Destroy();
    // The page is kept across Destroy and Create, so the gallery reopens on page 4.
    ASSERT_EQ(1, replay.Create());
    EXPECT_EQ(4, replay.GetPage());

    // Back, cancel and right click all close with nothing queued.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        replay.Destroy();
        ASSERT_EQ(1, replay.Create());
        // The back button needs one Update with the pointer at rest on it before the click
        // registers, whereas cancel and right click act on the first Update.
        if (way == 0) {
            PointAt(kButtons[Replay::kBack]);
            replay.Update();
            host.pending.leftClick = 1;
        }
        if (way == 1) host.pending.cancel = 1;
        if (way == 2) host.pending.rightClick = 1;
        EXPECT_EQ(0, replay.Update());
        EXPECT_EQ(0, replay.IsQueued());
        EXPECT_TRUE(engine.queued.empty());
        // Moves the pointer off Back so the next Create does not start with Back selected.
        PointAtNothing();
    }
}

TEST_F(ReplayTest, KeysMoveByTheNavigationTable) {
    StartIn(Layout::kWide);
    // From (a button; -1 for none), page, key -> selection and page after.
    const struct {
        int from, page;
        Key key;
        int to, pageAfter;
    } cases[] = {
        {0, 0, kUp, 22, 0},    {2, 2, kDown, 7, 2},    {0, 0, kLeft, 0, 0},   {3, 3, kLeft, 2, 2},
        {1, 1, kRight, 2, 2},  {4, 4, kRight, 4, 4},   {5, 1, kUp, 22, 1},    {6, 1, kDown, 7, 1},
        {5, 1, kLeft, 5, 1},   {7, 3, kUp, 3, 3},      {7, 3, kDown, 8, 3},   {8, 0, kUp, 7, 0},
        {8, 0, kDown, 14, 0},  {8, 0, kLeft, 8, 0},    {8, 0, kRight, 8, 0},  {9, 0, kUp, 7, 0},
        {9, 0, kDown, 15, 0},  {10, 0, kLeft, 10, 0},  {11, 0, kLeft, 10, 0}, {13, 0, kRight, 14, 0},
        {14, 0, kUp, 8, 0},    {15, 0, kLeft, 15, 0},  {16, 0, kDown, 22, 0}, {17, 2, kDown, 2, 2},
        {20, 0, kLeft, 20, 0}, {21, 1, kRight, 22, 1}, {22, 4, kUp, 16, 4},   {22, 4, kDown, 4, 4},
        {22, 0, kRight, 22, 0}, {-1, 0, kUp, 7, 0},    {-1, 0, kLeft, -1, 0},
    };
    // Selections here are -1 for none, 0-7 for the buttons and 8-22 for positions 0-14. Buttons
    // 0-4 also choose their page: Left from button 3 selects button 2 and turns to page 2. Up from
    // no selection lands on 7.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " key " << c.key);
        PointAtNothing();
        ASSERT_EQ(1, replay.Create());
        replay.OnCommand(c.page);
        if (c.from >= 0) {
            PointAt(c.from < 8 ? kButtons[c.from] : PositionRect(c.from - 8));
            replay.Update();  // the pointer moved
            replay.Update();  // at rest: the selection follows it
        }
        ASSERT_EQ(c.from, replay.GetSelection());
        Press(c.key);
        // A key press never closes the screen; it only moves the selection and, on the page
        // buttons, the page.
        EXPECT_EQ(1, replay.Update());
        EXPECT_EQ(c.to, replay.GetSelection());
        EXPECT_EQ(c.pageAfter, replay.GetPage());
        replay.Destroy();
    }
}

TEST_F(ReplayTest, DrawsTheThumbnailsOfAvailableScenesAndTheHoverFrame) {
    RefPtr<Image> base = LoadPackPicture(kReplayFiles.pictures[0]);
    RefPtr<Image> chip = LoadPackPicture(kReplayFiles.chip);
    RefPtr<Image> thumbs = LoadPackPicture(kChapterViewPicture);
    ASSERT_TRUE(base && chip && thumbs);
    // Page 1: positions 0 and 7 available (entries 15 and 22), the pointer over locked position 3.
    engine.SetFlag(Replay::GetEntry(15)->flag.c_str(), 1);
    engine.SetFlag(Replay::GetEntry(22)->flag.c_str(), 1);
    // Both layouts are checked; PixelX and PixelY map the canvas points to pixels of the captured
    // frame.
    for (Layout layout : {Layout::kFourThree, Layout::kWideFull}) {
        SCOPED_TRACE(LayoutName(layout));
        StartIn(layout);
        PointAtNothing();
        ASSERT_EQ(1, replay.Create());
        ASSERT_TRUE(replay.AreThumbnailsLoaded());
        replay.OnCommand(1);
        PointAt(PositionRect(3));
        replay.Update();
        replay.Update();
        ASSERT_EQ(Replay::kFirstPosition + 3, replay.GetSelection());
        auto frame = Draw();
        // A point near the bottom right of each thumbnail, clear of its label.
        for (int k : {0, 7, 3, 12}) {
            SCOPED_TRACE(k);
            const Rect r = PositionRect(k);
            // The sample point lies 100 across and 85 down inside the 120 x 98 cell.
            const float x = r.x + 100, y = r.y + 85;
            const std::uint32_t drawn = At(frame, PixelX(x), PixelY(y));
            // The matching sheet pixel for k = 7 is at (340, 575), that is 120 * 2 + 100 and 98 *
            // (1 + 4) + 85.
            const std::uint32_t thumb = PixelOf(*thumbs, 120 * (k % 5) + 100, 98 * (k / 5 + 4) + 85);
            const std::uint32_t bare = PixelOf(*base, static_cast<int>(x), static_cast<int>(y));
            // A colour distance of up to 3 absorbs small differences from filtering when the
            // picture is drawn.
            if (k == 0 || k == 7)
                EXPECT_LE(ColorDistance(drawn, thumb), 3);
            else
                EXPECT_LE(ColorDistance(drawn, bare), 3);
        }
        // The hover frame over locked position 3: its chip picture at (0, 180), 120 x 67.
        int dx = 0, dy = 0;
        // The hover frame is drawn even over a locked position. FindTellingPoint picks an offset
        // where the chip differs from the base, so the check can tell the frame apart from the
        // bare page.
        const ChipRect frameRect{PositionRect(3).x, PositionRect(3).y, 120, 67, 0, 180};
        ASSERT_TRUE(FindTellingPoint(*base, *chip, frameRect, &dx, &dy));
        EXPECT_LE(ColorDistance(At(frame, PixelX(frameRect.x + dx + 0.5f), PixelY(frameRect.y + dy + 0.5f)),
                                PixelOf(*chip, dx, 180 + dy)),
                  3);
        replay.Destroy();
    }
}

}  // namespace
