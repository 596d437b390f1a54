// Fonts and pictures read from the packs, as the engine opens them.
#include <gtest/gtest.h>

#include "PngFixtures.h"
#include "graphics/GlyphFont.h"
#include "graphics/Image.h"
#include "tests/packfile/PackFixture.h"

namespace {
std::string AsString(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
}  // namespace

class PackedAssets : public PackFixture {
protected:
    // Stops the stream loader that OpenStreamFile starts, before the pack fixture's own teardown
    // runs.
    void TearDown() override {
        StopStreamLoader();
        PackFixture::TearDown();
    }
};

TEST_F(PackedAssets, FontAndPictureLoadThroughOpenFile) {
    // Builds a glyph table of 4-byte offsets indexed by character code. The entry for 'A' points
    // just past the table, where the three glyph bytes are appended. The font is stored deflated
    // in the pack, so Load has to inflate it.
    std::vector<std::uint8_t> font(GlyphFont::kTableBytes, 0);
    const std::uint32_t offset = static_cast<std::uint32_t>(font.size());
    std::memcpy(&font[u'A' * 4], &offset, 4);
    font.insert(font.end(), {0x81, 0x1F, 0x00});
    auto png = WritePng({2, 1, PNG_COLOR_TYPE_RGB, 8, false}, {1, 2, 3, 4, 5, 6});
    WritePack("Packs/System.GPK", {Entry(u"System/FONTDATA.DAT", AsString(font), packtool::Storage::Deflate),
                                   Entry(u"Pic.png", AsString(png))});
    ASSERT_TRUE(OpenPatchFile(u"System"));

    RefPtr<GlyphFont> glyphs(new GlyphFont());
    // The path is the pack name followed by the entry path inside the pack. A missing entry fails
    // without using up the one load that the next lines allow.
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

TEST_F(PackedAssets, PictureDecodesFromAReadAheadStream) {
    std::vector<std::uint16_t> samples;
    // Each pixel has red equal to its index modulo 256, green 7 and blue 9. Interlacing makes the
    // decoder go back over the stream in several passes.
    for (int i = 0; i < 64 * 48; ++i) samples.insert(samples.end(), {static_cast<std::uint16_t>(i & 0xFF), 7, 9});
    auto png = WritePng({64, 48, PNG_COLOR_TYPE_RGB, 8, true}, samples);
    WritePack("Packs/System.GPK", {Entry(u"Pic.png", AsString(png))});
    InitFileSystem(u"[FileExtend]=\".GPK\"\r\n[Directory]=\"Packs\\\"\r\n[CDDirectory]=\"Disc\\\"\r\n"
                   u"[UseLocalFileFirst]=\"0\"\r\n[File]=\"System\"\r\n[FileNum]=\"1\"\r\n");
    // After the ini settings are replaced, the packs are released and reopened so that
    // OpenPatchFile uses the new directory settings and the key.
    PACKFILE::PackFile::SetIndexKey(key_.data(), key_.size());
    ReleasePackFiles();
    ASSERT_TRUE(OpenPatchFile(u"System"));
    StreamFile* stream = OpenStreamFile(u"System/Pic.png", 0);
    ASSERT_NE(nullptr, stream);
    RefPtr<Image> picture(new Image());
    EXPECT_TRUE(picture->LoadPNG(stream));
    stream->Release();
    ASSERT_EQ(64, picture->GetWidth());
    std::uint32_t pixel;
    std::memcpy(&pixel, picture->GetBits() + 47 * picture->GetPitch() + 63 * 4, 4);
    // Worked example for the last pixel: 47 * 64 + 63 = 3071, and 3071 & 0xFF = 0xFF, so the
    // expected value is 0xFFFF0709.
    EXPECT_EQ(0xFF000000u | (static_cast<std::uint32_t>((47 * 64 + 63) & 0xFF) << 16) | 0x0709u, pixel);
}
