#pragma once
// The scene route's rules as data. SceneRoute.cpp walks these tables; the
// tests check their properties over every scene. Scenes are route indices
// 0 to 126 (see SceneRoute.h).

namespace scene_route {

constexpr int kNoScene = -1;
// Q04: the step after it ends the route.
constexpr int kLastScene = 119;

struct SceneRange {
    int first, last;
};

// Scene names are "01-00/01-00-" + letter + two digits, counted from
// firstCode over the range (there is no A34).
struct NameRange {
    int first, last;
    char16_t letter;
    int firstCode;
};
inline constexpr NameRange kNameRanges[] = {
    {0, 33, u'A', 0},    {34, 39, u'A', 35},  {40, 48, u'B', 0},   {49, 54, u'C', 0},
    {55, 62, u'D', 0},   {63, 70, u'E', 0},   {71, 73, u'F', 0},   {74, 75, u'G', 0},
    {76, 77, u'H', 0},   {78, 79, u'I', 0},   {80, 92, u'J', 0},   {93, 96, u'K', 0},
    {97, 98, u'L', 0},   {99, 101, u'M', 0},  {102, 107, u'N', 0}, {108, 111, u'O', 0},
    {112, 114, u'P', 0}, {115, 119, u'Q', 0}, {120, 124, u'R', 0}, {125, 125, u'S', 0},
    {126, 126, u'T', 0},
};

// Scenes outside the route: a step forward leads to the notice, a step back
// stays where it is.
inline constexpr SceneRange kOutsideScenes[] = {
    {0, 15}, {40, 40}, {49, 49}, {55, 59}, {63, 63}, {71, 74}, {76, 76}, {78, 78},
};

struct Successor {
    int scene;
    // The successor's "BS0100" + code records the scene it was entered from.
    bool record;
};

struct Step {
    int scene, next;
};

inline constexpr Step kPlainSteps[] = {
    {28, 41},   {32, 33},   {38, 116},  {39, 117},  {41, 50},   {42, 34},   {44, 124},  {45, 88},
    {46, 90},   {47, 54},   {48, 91},   {50, 99},   {51, 100},  {52, 102},  {53, 44},   {54, 96},
    {60, 93},   {61, 70},   {62, 98},   {67, 68},   {68, 77},   {69, 105},  {70, 111},  {75, 16},
    {77, 79},   {79, 109},  {80, 60},   {81, 31},   {82, 83},   {87, 101},  {88, 38},   {89, 46},
    {90, 47},   {91, 39},   {92, 118},  {93, 97},   {94, 75},   {95, 110},  {96, 114},  {97, 94},
    {98, 107},  {99, 81},   {100, 112}, {101, 69},  {102, 108}, {103, 64},  {104, 82},  {105, 61},
    {106, 45},  {107, 48},  {108, 103}, {109, 104}, {110, 106}, {111, 125}, {112, 52},  {113, 43},
    {114, 62},  {115, 120}, {116, 89},  {117, 92},  {118, 126}, {120, 113}, {121, 123}, {122, 123},
    {123, 53},  {124, 87},  {125, 95},  {126, 119},
};

// These successors record where they were entered from.
inline constexpr Step kRecordingSteps[] = {
    {18, 27}, {20, 28}, {21, 27},  {23, 28},  {24, 29},  {26, 29}, {29, 28}, {30, 24},
    {35, 115}, {36, 115}, {37, 115}, {65, 67}, {66, 67}, {84, 42}, {85, 42},
};

// Branching scenes: passing one in play writes the route map file of its
// point and sets "SP" + point. The successor follows the choice answer.
struct AnswerBranch {
    int scene, point;
    Successor answer0, answer1, otherAnswer;
};
inline constexpr AnswerBranch kAnswerBranches[] = {
    {16, 104, {17, true}, {18, true}, {19, false}},
    {17, 106, {20, true}, {21, true}, {22, false}},
    {19, 105, {17, true}, {18, true}, {26, true}},
    {22, 107, {20, true}, {21, true}, {26, true}},
    {25, 109, {23, true}, {30, false}, {30, false}},
    {27, 108, {23, true}, {24, true}, {25, false}},
    {34, 114, {35, false}, {36, false}, {37, false}},
    {64, 112, {65, false}, {66, false}, {66, false}},
    {83, 113, {84, false}, {85, false}, {86, false}},
    {33, 111, {51, false}, {51, false}, {51, false}},
};

// Branching scenes whose successor follows a story flag.
struct FlagBranch {
    int scene, point;
    const char16_t* flag;
    Successor ifSet, ifClear;
};
inline constexpr FlagBranch kFlagBranches[] = {
    {31, 110, u"198", {32, false}, {33, false}},
    {43, 115, u"197", {121, false}, {122, false}},
};

// Scenes that set a story flag on the way through, in play only.
struct FlagSetter {
    int scene;
    const char16_t* flag;
    Successor next;
};
inline constexpr FlagSetter kFlagSetters[] = {
    {86, u"197", {42, true}},
};

// Stepping back: a scene with one predecessor in the forward rules goes back
// to it. These scenes step back where no forward rule leads to them.
inline constexpr Step kExtraBackSteps[] = {
    {80, 15},
};

// A scene with several recording predecessors steps back to the one its
// "BS0100" + code names when that is in known; any other value gives
// otherwise (kNoScene: no scene), and then clears the flag `clears` (if any).
struct RecordedBack {
    int scene;
    int known[2];
    int otherwise;
    const char16_t* clears;
};
inline constexpr RecordedBack kRecordedBacks[] = {
    {17, {16, kNoScene}, 19, nullptr},  {18, {16, kNoScene}, 19, nullptr},
    {20, {17, kNoScene}, 22, nullptr},  {21, {17, kNoScene}, 22, nullptr},
    {23, {27, 25}, kNoScene, nullptr},  {24, {27, kNoScene}, 30, nullptr},
    {26, {22, kNoScene}, 19, nullptr},  {27, {18, kNoScene}, 21, nullptr},
    {28, {20, 23}, 29, nullptr},        {29, {26, kNoScene}, 24, nullptr},
    {42, {84, 85}, 86, u"197"},         {67, {65, kNoScene}, 66, nullptr},
    {115, {35, 36}, 37, nullptr},
};

// A scene entered from one of two scenes by a story flag steps back by it.
struct FlagBack {
    int scene;
    const char16_t* flag;
    int ifSet, ifClear;
};
inline constexpr FlagBack kFlagBacks[] = {
    {33, u"198", 32, 31},
    {123, u"197", 121, 122},
};

// Chapters: the first of the route flags ("SP" + point) that is set gives its
// chapter, else `otherwise`; unused flag entries have point 0.
struct FlagChapter {
    int point, chapter;
};
struct ChapterRule {
    int otherwise;
    FlagChapter flags[4];
};
constexpr ChapterRule Fixed(int chapter) { return {chapter, {}}; }
// The flag-dependent rules, named after the lowest scene that uses each.
inline constexpr ChapterRule kChapter18 = {7, {{105, 8}}};
inline constexpr ChapterRule kChapter20 = {9, {{107, 10}}};
inline constexpr ChapterRule kChapter26 = {8, {{107, 10}}};
inline constexpr ChapterRule kChapter29 = {8, {{109, 12}, {108, 11}, {107, 10}}};
inline constexpr ChapterRule kChapter28 = {8, {{109, 12}, {108, 11}, {107, 10}, {106, 9}}};
inline constexpr ChapterRule kChapter23 = {11, {{109, 12}}};

struct ChapterRow {
    SceneRange scenes;
    ChapterRule rule;
};
constexpr int kOtherChapter = 18;
inline constexpr ChapterRow kChapterRows[] = {
    {{0, 2}, Fixed(0)},      {{40, 40}, Fixed(0)},    {{49, 49}, Fixed(0)},
    {{55, 59}, Fixed(3)},    {{63, 63}, Fixed(3)},    {{71, 74}, Fixed(3)},
    {{76, 76}, Fixed(3)},    {{78, 78}, Fixed(3)},    {{3, 6}, Fixed(4)},
    {{7, 11}, Fixed(5)},     {{12, 15}, Fixed(6)},    {{60, 60}, Fixed(6)},
    {{75, 75}, Fixed(6)},    {{80, 80}, Fixed(6)},    {{93, 94}, Fixed(6)},
    {{97, 97}, Fixed(6)},    {{16, 16}, Fixed(7)},    {{18, 18}, kChapter18},
    {{19, 19}, Fixed(8)},    {{17, 17}, Fixed(9)},    {{20, 21}, kChapter20},
    {{22, 22}, Fixed(10)},   {{26, 26}, kChapter26},  {{29, 29}, kChapter29},
    {{28, 28}, kChapter28},  {{41, 41}, kChapter28},  {{50, 50}, kChapter28},
    {{81, 81}, kChapter28},  {{99, 99}, kChapter28},  {{23, 24}, kChapter23},
    {{27, 27}, Fixed(11)},   {{25, 25}, Fixed(12)},   {{30, 30}, Fixed(12)},
    {{31, 32}, Fixed(13)},   {{33, 33}, Fixed(14)},   {{51, 52}, Fixed(14)},
    {{100, 100}, Fixed(14)}, {{102, 103}, Fixed(14)}, {{108, 108}, Fixed(14)},
    {{112, 112}, Fixed(14)}, {{64, 68}, Fixed(15)},   {{77, 77}, Fixed(15)},
    {{79, 79}, Fixed(15)},   {{82, 82}, Fixed(15)},   {{104, 104}, Fixed(15)},
    {{109, 109}, Fixed(15)}, {{42, 42}, Fixed(16)},   {{83, 86}, Fixed(16)},
    {{34, 37}, Fixed(17)},   {{113, 113}, Fixed(17)}, {{115, 115}, Fixed(17)},
    {{120, 120}, Fixed(17)},
};

}  // namespace scene_route
