// Fonts and pictures read from the packs, as the engine opens them.
#include <gtest/gtest.h>

#include "PngFixtures.h"
#include "graphics/GlyphFont.h"
#include "graphics/Image.h"
#include "tests/packfile/PackFixture.h"

namespace {
std::string AsString(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
}  // namespace

class PackedAssets : public PackFixture {};

TEST_F(PackedAssets, FontAndPictureLoadThroughOpenFile) {
    std::vector<std::uint8_t> font(GlyphFont::kTableBytes, 0);
    const std::uint32_t offset = static_cast<std::uint32_t>(font.size());
    std::memcpy(&font[u'A' * 4], &offset, 4);
    font.insert(font.end(), {0x81, 0x1F, 0x00});
    auto png = WritePng({2, 1, PNG_COLOR_TYPE_RGB, 8, false}, {1, 2, 3, 4, 5, 6});
    WritePack("Packs/System.GPK", {Entry(u"System/FONTDATA.DAT", AsString(font), packtool::Storage::Deflate),
                                   Entry(u"Pic.png", AsString(png))});
    ASSERT_TRUE(OpenPatchFile(u"System"));

    RefPtr<GlyphFont> glyphs(new GlyphFont());
    EXPECT_FALSE(glyphs->Load(u"System/System/Missing.DAT"));
    ASSERT_TRUE(glyphs->Load(u"System/System/FONTDATA.DAT"));
    EXPECT_FALSE(glyphs->Load(u"System/System/FONTDATA.DAT"));  // once
    glyphs->SetCellSize(48, 48);
    RefPtr<Image> cell(new Image());
    ASSERT_TRUE(cell->Create(48, 48, PixelFormat::A8R8G8B8));
    ASSERT_TRUE(glyphs->DrawChar(cell.Get(), 0, 0, u'A'));
    std::uint32_t first;
    std::memcpy(&first, cell->GetBits(), 4);
    EXPECT_EQ(0xFF020202u, first);

    InputFile* file = OpenFile(u"System/Pic.png");
    ASSERT_NE(nullptr, file);
    RefPtr<Image> picture(new Image());
    EXPECT_TRUE(picture->LoadPNG(file));
    file->Release();
    ASSERT_EQ(2, picture->GetWidth());
    std::uint32_t pixel;
    std::memcpy(&pixel, picture->GetBits() + 4, 4);
    EXPECT_EQ(0xFF040506u, pixel);
    EXPECT_FALSE(picture->LoadPNG(static_cast<InputFile*>(nullptr)));
}
