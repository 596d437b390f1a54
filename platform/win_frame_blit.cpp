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
    const double scale = std::min(double(areaWidth) / frameWidth, double(areaHeight) / frameHeight);
    rect.w = std::max(1, int(std::lround(frameWidth * scale)));
    rect.h = std::max(1, int(std::lround(frameHeight * scale)));
    rect.x = (areaWidth - rect.w) / 2;
    rect.y = (areaHeight - rect.h) / 2;
    return rect;
}

namespace {

std::uint32_t* Row(const PixelArea& area, int y) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(area.pixels) +
                                            std::size_t(y) * std::size_t(area.pitchBytes));
}

void FillRect(const PixelArea& area, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    for (int row = y; row < y + h; ++row) std::fill_n(Row(area, row) + x, w, 0xFF000000u);
}

}  // namespace

void PutFrame(const PixelArea& area, const BlitRect& place, const std::uint32_t* frame, int frameWidth,
              int frameHeight, int framePitchBytes) {
    if (!area.pixels || !frame || place.w <= 0 || place.h <= 0 || frameWidth <= 0 || frameHeight <= 0) return;
    if (place.w == frameWidth && place.h == frameHeight) {
        const auto* source = reinterpret_cast<const unsigned char*>(frame);
        for (int row = 0; row < frameHeight; ++row) {
            std::memcpy(Row(area, place.y + row) + place.x, source + std::size_t(row) * std::size_t(framePitchBytes),
                        std::size_t(frameWidth) * 4);
        }
        return;
    }
    // pixman reads the source only; the cast is its interface.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, frameWidth, frameHeight,
                                                   const_cast<std::uint32_t*>(frame), framePitchBytes);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, area.width, area.height, area.pixels,
                                                   area.pitchBytes);
    if (src && dst) {
        // Destination pixel centres map to source centres; the edges repeat
        // outward, so the border does not fade to black.
        pixman_transform_t transform;
        pixman_transform_init_scale(&transform, pixman_double_to_fixed(double(frameWidth) / place.w),
                                    pixman_double_to_fixed(double(frameHeight) / place.h));
        pixman_image_set_transform(src, &transform);
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, place.x, place.y, place.w, place.h);
    }
    if (src) pixman_image_unref(src);
    if (dst) pixman_image_unref(dst);
}

void FillBars(const PixelArea& area, const BlitRect& place) {
    if (!area.pixels) return;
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
