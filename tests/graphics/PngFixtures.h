/*
 * Builds PNG files in memory for the image tests and reads them back through the PngByteSource
 * interface. WritePng takes a PngSpec, with defaults of 3 x 2 RGB at 8 bits, and a flat list of
 * samples in row order. It can also take a palette and palette alpha, and it returns the encoded
 * bytes, or an empty vector if libpng reports an error. MemorySource serves those bytes to LoadPNG
 * in order, one Read at a time.
 */
#pragma once
// PNG files made in memory with libpng, and a byte source over memory.
#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/Image.h"

struct PngSpec {
    int width = 3;
    int height = 2;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
};

// Samples are given per channel as 16-bit values (scaled down for 8-bit
// files); palette files take a palette of `palette` RGB entries and index samples.
inline std::vector<std::uint8_t> WritePng(const PngSpec& spec, const std::vector<std::uint16_t>& samples,
                                          const std::vector<png_color>& palette = {},
                                          const std::vector<png_byte>& paletteAlpha = {}) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, and the empty result is what the callers'
    // emptiness checks detect.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // Each block of encoded output is appended to the vector passed as the io pointer. No flush
    // callback is needed because the output goes straight into memory.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!paletteAlpha.empty())
        png_set_tRNS(png, info, paletteAlpha.data(), static_cast<int>(paletteAlpha.size()), nullptr);
    png_write_info(png, info);
    int channels = png_get_channels(png, info);
    std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<std::vector<png_byte>> rows(spec.height, std::vector<png_byte>(rowBytes));
    for (int y = 0; y < spec.height; ++y) {
        for (int i = 0; i < spec.width * channels; ++i) {
            // The samples must hold width * height * channels values, where a palette image has
            // one channel. A 16-bit sample is stored as two big-endian bytes, as PNG requires. An
            // 8-bit file keeps only the sample's low byte.
            std::uint16_t s = samples[static_cast<std::size_t>(y) * spec.width * channels + i];
            if (spec.bitDepth == 16) {
                rows[y][2 * i] = static_cast<png_byte>(s >> 8);
                rows[y][2 * i + 1] = static_cast<png_byte>(s & 0xFF);
            } else {
                rows[y][i] = static_cast<png_byte>(s);
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

class MemorySource : public PngByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Copies at most the bytes that remain and moves the position forward. At the end, or for a
    // zero or negative request, it returns 0 and copies nothing.
    std::int64_t Read(void* buffer, std::int64_t n) override {
        std::int64_t left = static_cast<std::int64_t>(bytes_.size()) - pos_;
        if (n > left) n = left;
        if (n <= 0) return 0;
        std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += n;
        return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t pos_ = 0;
};
