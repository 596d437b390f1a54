#pragma once
// Putting a presented frame into the window's own pixels, where no GPU shows
// it: the frame is opaque, so it is copied at its size, or scaled once
// (bilinear) to its letterboxed place, with no blending. The black bars
// around that place are painted only when the place changes, never per frame.
#include <cstdint>

namespace win {

struct BlitRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const BlitRect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
    bool operator!=(const BlitRect& o) const { return !(*this == o); }
};

// 32-bit pixels (X8R8G8B8) of an area, rows of pitchBytes.
struct PixelArea {
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitchBytes = 0;
};

// The frame's place in an area of the given size: scaled to fit, centred.
// The whole area when either size is empty.
BlitRect Letterbox(int areaWidth, int areaHeight, int frameWidth, int frameHeight);

// A point of the area in pixels of the frame shown at place; beyond the
// frame's edges over the bars around it.
struct FramePoint {
    int x = 0;
    int y = 0;
};
FramePoint AreaToFrame(const BlitRect& place, int frameWidth, int frameHeight, int x, int y);
// The frame pixel nearest to a point; the point as it is for an empty frame.
FramePoint NearestFramePixel(FramePoint point, int frameWidth, int frameHeight);

// Copies the frame into place (same size) or scales it there. The top byte
// of a pixel is not shown and is left as it comes. The place must lie inside
// the area. Only the part of the place that the frame's rows [firstRow,
// lastRow] reach is written (the whole frame by default); returns that part.
BlitRect PutFrame(const PixelArea& area, const BlitRect& place, const std::uint32_t* frame, int frameWidth,
                  int frameHeight, int framePitchBytes, int firstRow = 0, int lastRow = -1);

// The rows where two frames of one size (rows packed) differ: first and last;
// false when they are the same.
bool ChangedRows(const std::uint32_t* a, const std::uint32_t* b, int width, int height, int* firstRow, int* lastRow);

// Paints the area outside the place black.
void FillBars(const PixelArea& area, const BlitRect& place);

}  // namespace win
