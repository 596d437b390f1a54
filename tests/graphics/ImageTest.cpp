/*
 * Checks how an Image allocates its pixel buffer for each pixel format and how LoadPNG turns each
 * kind of PNG into A8R8G8B8 rows. The PNG tests build files in memory with WritePng and feed them
 * through a MemorySource. They then read pixels back through PixelAt. A failed load has to leave
 * the existing buffer, size and format untouched. The tests also show that only the two 32-bit
 * buffer classes can convert to each other, and that they do so by sharing the same bytes.
 */
#include "graphics/Image.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include "PngFixtures.h"

namespace {

// Finds a 32-bit pixel at byte y * pitch + x * 4 and reads it in host byte order, so a row stored
// as B, G, R, A on a little-endian machine compares equal to 0xAARRGGBB.
std::uint32_t PixelAt(const Image& image, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, image.GetBits() + y * image.GetPitch() + x * 4, 4);
    return v;
}

RefPtr<Image> NewImage() { return RefPtr<Image>(new Image()); }

}  // namespace

// The expected width and pitch are -1 after a failed Create. The other rows give worked numbers:
// 2048 * 4 = 8192, and 7 * 4 = 28. A4R4G4B4 at 5 wide needs 10 bytes but expects a pitch of 12,
// the same as 6 wide. YUY2 at 5 wide expects the width to round up to 6, giving a pitch of 12.
TEST(ImageBuffers, CreateSizesPitchesAndFormats) {
    struct Case {
        int w, h;
        std::uint32_t format;
        bool ok;
        int width, pitch;
    } cases[] = {
        {2048, 256, PixelFormat::A8R8G8B8, true, 2048, 8192}, {5, 4, PixelFormat::A4R4G4B4, true, 5, 12},
        {6, 4, PixelFormat::A4R4G4B4, true, 6, 12},           {5, 4, PixelFormat::YUY2, true, 6, 12},
        {7, 3, PixelFormat::X8R8G8B8, true, 7, 28},           {5, 4, PixelFormat::R5G6B5, false, -1, -1},
        {0, 4, PixelFormat::A8R8G8B8, false, -1, -1},         {100000, 100000, PixelFormat::A8R8G8B8, false, -1, -1},
    };
    for (const Case& c : cases) {
        auto image = NewImage();
        EXPECT_EQ(c.ok, image->Create(c.w, c.h, c.format)) << c.w << "x" << c.h;
        EXPECT_EQ(c.width, image->GetWidth());
        EXPECT_EQ(c.pitch, image->GetPitch());
        if (c.ok) {
            EXPECT_EQ(static_cast<std::int32_t>(c.format), image->GetFormat());
            EXPECT_NE(nullptr, image->GetBits());
        }
    }
    // A fresh Image reports format -1 and null bits. A failed second Create, here in the rejected
    // R5G6B5 format, must leave the earlier X8R8G8B8 format in place.
    auto image = NewImage();
    EXPECT_EQ(-1, image->GetFormat());
    EXPECT_EQ(nullptr, image->GetBits());
    ASSERT_TRUE(image->Create(4, 4, PixelFormat::X8R8G8B8));
    EXPECT_FALSE(image->Create(4, 4, PixelFormat::R5G6B5));
    EXPECT_EQ(static_cast<std::int32_t>(PixelFormat::X8R8G8B8), image->GetFormat());
}

// Converting between A8R8G8B8 and X8R8G8B8 aliases one block of data, so both buffers return the
// same pointer. Converting either way between a 32-bit buffer and YUY2 is refused.
TEST(ImageBuffers, ThirtyTwoBitFormatsShareTheirBytes) {
    PixelBuffer32 a(PixelFormat::A8R8G8B8), x(PixelFormat::X8R8G8B8);
    PixelBufferYUV422 yuv(PixelFormat::YUY2);
    ASSERT_TRUE(a.Create(4, 4));
    EXPECT_TRUE(a.ConvertTo(x));
    EXPECT_EQ(a.GetData(), x.GetData());
    EXPECT_FALSE(a.ConvertTo(yuv));
    EXPECT_FALSE(yuv.ConvertFrom(a));
}

TEST(ImagePng, KindsDecodeToBgraRows) {
    // 3 x 2 pictures; the expected pixels are 0xAARRGGBB.
    const std::vector<std::uint16_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    // The RGB samples map straight into the expected values. For example, 10, 20, 30 becomes
    // 0xFF0A141E, with alpha forced to FF. In the 16-bit cases below, only the high byte is kept
    // (0x0A00 gives 0x0A). In the rgba case, colour is not multiplied by alpha (1, 2, 3 with alpha
    // 0 gives 0x00010203).
    const std::vector<std::uint32_t> rgbExpected = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                                    0xFF0A141E, 0xFF28323C, 0xFF46505A};
    struct Case {
        const char* name;
        PngSpec spec;
        std::vector<std::uint16_t> samples;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {"rgb", {3, 2, PNG_COLOR_TYPE_RGB, 8, false}, rgb, rgbExpected},
        {"rgb interlaced", {3, 2, PNG_COLOR_TYPE_RGB, 8, true}, rgb, rgbExpected},
        {"rgba",
         {3, 2, PNG_COLOR_TYPE_RGBA, 8, false},
         {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 0, 0, 0, 1, 255, 255, 255, 2, 9, 9, 9, 3},
         {0x00010203, 0x80040506, 0xFF070809, 0x01000000, 0x02FFFFFF, 0x03090909}},
        {"grey", {3, 2, PNG_COLOR_TYPE_GRAY, 8, false}, {0, 128, 255, 1, 2, 3},
         {0xFF000000, 0xFF808080, 0xFFFFFFFF, 0xFF010101, 0xFF020202, 0xFF030303}},
        {"grey alpha", {3, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false}, {10, 0, 20, 50, 30, 255, 0, 0, 0, 0, 0, 0},
         {0x000A0A0A, 0x32141414, 0xFF1E1E1E, 0, 0, 0}},
        {"16-bit rgb",
         {3, 2, PNG_COLOR_TYPE_RGB, 16, false},
         {0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0x0A00, 0x1400, 0x1E00, 0x2800, 0x3200, 0x3C00, 0x4600, 0x5000,
          0x5A00},
         rgbExpected},
        {"16-bit grey", {3, 2, PNG_COLOR_TYPE_GRAY, 16, false}, {0, 0x8000, 0xFFFF, 0x100, 0x200, 0x300},
         {0xFF000000, 0xFF808080, 0xFFFFFFFF, 0xFF010101, 0xFF020202, 0xFF030303}},
    };
    for (const Case& c : cases) {
        auto bytes = WritePng(c.spec, c.samples);
        ASSERT_FALSE(bytes.empty()) << c.name;
        MemorySource source(bytes);
        auto image = NewImage();
        ASSERT_TRUE(image->LoadPNG(&source)) << c.name;
        EXPECT_EQ(3, image->GetWidth());
        EXPECT_EQ(2, image->GetHeight());
        EXPECT_EQ(12, image->GetPitch());
        EXPECT_EQ(static_cast<std::int32_t>(PixelFormat::A8R8G8B8), image->GetFormat());
        for (int i = 0; i < 6; ++i) EXPECT_EQ(c.expected[i], PixelAt(*image, i % 3, i / 3)) << c.name << " " << i;
    }
    // A palette with transparency.
    std::vector<png_color> palette = {{255, 0, 0}, {0, 0, 255}};
    // The samples are palette indices. Pixel 0 uses entry 1, which is blue, and has no tRNS alpha,
    // so it is opaque (0xFF0000FF). Pixel 1 uses entry 0, which is red, and takes alpha 128 from
    // the tRNS list (0x80FF0000).
    auto bytes = WritePng({2, 1, PNG_COLOR_TYPE_PALETTE, 8, false}, {1, 0}, palette, {128});
    MemorySource source(bytes);
    auto image = NewImage();
    ASSERT_TRUE(image->LoadPNG(&source));
    EXPECT_EQ(0xFF0000FFu, PixelAt(*image, 0, 0));
    EXPECT_EQ(0x80FF0000u, PixelAt(*image, 1, 0));
}

TEST(ImagePng, BrokenFilesFailAndKeepTheOldPicture) {
    auto good = WritePng({3, 2, PNG_COLOR_TYPE_RGB, 8, false}, std::vector<std::uint16_t>(18, 7));
    // A header claiming 100000 x 100000 pixels, with a valid CRC.
    std::vector<std::uint8_t> huge = good;
    const std::uint8_t dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    std::memcpy(&huge[16], dims, 8);
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &huge[12], 17));
    huge[29] = static_cast<std::uint8_t>(crc >> 24);
    huge[30] = static_cast<std::uint8_t>(crc >> 16);
    huge[31] = static_cast<std::uint8_t>(crc >> 8);
    huge[32] = static_cast<std::uint8_t>(crc);
    std::vector<std::uint8_t> corrupt = good;
    // The last 12 bytes are the IEND chunk and the 4 bytes before them are the data chunk's CRC.
    // Flipping the byte 20 from the end therefore damages the compressed data, and the CRC no
    // longer matches.
    corrupt[good.size() - 20] ^= 0xFF;
    const std::vector<std::vector<std::uint8_t>> broken = {
        {},
        {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'},
        std::vector<std::uint8_t>(good.begin(), good.begin() + 40),
        std::vector<std::uint8_t>(good.begin(), good.end() - 20),
        huge,
        corrupt,
    };
    for (std::size_t i = 0; i < broken.size(); ++i) {
        auto image = NewImage();
        ASSERT_TRUE(image->Create(5, 5, PixelFormat::X8R8G8B8));
        std::uint8_t* before = image->GetBits();
        MemorySource source(broken[i]);
        EXPECT_FALSE(image->LoadPNG(&source)) << i;
        EXPECT_EQ(5, image->GetWidth()) << i;
        // Checking the same pointer proves that the failed load neither freed nor reallocated the
        // buffer.
        EXPECT_EQ(before, image->GetBits());
        EXPECT_EQ(static_cast<std::int32_t>(PixelFormat::X8R8G8B8), image->GetFormat());
    }
    auto image = NewImage();
    EXPECT_FALSE(image->LoadPNG(static_cast<PngByteSource*>(nullptr)));
}
