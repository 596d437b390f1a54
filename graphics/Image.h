#pragma once
// A reference-counted picture in memory: one pixel buffer, made empty or
// decoded from a PNG stream into A8R8G8B8 (bytes B, G, R, A, rows top-down).
// Images are not locked: a loader thread may fill one that nobody else uses yet.
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "core/RefObject.h"
#include "graphics/PixelBuffer.h"
#include "graphics/PixelFormat.h"

// What the PNG decoder reads from. InputFile and StreamFile fit it through
// the LoadPNG template below (they share Read).
class PngByteSource {
public:
    virtual ~PngByteSource() = default;
    // Reads up to `bytes`; returns the count read (short at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t bytes) = 0;
};

class Image : public RefObject {
public:
    Image() = default;
    ~Image() override;

    // Replaces the buffer by an empty one of the class for the code; false
    // (buffer unchanged) for a code without one, R5G6B5 included.
    bool MakeBuffer(std::uint32_t format);
    // Pixels are not cleared.
    bool Create(int width, int height, std::uint32_t format);

    // Decodes a whole PNG into a new A8R8G8B8 buffer; on any failure returns
    // false and keeps the old buffer. Palette, grey, 16-bit and interlaced
    // files are converted; pictures larger than kMaxPngSide are refused.
    bool LoadPNG(PngByteSource* source);
    template <class Stream, class = std::enable_if_t<!std::is_base_of_v<PngByteSource, Stream>>>
    bool LoadPNG(Stream* stream);

    int GetWidth() const;
    int GetHeight() const;
    int GetPitch() const;
    std::uint8_t* GetBits() const;
    // The buffer's code, -1 without a buffer.
    std::int32_t GetFormat() const;
    bool IsBottomUp() const { return false; }
    PixelBuffer* GetBuffer() const { return buffer_; }

    static constexpr int kMaxPngSide = 4096;

private:
    PixelBuffer* buffer_ = nullptr;
};

template <class Stream, class>
bool Image::LoadPNG(Stream* stream) {
    if (!stream) return false;
    struct Adapter : PngByteSource {
        explicit Adapter(Stream* s) : stream(s) {}
        std::int64_t Read(void* buffer, std::int64_t bytes) override {
            std::int64_t total = 0;
            auto* out = static_cast<unsigned char*>(buffer);
            while (total < bytes) {
                const auto piece = static_cast<std::uint32_t>(std::min<std::int64_t>(bytes - total, 1 << 20));
                const std::int64_t got = static_cast<std::int64_t>(stream->Read(out + total, piece));
                if (got <= 0) break;
                total += got;
            }
            return total;
        }
        Stream* stream;
    } adapter(stream);
    stream->AddRef();
    bool ok = LoadPNG(static_cast<PngByteSource*>(&adapter));
    stream->Release();
    return ok;
}
