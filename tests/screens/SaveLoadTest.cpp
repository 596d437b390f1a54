#include "screens/SaveLoad.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <utility>

#include "graphics/GlyphFont.h"
#include "platform/d3d.h"
#include "screens/ScreenFiles.h"
#include "tests/screens/SaveScreenFixture.h"

namespace {

// The screen's chips as the tests see them: rows 0-9, page buttons 10-19
// (hover pictures), back 20.
const ChipRect kRows[] = {
    {278, 96, 511, 33, 1, 1},    {278, 130, 511, 34, 1, 35},  {278, 165, 511, 33, 1, 70},
    {278, 199, 511, 34, 1, 105}, {278, 234, 511, 33, 1, 140}, {278, 269, 511, 33, 1, 174},
    {278, 303, 511, 33, 1, 208}, {278, 337, 511, 34, 1, 242}, {278, 372, 511, 33, 1, 277},
    {278, 406, 511, 35, 1, 311},
};
const float kPageX[] = {212, 270, 329, 387, 445, 504, 562, 620, 679, 737};
const float kPageWidth[] = {57, 57, 57, 57, 58, 57, 57, 57, 57, 57};
const float kPageSourceX[] = {1, 59, 117, 175, 233, 292, 350, 408, 466, 524};
ChipRect PageButton(int page, float sourceY = 378) {
    return {kPageX[page], 54, kPageWidth[page], 30, kPageSourceX[page], sourceY};
}
const ChipRect kBack = {698, 11, 102, 34, 1, 409};

// Selection -> what the pointer rests on.
ChipRect ChipOf(int selection) {
    if (selection < 10) return kRows[selection];
    if (selection < 20) return PageButton(selection - 10);
    return kBack;
}

std::tm Tuesday5January2010At1807() {
    std::tm t{};
    t.tm_year = 110;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_wday = 2;
    t.tm_hour = 18;
    t.tm_min = 7;
    return t;
}

std::u16string SlotFile(int slot) {
    char name[32];
    std::snprintf(name, sizeof name, "Save/Save%02d.DAT", slot);
    return std::u16string(name, name + std::strlen(name));
}

// The engine's slot operations over the scene log and real slot files: a
// slot exists when its file does and a header was stored for it this run.
class FakeSaveHost : public SaveLoadHost {
public:
    bool SaveSlot(int slot, const std::u16string& date, const std::u16string& chapter) override {
        saves.push_back(slot);
        if (!game.log.SaveFile(SlotFile(slot))) return false;
        headers[slot] = {date, chapter};
        return true;
    }
    bool ReadSaveHeader(int slot, std::u16string* date, std::u16string* chapter) override {
        char16_t full[1024];
        auto header = headers.find(slot);
        if (header == headers.end() || !MakeFullPath(SlotFile(slot).c_str(), full, 1024) || !FileExists(full))
            return false;
        *date = header->second.first;
        *chapter = header->second.second;
        return true;
    }
    void SetStartPoint(int point) override { startPoint = point; }
    int GetRoot() override { return game.flags->Get(u"ROOT")->GetInt(); }
    GlyphFont* GetGlyphFont() override { return font.Get(); }
    std::tm GetLocalTime() override { return now; }

    // What the engine does with a load answer.
    bool LoadSlot(int slot, RecordingLogHost& engine) { return game.log.LoadFile(SlotFile(slot), engine); }

    SceneLogFixture game;
    std::map<int, std::pair<std::u16string, std::u16string>> headers;
    std::vector<int> saves;
    int startPoint = -99;
    RefPtr<GlyphFont> font;
    std::tm now = Tuesday5January2010At1807();
};

class SaveLoadTest : public SaveScreenTest {
protected:
    void TearDown() override {
        DXGraphicBase::RemoveRenderListener(&screen);
        screen.Destroy();
        SaveScreenTest::TearDown();
    }
    void LoadFont() {
        saveHost.font = RefPtr<GlyphFont>(new GlyphFont());
        ASSERT_TRUE(saveHost.font->Load(u"System/System/FONTDATA.DAT"));
        saveHost.font->SetCellSize(48, 48);
    }
    // Opens the screen in a mode with the pointer over nothing and the page as asked.
    void Open(int mode, int page) {
        screen.SetMode(mode);
        PointAtNothing();
        ASSERT_EQ(1, screen.Create());
        if (screen.GetPage() != page) {
            ASSERT_EQ(1, Click(screen, PageButton(page)));
        }
        ASSERT_EQ(page, screen.GetPage());
        PointAtNothing();
        screen.Update();
        screen.Update();
        ASSERT_EQ(-1, screen.GetSelection());
    }

    FakeSaveHost saveHost;
    SaveLoad screen{&host, &saveHost};
};

TEST(SaveLoadTexts, SlotTextsFromTheClockAndRoot) {
    std::tm odd = Tuesday5January2010At1807();
    odd.tm_wday = 7;
    std::tm late = Tuesday5January2010At1807();
    late.tm_year = 125, late.tm_mon = 11, late.tm_mday = 31, late.tm_wday = 3, late.tm_hour = 0, late.tm_min = 59;
    const struct {
        std::tm time;
        int root;
        const char16_t* date;
        const char16_t* chapter;
    } cases[] = {
        {Tuesday5January2010At1807(), 0, u"2010年 1月 5日(火)18:07", u"第1話"},
        {Tuesday5January2010At1807(), -1, u"2010年 1月 5日(火)18:07", u"第0話"},
        {late, 3, u"2025年12月31日(水)00:59", u"第0話"},
        {odd, 0, u"2010年 1月 5日()18:07", u"第1話"},  // a weekday out of range shows none
    };
    for (const auto& c : cases) {
        std::u16string date, chapter;
        SaveLoad::FormatSlotTexts(c.time, c.root, &date, &chapter);
        EXPECT_EQ(std::u16string(c.date), date);
        EXPECT_EQ(std::u16string(c.chapter), chapter);
    }
}

TEST_F(SaveLoadTest, SavedSlotLoadsBackThroughTheScreen) {
    StartIn(Layout::kWide);
    // Save on page 3, row 4: slot 34, shown at once, the screen stays.
    Open(SaveLoad::kSaveMode, 3);
    EXPECT_EQ(-1, saveHost.startPoint);
    EXPECT_FALSE(screen.SlotExists(4));
    EXPECT_EQ(1, Click(screen, kRows[4]));
    EXPECT_EQ(std::vector<int>{34}, saveHost.saves);
    EXPECT_TRUE(screen.SlotExists(4));
    ASSERT_EQ(1u, saveHost.headers.count(34));
    EXPECT_EQ(u"2010年 1月 5日(火)18:07", saveHost.headers[34].first);
    EXPECT_EQ(u"第1話", saveHost.headers[34].second);
    EXPECT_EQ(-1, host.menuType);
    screen.Destroy();

    // The game goes on elsewhere.
    saveHost.game.StandOn(u"01-00/01-00-A20", 20, 9);

    // Load: the page was kept; an empty row does nothing, the saved one answers.
    Open(SaveLoad::kLoadMode, 3);
    EXPECT_EQ(1, Click(screen, kRows[5]));
    EXPECT_EQ(-1, saveHost.startPoint);
    EXPECT_EQ(-1, host.menuType);
    EXPECT_EQ(0, Click(screen, kRows[4]));
    EXPECT_EQ(34, saveHost.startPoint);
    EXPECT_EQ(7, host.menuType);

    // The engine restarts at the slot: the saved scene and its flags come back.
    RecordingLogHost engine;
    ASSERT_TRUE(saveHost.LoadSlot(saveHost.startPoint, engine));
    EXPECT_EQ(std::vector<std::u16string>{u"01-00/01-00-A16"}, engine.restarted);
    EXPECT_EQ(std::vector<int>{7}, engine.entryIds);
    EXPECT_EQ(16, engine.flags->Get(u"SCENE")->GetInt());
}

TEST_F(SaveLoadTest, BackAndCancelLeaveNoPendingLoad) {
    StartIn(Layout::kFourThree);
    saveHost.headers[0] = {u"d", u"c"};  // a header without its file: the slot is absent
    enum How { kBackButton, kRightClick, kCancelKey };
    for (How how : {kBackButton, kRightClick, kCancelKey}) {
        SCOPED_TRACE(how);
        saveHost.startPoint = 12;
        host.menuType = -1;
        Open(SaveLoad::kLoadMode, 0);
        EXPECT_EQ(-1, saveHost.startPoint);
        EXPECT_FALSE(screen.SlotExists(0));
        if (how == kBackButton) {
            EXPECT_EQ(0, Click(screen, kBack));
        } else {
            (how == kRightClick ? host.pending.rightClick : host.pending.cancel) = 1;
            EXPECT_EQ(0, screen.Update());
        }
        EXPECT_EQ(0, host.menuType);
        EXPECT_EQ(-1, saveHost.startPoint);
        screen.Destroy();
    }
}

TEST_F(SaveLoadTest, FailedSaveIsReportedAndTheSlotStaysEmpty) {
    StartIn(Layout::kWide);
    // A file where the save folder should be: the slot file cannot be made.
    std::ofstream(dir->Path() / "Save") << "not a folder";
    Open(SaveLoad::kSaveMode, 0);
    EXPECT_FALSE(screen.SaveToSlot(2));
    EXPECT_EQ(1, Click(screen, kRows[2]));
    EXPECT_EQ((std::vector<int>{2, 2}), saveHost.saves);
    EXPECT_FALSE(screen.SlotExists(2));
    EXPECT_EQ(0u, saveHost.headers.count(2));

    // With the folder missing it is made, and the save goes through.
    std::filesystem::remove(dir->Path() / "Save");
    EXPECT_TRUE(screen.SaveToSlot(2));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir->Path() / "Save" / "Save02.DAT"));
}

TEST_F(SaveLoadTest, KeysMoveByTheNavigationTable) {
    StartIn(Layout::kWide);
    // From a selection on a page, one key -> the new selection and page.
    const struct {
        int page, from;
        Key key;
        int to, pageAfter;
    } cases[] = {
        {2, -1, kDown, 0, 2},   {2, -1, kUp, 12, 2},   {2, 0, kUp, 12, 2},    {2, 0, kDown, 1, 2},
        {2, 5, kUp, 4, 2},      {2, 5, kDown, 6, 2},   {2, 5, kLeft, 5, 2},   {2, 5, kRight, 5, 2},
        {2, 9, kUp, 8, 2},      {2, 9, kDown, 20, 2},  {2, 20, kUp, 9, 2},    {2, 20, kDown, 12, 2},
        {2, 20, kLeft, 20, 2},  {2, 15, kUp, 20, 2},   {2, 15, kDown, 0, 2},  {2, 12, kRight, 13, 3},
        {2, 12, kLeft, 11, 1},  {0, 19, kRight, 10, 0}, {0, 10, kLeft, 19, 9}, {5, 10, kRight, 11, 1},
        {5, 19, kUp, 20, 5},    {5, 14, kDown, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " from " << c.from << " key " << c.key);
        Open(SaveLoad::kLoadMode, c.page);
        if (c.from >= 0) {
            Hover(screen, ChipOf(c.from));
        }
        ASSERT_EQ(c.from, screen.GetSelection());
        ASSERT_EQ(c.page, screen.GetPage());  // hovering a page button does not turn the page
        Press(c.key);
        EXPECT_EQ(1, screen.Update());
        EXPECT_EQ(c.to, screen.GetSelection());
        EXPECT_EQ(c.pageAfter, screen.GetPage());
        screen.Destroy();
    }
}

TEST_F(SaveLoadTest, PageShowsItsSlotTextsCutToTwentyUnits) {
    LoadFont();
    RefPtr<Image> base = LoadPackPicture(kSaveLoadFiles.pictures[1]);
    RefPtr<Image> chip = LoadPackPicture(kSaveLoadFiles.chip);
    ASSERT_TRUE(base && chip);
    std::filesystem::create_directories(dir->Path() / "Save");
    for (int slot : {21, 27}) std::ofstream(dir->Path() / "Save" / ("Save" + std::to_string(slot) + ".DAT"));
    const auto headers = std::map<int, std::pair<std::u16string, std::u16string>>{
        {21, {u"2010年 1月 5日(火)18:07", u"第1話"}}, {27, {std::u16string(25, u'年'), u"第0話"}}};
    for (Layout layout : {Layout::kFourThree, Layout::kWideFull}) {
        SCOPED_TRACE(LayoutName(layout));
        StartIn(layout);
        // The page without its headers, then with them, row 7 hovered.
        saveHost.headers.clear();
        Open(SaveLoad::kLoadMode, 2);
        Hover(screen, kRows[7]);
        ASSERT_EQ(7, screen.GetSelection());
        auto bare = Draw(screen);
        saveHost.headers = headers;
        screen.RenderSlotTexts();
        auto frame = Draw(screen);

        // Rows 1 and 7 have ink in both text places, the others none.
        for (int row = 0; row < 10; ++row) {
            SCOPED_TRACE(row);
            const ChipRect& r = kRows[row];
            const int date = CountDiff(frame, bare, r.x + 10, r.y + 6, 288, 23);
            const int chapter = CountDiff(frame, bare, r.x + 372, r.y + 6, 100, 23);
            EXPECT_EQ(row == 1 || row == 7, date > 100) << date;
            EXPECT_EQ(row == 1 || row == 7, chapter > 30) << chapter;
        }
        // The current page's picture and the hovered row; no other page lit.
        EXPECT_EQ(1, ShowsChip(frame, *base, *chip, PageButton(2, 347)));
        EXPECT_EQ(0, ShowsChip(frame, *base, *chip, PageButton(3, 347)));
        EXPECT_EQ(1, ShowsChip(frame, *base, *chip, kRows[7]));
        EXPECT_EQ(0, ShowsChip(frame, *base, *chip, kBack));

        // The long text stops after 20 cells: ink in the 20th, none past it.
        const Image& text = *screen.GetTextPicture();
        auto inked = [&](int x0, int x1) {
            for (int y = 48 * 7; y < 48 * 8; ++y)
                for (int x = x0; x < x1; ++x)
                    if (PixelOf(text, x, y) >> 24) return true;
            return false;
        };
        EXPECT_TRUE(inked(19 * 45, 19 * 45 + 45));
        EXPECT_FALSE(inked(20 * 45 + 4, 1024));

        // A device loss and reset bring the texts back as they were.
        screen.OnLostDevice();
        screen.OnResetDevice();
        EXPECT_TRUE(Draw(screen) == frame);
        screen.Destroy();
    }
}

TEST_F(SaveLoadTest, SlotTextsWithoutATextureAreNotDrawn) {
    LoadFont();
    StartIn(Layout::kFourThree);
    std::filesystem::create_directories(dir->Path() / "Save");
    for (int slot : {1, 7}) std::ofstream(dir->Path() / "Save" / ("Save0" + std::to_string(slot) + ".DAT"));
    const auto headers = std::map<int, std::pair<std::u16string, std::u16string>>{
        {1, {u"2010年 1月 5日(火)18:07", u"第1話"}}, {7, {u"2010年 1月 5日(火)18:07", u"第0話"}}};
    // The page as it looks without texts.
    Open(SaveLoad::kLoadMode, 0);
    const auto bare = Draw(screen);
    screen.Destroy();
    saveHost.headers = headers;
    // Only the text texture is that large.
    constexpr std::uint64_t kTextPixels = std::uint64_t{SaveLoad::kTextPictureWidth} * SaveLoad::kTextPictureHeight;

    // Made without its texture: the rows show the page, not blank sprites.
    d3d::SetTexturePixelLimitForTest(kTextPixels);
    Open(SaveLoad::kLoadMode, 0);
    d3d::SetTexturePixelLimitForTest(0);
    EXPECT_TRUE(screen.SlotExists(1));
    EXPECT_TRUE(Draw(screen) == bare);
    screen.Destroy();

    // With its texture the texts show; a reset that cannot restore it draws none.
    Open(SaveLoad::kLoadMode, 0);
    EXPECT_FALSE(Draw(screen) == bare);
    screen.OnLostDevice();
    d3d::SetTexturePixelLimitForTest(kTextPixels);
    screen.OnResetDevice();
    d3d::SetTexturePixelLimitForTest(0);
    EXPECT_TRUE(Draw(screen) == bare);
    // The next reset brings them back.
    screen.OnLostDevice();
    screen.OnResetDevice();
    EXPECT_FALSE(Draw(screen) == bare);
}

TEST_F(SaveLoadTest, SelectedPageButtonAndRowHoverAreDrawn) {
    RefPtr<Image> base = LoadPackPicture(kSaveLoadFiles.pictures[0]);
    RefPtr<Image> chip = LoadPackPicture(kSaveLoadFiles.chip);
    ASSERT_TRUE(base && chip);
    StartIn(Layout::kWide);
    Open(SaveLoad::kSaveMode, 4);
    // Hover over the current page's button, another page's button, a row, back.
    const struct {
        ChipRect pointAt;
        ChipRect shown;
    } cases[] = {
        {PageButton(4), PageButton(4, 444)},
        {PageButton(6), PageButton(6)},
        {kRows[9], kRows[9]},
        {kBack, kBack},
    };
    for (const auto& c : cases) {
        Hover(screen, c.pointAt);
        auto frame = Draw(screen);
        EXPECT_EQ(1, ShowsChip(frame, *base, *chip, c.shown)) << c.shown.x << "," << c.shown.sourceY;
        EXPECT_EQ(4, screen.GetPage());
    }
}

}  // namespace
