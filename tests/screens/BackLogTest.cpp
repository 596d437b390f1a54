#include "screens/BackLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/DXGraphicBase.h"
#include "graphics/GlyphFont.h"
#include "screens/ScreenFiles.h"
#include "script/ScriptLog.h"
#include "script/TextHistory.h"
#include "tests/screens/ScreenFixture.h"
#include "tools/lib/FontMaker.h"

namespace {

constexpr int kCell = 48;

// Marker glyphs: a 3 x 3 opaque block at the cell's top-left corner in a grey
// of the character's own, so the picture tells which character stands where.
const char16_t kMarked[] = u"ABCDEFGHIJKLMNPQxyz 、ー｜ミラ";

RefPtr<GlyphFont> MakeMarkerFont() {
    std::vector<std::uint8_t> file(GlyphFont::kTableBytes, 0);
    for (std::size_t i = 0; kMarked[i]; ++i) {
        std::vector<std::uint8_t> shade(kCell * kCell, 0), alpha(kCell * kCell, 0);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) {
                shade[y * kCell + x] = static_cast<std::uint8_t>(20 + 8 * i);
                alpha[y * kCell + x] = 255;
            }
        }
        const std::uint32_t offset = static_cast<std::uint32_t>(file.size());
        std::memcpy(&file[kMarked[i] * 4u], &offset, 4);
        const std::vector<std::uint8_t> code = EncodeGlyph(shade.data(), alpha.data(), kCell * kCell);
        file.insert(file.end(), code.begin(), code.end());
    }
    RefPtr<GlyphFont> font(new GlyphFont());
    font->LoadData(std::move(file));
    font->SetCellSize(kCell, kCell);
    return font;
}

class FakeBackLogHost : public BackLogHost {
public:
    ScriptLog* GetScriptLog() override { return &log; }
    GlyphFont* GetGlyphFont() override { return font.Get(); }
    bool IsRubyEnabled() override { return ruby; }
    int GetBackLogType() override { return type; }

    // Appends a shown line to the log.
    void Show(const std::u16string& name, const std::u16string& text) {
        history->Add(name, text);
        log.AddTextEntry(history.Get(), history->GetLineCount() - 1);
    }

    ScriptLog log;
    RefPtr<TextHistory> history{new TextHistory()};
    RefPtr<GlyphFont> font = MakeMarkerFont();
    bool ruby = true;
    int type = 1;
};

struct Glyph {
    char16_t c;
    int x, y;
};

class BackLogTest : public ScreenTest {
protected:
    void TearDown() override {
        DXGraphicBase::RemoveRenderListener(&backLog);
        backLog.Destroy();
        ScreenTest::TearDown();
    }
    // Whether the text picture holds exactly these glyphs.
    void ExpectPicture(const std::vector<Glyph>& glyphs) {
        const Image* picture = backLog.GetTextPicture();
        ASSERT_NE(nullptr, picture);
        RefPtr<Image> expected(new Image());
        ASSERT_TRUE(expected->Create(picture->GetWidth(), picture->GetHeight(), PixelFormat::A8R8G8B8));
        std::memset(expected->GetBits(), 0, static_cast<std::size_t>(expected->GetPitch()) * expected->GetHeight());
        for (const Glyph& g : glyphs) engine.font->DrawCharMax(expected.Get(), g.x, g.y, g.c);
        for (int y = 0; y < picture->GetHeight(); ++y) {
            for (int x = 0; x < picture->GetWidth(); ++x) {
                if (PixelOf(*picture, x, y) != PixelOf(*expected, x, y)) {
                    ADD_FAILURE() << "first difference at (" << x << ", " << y << "): 0x" << std::hex
                                  << PixelOf(*picture, x, y) << ", expected 0x" << PixelOf(*expected, x, y);
                    return;
                }
            }
        }
    }
    FakeHost host;
    FakeBackLogHost engine;
    BackLog backLog{&host, &engine};
};

TEST_F(BackLogTest, BreaksLinesByItsRulesForJapaneseText) {
    StartIn(Layout::kWide);
    const std::u16string thirteen = u"あいうえおかきくけこさしす";
    const std::u16string twenty = thirteen + u"たちつてとなに";
    const struct {
        int type;
        std::u16string text;
        std::vector<std::u16string> lines;
        std::u16string ruby;  // of the first line
    } cases[] = {
        // A 14th character breaks the line unless it may hang or the 13th may not end one.
        {1, thirteen + u"せ", {thirteen, u"せ"}, u"\u3000"},
        {1, thirteen + u"。", {thirteen + u"。"}, u""},
        {1, thirteen.substr(0, 12) + u"「あ", {thirteen.substr(0, 12) + u"「あ"}, u""},
        {0, twenty + u"ぬ", {twenty, u"ぬ"}, u"\u3000"},
        {0, thirteen + u"せ", {thirteen + u"せ"}, u""},
        // "\n" is not shown and does not break; a lone "\" is dropped, also at the end.
        {1, u"あい\\nう", {u"あいう"}, u""},
        {1, u"あ\\いう", {u"あいう"}, u""},
        {1, u"あい\\", {u"あい"}, u""},
        // A hang never makes a line longer than 31 units. A broken line
        // without ruby gets one ideographic space as its ruby string.
        {1, thirteen + std::u16string(19, u'。'), {thirteen + std::u16string(18, u'。'), u"。"}, u"\u3000"},
        // At most 8 lines.
        {1, std::u16string(13 * 9, u'あ'), std::vector<std::u16string>(8, std::u16string(13, u'あ')), u"\u3000"},
        // Ruby of a two-character base, at the line start and after four characters.
        {1, u"｜かき《abc》く", {u"かきく"}, u"abc"},
        {0, u"｜かき《abc》く", {u"かきく"}, u"abc"},
        {1, u"あいうえ｜かき《abc》", {u"あいうえかき"}, u"\u3000\u3000\u3000\u3000\u3000\u3000abc"},
        // One base character with one ruby character: a blank first.
        {1, u"｜あ《a》", {u"あ"}, u" a"},
        {0, u"｜あ《a》", {u"あ"}, u" a"},
        // A ruby without its "》" runs to the end of the text.
        {1, u"あ《い", {u"あ"}, u" い"},
        {1, u"あ《", {u"あ"}, u"\u3000"},
    };
    // The layout takes its direction when the screen is made; a new one only
    // where the direction changes keeps the test quick on a loaded machine.
    int madeType = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " case " << (&c - cases));
        if (c.type != madeType) {
            backLog.Destroy();
            engine.type = madeType = c.type;
            ASSERT_EQ(1, backLog.Create());
        }
        backLog.LayoutText(c.text);
        ASSERT_EQ(static_cast<int>(c.lines.size()), backLog.GetLineCount());
        for (int l = 0; l < backLog.GetLineCount(); ++l) EXPECT_EQ(c.lines[l], backLog.GetLine(l)) << l;
        EXPECT_EQ(c.ruby, backLog.GetRubyLine(0));
    }
    backLog.Destroy();

    // A broken line's ruby string is padded to the line's cells.
    engine.type = 1;
    ASSERT_EQ(1, backLog.Create());
    backLog.LayoutText(u"｜かき《abc》" + thirteen);
    ASSERT_EQ(2, backLog.GetLineCount());
    EXPECT_EQ(u"abc" + std::u16string(17, u'\u3000'), backLog.GetRubyLine(0));

    // A ruby base mark left open by one text does not move the ruby of the next.
    backLog.LayoutText(u"あいうえ｜");
    backLog.LayoutText(u"かき《abc》");
    EXPECT_EQ(u"abc", backLog.GetRubyLine(0));
}

// Two entries, the newest focused: an earlier one without a speaker, then
// a named one with ruby over a two-character base, punctuation and a long-vowel mark.
TEST_F(BackLogTest, DrawsEntriesVerticallyWithRubyStrips) {
    StartIn(Layout::kWide);
    engine.Show(u"", u"PQ");
    engine.Show(u"ミラ", u"｜AB《xyz》CD、EーGHIJKLMN");
    ASSERT_EQ(1, backLog.Create());
    EXPECT_EQ(1, backLog.GetFocus());
    EXPECT_EQ(4096, backLog.GetTextPicture()->GetWidth());

    // Focused entry: size 126 + 2 lines x 36 + 36 for the name = 234, at d = 380 - 117.
    std::vector<Glyph> glyphs;
    const int d = 263;
    auto column = [](int f) { return 1206 - f + 6; };
    int f = d + 21;
    for (int j = 0; j < 2; ++j) glyphs.push_back({u"ミラ"[j], column(f), 81 + 36 * j});
    f += 57;
    const std::u16string line1 = u"ABCD、E｜GHIJKL";  // "ー" is drawn as "｜"
    for (int j = 0; j < 13; ++j) {
        const bool comma = line1[j] == u'、';
        glyphs.push_back({line1[j], column(f) + (comma ? 18 : 0), 146 + 36 * j - (comma ? 18 : 0)});
    }
    f += 57;
    glyphs.push_back({u'M', column(f), 146});
    glyphs.push_back({u'N', column(f), 182});
    // Its ruby in strip 0 of the picture.
    for (int j = 0; j < 3; ++j) glyphs.push_back({u"xyz"[j], 1536, 36 * j});
    // The earlier entry (size 126 + 36) before it on the axis.
    f = d - 162 + 21;
    glyphs.push_back({u'P', column(f), 146});
    glyphs.push_back({u'Q', column(f), 182});
    ExpectPicture(glyphs);
    EXPECT_EQ(2, backLog.GetStripsUsed());
}

TEST_F(BackLogTest, DrawsEntriesHorizontally) {
    StartIn(Layout::kWide);
    engine.type = 0;
    engine.Show(u"", u"PQ");
    engine.Show(u"ミラ", u"｜AB《xyz》CD、EーGHIJKLMN");
    ASSERT_EQ(1, backLog.Create());

    // Size 126 + 36 + 36 = 198 at d = 380 - 99; rows at f - 6.
    std::vector<Glyph> glyphs;
    const int d = 281;
    int f = d + 21;
    for (int j = 0; j < 2; ++j) glyphs.push_back({u"ミラ"[j], 60 + 36 * j, f - 6});
    f += 57;
    const std::u16string line = u"ABCD、EーGHIJKLMN";
    for (int j = 0; j < 15; ++j) glyphs.push_back({line[j], 125 + 36 * j, f - 6});
    for (int j = 0; j < 3; ++j) glyphs.push_back({u"xyz"[j], 1536 + 36 * j, 16});
    f = d - 162 + 21;
    glyphs.push_back({u'P', 125, f - 6});
    glyphs.push_back({u'Q', 161, f - 6});
    ExpectPicture(glyphs);
}

TEST_F(BackLogTest, RubyIsNotDrawnWithRubyOffAndBlanksAtTheEdgeAreClipped) {
    StartIn(Layout::kWide);
    engine.ruby = false;
    engine.Show(u"", u"｜AB《xyz》C");
    ASSERT_EQ(1, backLog.Create());
    EXPECT_EQ(2048, backLog.GetTextPicture()->GetWidth());
    const int f = 380 - 81 + 21;
    ExpectPicture({{u'A', 1206 - f + 6, 146}, {u'B', 1206 - f + 6, 182}, {u'C', 1206 - f + 6, 218}});
    backLog.Destroy();

    // A one-character ruby starts with a blank drawn 21 pixels above the picture.
    engine.ruby = true;
    engine.log.Clear();
    engine.Show(u"", u"｜A《x》");
    ASSERT_EQ(1, backLog.Create());
    EXPECT_EQ(u" x", backLog.GetRubyLine(0));
    ExpectPicture({{u'A', 1206 - f + 6, 146}, {u' ', 1536, -21}, {u'x', 1536, 15}});
    backLog.Destroy();

    // A line of 31 units runs past the bottom of the picture.
    engine.log.Clear();
    engine.Show(u"", u"ABCDEFGHIJKLM" + std::u16string(18, u'ー'));
    ASSERT_EQ(1, backLog.Create());
    ASSERT_EQ(1, backLog.GetLineCount());
    std::vector<Glyph> glyphs;
    for (int j = 0; j < 31; ++j)
        glyphs.push_back({j < 13 ? static_cast<char16_t>(u'A' + j) : u'｜', 1206 - f + 6, 146 + 36 * j});
    ExpectPicture(glyphs);
}

TEST_F(BackLogTest, ScrollsAndCloses) {
    StartIn(Layout::kWide);
    host.PointAt(0.5f, 0.5f);
    ASSERT_EQ(1, backLog.Create());
    // An empty log shows nothing, and scrolling changes nothing.
    EXPECT_EQ(0, backLog.GetEntryCount());
    for (int command : {0, 1, 2, 3}) EXPECT_EQ(1, backLog.OnCommand(command));
    host.pending.wheel = 120;
    EXPECT_EQ(1, backLog.Update());
    ExpectPicture({});
    backLog.Destroy();

    for (int i = 0; i < 5; ++i) engine.Show(u"", std::u16string(1, static_cast<char16_t>(u'A' + i)));
    ASSERT_EQ(1, backLog.Create());
    EXPECT_EQ(4, backLog.GetFocus());
    // Command or wheel -> focus.
    const struct {
        int command, wheel, focus;
    } steps[] = {{1, 0, 3}, {0, 0, 0}, {1, 0, 0}, {3, 0, 3}, {2, 0, 4}, {3, 0, 4}, {-1, 120, 3}, {-1, -240, 4},
                 {-1, -120, 4}};
    for (const auto& s : steps) {
        if (s.command >= 0) {
            EXPECT_EQ(1, backLog.OnCommand(s.command));
        } else {
            host.pending.wheel = s.wheel;
            EXPECT_EQ(1, backLog.Update());
        }
        EXPECT_EQ(s.focus, backLog.GetFocus());
    }
    EXPECT_EQ(1, backLog.OnCommand(5));
    EXPECT_EQ(0, backLog.OnCommand(4));
    EXPECT_EQ(0, host.menuType);
    host.menuType = -1;
    host.pending.cancel = 1;
    EXPECT_EQ(0, backLog.Update());
    EXPECT_EQ(0, host.menuType);
}

TEST_F(BackLogTest, KeysMoveByTheNavigationTable) {
    StartIn(Layout::kWide);
    // Selection -> after up, down, left, right.
    const struct {
        int from, up, down, left, right;
    } cases[] = {{0, 4, 4, 3, 1}, {1, 4, 4, 0, 2}, {3, 4, 4, 2, 0}, {4, 0, 3, 4, 4}, {-1, 4, 4, -1, -1}};
    // The screen is made anew for every key; without ruby its text picture
    // is half the size, which keeps that quick under ThreadSanitizer.
    engine.ruby = false;
    host.PointAt(0.5f, 0.5f);
    ASSERT_EQ(1, backLog.Create());
    for (const auto& c : cases) {
        const int after[4] = {c.up, c.down, c.left, c.right};
        for (int key = 0; key < 4; ++key) {
            SCOPED_TRACE(testing::Message() << c.from << " key " << key);
            // Reach `from` by keys: up from nothing is 4, then down 3, left to the rest.
            int* latches[] = {&host.pending.up, &host.pending.down, &host.pending.left, &host.pending.right};
            backLog.Destroy();
            ASSERT_EQ(1, backLog.Create());
            ASSERT_EQ(-1, backLog.GetSelection());
            if (c.from >= 0) {
                host.pending.up = 1;
                backLog.Update();
                if (c.from != 4) {
                    host.pending.down = 1;
                    backLog.Update();
                    for (int s = 3; s > c.from; --s) {
                        host.pending.left = 1;
                        backLog.Update();
                    }
                }
            }
            ASSERT_EQ(c.from, backLog.GetSelection());
            *latches[key] = 1;
            backLog.Update();
            EXPECT_EQ(after[key], backLog.GetSelection());
        }
    }
}

// The sample game's font and pictures: the text stands on the canvas where
// the picture puts it, the rest of the base picture stays, and the hovered
// button shows its chip.
TEST_F(BackLogTest, ShowsTheTextOverTheBasePicture) {
    RefPtr<Image> base = LoadPackPicture(kBackLogFiles.pictures[0]);
    RefPtr<Image> chip = LoadPackPicture(kBackLogFiles.chip);
    ASSERT_TRUE(base && chip);
    engine.font = RefPtr<GlyphFont>(new GlyphFont());
    ASSERT_TRUE(engine.font->Load(u"System/System/FONTDATA.DAT"));
    engine.font->SetCellSize(kCell, kCell);
    engine.Show(u"", u"設定音楽");
    const ChipRect close{698, 11, 102, 34, 1, 65};
    for (Layout layout : {Layout::kFourThree, Layout::kWideFull}) {
        SCOPED_TRACE(LayoutName(layout));
        StartIn(layout);
        PointAtCanvas(host, close.x + 50, close.y + 17);
        ASSERT_EQ(1, backLog.Create());
        backLog.Update();
        ASSERT_EQ(4, backLog.GetSelection());
        DXGraphicBase::AddRenderListener(&backLog, 1000);
        ASSERT_TRUE(DXGraphicBase::RenderFrame());
        DXGraphicBase::RemoveRenderListener(&backLog);
        auto frame = Frame();
        // Whether any pixel of a canvas box differs from the base picture.
        auto inked = [&](float x0, float y0, float size) {
            for (float y = y0; y < y0 + size; y += 1.0f)
                for (float x = x0; x < x0 + size; x += 1.0f)
                    if (ColorDistance(At(frame, PixelX(x), PixelY(y)), PixelOf(*base, int(x), int(y))) > 24)
                        return true;
            return false;
        };
        // The one line (size 162, centred at 380 - 81) stands in the column
        // x = 1206 - 320 + 6 of the picture, from y 146; a picture pixel is 0.625 units.
        for (int j = 0; j < 4; ++j) EXPECT_TRUE(inked(892 * 0.625f, (146 + 36 * j) * 0.625f, 30)) << j;
        EXPECT_FALSE(inked(100, 150, 60));
        int dx, dy;
        ASSERT_TRUE(FindTellingPoint(*base, *chip, close, &dx, &dy));
        EXPECT_LE(ColorDistance(At(frame, PixelX(close.x + dx + 0.5f), PixelY(close.y + dy + 0.5f)),
                                PixelOf(*chip, 1 + dx, 65 + dy)),
                  3);
        backLog.Destroy();
    }
}

}  // namespace
