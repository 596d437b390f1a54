#pragma once
// The bitmap font ("System/System/FONTDATA.DAT"): a table of 65536 glyph
// offsets by UTF-16 code unit, then run-length coded grey glyphs with alpha.
// The font draws one glyph at a time into a 32-bit Image, by copying the cell
// or by keeping the larger 32-bit value per pixel. The planes hold the glyph
// being drawn, so one font serves one thread at a time.
#include <cstdint>
#include <vector>

#include "core/RefObject.h"

class Image;

class GlyphFont : public RefObject {
public:
    static constexpr int kTableEntries = 65536;
    static constexpr int kTableBytes = kTableEntries * 4;
    static constexpr int kMaxCellSize = 256;
    // A font file larger than this is refused.
    static constexpr std::uint64_t kMaxFileBytes = 64u << 20;

    // False when a file is already loaded or the file cannot be opened (OpenFile).
    bool Load(const char16_t* path);
    // Takes the whole file's bytes (what Load reads); false when one is loaded.
    bool LoadData(std::vector<std::uint8_t> data);
    // Gives the loaded bytes back and unloads the font, so that one buffer can
    // serve many loads (the fuzz target loads a font per input).
    std::vector<std::uint8_t> TakeData();
    // Once: later calls, and sizes outside 1 to kMaxCellSize, are ignored.
    void SetCellSize(int width, int height);

    // False, drawing nothing, when the unit has no glyph or the image is not 32-bit.
    bool DrawChar(Image* image, int x, int y, char16_t code);
    bool DrawCharMax(Image* image, int x, int y, char16_t code);

    // Fills the planes from the code stream at that file offset.
    void DecodeGlyph(std::uint32_t offset);
    // Write the planes' cell with its top-left corner at (x, y) of a 32-bit
    // image: the whole cell, or per pixel the larger 32-bit value (alpha
    // first, then shade). Cell pixels outside the image are not written.
    void BlitCopy(Image* image, int x, int y) const;
    void BlitMax(Image* image, int x, int y) const;
    int GetCellWidth() const { return cellWidth_; }
    int GetCellHeight() const { return cellHeight_; }
    const std::vector<std::uint8_t>& GetShadePlane() const { return shade_; }
    const std::vector<std::uint8_t>& GetAlphaPlane() const { return alpha_; }

private:
    bool Draw(Image* image, int x, int y, char16_t code, bool keepMax);
    // The glyph's offset, or 0 when there is none inside the file.
    std::uint32_t GlyphOffset(char16_t code) const;
    void Blit(Image* image, int x, int y, bool keepMax) const;

    std::vector<std::uint8_t> data_;
    bool loaded_ = false;
    int cellWidth_ = 0;
    int cellHeight_ = 0;
    std::vector<std::uint8_t> shade_;
    std::vector<std::uint8_t> alpha_;
};
