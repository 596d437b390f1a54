/*
 * Exercises the route map screen together with the scene route, through one fake that is both the
 * screen's host and the route context. A route step taken in play at a branch point sets that
 * point's SP flag and writes the scene log into a numbered route file through the screen's own
 * WriteRouteFile. The map then offers the point, clicking it sets the start point and menu type 7,
 * and ReadRouteFile restarts the logged scene with its flags. Further tests cover keyboard
 * navigation, the buttons and cancel, the three fill modes and how hover chips are drawn.
 */
#include "screens/RouteMap.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/SceneRoute.h"
#include "screens/ScreenFiles.h"
#include "tests/engine/SceneRouteFixture.h"
#include "tests/screens/SaveScreenFixture.h"

namespace {

// The page's chips as the tests see them.
const ChipRect kPrevious = {23, 405, 77, 31, 1, 1};
// ChipRect fields are canvas x, y, width and height, then the source x and y in the chip picture;
// all three buttons take their hover pictures from the chip row at y 1.
const ChipRect kNext = {700, 405, 77, 31, 79, 1};
const ChipRect kBack = {698, 11, 102, 34, 157, 1};
const float kPointX[] = {24, 62, 101, 139, 177, 254, 254, 329, 445, 483, 559, 598, 636, 674, 712, 751};
const float kPointY[] = {245, 245, 245, 245, 245, 125, 353, 353, 245, 305, 245, 245, 245, 245, 245, 245};
const float kPointSourceX[] = {1, 32, 63, 94, 125, 156, 187, 218, 249, 280, 311, 342, 373, 404, 435, 466};
// Each value is the source y of a picture row in the chip sheet, each row 31 below the last.
enum Picture { kHover = 36, kAvailable = 67, kBadge = 98 };
ChipRect Point(int i, Picture picture = kHover) {
    // Point 4, for example, gives {177, 245, 30, 30, 125, 36}: its hover picture at the point's
    // place on the map.
    return {kPointX[i], kPointY[i], 30, 30, kPointSourceX[i], static_cast<float>(picture)};
}
// Button index -> what the pointer rests on.
ChipRect ChipOf(int button) {
    const ChipRect buttons[] = {kPrevious, kNext, kBack};
    return button < 3 ? buttons[button] : Point(button - 3);
}

// The engine as the route map and the route table see it: one set of system
// flags, the scene log, and the route map files written by the screen object.
class FakeRouteHost : public RouteMapHost, public TestSceneRoute {
public:
    // The route context and the scene log fixture share one flag table, so flags the route sets
    // are the ones the fixture holds.
    FakeRouteHost() { flags = game.flags; }
    void SetStartPoint(int point) override { startPoint = point; }
    ScriptLog& SceneLog() override { return game.log; }
    ScriptLogHost& SceneLogHost() override { return engine; }
    SceneRouteContext& Route() override { return *this; }
    // Records the point with the route fixture first, then writes the real file through the
    // screen; this answers true only when the screen returns 1, so routeMap must be set
    // beforehand.
    bool WriteRouteFile(int point) override {
        TestSceneRoute::WriteRouteFile(point);
        return routeMap->WriteRouteFile(point) == 1;
    }

    SceneLogFixture game;
    RecordingLogHost engine;
    RouteMap* routeMap = nullptr;
    // Starts at -99 so the tests can see that Create resets it to -1.
    int startPoint = -99;
};

class RouteMapTest : public SaveScreenTest {
protected:
    void SetUp() override {
        SaveScreenTest::SetUp();
        // The screen and the fake each need the other, so the back pointer can only be set once
        // both members exist.
        routeHost.routeMap = &screen;
    }
    void TearDown() override {
        DXGraphicBase::RemoveRenderListener(&screen);
        screen.Destroy();
        SaveScreenTest::TearDown();
    }
    void Open() {
        // Opening with the pointer over nothing keeps the first selection at -1.
        PointAtNothing();
        ASSERT_EQ(1, screen.Create());
    }
    void MakeRouteFile(int number) {
        std::filesystem::create_directories(dir->Path() / "Save");
        // Holds only the four-byte magic: enough to make point (number - 100) available, as
        // RouteMap115.DAT does for point 15, but too short to read back.
        std::ofstream(dir->Path() / "Save" / ("RouteMap" + std::to_string(number) + ".DAT")) << "SLog";
    }

    FakeRouteHost routeHost;
    RouteMap screen{&host, &routeHost};
};

TEST_F(RouteMapTest, RouteFileWrittenAtABranchIsChosenAndReadBack) {
    StartIn(Layout::kWide);
    const std::filesystem::path file = dir->Path() / "Save" / "RouteMap104.DAT";
    // Passed during a skip: no route file, no route flag.
    routeHost.StandOn(16);
    routeHost.answer = 0;
    routeHost.engineState = 4;
    std::u16string next;
    SceneRouteStep(routeHost, next);
    EXPECT_EQ(u"01-00/01-00-A17", next);
    EXPECT_FALSE(std::filesystem::exists(file));

    // Passed in play: the scene log goes into the point's file (the folder is made).
    routeHost.StandOn(16);
    routeHost.engineState = kEngineStatePlay;
    SceneRouteStep(routeHost, next);
    EXPECT_EQ(u"01-00/01-00-A17", next);
    EXPECT_EQ(std::vector<int>{104}, routeHost.routeFiles);
    EXPECT_TRUE(routeHost.IsSet(u"SP104"));
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ("SLog", screen_fixture::ReadText(file).substr(0, 4));

    // The map shows that one point; choosing it asks to start there.
    Open();
    for (int i = 0; i < screen.GetPointCount(); ++i) EXPECT_EQ(i == 4, screen.IsAvailable(i)) << i;
    EXPECT_EQ(-1, routeHost.startPoint);
    EXPECT_EQ(0, Click(screen, Point(4)));
    // The start point uses the file number, so point 4 starts at 104, and menu type 7 is the
    // answer for a chosen start.
    EXPECT_EQ(104, routeHost.startPoint);
    EXPECT_EQ(7, host.menuType);

    // The engine starts at the point: the scene that was passed, with its flags.
    routeHost.game.flags->Clear();
    ASSERT_EQ(1, screen.ReadRouteFile(routeHost.startPoint));
    EXPECT_EQ(std::vector<std::u16string>{u"01-00/01-00-A16"}, routeHost.engine.restarted);
    EXPECT_EQ(16, routeHost.engine.flags->Get(u"SCENE")->GetInt());
    EXPECT_EQ(0, routeHost.engine.flags->Get(u"ROOT")->GetInt());
}

TEST_F(RouteMapTest, RouteFilesThatCannotBeWrittenOrReadAreReported) {
    StartIn(Layout::kWide);
    // A file where the save folder should be: the write fails, the route goes on.
    std::ofstream(dir->Path() / "Save") << "not a folder";
    // When the write fails the route still moves on to the next scene and still sets SP104, while
    // the screen's WriteRouteFile answers 0.
    routeHost.StandOn(16);
    routeHost.answer = 0;
    std::u16string next;
    SceneRouteStep(routeHost, next);
    EXPECT_EQ(u"01-00/01-00-A17", next);
    EXPECT_EQ(0, screen.WriteRouteFile(104));
    EXPECT_TRUE(routeHost.IsSet(u"SP104"));
    std::filesystem::remove(dir->Path() / "Save");

    // Files that do not load restart nothing.
    SceneLogFixture unsafe;
    // The logged scene name begins with ../; this file is saved in full yet must still read as 0.
    unsafe.StandOn(u"../01-00/01-00-A16", 16, 7);
    ASSERT_TRUE(unsafe.log.SaveFile(RouteMap::RouteFileName(105)));
    MakeRouteFile(106);  // the magic alone: cut short
    std::ofstream(dir->Path() / "Save" / "RouteMap107.DAT") << "SLoX";
    // The four failing reads are that scene name, the bare magic, a wrong magic and a missing file
    // (108).
    for (int number : {105, 106, 107, 108}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(0, screen.ReadRouteFile(number));
    }
    EXPECT_TRUE(routeHost.engine.restarted.empty());
}

TEST_F(RouteMapTest, KeysMoveByTheNavigationTable) {
    StartIn(Layout::kWide);
    // The selection past the last point exists only after Right from point 15 (button 18); Left
    // returns to 18 and any other key selects Next (1).
    const int pastLast = 19;  // one past the last point (16 points, buttons 3 to 18)
    const struct {
        int from;
        Key key;
        int to;
    } cases[] = {
        {3, kUp, 2},         {3, kDown, 1},      {3, kLeft, 1},         {3, kRight, 4},
        {10, kLeft, 9},      {10, kUp, 2},       {18, kRight, pastLast}, {pastLast, kLeft, 18},
        {pastLast, kRight, 1}, {pastLast, kUp, 1}, {pastLast, kDown, 1},  {0, kUp, 3},
        {0, kDown, 2},       {0, kLeft, 1},      {0, kRight, 1},        {1, kUp, pastLast},
        {1, kDown, 2},       {1, kLeft, 0},      {1, kRight, 0},        {2, kUp, 1},
        {2, kDown, 3},       {2, kLeft, 1},      {2, kRight, 1},        {-1, kUp, 1},
        {-1, kLeft, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " key " << c.key);
        Open();
        // To reach the spot past the last point, point 15 is hovered and Right is pressed, with
        // one Update to apply the move.
        if (c.from == pastLast) {
            Hover(screen, Point(15));
            Press(kRight);
            screen.Update();
        } else if (c.from >= 0) {
            Hover(screen, ChipOf(c.from));
        }
        ASSERT_EQ(c.from, screen.GetSelection());
        Press(c.key);
        EXPECT_EQ(1, screen.Update());
        EXPECT_EQ(c.to, screen.GetSelection());
        screen.Destroy();
    }
}

// Only RouteMap115.DAT exists, so point 3 is locked and point 15 is the one point that can be
// chosen.
TEST_F(RouteMapTest, ButtonsAndCancel) {
    StartIn(Layout::kFourThree);
    MakeRouteFile(115);
    enum Action { kClickUnavailable, kClickNext, kClickPrevious, kDecidePastLast, kClickBack, kRightClick,
                  kCancelKey, kClickLast };
    const struct {
        Action action;
        int update, menuType, startPoint;
    } cases[] = {
        {kClickUnavailable, 1, -1, -1}, {kClickNext, 1, -1, -1},  {kClickPrevious, 1, -1, -1},
        {kDecidePastLast, 1, -1, -1},   {kClickBack, 0, 0, -1},   {kRightClick, 0, 0, -1},
        {kCancelKey, 0, 0, -1},         {kClickLast, 0, 7, 115},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        host.menuType = -1;
        // 42 shows whether Create reset the start point to -1 and whether anything later set it
        // again.
        routeHost.startPoint = 42;
        Open();
        int update = 0;
        switch (c.action) {
        case kClickUnavailable: update = Click(screen, Point(3)); break;
        case kClickNext: update = Click(screen, kNext); break;
        case kClickPrevious: update = Click(screen, kPrevious); break;
        case kDecidePastLast:
            Hover(screen, Point(15));
            Press(kRight);
            screen.Update();
            host.pending.decide = 1;
            update = screen.Update();
            break;
        case kClickBack: update = Click(screen, kBack); break;
        case kRightClick: host.pending.rightClick = 1; update = screen.Update(); break;
        case kCancelKey: host.pending.cancel = 1; update = screen.Update(); break;
        case kClickLast: update = Click(screen, Point(15)); break;
        }
        EXPECT_EQ(c.update, update);
        EXPECT_EQ(c.menuType, host.menuType);
        EXPECT_EQ(c.startPoint, routeHost.startPoint);
        // The page buttons reload page 0.
        EXPECT_TRUE(screen.IsCreated());
        EXPECT_EQ(0, screen.GetPage());
        EXPECT_TRUE(screen.IsAvailable(15));
        screen.Destroy();
    }
}

// Each fill takes its points from one source. Route files give points 1 and 15 with no current
// point. Flags give points 4, 7 and 10, and the current point is 10, the button number of point 7
// at chapter 10. No fill gives nothing.
TEST_F(RouteMapTest, EachFillShowsItsOwnPointsAndTheFlagsMarkTheChapter) {
    RefPtr<Image> base = LoadPackPicture(kRouteMapFiles.pictures[0]);
    RefPtr<Image> chip = LoadPackPicture(kRouteMapFiles.chip);
    ASSERT_TRUE(base && chip);
    // Route files for points 1 and 15; flags for points 4 and 10; the route
    // stands on scene 28 with SP107, chapter 10: point 7's button.
    MakeRouteFile(101);
    MakeRouteFile(115);
    routeHost.SetFlag(u"SP104", true);
    routeHost.SetFlag(u"SP110", true);
    routeHost.SetFlag(u"SP107", true);
    routeHost.StandOn(28);
    // Standing on scene 28 puts the route in chapter 10, which the flags fill shows as the badge
    // on point 7.
    ASSERT_EQ(10, SceneRouteChapter(routeHost));
    const struct {
        RouteMap::Fill fill;
        std::vector<int> available;
        int currentPoint;
    } cases[] = {
        {RouteMap::kRouteFiles, {1, 15}, 0},
        {RouteMap::kRouteFlags, {4, 7, 10}, 10},
        {RouteMap::kNoFill, {}, 0},
    };
    for (Layout layout : {Layout::kFourThree, Layout::kWideFull}) {
        SCOPED_TRACE(LayoutName(layout));
        StartIn(layout);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.fill);
            screen.SetFill(c.fill);
            PointAt(Point(4));  // hover shows only over an available point
            ASSERT_EQ(1, screen.Create());
            EXPECT_EQ(c.currentPoint, screen.GetCurrentPoint());
            auto frame = Draw(screen);
            for (int i = 0; i < 16; ++i) {
                SCOPED_TRACE(i);
                const bool available = std::find(c.available.begin(), c.available.end(), i) != c.available.end();
                EXPECT_EQ(available, screen.IsAvailable(i));
                const bool hovered = available && i == 4;
                // The current point uses button numbering (3 + i), so 10 marks point 7, and 0
                // marks no point at all.
                const bool marked = c.currentPoint == 3 + i;
                // The top picture: hover over badge over available; the available one when none.
                const Picture top = hovered ? kHover : marked ? kBadge : kAvailable;
                // ShowsChip answers 1 when the frame carries that chip picture at the point; an
                // unavailable, unmarked point must show only the base picture.
                EXPECT_EQ(hovered || marked || available ? 1 : 0, ShowsChip(frame, *base, *chip, Point(i, top)));
            }
            // Nothing hovers the page and back buttons, so none of their hover pictures may
            // appear.
            EXPECT_EQ(0, ShowsChip(frame, *base, *chip, kNext));
            EXPECT_EQ(0, ShowsChip(frame, *base, *chip, kBack));
            screen.Destroy();
        }
    }
}

TEST_F(RouteMapTest, PageButtonHoversAreDrawn) {
    RefPtr<Image> base = LoadPackPicture(kRouteMapFiles.pictures[0]);
    RefPtr<Image> chip = LoadPackPicture(kRouteMapFiles.chip);
    ASSERT_TRUE(base && chip);
    StartIn(Layout::kWide);
    Open();
    const ChipRect buttons[] = {kPrevious, kNext, kBack};
    for (int hovered = 0; hovered < 3; ++hovered) {
        // Hovering one of the three buttons must draw that button's hover picture and leave the
        // other two bare.
        Hover(screen, buttons[hovered]);
        auto frame = Draw(screen);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(i == hovered ? 1 : 0, ShowsChip(frame, *base, *chip, buttons[i])) << hovered << " " << i;
    }
}

}  // namespace
