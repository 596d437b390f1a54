// Glyph code streams are data from outside: decoding and drawing stay inside
// the planes, the file and the image, wherever the cell is put.
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/GlyphFont.h"
#include "graphics/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    const char16_t code = static_cast<char16_t>(data[0] | (data[1] << 8));
    const int x = static_cast<std::int8_t>(data[2]), y = static_cast<std::int8_t>(data[3]);
    const std::uint32_t offset = GlyphFont::kTableBytes + data[4];
    // One buffer for every input: a fresh 256 KiB table per input would cost
    // far more than the drawing. Its table is all zero between inputs.
    static std::vector<std::uint8_t> buffer(GlyphFont::kTableBytes, 0);
    std::vector<std::uint8_t> file = std::move(buffer);
    file.resize(GlyphFont::kTableBytes);
    std::memcpy(&file[code * 4u], &offset, 4);
    file.insert(file.end(), data + 5, data + size);
    RefPtr<GlyphFont> font(new GlyphFont());
    font->LoadData(std::move(file));
    font->SetCellSize(48, 48);
    RefPtr<Image> image(new Image());
    image->Create(40, 30, PixelFormat::A8R8G8B8);
    std::memset(image->GetBits(), 0, static_cast<std::size_t>(image->GetPitch()) * image->GetHeight());
    font->DrawChar(image.Get(), x, y, code);
    font->DrawCharMax(image.Get(), -x, -y, code);
    buffer = font->TakeData();
    std::memset(&buffer[code * 4u], 0, 4);
    return 0;
}
