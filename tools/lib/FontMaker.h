#pragma once
// Makes the engine's glyph font file ("System/System/FONTDATA.DAT"): a table
// of 65536 little-endian glyph offsets by UTF-16 code unit, then one
// run-length code stream per glyph, each painting a cell of grey with alpha.
// Glyphs are rendered with FreeType as white text with a dark outline.
#include <cstdint>
#include <string>
#include <vector>

struct FontMakerOptions {
    int cellSize = 48;
    int pixelSize = 36;   // the font's em size in pixels
    int outlineRadius = 2;
};

// Encodes one cell's planes (shade and alpha, row by row) as a code stream:
// shade is kept to even values and alpha to multiples of 17.
std::vector<std::uint8_t> EncodeGlyph(const std::uint8_t* shade, const std::uint8_t* alpha, int pixels);

// Renders every distinct code unit of `units` that the font has (surrogates
// and control characters are skipped) and returns the whole file.
bool MakeFontData(const std::string& fontPath, const std::u16string& units, const FontMakerOptions& options,
                  std::vector<std::uint8_t>* file, std::string* error);

// Writes root/System/System/FONTDATA.DAT, making the folders.
bool WriteFontFile(const std::string& root, const std::vector<std::uint8_t>& file, std::string* error);
