// Click maps (.cmap) are data from outside: a map that parses must hold its
// cells and answer hit tests inside its grid, at any scale; anything else
// must fail and leave the map as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shell/HitMap.h"

namespace {

// The pack file system's whole-file reader, over the input.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::int64_t GetSize() const { return static_cast<std::int64_t>(size_); }
    std::int64_t Read(void* buffer, std::int64_t count) {
        const std::size_t n = count < 0 ? 0 : std::min(size_, static_cast<std::size_t>(count));
        if (n > 0) std::memcpy(buffer, data_, n);
        return static_cast<std::int64_t>(n);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RefPtr<HitMap> map(new HitMap);
    Input input(data, size);
    if (!map->Load(&input)) {
        if (map->GetWidth() != 0 || map->GetHeight() != 0) __builtin_trap();
        return 0;
    }
    const int width = map->GetWidth(), height = map->GetHeight();
    if (width <= 0 || height <= 0 || static_cast<std::uint64_t>(width) * height > size - 8) __builtin_trap();

    // The grid over its own size, a smaller and a larger back buffer, probed
    // across and just outside the unit square.
    const int scales[][2] = {{width, height}, {width / 2 + 1, height / 3 + 1}, {width * 2, height + 7}};
    const float spots[] = {-0.01f, 0.0f, 0.25f, 0.5f, 0.999f, 1.0f, 1.5f};
    for (const auto& scale : scales) {
        HitMap::SetScale(scale[0], scale[1]);
        for (float y : spots)
            for (float x : spots) {
                const std::uint32_t id = map->HitTest(x, y);
                if (id != HitMap::kNoArea && id > 0xFF) __builtin_trap();
            }
    }
    // The cell under the centre of the grid at its own scale is that byte.
    HitMap::SetScale(width, height);
    const std::size_t cx = static_cast<std::size_t>(width) / 2, cy = static_cast<std::size_t>(height) / 2;
    const float x = (static_cast<float>(cx) + 0.5f) / static_cast<float>(width);
    const float y = (static_cast<float>(cy) + 0.5f) / static_cast<float>(height);
    if (map->HitTest(x, y) != data[8 + cy * static_cast<std::size_t>(width) + cx]) __builtin_trap();

    // A failed parse keeps the map.
    if (map->Parse(data, 7) || map->GetWidth() != width || map->GetHeight() != height) __builtin_trap();
    return 0;
}
