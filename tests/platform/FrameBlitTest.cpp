// Frames put into a window's pixels: copied or scaled to their letterboxed
// place, and the bars around it.
#include "platform/win_frame_blit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(FrameBlit, LetterboxKeepsTheFramesShapeInTheMiddle) {
    const struct {
        int areaW, areaH, frameW, frameH;
        win::BlitRect place;
    } cases[] = {
        {800, 600, 800, 600, {0, 0, 800, 600}},        // a window: the frame's own size
        {1280, 1024, 800, 600, {0, 32, 1280, 960}},    // full screen, 5:4 desktop
        {1920, 1080, 800, 600, {240, 0, 1440, 1080}},  // full screen, 16:9 desktop
        {1280, 720, 1280, 720, {0, 0, 1280, 720}},
        {800, 600, 0, 0, {0, 0, 800, 600}},            // no frame yet: the whole area
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::Letterbox(c.areaW, c.areaH, c.frameW, c.frameH), c.place)
            << c.areaW << "x" << c.areaH << " " << c.frameW << "x" << c.frameH;
    }
}

// The window's pixels in the frame's: over the bars beyond its edges, and
// the nearest frame pixel there, so that the screen's edges reach the frame's.
TEST(FrameBlit, WindowPointsMapToFramePixelsAndClampToTheNearestOne) {
    const struct {
        const char* what;
        int areaW, areaH, frameW, frameH, x, y;
        win::FramePoint exact, nearest;
    } cases[] = {
        {"top bar, 5:4 desktop", 1280, 1024, 640, 480, 640, 0, {320, -16}, {320, 0}},
        {"last bar row above", 1280, 1024, 640, 480, 1279, 31, {639, -1}, {639, 0}},
        {"first picture row", 1280, 1024, 640, 480, 0, 32, {0, 0}, {0, 0}},
        {"last picture row", 1280, 1024, 640, 480, 1279, 991, {639, 479}, {639, 479}},
        {"bottom bar", 1280, 1024, 640, 480, 3, 1023, {1, 495}, {1, 479}},
        {"side bar, 16:9 desktop", 1920, 1080, 800, 600, 0, 540, {-134, 300}, {0, 300}},
        {"right side bar", 1920, 1080, 800, 600, 1919, 0, {932, 0}, {799, 0}},
        {"a window", 800, 600, 800, 600, 799, 599, {799, 599}, {799, 599}},
        {"a drag past the window", 800, 600, 800, 600, -5, 700, {-5, 700}, {0, 599}},
        {"no frame yet", 800, 600, 0, 0, -5, 700, {-5, 700}, {-5, 700}},
    };
    for (const auto& c : cases) {
        const win::FramePoint exact =
            win::AreaToFrame(win::Letterbox(c.areaW, c.areaH, c.frameW, c.frameH), c.frameW, c.frameH, c.x, c.y);
        EXPECT_EQ(exact.x, c.exact.x) << c.what;
        EXPECT_EQ(exact.y, c.exact.y) << c.what;
        const win::FramePoint nearest = win::NearestFramePixel(exact, c.frameW, c.frameH);
        EXPECT_EQ(nearest.x, c.nearest.x) << c.what;
        EXPECT_EQ(nearest.y, c.nearest.y) << c.what;
    }
}

struct Area {
    Area(int w, int h, std::uint32_t fill) : pixels(std::size_t(w) * h, fill), width(w), height(h) {}
    win::PixelArea View() { return win::PixelArea{pixels.data(), width, height, width * 4}; }
    std::uint32_t At(int x, int y) const { return pixels[std::size_t(y) * width + x] & 0xFFFFFFu; }
    std::vector<std::uint32_t> pixels;
    int width, height;
};

TEST(FrameBlit, SameSizeIsAnExactCopyAndOnlyThePlaceIsWritten) {
    Area area(8, 6, 0xFF123456u);
    // A 4 x 2 frame with a pitch wider than its rows.
    std::vector<std::uint32_t> frame(6 * 2, 0xFFEEEEEEu);
    for (int x = 0; x < 4; ++x) frame[x] = 0xFF000000u | (x * 0x10);
    for (int x = 0; x < 4; ++x) frame[6 + x] = 0xFF000100u | (x * 0x10);
    win::PutFrame(area.View(), win::BlitRect{2, 3, 4, 2}, frame.data(), 4, 2, 6 * 4);
    EXPECT_EQ(area.At(2, 3), 0x000000u);
    EXPECT_EQ(area.At(5, 3), 0x000030u);
    EXPECT_EQ(area.At(5, 4), 0x000130u);
    EXPECT_EQ(area.At(1, 3), 0x123456u);
    EXPECT_EQ(area.At(6, 4), 0x123456u);
    EXPECT_EQ(area.At(2, 5), 0x123456u);

    // The bars: everything outside the place, nothing inside.
    win::FillBars(area.View(), win::BlitRect{2, 3, 4, 2});
    EXPECT_EQ(area.At(0, 0), 0u);
    EXPECT_EQ(area.At(7, 5), 0u);
    EXPECT_EQ(area.At(1, 4), 0u);
    EXPECT_EQ(area.At(6, 3), 0u);
    EXPECT_EQ(area.At(3, 4), 0x000110u);
}

TEST(FrameBlit, ScalingIsBilinearWithEdgesHeldAndNoBlending) {
    // Two columns, red and blue, scaled to eight: the outer pixels keep their
    // colour (edges repeat outward), the middle blends, and the frame's alpha
    // byte (0 here) does not make anything see-through.
    const std::uint32_t frame[2] = {0x00FF0000u, 0x000000FFu};
    Area area(8, 3, 0xFF00FF00u);
    win::PutFrame(area.View(), win::BlitRect{0, 1, 8, 1}, frame, 2, 1, 2 * 4);
    EXPECT_EQ(area.At(0, 1), 0xFF0000u);
    EXPECT_EQ(area.At(1, 1), 0xFF0000u);
    EXPECT_EQ(area.At(7, 1), 0x0000FFu);
    const std::uint32_t middle = area.At(4, 1);
    EXPECT_GT(middle >> 16, 0x20u);
    EXPECT_GT(middle & 0xFFu, 0x20u);
    EXPECT_EQ((middle >> 8) & 0xFFu, 0u);
    // Rows outside the place are untouched.
    EXPECT_EQ(area.At(4, 0), 0x00FF00u);
    EXPECT_EQ(area.At(4, 2), 0x00FF00u);
}

TEST(FrameBlit, ChangedRowsFindTheBandThatDiffers) {
    std::vector<std::uint32_t> a(4 * 6, 7u), b = a;
    int first = -1, last = -1;
    EXPECT_FALSE(win::ChangedRows(a.data(), b.data(), 4, 6, &first, &last));
    b[2 * 4 + 3] = 8u;
    ASSERT_TRUE(win::ChangedRows(a.data(), b.data(), 4, 6, &first, &last));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 2);
    b[5 * 4] = 8u;
    b[0] = 9u;
    ASSERT_TRUE(win::ChangedRows(a.data(), b.data(), 4, 6, &first, &last));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 5);
}

// Scaling only the rows a change reaches gives the pixels of scaling it all,
// and nothing beyond the part it reports changes.
TEST(FrameBlit, ABandOfChangedRowsScalesAsTheWholeFrameWould) {
    const int fw = 40, fh = 30;
    std::vector<std::uint32_t> before(fw * fh), after;
    for (int i = 0; i < fw * fh; ++i) before[i] = 0xFF000000u | (i * 2654435761u >> 8);
    after = before;
    for (int y = 12; y <= 14; ++y) {
        for (int x = 0; x < fw; ++x) after[y * fw + x] ^= 0x00FFFFFFu;
    }
    for (const win::BlitRect place : {win::BlitRect{0, 3, 64, 48}, win::BlitRect{2, 0, 40, 30},
                                      win::BlitRect{0, 0, 37, 27}}) {
        Area whole(64, 51, 0xFF000000u), banded(64, 51, 0xFF000000u);
        win::PutFrame(whole.View(), place, after.data(), fw, fh, fw * 4);
        win::PutFrame(banded.View(), place, before.data(), fw, fh, fw * 4);
        const Area old = banded;
        const win::BlitRect band = win::PutFrame(banded.View(), place, after.data(), fw, fh, fw * 4, 12, 14);
        EXPECT_LT(band.h, place.h) << place.w;
        for (int y = 0; y < 51; ++y) {
            for (int x = 0; x < 64; ++x) {
                ASSERT_EQ(banded.At(x, y), whole.At(x, y)) << place.w << " at " << x << "," << y;
                if (y < band.y || y >= band.y + band.h) {
                    ASSERT_EQ(banded.At(x, y), old.At(x, y)) << place.w;
                }
            }
        }
    }
}

}  // namespace
