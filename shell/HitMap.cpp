/*
 * Parses a click map, a little-endian 32-bit width and height followed by one byte per cell, row
 * by row, and reports the cell value under a normalised point. Every map shares one scale, which
 * is zero until SetScale, so HitTest returns kNoArea before that call.
 */
#include "shell/HitMap.h"

#include <cmath>
#include <cstring>

std::atomic<float> HitMap::scaleX_{0.0f};
std::atomic<float> HitMap::scaleY_{0.0f};

namespace {

std::int32_t ReadInt32(const unsigned char* p) {
    std::uint32_t v = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                      (std::uint32_t(p[3]) << 24);
    std::int32_t result;
    std::memcpy(&result, &v, sizeof result);
    return result;
}

constexpr std::size_t kHeaderSize = 8;

// The cell index for a scaled coordinate, truncated toward zero; -1 outside
// [0, count) and for NaN.
int CellIndex(float scaled, int count) {
    // Values in (-1, 0) truncate to cell 0, so a point just left of or above the map still hits
    // the first column or row.
    if (!(scaled > -1.0f) || !(scaled < static_cast<float>(count))) return -1;
    int cell = static_cast<int>(scaled);
    return cell < count ? cell : -1;
}

}  // namespace

bool HitMap::Parse(const void* bytes, std::size_t length) {
    if (!bytes || length < kHeaderSize) return false;
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::int32_t width = ReadInt32(p);
    std::int32_t height = ReadInt32(p + 4);
    if (width <= 0 || height <= 0) return false;
    // The product is taken in 64 bits so that two large sides cannot overflow; a 3 x 2 map needs 8
    // + 6 = 14 bytes, and any bytes after the cells are ignored.
    std::uint64_t cells = std::uint64_t(width) * std::uint64_t(height);
    if (cells > length - kHeaderSize) return false;
    auto grid = std::make_unique<std::uint16_t[]>(static_cast<std::size_t>(cells));
    for (std::size_t i = 0; i < cells; ++i) grid[i] = p[kHeaderSize + i];
    // The grid is replaced only after a complete parse, so a failed Parse keeps the previous map.
    grid_ = std::move(grid);
    width_ = width;
    height_ = height;
    return true;
}

std::uint32_t HitMap::HitTest(float x, float y) const {
    float sx = scaleX_.load(), sy = scaleY_.load();
    if (!grid_ || !(sx > 0.0f) || !(sy > 0.0f)) return kNoArea;
    int cx = CellIndex(sx * x, width_);
    int cy = CellIndex(sy * y, height_);
    if (cx < 0 || cy < 0) return kNoArea;
    // With SetScale(1280, 720), the point (0.5, 0.25) reads column 640 of row 180.
    return grid_[std::size_t(cy) * std::size_t(width_) + std::size_t(cx)];
}

bool HitMap::SetScale(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    scaleX_ = static_cast<float>(width);
    scaleY_ = static_cast<float>(height);
    return true;
}
