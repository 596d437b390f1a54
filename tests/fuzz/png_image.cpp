// PNG pictures are data from outside: any bytes must decode or fail cleanly.
#include <cstdint>
#include <cstring>

#include "graphics/Image.h"

namespace {
class Bytes : public PngByteSource {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::int64_t Read(void* buffer, std::int64_t n) override {
        std::int64_t left = static_cast<std::int64_t>(size_ - pos_);
        if (n > left) n = left;
        if (n <= 0) return 0;
        std::memcpy(buffer, data_ + pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes source(data, size);
    RefPtr<Image> image(new Image());
    if (image->LoadPNG(&source)) {
        // Every row the decoder claims must be there.
        volatile std::uint8_t sink = 0;
        for (int y = 0; y < image->GetHeight(); ++y) sink ^= image->GetBits()[y * image->GetPitch() + image->GetWidth() * 4 - 1];
        (void)sink;
    }
    return 0;
}
