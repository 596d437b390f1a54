#pragma once
// A grid of area ids read from a .cmap file (int32 width, int32 height, then
// one byte per cell, rows from the top): turns a normalised pointer position
// into the id of the screen area under it. The grid is laid over one
// process-wide scale, the back-buffer size, so a map has one cell per
// back-buffer pixel.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/RefObject.h"

class HitMap : public RefObject {
public:
    static constexpr std::uint32_t kNoArea = 0xFFFFFFFFu;
    // Larger files are refused before anything is read.
    static constexpr std::uint64_t kMaxFileSize = 64u << 20;

    // Reads the whole file from anything with GetSize and Read (the pack
    // file system's whole-file reader); false when it cannot be read whole.
    template <class File>
    bool Load(File* file);
    // False when the size fields are not above 0 or the cells do not fit the
    // length; the map is then left as it was.
    bool Parse(const void* bytes, std::size_t length);
    // The area id under (x, y) from 0 to 1 over the scale; kNoArea outside the
    // grid, for an empty map and before a scale is set.
    std::uint32_t HitTest(float x, float y) const;

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }

    // False (no change) unless both are above 0.
    static bool SetScale(int width, int height);

private:
    std::unique_ptr<std::uint16_t[]> grid_;
    int width_ = 0;
    int height_ = 0;

    static std::atomic<float> scaleX_;
    static std::atomic<float> scaleY_;
};

template <class File>
bool HitMap::Load(File* file) {
    if (!file) return false;
    auto size = file->GetSize();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxFileSize) return false;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    auto read = file->Read(bytes.data(), size);
    if (read < size) return false;
    return Parse(bytes.data(), bytes.size());
}
