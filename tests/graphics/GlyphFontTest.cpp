#include "graphics/GlyphFont.h"

#include <gtest/gtest.h>

#include <cstring>

#include "graphics/Image.h"

namespace {

// A font file with the given glyph streams, each put behind the table.
std::vector<std::uint8_t> MakeFont(const std::vector<std::pair<char16_t, std::vector<std::uint8_t>>>& glyphs) {
    std::vector<std::uint8_t> file(GlyphFont::kTableBytes, 0);
    for (const auto& g : glyphs) {
        std::uint32_t offset = static_cast<std::uint32_t>(file.size());
        std::memcpy(&file[g.first * 4u], &offset, 4);
        file.insert(file.end(), g.second.begin(), g.second.end());
    }
    return file;
}

void SetEntry(std::vector<std::uint8_t>* file, char16_t code, std::uint32_t offset) {
    std::memcpy(&(*file)[code * 4u], &offset, 4);
}

std::uint32_t At(const Image& image, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, image.GetBits() + y * image.GetPitch() + x * 4, 4);
    return v;
}

RefPtr<Image> Filled(int w, int h, std::uint32_t value) {
    RefPtr<Image> image(new Image());
    image->Create(w, h, PixelFormat::A8R8G8B8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::memcpy(image->GetBits() + y * image->GetPitch() + x * 4, &value, 4);
    return image;
}

class Font : public ::testing::Test {
protected:
    void Load(std::vector<std::uint8_t> file) {
        font = RefPtr<GlyphFont>(new GlyphFont());
        ASSERT_TRUE(font->LoadData(std::move(file)));
        font->SetCellSize(48, 48);
    }
    RefPtr<GlyphFont> font;
    const std::uint32_t kGlyph = 0xCC3E3E3Eu;  // alpha 204, shade 62
};

}  // namespace

TEST_F(Font, DecodesSkipsAndRuns) {
    Load(MakeFont({{u'A', {0x05, 0x9F, 0x3C, 0x00}}}));
    auto image = Filled(60, 50, 0x11223344);
    ASSERT_TRUE(font->DrawChar(image.Get(), 2, 1, u'A'));
    for (int x = 0; x < 48; ++x) {
        std::uint32_t expected = (x >= 5 && x <= 8) ? kGlyph : 0;
        EXPECT_EQ(expected, At(*image, 2 + x, 1)) << x;
    }
    EXPECT_EQ(0u, At(*image, 2, 48));         // the whole cell is copied
    EXPECT_EQ(0x11223344u, At(*image, 1, 1));  // outside the cell: untouched
    EXPECT_EQ(0x11223344u, At(*image, 50, 1));
    EXPECT_EQ(0x11223344u, At(*image, 2, 49));

    // A unit without a glyph draws nothing.
    EXPECT_FALSE(font->DrawChar(image.Get(), 0, 0, u'B'));
    EXPECT_EQ(0x11223344u, At(*image, 0, 0));
    // The cell size is fixed once set.
    font->SetCellSize(32, 32);
    EXPECT_EQ(48, font->GetCellWidth());
}

TEST_F(Font, MaxKeepsTheLargerWholeWord) {
    Load(MakeFont({{u'A', {0x05, 0x9F, 0x3C, 0x00}}}));
    auto dark = Filled(48, 48, 0xFF101010);
    ASSERT_TRUE(font->DrawCharMax(dark.Get(), 0, 0, u'A'));
    EXPECT_EQ(0xFF101010u, At(*dark, 6, 0));  // its alpha is larger
    auto clear = Filled(48, 48, 0);
    ASSERT_TRUE(font->DrawCharMax(clear.Get(), 0, 0, u'A'));
    EXPECT_EQ(kGlyph, At(*clear, 6, 0));
    EXPECT_EQ(0u, At(*clear, 0, 0));
}

TEST_F(Font, RunsStopAtTheCellAndAtTheFileEnd) {
    // Skip to the last pixel, then a 16-pixel run: only the last pixel.
    std::vector<std::uint8_t> last;
    for (int left = 47 * 48 + 47; left > 0; left -= std::min(left, 127)) last.push_back(static_cast<std::uint8_t>(std::min(left, 127)));
    last.insert(last.end(), {0xFF, 0xFF, 0x00});
    // A stream cut after a run's first byte, at the end of the file.
    Load(MakeFont({{u'L', last}, {u'C', {0x81, 0x1F, 0x85}}}));
    auto image = Filled(48, 48, 0x55555555);
    ASSERT_TRUE(font->DrawChar(image.Get(), 0, 0, u'L'));
    EXPECT_EQ(0xFFFEFEFEu, At(*image, 47, 47));
    EXPECT_EQ(0u, At(*image, 46, 47));
    ASSERT_TRUE(font->DrawChar(image.Get(), 0, 0, u'C'));
    EXPECT_EQ(0xFF020202u, At(*image, 0, 0));
    EXPECT_EQ(0xFF020202u, At(*image, 1, 0));
    EXPECT_EQ(0u, At(*image, 2, 0));
}

TEST_F(Font, ClipsOnAllFourSides) {
    // A fully opaque white cell.
    std::vector<std::uint8_t> solid;
    for (int i = 0; i < 48 * 48 / 16; ++i) solid.insert(solid.end(), {0xFF, 0xFF});
    solid.push_back(0);
    Load(MakeFont({{u'#', solid}}));
    struct Case {
        int x, y;
    } cases[] = {{-40, 5}, {5, -40}, {20, 5}, {5, 20}, {-47, -47}, {29, 29}, {-100, 0}, {1000, 1000}};
    for (const Case& c : cases) {
        auto image = Filled(30, 30, 0);
        EXPECT_TRUE(font->DrawChar(image.Get(), c.x, c.y, u'#'));
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x) {
                bool inside = x >= c.x && x < c.x + 48 && y >= c.y && y < c.y + 48;
                ASSERT_EQ(inside ? 0xFFFEFEFEu : 0u, At(*image, x, y)) << c.x << "," << c.y << " at " << x << "," << y;
            }
    }
}

TEST_F(Font, BadOffsetsAndShortFilesMeanNoGlyph) {
    auto file = MakeFont({{u'A', {0x81, 0x1F, 0x00}}});
    SetEntry(&file, u'B', static_cast<std::uint32_t>(file.size()));  // just past the end
    SetEntry(&file, u'C', 0xFFFFFFF0u);
    SetEntry(&file, u'D', 16);  // inside the offset table
    Load(file);
    auto image = Filled(48, 48, 0x01010101);
    for (char16_t code : {u'B', u'C', u'D', u'E'}) EXPECT_FALSE(font->DrawChar(image.Get(), 0, 0, code));
    EXPECT_EQ(0x01010101u, At(*image, 0, 0));
    EXPECT_TRUE(font->DrawChar(image.Get(), 0, 0, u'A'));

    // A file shorter than the table has no glyphs.
    Load(std::vector<std::uint8_t>(1000, 0xFF));
    EXPECT_FALSE(font->DrawChar(image.Get(), 0, 0, u'A'));
    // Only 32-bit images are drawn into.
    Load(MakeFont({{u'A', {0x81, 0x1F, 0x00}}}));
    RefPtr<Image> yuv(new Image());
    yuv->Create(48, 48, PixelFormat::YUY2);
    EXPECT_FALSE(font->DrawChar(yuv.Get(), 0, 0, u'A'));
    RefPtr<Image> empty(new Image());
    EXPECT_FALSE(font->DrawChar(empty.Get(), 0, 0, u'A'));
    // A font loads once, until its bytes are taken back; then it draws
    // nothing and takes them again.
    EXPECT_FALSE(font->LoadData({}));
    Load(file);
    std::vector<std::uint8_t> bytes = font->TakeData();
    EXPECT_EQ(file, bytes);
    EXPECT_FALSE(font->DrawChar(image.Get(), 0, 0, u'A'));
    ASSERT_TRUE(font->LoadData(std::move(bytes)));
    EXPECT_TRUE(font->DrawChar(image.Get(), 0, 0, u'A'));
}
