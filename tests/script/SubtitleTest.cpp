/*
 * Tests for the subtitle window. It draws subtitle lines and ruby into a text image, shows that
 * image on screen in each layout, and fades out closed choices. It also answers choices from the
 * pointer or the keys and hit-tests click maps in the wide full-screen layout. A fixture attaches
 * the window and a sprite-state listener to the software device, and renders frames through
 * DXGraphicBase. The window reads its input, its options and its glyph font through a FakeHost
 * whose public fields each test sets. MakeTestFont builds a font in memory whose glyphs leave
 * exact pixels, so the tests can pin where each character lands.
 */
#include "script/Subtitle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Paths.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/GlyphFont.h"
#include "graphics/Image.h"
#include "graphics/SpriteStates.h"
#include "script/ScriptText.h"
#include "tests/core/TestDirectory.h"
#include "tests/graphics/GraphicBaseFixture.h"
#include "tools/lib/FontMaker.h"

namespace {

// Width and height of every test glyph in pixels: the encoder gets kCell * kCell shade and alpha
// bytes, and the font is given this cell size.
constexpr int kCell = 48;
// The pixel the full 'F' glyph leaves: its shade of 254 in each colour byte, under an opaque
// alpha.
constexpr std::uint32_t kWhite = 0xFFFEFEFEu;

// Marker glyphs: one opaque column at the cell's left edge, in a grey that
// tells the character; 'F' fills its whole cell with white.
std::uint8_t MarkerShade(char16_t c) { return c == u'A' ? 0x20 : c == u'B' ? 0x40 : 0x60; }
// Multiplying by 0x010101 copies the shade into all three colour bytes, so 'B' gives 0xFF404040.
std::uint32_t Marker(char16_t c) { return 0xFF000000u | MarkerShade(c) * 0x010101u; }

// Builds the font file as a zeroed table of kTableBytes followed by the glyph data. Each glyph's
// table slot at code * 4 holds the byte offset where its encoded data starts.
RefPtr<GlyphFont> MakeTestFont() {
    std::vector<std::uint8_t> file(GlyphFont::kTableBytes, 0);
    auto add = [&file](char16_t code, bool full, std::uint8_t shadeValue) {
        std::vector<std::uint8_t> shade(kCell * kCell, 0), alpha(kCell * kCell, 0);
        for (int i = 0; i < kCell * kCell; ++i) {
            // i % kCell == 0 picks column 0 of each row, so a marker glyph is a one-pixel-wide
            // vertical line.
            if (full || i % kCell == 0) {
                shade[i] = shadeValue;
                alpha[i] = 255;
            }
        }
        // The offset is taken before the insert, so it points at the first byte of this glyph's
        // data.
        const std::uint32_t offset = static_cast<std::uint32_t>(file.size());
        std::memcpy(&file[code * 4u], &offset, 4);
        std::vector<std::uint8_t> code_ = EncodeGlyph(shade.data(), alpha.data(), kCell * kCell);
        file.insert(file.end(), code_.begin(), code_.end());
    };
    // The space also gets a marker, in the 0x60 shade, so the ruby test can find where a space is
    // drawn.
    for (char16_t c : {u'A', u'B', u' '}) add(c, false, MarkerShade(c));
    add(u'F', true, 254);
    RefPtr<GlyphFont> font(new GlyphFont());
    font->LoadData(std::move(file));
    font->SetCellSize(kCell, kCell);
    return font;
}

// Each override returns a public field, so a test can change the input, the auto mode, ruby or
// TextView between frames with no further setup.
class FakeHost : public SubtitleHost {
public:
    SubtitleInput GetInput() override { return input; }
    bool IsAutoMode() override { return autoMode; }
    bool IsRubyEnabled() override { return ruby; }
    bool GetTextView() override { return textView; }
    GlyphFont* GetGlyphFont() override { return font.Get(); }

    SubtitleInput input;
    bool autoMode = false;
    bool ruby = true;
    bool textView = true;
    RefPtr<GlyphFont> font = MakeTestFont();
};

// Steps rows by the image pitch rather than by width * 4, then reads one 4-byte pixel.
std::uint32_t Pixel(const Image& image, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, image.GetBits() + y * image.GetPitch() + x * 4, 4);
    return v;
}

// Turns on the 2D sprite states before the window draws, as the running
// script does in a game.
class SpriteStates : public RenderListener {
public:
    bool Render() override {
        ApplySpriteStateBlock();
        return true;
    }
};

// Whether a frame pixel shows a white glyph under a quad of that ARGB colour
// blended over black, give or take rounding.
bool NearColor(std::uint32_t pixel, std::uint32_t argb) {
    // The expected channel is channel * 254 / 255 * alpha. For 0x80FE4A1F the blue channel is 31 *
    // 0.996 * 0.502, about 15.5, so values 12 to 19 pass. The alpha byte is not compared.
    const double alpha = (argb >> 24) / 255.0;
    for (int shift : {0, 8, 16}) {
        const double expected = ((argb >> shift) & 0xFF) * (254.0 / 255.0) * alpha;
        const double got = (pixel >> shift) & 0xFF;
        if (got < expected - 4 || got > expected + 4) return false;
    }
    return true;
}

// Pointer coordinates are fractions of the client area: in the choice cases 0.5 already lies in
// the right item and 1.0 is below the area.
SubtitleInput PointerAt(float x, float y) {
    SubtitleInput input;
    input.pointer[0] = x;
    input.pointer[1] = y;
    return input;
}

// A click map of the full-screen 16:9 back buffer: area 1 on the left half,
// 2 on the right, 3 (no offered item) along the bottom, 0 along the top.
std::string ClickMap() {
    // The map starts with an 8-byte header of two int32 values, width then height, followed by one
    // area byte per pixel in row-major order. Rows 0 to 19 are area 0 and rows 700 to 719 are area
    // 3.
    const std::int32_t w = 1280, h = 720;
    std::string bytes(8 + static_cast<std::size_t>(w) * h, '\0');
    std::memcpy(&bytes[0], &w, 4);
    std::memcpy(&bytes[4], &h, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bytes[8 + static_cast<std::size_t>(y) * w + x] = static_cast<char>(y < 20 ? 0 : y >= 700 ? 3 : x < 640 ? 1 : 2);
    return bytes;
}

}  // namespace

// The window drawn by the software device.
class SubtitleFrames : public GraphicBase {
protected:
    void SetUp() override {
        GraphicBase::SetUp();
        SetFrameRate();
    }
    void TearDown() override {
        // The listeners are removed before the window is destroyed, so the device keeps no pointer
        // to a freed window. This happens only if Attach got as far as adding them.
        if (attached_) {
            DXGraphicBase::RemoveRenderListener(&states_);
            DXGraphicBase::RemoveRenderListener(window_.get());
        }
        window_.reset();
        GraphicBase::TearDown();
    }
    // Starts the graphics base (windowed 4:3, or full screen on a 16:9
    // desktop) and attaches the window.
    void Attach(bool fullScreenWide = false) {
        // The desktop size is set before Start, so the graphics base starts on a 16:9 desktop.
        if (fullScreenWide) win::SetDesktopSize(1280, 720);
        Start();
        // The switch sets the click maps' scale to the 1280 x 720 back buffer.
        if (fullScreenWide) {
            ASSERT_EQ(1, DXGraphicBase::SetScreenMode(1));
        }
        window_ = std::make_unique<Subtitle>(&host);
        DXGraphicBase::AddRenderListener(&states_, 0);
        DXGraphicBase::AddRenderListener(window_.get(), Subtitle::kDrawOrder);
        attached_ = true;
    }
    // EXPECT rather than ASSERT, so a failed render still returns a frame and the caller can go on
    // checking.
    std::vector<std::uint32_t> Draw() {
        EXPECT_TRUE(DXGraphicBase::RenderFrame());
        return Frame();
    }

    FakeHost host;
    SpriteStates states_;
    std::unique_ptr<Subtitle> window_;
    // This is set only at the end of Attach; an ASSERT failing inside Attach returns before it,
    // and TearDown then skips the removals.
    bool attached_ = false;
};

TEST_F(SubtitleFrames, LinesAndRubyAreDrawnIntoTheTextImage) {
    Attach();
    Subtitle& w = *window_;
    const Image& image = *w.GetTextImage();
    // The image is 512 rows tall with ruby on, which is the host default; the ruby-disabled test
    // gets 256.
    ASSERT_EQ(512, image.GetHeight());  // ruby rows below the two lines

    ASSERT_TRUE(w.AddLine(u"ABABABABAB", u"A B", true));
    // 372 = nine 36-pixel advances plus one full 48-pixel cell.
    EXPECT_EQ(372, w.GetLineWidth(0));
    // Each glyph's marker column sits at its pen x, 36 * j; row 20 lies inside the first line.
    for (int j = 0; j < 10; ++j) EXPECT_EQ(Marker(j % 2 ? u'B' : u'A'), Pixel(image, 36 * j, 20)) << j;
    // A ruby space moves the pen back half a cell: A at 0, the space at 18, B at 54.
    EXPECT_EQ(Marker(u'A'), Pixel(image, 0, 192));
    EXPECT_EQ(Marker(u' '), Pixel(image, 18, 192));
    EXPECT_EQ(Marker(u'B'), Pixel(image, 54, 192));
    // x 36, where B would stand without the half-cell pull-back, stays empty.
    EXPECT_EQ(0u, Pixel(image, 36, 192));

    ASSERT_TRUE(w.AddLine(u"BA", u"", false));
    // The second line starts at row 96; its ruby would start at 96 + 192 = 288.
    EXPECT_EQ(Marker(u'B'), Pixel(image, 0, 96));
    // 84 = one 36-pixel advance plus one 48-pixel cell.
    EXPECT_EQ(84, w.GetLineWidth(1));
    EXPECT_EQ(0u, Pixel(image, 0, 96 + 192));  // no ruby flag, no ruby

    // A third line and an empty line are refused and draw nothing.
    EXPECT_FALSE(w.AddLine(u"AAAA", u"BB", true));
    EXPECT_FALSE(w.AddLine(u"", u"", false));
    EXPECT_EQ(2, w.GetLineCount());
    EXPECT_EQ(0u, Pixel(image, 36, 192));  // where a third line would start
    EXPECT_EQ(0u, Pixel(image, 0, 192 + 96 + 96));
    // ClearText wipes the image pixels as well as the line count.
    w.ClearText();
    EXPECT_EQ(0, w.GetLineCount());
    EXPECT_EQ(0u, Pixel(image, 0, 20));
    // Empty text is refused even when ruby and the ruby flag are given.
    EXPECT_FALSE(w.AddLine(u"", u"A", true));
    EXPECT_EQ(0, w.GetLineCount());
}

TEST_F(SubtitleFrames, OneLineStandsCentredNearTheBottomInEachLayout) {
    Attach();
    Subtitle& w = *window_;
    ASSERT_TRUE(w.AddLine(u"FFFFFFFFFF", u"", false));
    w.SetTextVisible(true);
    // 372 x 48 pixels drawn 279 x 31.5 at x 260; y 494.5 in the 4:3 back
    // buffer, 383.5 in the 16:9 window.
    for (int top : {495, 384}) {
        if (top == 384) {
            DXGraphicBase::ToggleAspect();
            w.Layout();
        }
        auto p = Draw();
        // 260 and 538 are the first and last lit columns of the 279-pixel width, and 259 and 539
        // are just outside them. top - 1 and top + 31 are just above and below the 31.5 drawn
        // rows.
        EXPECT_EQ(kWhite, At(p, 260, top)) << top;
        EXPECT_EQ(kWhite, At(p, 538, top + 27)) << top;
        EXPECT_EQ(0xFF000000u, At(p, 259, top + 5)) << top;
        EXPECT_EQ(0xFF000000u, At(p, 539, top + 5)) << top;
        EXPECT_EQ(0xFF000000u, At(p, 400, top - 1)) << top;
        EXPECT_EQ(0xFF000000u, At(p, 400, top + 31)) << top;
    }
    // Hidden text, or the option TextView off, draws nothing.
    host.textView = false;
    // With TextView off nothing is drawn, even though the text is still set visible.
    EXPECT_EQ(0xFF000000u, At(Draw(), 400, 390));
    host.textView = true;
    w.SetTextVisible(false);
    EXPECT_EQ(0xFF000000u, At(Draw(), 400, 390));
}

TEST_F(SubtitleFrames, FullScreenWideDrawsGlyphsOneToOneWithTheRubyAbove) {
    Attach(true);
    Subtitle& w = *window_;
    ASSERT_TRUE(w.GetLayout().fullScreenWide);
    // The 33 'F' ruby glyphs make a solid white band above the line.
    ASSERT_TRUE(w.AddLine(u"ABABABABAB", u"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", true));
    w.SetTextVisible(true);
    auto p = Draw();
    // x (1280 - 372) / 2 - 0.5 = 453.5, y 720 - 88 - 0.5 = 631.5: image
    // column i shows at column 454 + i, image row 3 + j at row 632 + j.
    for (int j = 0; j < 10; ++j) {
        // Each marker stays one pixel wide, so the next column is black: the glyphs are drawn
        // unscaled, not smeared.
        EXPECT_EQ(Marker(j % 2 ? u'B' : u'A'), At(p, 454 + 36 * j, 640)) << j;
        EXPECT_EQ(0xFF000000u, At(p, 455 + 36 * j, 640)) << j;
    }
    EXPECT_EQ(0xFF000000u, At(p, 453, 640));
    EXPECT_EQ(Marker(u'A'), At(p, 454, 632));
    // Row 631 lies above the first drawn row.
    EXPECT_EQ(0xFF000000u, At(p, 454, 631));
    // The ruby line 21 rows up, from 610.5.
    EXPECT_EQ(kWhite, At(p, 470, 611));
    // Rows 611 and 620 both fall inside the ruby band; row 610 is above it.
    EXPECT_EQ(kWhite, At(p, 470, 620));
    EXPECT_EQ(0xFF000000u, At(p, 470, 610));
}

TEST_F(SubtitleFrames, WithRubyDisabledRubyIsIgnored) {
    // Ruby is turned off before Attach, so the window is built without it and its image is 256
    // rows tall.
    host.ruby = false;
    Attach(true);
    Subtitle& w = *window_;
    EXPECT_EQ(256, w.GetTextImage()->GetHeight());
    ASSERT_TRUE(w.AddLine(u"FFFFFFFFFF", u"FFFFFFFFFF", true));
    w.SetTextVisible(true);
    auto p = Draw();
    EXPECT_EQ(kWhite, At(p, 470, 640));
    // Row 620, where the ruby band would be, stays black.
    EXPECT_EQ(0xFF000000u, At(p, 470, 620));
    // Image row 192, where ruby rows would start, stays empty.
    EXPECT_EQ(0u, Pixel(*w.GetTextImage(), 0, 192));
}

TEST_F(SubtitleFrames, ImagesAreUploadedOnlyWhenTheyChange) {
    Attach();
    Subtitle& w = *window_;
    // The first frame uploads whatever the images start with; the baseline counts are taken after
    // it.
    Draw();
    const int text = w.GetTextUploads(), choice = w.GetChoiceUploads();
    for (int i = 0; i < 3; ++i) Draw();
    EXPECT_EQ(text, w.GetTextUploads());
    EXPECT_EQ(choice, w.GetChoiceUploads());

    // A text change costs exactly one text upload over the next two frames and leaves the choice
    // counter alone.
    w.AddLine(u"AB", u"", false);
    w.SetTextVisible(true);
    Draw();
    Draw();
    EXPECT_EQ(text + 1, w.GetTextUploads());
    EXPECT_EQ(choice, w.GetChoiceUploads());

    // Loading and opening choices touches only the choice counter.
    w.ClearChoiceTexture();
    w.LoadChoiceFrame2(u"A", u"B");
    w.OpenChoices();
    Draw();
    Draw();
    EXPECT_EQ(text + 1, w.GetTextUploads());
    EXPECT_EQ(choice + 1, w.GetChoiceUploads());

    // A device reset brings both back once.
    ASSERT_TRUE(DXGraphicBase::ResetDevice(0));
    Draw();
    Draw();
    EXPECT_EQ(text + 2, w.GetTextUploads());
    EXPECT_EQ(choice + 2, w.GetChoiceUploads());
}

TEST_F(SubtitleFrames, ClosedChoicesFadeOutOverOneOrTwoFadeLengths) {
    Attach();
    Subtitle& w = *window_;
    // f is the fade length in frames.
    const std::uint32_t f = static_cast<std::uint32_t>(GetFrameRate());
    // In the 4:3 layout: one item at x 318, two at 130.5 and 505.5, from y
    // 531.375; white glyphs show the item's colour.
    struct Look {
        int x;
        std::uint32_t t;
        std::uint32_t color;  // as drawn: ARGB of the quad
    };
    struct Case {
        int items;
        int chosen;  // -1 cancelled
        std::uint32_t gone;
        std::vector<Look> looks;
    };
    const std::uint32_t halfNormal = 0x80F0F0F0u, halfHighlight = 0x80FE4A1Fu;
    // gone is the number of frames after the close until the count turns -1. A chosen item of two
    // keeps its full highlight while the other fades. A single chosen item holds its highlight
    // until f - 1 and then fades over a second f frames.
    const Case cases[] = {
        {2, -1, f, {{200, 0, Subtitle::kNormalColor}, {200, f / 2, halfNormal}, {600, f / 2, halfNormal}}},
        {2, 1, f, {{200, f / 2, halfNormal}, {600, f / 2, Subtitle::kHighlightColor}}},
        {1, -1, f, {{390, f / 2, halfNormal}}},
        {1, 0, 2 * f, {{390, f - 1, Subtitle::kHighlightColor}, {390, f + f / 2, halfHighlight}}},
    };
    for (const Case& c : cases) {
        // The choices open at frame 995 and close at 1000, so each t counts frames since the
        // close.
        const std::uint32_t start = 1000;
        w.SetCurrentFrame(start - 5);
        w.ClearChoiceTexture();
        if (c.items == 1)
            w.LoadChoiceFrame1(u"FFFF");
        else
            w.LoadChoiceFrame2(u"FFFF", u"FFFF");
        ASSERT_TRUE(w.OpenChoices());
        Draw();
        w.SetCurrentFrame(start);
        if (c.chosen >= 0) w.SelectChoice(c.chosen);
        w.CloseChoices();
        for (const Look& look : c.looks) {
            w.SetCurrentFrame(start + look.t);
            auto p = Draw();
            // Row 540 lies below the items' top at 531.375; p is row-major with frameWidth_ pixels
            // per row.
            EXPECT_TRUE(NearColor(p[540 * frameWidth_ + look.x], look.color))
                << std::hex << p[540 * frameWidth_ + look.x] << " for " << look.color << std::dec << " at t " << look.t;
        }
        w.SetCurrentFrame(start + c.gone - 1);
        Draw();
        // One frame before gone the items are still counted and visible. At gone the count is -1
        // and the next frame is black. ClearChoices then resets the count to 0 for the next case.
        EXPECT_EQ(c.items, w.GetChoiceCount()) << c.items << " " << c.chosen;
        EXPECT_TRUE(w.IsItemVisible(0));
        w.SetCurrentFrame(start + c.gone);
        Draw();
        EXPECT_EQ(-1, w.GetChoiceCount()) << c.items << " " << c.chosen;
        EXPECT_FALSE(w.IsItemVisible(0));
        EXPECT_EQ(0xFF000000u, At(Draw(), 390, 540));
        w.ClearChoices();
        EXPECT_EQ(0, w.GetChoiceCount());
    }
}

// The choice is answered by the pointer or the keys. Each step is one
// frame's input and the answer PollChoice gives.
TEST_F(SubtitleFrames, ChoicesAreAnsweredByTheClickOrTheKeys) {
    Attach();
    Subtitle& w = *window_;
    struct Step {
        SubtitleInput input;
        int answer;
        int highlighted;
    };
    struct Case {
        const char* name;
        int items;
        SubtitleInput atOpen;
        std::vector<Step> steps;
    };
    auto click = [](float x, float y) {
        SubtitleInput in = PointerAt(x, y);
        in.leftClick = true;
        return in;
    };
    // The key codes are 0 pad left, 1 pad right, 2 decide, 3 cancel and 4 right click; each step
    // sets just one of them.
    auto keys = [](float x, float y, int key) {
        SubtitleInput in = PointerAt(x, y);
        in.padLeft = key == 0;
        in.padRight = key == 1;
        in.decide = key == 2;
        in.cancel = key == 3;
        in.rightClick = key == 4;
        return in;
    };
    // answer -2 means no answer yet and -1 means cancelled; highlighted -1 means no item. In
    // "click on another item" the key moves the highlight to 1. The click on item 0 then gives no
    // answer and leaves the highlight at 1, and only the click at 0.8, on the highlighted item,
    // answers 1.
    const Case cases[] = {
        {"left half", 2, PointerAt(0.49f, 0.5f), {{click(0.49f, 0.5f), 0, 0}}},
        {"right half", 2, PointerAt(0.2f, 0.5f), {{click(0.5f, 0.5f), 1, 1}}},
        {"below the client area", 2, PointerAt(0.5f, 1.0f), {{click(0.5f, 1.0f), -2, -1}}},
        {"one item, anywhere", 1, PointerAt(0.9f, 0.1f), {{click(0.9f, 0.1f), 0, 0}}},
        {"left wraps", 2, PointerAt(0.2f, 0.5f),
         {{keys(0.2f, 0.5f, 0), -2, 1}, {keys(0.2f, 0.5f, 1), -2, 0}, {keys(0.2f, 0.5f, 2), 0, 0}}},
        {"left from none picks the last", 2, PointerAt(0.5f, 1.0f),
         {{keys(0.5f, 1.0f, 2), -2, -1}, {keys(0.5f, 1.0f, 0), -2, 1}, {keys(0.5f, 1.0f, 2), 1, 1}}},
        {"right wraps", 2, PointerAt(0.7f, 0.5f), {{keys(0.7f, 0.5f, 1), -2, 0}}},
        {"click on another item than the highlight", 2, PointerAt(0.2f, 0.5f),
         {{keys(0.2f, 0.5f, 1), -2, 1}, {click(0.2f, 0.5f), -2, 1}, {click(0.8f, 0.5f), 1, 1}}},
        {"cancel key", 2, PointerAt(0.2f, 0.5f), {{keys(0.2f, 0.5f, 3), -1, 0}}},
        {"right click", 1, PointerAt(0.2f, 0.5f), {{keys(0.2f, 0.5f, 4), -1, 0}}},
    };
    for (const Case& c : cases) {
        if (c.items == 1)
            w.LoadChoiceFrame1(u"A");
        else
            w.LoadChoiceFrame2(u"A", u"B");
        // The input at open sets the first highlight, so it must be in place before OpenChoices.
        host.input = c.atOpen;
        ASSERT_TRUE(w.OpenChoices());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            host.input = c.steps[i].input;
            EXPECT_EQ(c.steps[i].answer, w.PollChoice()) << c.name << " step " << i;
            EXPECT_EQ(c.steps[i].highlighted, w.GetHighlighted()) << c.name << " step " << i;
        }
        w.ClearChoices();
    }
    // The highlighted item takes the highlight colour; in AutoMode neither.
    w.LoadChoiceFrame2(u"A", u"B");
    // A pointer on the right half highlights item 1 as the choices open.
    host.input = PointerAt(0.8f, 0.5f);
    w.OpenChoices();
    EXPECT_EQ(Subtitle::kNormalColor, w.GetItemColor(0));
    EXPECT_EQ(Subtitle::kHighlightColor, w.GetItemColor(1));
    // In AutoMode a poll gives no answer and the highlight colour is dropped.
    host.autoMode = true;
    EXPECT_EQ(-2, w.PollChoice());
    EXPECT_EQ(Subtitle::kNormalColor, w.GetItemColor(1));
    w.ClearChoices();
    // Nothing is loaded after ClearChoices, so OpenChoices fails.
    EXPECT_FALSE(w.OpenChoices());
    // Item indexes other than 0 and 1 are ignored.
    w.SelectChoice(2);
    w.SelectChoice(-1);
    w.SetHighlight(7);
    EXPECT_EQ(Subtitle::kNormalColor, w.GetItemColor(0));
    EXPECT_EQ(Subtitle::kNormalColor, w.GetItemColor(1));
}

TEST_F(SubtitleFrames, FullScreenWideChoicesHitTestTheirClickMap) {
    TestDirectory dir;
    // The maps are written and the directories pointed at the test directory before Attach.
    dir.Write("System/Select/Select_1_Full.cmap", ClickMap());
    dir.Write("System/Select/Select_2_Full.cmap", ClickMap());
    SetDirectoriesForTest(dir.EnginePath(), dir.EnginePath());
    Attach(true);
    Subtitle& w = *window_;
    ASSERT_TRUE(w.GetLayout().fullScreenWide);
    struct Case {
        int items;
        float x, y;
        int item;
    };
    // -1 is a map area that holds no offered item; -2 is a point outside the map, a NaN included.
    const Case cases[] = {
        {2, 0.25f, 0.5f, 0},  {2, 0.75f, 0.5f, 1}, {2, 0.5f, 0.01f, -1},  // area 0
        {2, 0.5f, 0.99f, -1},                                              // area 3: no offered item
        {1, 0.75f, 0.5f, -1},                                              // area 2 with one item
        {1, 0.25f, 0.5f, 0},  {2, 1.5f, 0.5f, -2},                         // outside the map
        {2, std::nanf(""), 0.5f, -2},
    };
    for (const Case& c : cases) {
        if (c.items == 1)
            w.LoadChoiceFrame1(u"A");
        else
            w.LoadChoiceFrame2(u"A", u"B");
        ASSERT_TRUE(w.HasClickMap());
        const float point[2] = {c.x, c.y};
        EXPECT_EQ(c.item, w.HitTestChoice(point)) << c.items << " at " << c.x << ", " << c.y;
    }
    // Closing releases the map, also after the layout has changed.
    ASSERT_EQ(0, DXGraphicBase::SetScreenMode(0));
    // The screen mode and the layout change while the wide-layout map is still held; CloseChoices
    // must release it all the same.
    w.Layout();
    EXPECT_FALSE(w.GetLayout().fullScreenWide);
    w.CloseChoices();
    EXPECT_FALSE(w.HasClickMap());

    // A missing click map: no item is ever under the pointer; the keys work.
    ASSERT_EQ(1, DXGraphicBase::SetScreenMode(1));
    w.Layout();
    // Only the two-item map is removed; the one-item map stays.
    std::filesystem::remove(dir.Root() / "System/Select/Select_2_Full.cmap");
    w.LoadChoiceFrame2(u"A", u"B");
    EXPECT_TRUE(w.HasClickMap());
    host.input = PointerAt(0.25f, 0.5f);
    ASSERT_TRUE(w.OpenChoices());
    // At open no item is under the pointer, though it is over the left half.
    EXPECT_EQ(-2, w.GetHighlighted());
    host.input.padRight = true;
    EXPECT_EQ(-2, w.PollChoice());
    EXPECT_EQ(-1, w.GetHighlighted());
    // padRight is still set when decide is added, and this poll answers 0.
    host.input.decide = true;
    EXPECT_EQ(0, w.PollChoice());
    // Restores the default directories for later tests.
    InitDirectories();
}

TEST_F(SubtitleFrames, LayoutFromAnotherThreadNeverTearsAFrame) {
    Attach();
    Subtitle& w = *window_;
    w.AddLine(u"AB", u"", false);
    w.SetTextVisible(true);
    w.LoadChoiceFrame2(u"A", u"B");
    w.OpenChoices();
    std::atomic<bool> stop{false};
    // The second thread calls Layout up to 2000 times, or until stop is set. Meanwhile this thread
    // renders 20 frames, and each hit test of the left half must still give item 0.
    std::thread mainThread([&] {
        for (int i = 0; i < 2000 && !stop.load(); ++i) w.Layout();
    });
    const float point[2] = {0.2f, 0.5f};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(DXGraphicBase::RenderFrame());
        EXPECT_EQ(0, w.HitTestChoice(point));
    }
    stop = true;
    // Joined before the fixture destroys the window that the thread uses.
    mainThread.join();
}
