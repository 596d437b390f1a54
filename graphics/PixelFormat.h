#pragma once
// The engine's 32-bit pixel-format code: blue, green, red and alpha bit counts
// in the four low nibbles, bits per pixel in bits 16-23, bit 24 for packed
// YUV 4:2:2 (whose low bits then give the byte order: 0 UYVY, 1 YUY2).
#include <cstdint>

struct PixelFormat {
    static constexpr std::uint32_t R5G6B5 = 0x100565;
    static constexpr std::uint32_t A4R4G4B4 = 0x104444;
    static constexpr std::uint32_t X8R8G8B8 = 0x200888;
    static constexpr std::uint32_t A8R8G8B8 = 0x208888;
    static constexpr std::uint32_t UYVY = 0x1000000;
    static constexpr std::uint32_t YUY2 = 0x1000001;

    static constexpr bool IsYuv(std::uint32_t code) { return (code & 0x1000000u) != 0; }
    static constexpr int BitsPerPixel(std::uint32_t code) {
        return IsYuv(code) ? 16 : static_cast<int>((code >> 16) & 0xFF);
    }
};
