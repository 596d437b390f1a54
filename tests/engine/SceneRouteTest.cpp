#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/SceneRoute.h"
#include "engine/SceneRouteTable.h"
#include "tests/engine/SceneRouteFixture.h"

namespace {

using namespace scene_route;

const std::u16string kNotice = u"Notice_0228";

std::u16string Name(int scene) { return SceneRouteName(scene); }

std::u16string RouteFlag(int point) {
    std::string digits = "SP" + std::to_string(point);
    return std::u16string(digits.begin(), digits.end());
}

// Scenes outside the route, as the game's design lists them.
std::set<int> OutsideScenes() {
    std::set<int> scenes = {40, 49, 63, 76, 78};
    for (int s = 0; s <= 15; ++s) scenes.insert(s);
    for (int s = 55; s <= 59; ++s) scenes.insert(s);
    for (int s = 71; s <= 74; ++s) scenes.insert(s);
    return scenes;
}

TEST(SceneRouteTest, NamesByIndexAndFindGoesBackFromNameToIndex) {
    const std::pair<int, std::u16string> cases[] = {
        {0, u"01-00/01-00-A00"},   {33, u"01-00/01-00-A33"},  {34, u"01-00/01-00-A35"},
        {39, u"01-00/01-00-A40"},  {40, u"01-00/01-00-B00"},  {80, u"01-00/01-00-J00"},
        {92, u"01-00/01-00-J12"},  {119, u"01-00/01-00-Q04"}, {125, u"01-00/01-00-S00"},
        {126, u"01-00/01-00-T00"}, {200, kNotice},            {-1, u""},
        {127, u""},                {199, u""},                {201, u""},
        {INT_MIN, u""},
    };
    for (const auto& [index, name] : cases) EXPECT_EQ(Name(index), name) << index;

    std::set<std::u16string> names;
    for (int scene = 0; scene < kSceneRouteCount; ++scene) {
        names.insert(Name(scene));
        TestSceneRoute route;
        route.SetInt(u"ROOT", -1);
        ASSERT_TRUE(SceneRouteFind(route, Name(scene)));
        EXPECT_EQ(route.Int(u"SCENE"), scene);
        EXPECT_EQ(route.Int(u"ROOT"), 0);
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(kSceneRouteCount));

    // Not in the table (the notice has no entry; the match is case-sensitive):
    // nothing changes.
    for (const std::u16string& name : {kNotice, std::u16string(u"01-00/01-00-a16"), std::u16string(u"")}) {
        TestSceneRoute route;
        route.StandOn(42);
        route.SetInt(u"ROOT", -1);
        EXPECT_FALSE(SceneRouteFind(route, name));
        SceneRouteSeek(route, name, 0);
        EXPECT_EQ(route.Int(u"SCENE"), 42);
        EXPECT_EQ(route.Int(u"ROOT"), -1);
    }
}

TEST(SceneRouteTest, EveryTableSceneHasExactlyOneForwardRule) {
    std::map<int, int> rules;
    std::vector<int> successors;
    for (const SceneRange& range : kOutsideScenes) {
        for (int s = range.first; s <= range.last; ++s) ++rules[s];
    }
    ++rules[kLastScene];
    for (const Step& step : kPlainSteps) ++rules[step.scene], successors.push_back(step.next);
    for (const Step& step : kRecordingSteps) ++rules[step.scene], successors.push_back(step.next);
    std::set<int> points;
    for (const AnswerBranch& row : kAnswerBranches) {
        ++rules[row.scene];
        points.insert(row.point);
        for (const Successor& next : {row.answer0, row.answer1, row.otherAnswer}) successors.push_back(next.scene);
    }
    for (const FlagBranch& row : kFlagBranches) {
        ++rules[row.scene];
        points.insert(row.point);
        successors.push_back(row.ifSet.scene);
        successors.push_back(row.ifClear.scene);
    }
    for (const FlagSetter& row : kFlagSetters) ++rules[row.scene], successors.push_back(row.next.scene);

    EXPECT_EQ(rules.size(), static_cast<size_t>(kSceneRouteCount));
    for (const auto& [scene, count] : rules) {
        EXPECT_TRUE(scene >= 0 && scene < kSceneRouteCount) << scene;
        EXPECT_EQ(count, 1) << "scene " << scene;
    }
    for (int next : successors) EXPECT_TRUE(next >= 0 && next < kSceneRouteCount && !OutsideScenes().count(next)) << next;
    // Twelve branching scenes, each with a route map point of its own.
    std::set<int> expectedPoints;
    for (int point = 104; point <= 115; ++point) expectedPoints.insert(point);
    EXPECT_EQ(points, expectedPoints);
}

// Every forward step from every scene, under every choice answer, story flag
// and engine state: the successor is a scene, a recording successor keeps its
// predecessor, a branching scene renews its route map file and flag in play
// only, and one step back returns to where the step came from. The
// exceptions: outside scenes and 119 (tested below), and the scenes that the
// route enters only under one value of a story flag, which the step back from
// their successor reads to tell its predecessors apart: 32 with "198" set
// (scene 31), 121 with "197" set and 122 with it clear (scene 43).
TEST(SceneRouteTest, EveryForwardStepStepsBackToWhereItCameFrom) {
    std::map<int, int> pointOf;
    for (const AnswerBranch& row : kAnswerBranches) pointOf[row.scene] = row.point;
    for (const FlagBranch& row : kFlagBranches) pointOf[row.scene] = row.point;
    std::set<int> recordingTargets;
    for (const RecordedBack& row : kRecordedBacks) recordingTargets.insert(row.scene);
    const std::set<int> outside = OutsideScenes();

    std::set<std::pair<int, int>> steps;
    for (int scene = 0; scene < kSceneRouteCount; ++scene) {
        if (outside.count(scene) || scene == kLastScene) continue;
        for (int answer : {0, 1, -1, -2}) {
            for (int flags = 0; flags < 4; ++flags) {
                for (int state : {kEngineStatePlay, 4}) {
                    const bool flag197 = flags & 1, flag198 = flags & 2;
                    SCOPED_TRACE(testing::Message() << "scene " << scene << " answer " << answer << " 197 "
                                                    << flag197 << " 198 " << flag198 << " state " << state);
                    TestSceneRoute route;
                    route.StandOn(scene);
                    route.SetFlag(u"197", flag197);
                    route.SetFlag(u"198", flag198);
                    route.answer = answer;
                    route.engineState = state;
                    std::u16string out;
                    ASSERT_TRUE(SceneRouteStep(route, out));
                    const int next = route.Int(u"SCENE");
                    ASSERT_TRUE(next >= 0 && next < kSceneRouteCount);
                    EXPECT_EQ(out, Name(next));
                    steps.insert({scene, next});
                    if (recordingTargets.count(next)) {
                        EXPECT_EQ(route.Int(u"BS0100" + Name(next).substr(12)), scene);
                    }
                    const bool inPlay = state == kEngineStatePlay;
                    if (pointOf.count(scene) && inPlay) {
                        const int point = pointOf[scene];
                        EXPECT_EQ(route.routeFiles, std::vector<int>{point});
                        EXPECT_TRUE(route.IsSet(RouteFlag(point)));
                    } else {
                        EXPECT_TRUE(route.routeFiles.empty());
                    }
                    EXPECT_EQ(route.IsSet(u"197"), flag197 || (scene == 86 && inPlay));

                    if ((scene == 32 && !flag198) || (scene == 121 && !flag197) || (scene == 122 && flag197)) {
                        continue;
                    }
                    ASSERT_TRUE(SceneRouteStepBack(route, out));
                    EXPECT_EQ(route.Int(u"SCENE"), scene);
                    EXPECT_EQ(out, Name(scene));
                    if (scene == 86) {
                        EXPECT_FALSE(route.IsSet(u"197"));
                    }
                }
            }
        }
    }
    // Each recording successor was reached from each of its recorded predecessors.
    for (const RecordedBack& row : kRecordedBacks) {
        for (int known : row.known) {
            if (known != kNoScene) {
                EXPECT_TRUE(steps.count({known, row.scene})) << known << " -> " << row.scene;
            }
        }
    }
}

TEST(SceneRouteTest, OutsideScenesLeadToTheNoticeAndThenTheRouteEnds) {
    const std::set<int> outside = OutsideScenes();
    for (int scene = 0; scene < kSceneRouteCount; ++scene) {
        TestSceneRoute route;
        route.StandOn(scene);
        std::u16string out;
        EXPECT_EQ(SceneRouteStep(route, out), scene != kLastScene);
        EXPECT_EQ(out == kNotice, outside.count(scene) == 1) << scene;
        if (!outside.count(scene)) continue;
        EXPECT_EQ(route.Int(u"SCENE"), kSceneRouteNotice);
        EXPECT_EQ(SceneRouteNext(route), u"");
        EXPECT_EQ(route.Int(u"ROOT"), -1);
        EXPECT_EQ(SceneRouteIsActive(route), 0);

        // A step back from an outside scene names the scene itself and stays.
        TestSceneRoute back;
        back.StandOn(scene);
        EXPECT_EQ(SceneRoutePrevious(back), Name(scene));
        EXPECT_EQ(back.Int(u"SCENE"), scene);
    }
}

// Values that a saved state may hold but the table does not: the step ends
// the route, the step back names the notice for 200 and nothing otherwise,
// "SCENE" stays, the chapter is 0.
TEST(SceneRouteTest, StatesOffTheTableAreRefused) {
    for (int scene : {200, -1, 127, 100000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(scene);
        TestSceneRoute route;
        route.StandOn(scene);
        EXPECT_EQ(SceneRouteChapter(route), 0);
        EXPECT_EQ(SceneRoutePrevious(route), scene == 200 ? kNotice : u"");
        EXPECT_EQ(route.Int(u"SCENE"), scene);
        EXPECT_EQ(route.Int(u"ROOT"), 0);
        std::u16string out = u"stale";
        EXPECT_FALSE(SceneRouteStep(route, out));
        EXPECT_EQ(out, u"");
        EXPECT_EQ(route.Int(u"ROOT"), -1);
        EXPECT_EQ(route.Int(u"SCENE"), scene);
    }
    // Recorded predecessors that no rule knows take the rule's other branch,
    // or give no scene at 23; a text in "SCENE" reads as scene 0.
    TestSceneRoute route;
    route.StandOn(23);
    route.SetInt(u"BS0100A23", 100000);
    EXPECT_EQ(SceneRoutePrevious(route), u"");
    EXPECT_EQ(route.Int(u"SCENE"), 23);
    route.StandOn(28);
    route.flags->Get(u"BS0100A28")->SetString(u"not a scene");
    EXPECT_EQ(SceneRoutePrevious(route), Name(29));
    route.flags->Get(u"SCENE")->SetString(u"abc");
    EXPECT_EQ(SceneRouteNext(route), kNotice);
}

TEST(SceneRouteTest, RunFromA16FollowsTheAnswerAndRecordsThePointInPlayOnly) {
    struct Case {
        int state, answer;
        std::u16string next;
        bool routeFile;
    };
    const Case cases[] = {
        {kEngineStatePlay, 0, u"01-00/01-00-A17", true},
        {4, 0, u"01-00/01-00-A17", false},
        {kEngineStatePlay, 1, u"01-00/01-00-A18", true},
        {kEngineStatePlay, -1, u"01-00/01-00-A19", true},
        {kEngineStatePlay, -2, u"01-00/01-00-A19", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " answer " << c.answer);
        TestSceneRoute route;
        SceneRouteSeek(route, u"01-00/01-00-A16", 0);
        EXPECT_EQ(route.Int(u"SCENE"), 16);
        route.engineState = c.state;
        route.answer = c.answer;
        EXPECT_EQ(SceneRouteNext(route), c.next);
        EXPECT_EQ(route.routeFiles, c.routeFile ? std::vector<int>{104} : std::vector<int>{});
        EXPECT_EQ(route.IsSet(u"SP104"), c.routeFile);
        if (c.answer == 0) {
            EXPECT_EQ(route.Int(u"BS0100A17"), 16);
        }
        EXPECT_EQ(SceneRouteIsActive(route), 1);
    }
}

TEST(SceneRouteTest, TheRouteEndsAfterQ04AndStartsAgainOnReset) {
    TestSceneRoute route;
    SceneRouteSeek(route, u"01-00/01-00-Q04", 0);
    EXPECT_EQ(SceneRouteNext(route), u"");
    EXPECT_EQ(route.Int(u"ROOT"), -1);
    EXPECT_EQ(SceneRouteIsActive(route), 0);
    // An ended route gives neither a next nor a previous scene.
    EXPECT_EQ(SceneRouteNext(route), u"");
    EXPECT_EQ(SceneRoutePrevious(route), u"");
    EXPECT_EQ(route.Int(u"SCENE"), 119);

    SceneRouteSeek(route, u"ignored", route.Int(u"ROOT"));
    EXPECT_EQ(route.Int(u"SCENE"), 0);
    EXPECT_EQ(SceneRouteIsActive(route), 1);
    EXPECT_EQ(SceneRouteNext(route), kNotice);
}

TEST(SceneRouteTest, StepsBackOverOneOrSeveralPredecessors) {
    // One predecessor in the forward rules, and J00, which no rule reaches.
    for (const auto& [scene, previous] : {std::pair{16, 75}, {119, 126}, {125, 111}, {80, 15}, {60, 80}}) {
        TestSceneRoute route;
        route.StandOn(scene);
        EXPECT_EQ(SceneRoutePrevious(route), Name(previous)) << scene;
        EXPECT_EQ(route.Int(u"SCENE"), previous);
    }

    // 18 entered from 19, then from 16.
    TestSceneRoute route;
    route.answer = 1;
    route.StandOn(19);
    EXPECT_EQ(SceneRouteNext(route), Name(18));
    EXPECT_EQ(SceneRoutePrevious(route), Name(19));
    route.StandOn(16);
    EXPECT_EQ(SceneRouteNext(route), Name(18));
    EXPECT_EQ(SceneRoutePrevious(route), Name(16));

    // 23 without a recorded predecessor: no scene, and the route stays.
    route.StandOn(23);
    EXPECT_EQ(SceneRoutePrevious(route), u"");
    EXPECT_EQ(route.Int(u"SCENE"), 23);

    // Through 86 in play "197" is set; stepping back over it clears it again,
    // so 43 then leads to 122 rather than 121.
    route.StandOn(86);
    EXPECT_EQ(SceneRouteNext(route), Name(42));
    EXPECT_TRUE(route.IsSet(u"197"));
    EXPECT_EQ(SceneRoutePrevious(route), Name(86));
    EXPECT_FALSE(route.IsSet(u"197"));
    SceneRouteSeek(route, u"01-00/01-00-B03", 0);
    EXPECT_EQ(SceneRouteNext(route), u"01-00/01-00-R02");
}

TEST(SceneRouteTest, ChapterOfEveryScene) {
    // With no route flag set, by index.
    const int plain[kSceneRouteCount] = {
        0,  0,  0,  4,  4,  4,  4,  5,  5,  5,   // 0
        5,  5,  6,  6,  6,  6,  7,  9,  7,  8,   // 10
        9,  9,  10, 11, 11, 12, 8,  11, 8,  8,   // 20
        12, 13, 13, 14, 17, 17, 17, 17, 18, 18,  // 30
        0,  8,  16, 18, 18, 18, 18, 18, 18, 0,   // 40
        8,  14, 14, 18, 18, 3,  3,  3,  3,  3,   // 50
        6,  18, 18, 3,  15, 15, 15, 15, 15, 18,  // 60
        18, 3,  3,  3,  3,  6,  3,  15, 3,  15,  // 70
        6,  8,  15, 16, 16, 16, 16, 18, 18, 18,  // 80
        18, 18, 18, 6,  6,  18, 18, 6,  18, 8,   // 90
        14, 18, 14, 14, 15, 18, 18, 18, 14, 15,  // 100
        18, 18, 14, 17, 18, 17, 18, 18, 18, 18,  // 110
        17, 18, 18, 18, 18, 18, 18,              // 120
    };
    for (int scene = 0; scene < kSceneRouteCount; ++scene) {
        TestSceneRoute route;
        route.StandOn(scene);
        EXPECT_EQ(SceneRouteChapter(route), plain[scene]) << scene;
    }

    // Scenes whose chapter follows the route flags ("SP" + point).
    struct Case {
        int scene;
        std::vector<int> points;
        int chapter;
    };
    const Case cases[] = {
        {28, {107}, 10},
        {28, {106}, 9},
        {28, {106, 107, 108}, 11},
        {99, {104, 105, 106, 107, 108, 109, 110}, 12},
        {29, {106}, 8},
        {29, {107, 108}, 11},
        {18, {105}, 8},
        {20, {107}, 10},
        {26, {107}, 10},
        {23, {109}, 12},
        {16, {104, 105, 106, 107, 108, 109}, 7},
    };
    for (const Case& c : cases) {
        TestSceneRoute route;
        route.StandOn(c.scene);
        for (int point : c.points) route.SetFlag(RouteFlag(point), true);
        EXPECT_EQ(SceneRouteChapter(route), c.chapter) << c.scene;
    }
}

}  // namespace
