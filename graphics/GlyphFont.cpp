/*
 * Loads a font file's bytes whole, then draws one glyph at a time. Draw looks the code unit up in
 * the offset table at the start of the data, DecodeGlyph expands that glyph's run-length stream
 * into the shade and alpha planes, and Blit writes the planes into a 32-bit image. SetCellSize
 * must run first, since it sizes the planes that DecodeGlyph and Blit work on and that Draw
 * requires. Because every draw rewrites the shared planes, calls on one font must not overlap.
 */
#include "graphics/GlyphFont.h"

#include <cstring>

#include "graphics/Image.h"
#include "graphics/PixelFormat.h"
#include "packfile/FileSystem.h"

bool GlyphFont::Load(const char16_t* path) {
    if (loaded_ || !path) return false;
    InputFile* file = OpenFile(path);
    if (!file) return false;
    const std::uint64_t size = file->GetSize();
    std::vector<std::uint8_t> data;
    // Oversized files are refused before any read, but the file is still released below.
    bool ok = size <= kMaxFileBytes;
    if (ok) {
        data.resize(static_cast<std::size_t>(size));
        std::size_t got = 0;
        // A read may return fewer bytes than asked, so the loop goes on until the buffer is full
        // or a read returns nothing.
        while (got < data.size()) {
            const std::uint32_t n = file->Read(data.data() + got, static_cast<std::uint32_t>(data.size() - got));
            if (n == 0) break;
            got += n;
        }
        data.resize(got);  // a short file only loses glyphs
    }
    file->Release();
    return ok && LoadData(std::move(data));
}

bool GlyphFont::LoadData(std::vector<std::uint8_t> data) {
    if (loaded_) return false;
    data_ = std::move(data);
    loaded_ = true;
    return true;
}

std::vector<std::uint8_t> GlyphFont::TakeData() {
    std::vector<std::uint8_t> data = std::move(data_);
    data_.clear();
    loaded_ = false;
    return data;
}

void GlyphFont::SetCellSize(int width, int height) {
    if (!shade_.empty()) return;
    if (width < 1 || height < 1 || width > kMaxCellSize || height > kMaxCellSize) return;
    cellWidth_ = width;
    cellHeight_ = height;
    // Both planes hold one byte per cell pixel, row after row, width bytes to a row.
    shade_.assign(static_cast<std::size_t>(width) * height, 0);
    alpha_.assign(static_cast<std::size_t>(width) * height, 0);
}

std::uint32_t GlyphFont::GlyphOffset(char16_t code) const {
    // Each table entry is four little-endian bytes. For any code unit, entry + 3 stays below
    // kTableBytes, so the size check below covers all four reads.
    const std::size_t entry = static_cast<std::size_t>(code) * 4;
    if (data_.size() < static_cast<std::size_t>(kTableBytes)) return 0;
    std::uint32_t offset = static_cast<std::uint32_t>(data_[entry]) | (static_cast<std::uint32_t>(data_[entry + 1]) << 8) |
                           (static_cast<std::uint32_t>(data_[entry + 2]) << 16) |
                           (static_cast<std::uint32_t>(data_[entry + 3]) << 24);
    // Code streams follow the table; anything else is not a glyph.
    if (offset < static_cast<std::uint32_t>(kTableBytes) || offset >= data_.size()) return 0;
    return offset;
}

void GlyphFont::DecodeGlyph(std::uint32_t offset) {
    // Pixels that the stream does not reach stay at shade 0 and alpha 0.
    std::memset(shade_.data(), 0, shade_.size());
    std::memset(alpha_.data(), 0, alpha_.size());
    const std::size_t cells = shade_.size();
    std::size_t p = 0;
    std::size_t i = offset;
    while (i < data_.size() && p < cells) {
        const std::uint8_t b = data_[i++];
        // A zero byte ends the glyph, a byte below 0x80 skips that many pixels, and a byte from
        // 0x80 up starts a two-byte run. Example: 03 85 2F skips three pixels, then fills pixels 3
        // to 5 with shade 10 and alpha 255, since (0x85 & 0x7F) * 2 = 10, 0x0F * 17 = 255 and
        // (0x2F >> 4) + 1 = 3.
        if (b == 0) break;
        if (b < 0x80) {
            p += b;
            continue;
        }
        if (i >= data_.size()) break;  // a run without its second byte
        const std::uint8_t c = data_[i++];
        // Shades 0 to 127 double to 0 to 254; alpha 0 to 15 times 17 spans 0 to 255.
        const std::uint8_t shade = static_cast<std::uint8_t>((b & 0x7F) * 2);
        const std::uint8_t alpha = static_cast<std::uint8_t>((c & 0x0F) * 17);
        // A run stops at the cell's end even when its count reaches further.
        for (int n = (c >> 4) + 1; n > 0 && p < cells; --n, ++p) {
            shade_[p] = shade;
            alpha_[p] = alpha;
        }
    }
}

void GlyphFont::BlitCopy(Image* image, int x, int y) const { Blit(image, x, y, false); }

void GlyphFont::BlitMax(Image* image, int x, int y) const { Blit(image, x, y, true); }

void GlyphFont::Blit(Image* image, int x, int y, bool keepMax) const {
    std::uint8_t* bits = image->GetBits();
    const int pitch = image->GetPitch(), imageWidth = image->GetWidth(), imageHeight = image->GetHeight();
    if (!bits || imageWidth <= 0 || imageHeight <= 0 || shade_.empty()) return;
    for (int r = 0; r < cellHeight_; ++r) {
        // long long keeps y + r from overflowing when y is near the int limits; the same holds for
        // x + c below.
        const long long ty = static_cast<long long>(y) + r;
        if (ty < 0 || ty >= imageHeight) continue;
        std::uint8_t* row = bits + ty * pitch;
        for (int c = 0; c < cellWidth_; ++c) {
            const long long tx = static_cast<long long>(x) + c;
            if (tx < 0 || tx >= imageWidth) continue;
            const std::size_t i = static_cast<std::size_t>(r) * cellWidth_ + c;
            // Alpha goes to the top byte and the shade to all three colour bytes, so BlitMax's
            // plain integer comparison is decided by alpha first and by shade only on equal alpha.
            const std::uint32_t value = (static_cast<std::uint32_t>(alpha_[i]) << 24) | (shade_[i] * 0x010101u);
            std::uint8_t* target = row + tx * 4;
            if (keepMax) {
                std::uint32_t old;
                std::memcpy(&old, target, 4);
                // Example: a new 0x800A0A0A is larger than an old 0x7FFFFFFF and replaces it,
                // despite its darker shade.
                if (value <= old) continue;
            }
            std::memcpy(target, &value, 4);
        }
    }
}

bool GlyphFont::Draw(Image* image, int x, int y, char16_t code, bool keepMax) {
    // Without SetCellSize there are no planes to decode into.
    if (!image || shade_.empty()) return false;
    const std::int32_t format = image->GetFormat();
    if (format != static_cast<std::int32_t>(PixelFormat::A8R8G8B8) &&
        format != static_cast<std::int32_t>(PixelFormat::X8R8G8B8))
        return false;
    if (!image->GetBits() || image->GetWidth() <= 0 || image->GetHeight() <= 0) return false;
    const std::uint32_t offset = GlyphOffset(code);
    // Offset 0 never names a glyph, because code streams start after the table.
    if (offset == 0) return false;
    DecodeGlyph(offset);
    if (keepMax)
        BlitMax(image, x, y);
    else
        BlitCopy(image, x, y);
    return true;
}

bool GlyphFont::DrawChar(Image* image, int x, int y, char16_t code) { return Draw(image, x, y, code, false); }

bool GlyphFont::DrawCharMax(Image* image, int x, int y, char16_t code) { return Draw(image, x, y, code, true); }
