/*
 * Puts an opaque frame into a window's pixel area. Letterbox computes the centred place that keeps
 * the frame's shape. PutFrame copies rows straight in when the place matches the frame size, and
 * otherwise scales them bilinearly through pixman. FillBars blackens everything outside the place.
 * ChangedRows finds the row span that differs between two packed frames, so PutFrame can be
 * limited to it, and AreaToFrame with NearestFramePixel map an area point back to frame pixels. No
 * state is kept between calls.
 */
#include "platform/win_frame_blit.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace win {

BlitRect Letterbox(int areaWidth, int areaHeight, int frameWidth, int frameHeight) {
    BlitRect rect{0, 0, areaWidth, areaHeight};
    if (frameWidth <= 0 || frameHeight <= 0 || areaWidth <= 0 || areaHeight <= 0) return rect;
    // The smaller ratio makes the frame fit both ways: for area 1920x1200 and frame 640x480, scale
    // = min(3, 2.5) = 2.5, giving 1600x1200 at x = 160, y = 0.
    const double scale = std::min(double(areaWidth) / frameWidth, double(areaHeight) / frameHeight);
    // The floor of 1 keeps a tiny scale from giving an empty place.
    rect.w = std::max(1, int(std::lround(frameWidth * scale)));
    rect.h = std::max(1, int(std::lround(frameHeight * scale)));
    rect.x = (areaWidth - rect.w) / 2;
    rect.y = (areaHeight - rect.h) / 2;
    return rect;
}

FramePoint AreaToFrame(const BlitRect& place, int frameWidth, int frameHeight, int x, int y) {
    if (place.w <= 0 || place.h <= 0 || frameWidth <= 0 || frameHeight <= 0) return {x, y};
    // Flooring rather than truncating keeps points left of or above the place negative: with
    // place.x = 160, w = 1600 and frame width 640, x = 159 gives floor(-0.4) = -1, not 0.
    return {int(std::floor(double(x - place.x) * frameWidth / place.w)),
            int(std::floor(double(y - place.y) * frameHeight / place.h))};
}

FramePoint NearestFramePixel(FramePoint point, int frameWidth, int frameHeight) {
    if (frameWidth <= 0 || frameHeight <= 0) return point;
    return {std::clamp(point.x, 0, frameWidth - 1), std::clamp(point.y, 0, frameHeight - 1)};
}

namespace {

// Rows are stepped by pitchBytes, since they may be padded beyond width * 4.
std::uint32_t* Row(const PixelArea& area, int y) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(area.pixels) +
                                            std::size_t(y) * std::size_t(area.pitchBytes));
}

void FillRect(const PixelArea& area, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    for (int row = y; row < y + h; ++row) std::fill_n(Row(area, row) + x, w, 0xFF000000u);
}

}  // namespace

BlitRect PutFrame(const PixelArea& area, const BlitRect& place, const std::uint32_t* frame, int frameWidth,
                  int frameHeight, int framePitchBytes, int firstRow, int lastRow) {
    if (!area.pixels || !frame || place.w <= 0 || place.h <= 0 || frameWidth <= 0 || frameHeight <= 0) return {};
    // An out-of-range lastRow, the default -1 among them, means the frame's last row. An inverted
    // range then shrinks to the single row lastRow.
    if (lastRow < 0 || lastRow >= frameHeight) lastRow = frameHeight - 1;
    firstRow = std::clamp(firstRow, 0, lastRow);
    if (place.w == frameWidth && place.h == frameHeight) {
        const auto* source = reinterpret_cast<const unsigned char*>(frame);
        for (int row = firstRow; row <= lastRow; ++row) {
            std::memcpy(Row(area, place.y + row) + place.x, source + std::size_t(row) * std::size_t(framePitchBytes),
                        std::size_t(frameWidth) * 4);
        }
        return BlitRect{place.x, place.y + firstRow, place.w, lastRow - firstRow + 1};
    }
    // The rows of the place that sample frame rows in [firstRow, lastRow]:
    // row j samples around (j + 0.5) * scale - 0.5 and the row below it; one
    // row more either side for the rounding of pixman's fixed point.
    const double scale = double(frameHeight) / place.h;
    // With frame height 480 and place.h 1200 (scale 0.4), rows 100..109 give top = floor(99.5 /
    // 0.4 - 0.5) - 1 = 247 and bottom = ceil(110.5 / 0.4 - 0.5) + 2 = 278.
    const int top = std::max(0, int(std::floor((firstRow - 0.5) / scale - 0.5)) - 1);
    const int bottom = std::min(place.h, int(std::ceil((lastRow + 1.5) / scale - 0.5)) + 2);
    if (bottom <= top) return {};
    // pixman reads the source only; the cast is its interface.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, frameWidth, frameHeight,
                                                   const_cast<std::uint32_t*>(frame), framePitchBytes);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, area.width, area.height, area.pixels,
                                                   area.pitchBytes);
    if (src && dst) {
        // Destination pixel centres map to source centres; the edges repeat
        // outward, so the border does not fade to black.
        pixman_transform_t transform;
        // pixman's transform maps destination to source, so its factors are frame size over place
        // size.
        pixman_transform_init_scale(&transform, pixman_double_to_fixed(double(frameWidth) / place.w),
                                    pixman_double_to_fixed(scale));
        pixman_image_set_transform(src, &transform);
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
        // Starting the source at (0, top) and the destination at place.y + top samples exactly as
        // a full draw of the place would, but only rows top..bottom-1 are written.
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, top, 0, 0, place.x, place.y + top, place.w,
                                 bottom - top);
    }
    if (src) pixman_image_unref(src);
    if (dst) pixman_image_unref(dst);
    return BlitRect{place.x, place.y + top, place.w, bottom - top};
}

// Scans down from the top for the first differing row, then up from the bottom to it. If rows 3
// and 7 of 10 differ, the answer is 3..7. When the frames match, the outputs are left untouched.
bool ChangedRows(const std::uint32_t* a, const std::uint32_t* b, int width, int height, int* firstRow, int* lastRow) {
    const std::size_t rowBytes = std::size_t(width) * 4;
    auto same = [&](int row) {
        const std::size_t at = std::size_t(row) * std::size_t(width);
        return std::memcmp(a + at, b + at, rowBytes) == 0;
    };
    int first = 0;
    while (first < height && same(first)) ++first;
    if (first == height) return false;
    int last = height - 1;
    while (last > first && same(last)) --last;
    *firstRow = first;
    *lastRow = last;
    return true;
}

void FillBars(const PixelArea& area, const BlitRect& place) {
    if (!area.pixels) return;
    // The place is clamped into the area so all four bars stay in bounds. The top and bottom bars
    // span the full width, and the side bars only the place's rows, so no pixel is painted twice.
    const int top = std::clamp(place.y, 0, area.height);
    const int bottom = std::clamp(place.y + place.h, top, area.height);
    const int left = std::clamp(place.x, 0, area.width);
    const int right = std::clamp(place.x + place.w, left, area.width);
    FillRect(area, 0, 0, area.width, top);
    FillRect(area, 0, bottom, area.width, area.height - bottom);
    FillRect(area, 0, top, left, bottom - top);
    FillRect(area, right, top, area.width - right, bottom - top);
}

}  // namespace win
