/*
 * Tests the glyph encoder and the font maker. The first test builds a font file by hand: a zeroed
 * table of GlyphFont::kTableBytes with one four-byte offset stored at u'x' * 4, pointing just past
 * the table, where the EncodeGlyph stream follows. It then checks that GlyphFont decodes that
 * stream to the expected quantised planes. The second test makes a font from an installed TrueType
 * file, draws its glyphs, and writes it under a temporary game folder.
 */
#include "tools/lib/FontMaker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <cstring>
#include <unistd.h>

#include "graphics/GlyphFont.h"
#include "graphics/Image.h"

namespace {
// The installed font the second test reads; the test is skipped when this file is absent.
constexpr char kFont[] = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// Reads the 32-bit pixel at (x, y) of a four-byte-per-pixel image through its pitch; memcpy avoids
// reading an unaligned or differently typed word.
std::uint32_t At(const Image& image, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, image.GetBits() + y * image.GetPitch() + x * 4, 4);
    return v;
}
}  // namespace

TEST(FontMaker, EncodedCellsDecodeToTheQuantisedPlanes) {
    std::mt19937 random(7);
    const int pixels = 48 * 48;
    std::vector<std::uint8_t> shade(pixels), alpha(pixels);
    for (int i = 0; i < pixels; ++i) {
        // Long equal runs, transparent gaps and noise.
        int kind = (i / 40) % 3;
        shade[i] = kind == 0 ? 200 : static_cast<std::uint8_t>(random());
        alpha[i] = kind == 1 ? 0 : (kind == 0 ? 255 : static_cast<std::uint8_t>(random()));
    }
    std::vector<std::uint8_t> file(GlyphFont::kTableBytes, 0);
    const std::uint32_t offset = static_cast<std::uint32_t>(file.size());
    // The table entry for 'x' sits at its UTF-16 code times four and holds the glyph's offset, the
    // table's own size.
    std::memcpy(&file[u'x' * 4], &offset, 4);
    std::vector<std::uint8_t> code = EncodeGlyph(shade.data(), alpha.data(), pixels);
    file.insert(file.end(), code.begin(), code.end());
    RefPtr<GlyphFont> font(new GlyphFont());
    ASSERT_TRUE(font->LoadData(file));
    font->SetCellSize(48, 48);
    font->DecodeGlyph(offset);
    for (int i = 0; i < pixels; ++i) {
        // Alpha is rounded to one of 16 levels in steps of 17: alpha 200 gives (208) / 17 = 12,
        // decoded as 204; alpha 7 gives 0.
        const int a = (alpha[i] + 8) / 17;
        ASSERT_EQ(a * 17, font->GetAlphaPlane()[i]) << i;
        // Shade keeps all but its lowest bit, and is zero wherever the quantised alpha is zero.
        ASSERT_EQ(a ? (shade[i] & ~1) : 0, font->GetShadePlane()[i]) << i;
    }
}

TEST(FontMaker, MadeFontDrawsItsCharactersOnly) {
    if (!std::filesystem::exists(kFont)) GTEST_SKIP() << "font not installed: " << kFont;
    std::vector<std::uint8_t> file;
    std::string error;
    // The list repeats 'A' and holds a space and a newline; the checks below expect glyphs for あ,
    // A and space, none for B or newline.
    ASSERT_TRUE(MakeFontData(kFont, u"あA A\n", FontMakerOptions(), &file, &error)) << error;
    RefPtr<GlyphFont> font(new GlyphFont());
    ASSERT_TRUE(font->LoadData(file));
    font->SetCellSize(48, 48);
    RefPtr<Image> image(new Image());
    ASSERT_TRUE(image->Create(48, 48, PixelFormat::A8R8G8B8));
    for (char16_t c : {u'あ', u'A'}) {
        ASSERT_TRUE(font->DrawChar(image.Get(), 0, 0, c));
        int opaqueWhite = 0, outline = 0;
        int minX = 48, maxX = -1;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                std::uint32_t p = At(*image, x, y);
                // opaqueWhite counts fully opaque pixels whose low byte is at least 250; outline
                // counts visible pixels whose low byte is under 20.
                if ((p >> 24) == 255 && (p & 0xFF) >= 250) ++opaqueWhite;
                if ((p >> 24) > 0 && (p & 0xFF) < 20) ++outline;
                if (p >> 24) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                }
            }
        EXPECT_GT(opaqueWhite, 20) << static_cast<int>(c);
        EXPECT_GT(outline, 20);
        // A centred span has minX + maxX near 47, e.g. columns 10 to 37; off-centre drawing moves
        // the sum away by 8 or more.
        EXPECT_LT(std::abs((minX + maxX) - 47), 8);  // centred in the cell
    }
    ASSERT_TRUE(font->DrawChar(image.Get(), 0, 0, u' '));  // a blank glyph exists
    // The blank glyph must leave the centre pixel zero although the A drawn before had ink there.
    EXPECT_EQ(0u, At(*image, 24, 24));
    EXPECT_FALSE(font->DrawChar(image.Get(), 0, 0, u'B'));
    EXPECT_FALSE(font->DrawChar(image.Get(), 0, 0, u'\n'));

    // A per-process folder, so parallel runs do not write into each other's tree.
    const auto root = std::filesystem::temp_directory_path() / ("fontmaker-" + std::to_string(::getpid()));
    ASSERT_TRUE(WriteFontFile(root.string(), file, &error)) << error;
    EXPECT_EQ(file.size(), std::filesystem::file_size(root / "System" / "System" / "FONTDATA.DAT"));
    std::filesystem::remove_all(root);
    // A missing font file must make MakeFontData fail.
    EXPECT_FALSE(MakeFontData("/nonexistent.ttf", u"A", FontMakerOptions(), &file, &error));
}
