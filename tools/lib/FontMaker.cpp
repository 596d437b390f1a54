/*
 * Builds a font data file that starts with a 65536-entry table of 4-byte little-endian offsets,
 * one per UTF-16 code unit, followed by run-length coded glyph images. MakeFontData starts
 * FreeType, renders each wanted unit with RenderGlyph into shade and alpha planes, encodes them
 * with EncodeGlyph, appends the code and writes its offset into the table. Units that are skipped
 * or missing from the font keep a zero entry. WriteFontFile then stores the finished bytes as
 * FONTDATA.DAT under root/System/System.
 */
#include "tools/lib/FontMaker.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

constexpr std::size_t kTableEntries = 65536;
// The table is 262144 bytes, so the first glyph appended after it has offset 262144.
constexpr std::size_t kTableBytes = kTableEntries * 4;

// Holds the FreeType handles so every early return in MakeFontData releases them, the face before
// the library.
struct Library {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Library() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

// Renders one code unit into the planes; false when the font lacks it.
bool RenderGlyph(FT_Face face, char16_t unit, const FontMakerOptions& o, std::vector<std::uint8_t>* shade,
                 std::vector<std::uint8_t>* alpha) {
    const int cell = o.cellSize;
    std::vector<std::uint8_t> coverage(static_cast<std::size_t>(cell) * cell, 0);
    // Index 0 means the font has no glyph, but space is still rendered so it gets a blank cell.
    if (FT_Get_Char_Index(face, unit) == 0 && unit != u' ') return false;
    if (FT_Load_Char(face, unit, FT_LOAD_RENDER) != 0) return false;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    // FreeType metrics are 26.6 fixed point, so shifting by 6 gives whole pixels.
    const int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
    const int descender = static_cast<int>(face->size->metrics.descender >> 6);
    // Centres the line height in the cell: cell 32, ascender 20, descender -6 gives (32 - 26) / 2
    // + 20 = 23.
    const int baseline = (cell - (ascender - descender)) / 2 + ascender;
    const int advance = static_cast<int>(slot->advance.x >> 6);
    const int left = (cell - advance) / 2 + slot->bitmap_left;
    const int top = baseline - slot->bitmap_top;
    // Only 8-bit grey bitmaps are copied; any other pixel mode leaves the coverage empty.
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        for (unsigned r = 0; r < bm.rows; ++r) {
            for (unsigned c = 0; c < bm.width; ++c) {
                const int x = left + static_cast<int>(c), y = top + static_cast<int>(r);
                if (x < 0 || y < 0 || x >= cell || y >= cell) continue;
                coverage[static_cast<std::size_t>(y) * cell + x] = bm.buffer[r * bm.pitch + c];
            }
        }
    }
    // White inside, fading to a dark outline around the strokes.
    shade->assign(coverage.size(), 0);
    alpha->assign(coverage.size(), 0);
    const int radius = o.outlineRadius;
    for (int y = 0; y < cell; ++y) {
        for (int x = 0; x < cell; ++x) {
            int outline = 0;
            // Alpha is the largest coverage within a disc of the outline radius, which widens each
            // stroke into its outline.
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    if (dx * dx + dy * dy > radius * radius) continue;
                    const int sx = x + dx, sy = y + dy;
                    if (sx < 0 || sy < 0 || sx >= cell || sy >= cell) continue;
                    outline = std::max<int>(outline, coverage[static_cast<std::size_t>(sy) * cell + sx]);
                }
            const std::size_t i = static_cast<std::size_t>(y) * cell + x;
            (*alpha)[i] = static_cast<std::uint8_t>(outline);
            (*shade)[i] = outline ? static_cast<std::uint8_t>(254 * coverage[i] / outline) : 0;
        }
    }
    return true;
}

}  // namespace

// Transparent pixels become skip bytes of 1 to 127; a run of up to 16 pixels with equal quantised
// alpha and shade becomes 0x80 | shade/2 then (length - 1) << 4 | alpha.
std::vector<std::uint8_t> EncodeGlyph(const std::uint8_t* shade, const std::uint8_t* alpha, int pixels) {
    std::vector<std::uint8_t> out;
    int skip = 0;
    auto flushSkip = [&]() {
        while (skip > 0) {
            // A skip of 200 pixels is written as 127 then 73, since the high bit marks a run byte.
            const int n = std::min(skip, 127);
            out.push_back(static_cast<std::uint8_t>(n));
            skip -= n;
        }
    };
    int i = 0;
    while (i < pixels) {
        // Rounds alpha to 0..15: 8 maps to 0, 9 to 1, 255 to 15.
        const int a = (alpha[i] + 8) / 17;
        if (a == 0) {
            ++skip;
            ++i;
            continue;
        }
        const int s = shade[i] / 2;
        int length = 1;
        while (length < 16 && i + length < pixels && (alpha[i + length] + 8) / 17 == a && shade[i + length] / 2 == s)
            ++length;
        flushSkip();
        out.push_back(static_cast<std::uint8_t>(0x80 | s));
        out.push_back(static_cast<std::uint8_t>(((length - 1) << 4) | a));
        i += length;
    }
    out.push_back(0);  // trailing transparent pixels need no code
    return out;
}

bool MakeFontData(const std::string& fontPath, const std::u16string& units, const FontMakerOptions& options,
                  std::vector<std::uint8_t>* file, std::string* error) {
    // cellSize is capped at 256 and pixelSize must be positive; any failure leaves file untouched.
    if (options.cellSize < 1 || options.cellSize > 256 || options.pixelSize < 1) {
        if (error) *error = "bad cell or pixel size";
        return false;
    }
    Library ft;
    if (FT_Init_FreeType(&ft.library) != 0) {
        if (error) *error = "FreeType did not start";
        return false;
    }
    if (FT_New_Face(ft.library, fontPath.c_str(), 0, &ft.face) != 0) {
        if (error) *error = "cannot open font " + fontPath;
        return false;
    }
    if (FT_Set_Pixel_Sizes(ft.face, 0, static_cast<FT_UInt>(options.pixelSize)) != 0) {
        if (error) *error = "font has no usable size";
        return false;
    }
    file->assign(kTableBytes, 0);
    std::vector<bool> done(kTableEntries, false);
    std::vector<std::uint8_t> shade, alpha;
    for (char16_t unit : units) {
        // Repeated units, control units below 0x20 and surrogate halves are skipped; units are
        // marked done before rendering, so a failed render is not retried.
        if (done[unit] || unit < 0x20 || (unit >= 0xD800 && unit <= 0xDFFF)) continue;
        done[unit] = true;
        if (!RenderGlyph(ft.face, unit, options, &shade, &alpha)) continue;
        std::vector<std::uint8_t> code = EncodeGlyph(shade.data(), alpha.data(), static_cast<int>(shade.size()));
        const std::uint32_t offset = static_cast<std::uint32_t>(file->size());
        // Stores the offset of the appended code little-endian in the unit's 4-byte slot.
        for (int b = 0; b < 4; ++b) (*file)[unit * 4u + b] = static_cast<std::uint8_t>(offset >> (8 * b));
        file->insert(file->end(), code.begin(), code.end());
    }
    return true;
}

bool WriteFontFile(const std::string& root, const std::vector<std::uint8_t>& file, std::string* error) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(root) / "System" / "System";
    // The error from creating the directories is not acted on here; a failure there shows up as
    // the stream failing below.
    std::filesystem::create_directories(dir, ec);
    std::ofstream out(dir / "FONTDATA.DAT", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    out.close();
    // Checking after close also catches data that failed to flush.
    if (!out) {
        if (error) *error = "cannot write " + (dir / "FONTDATA.DAT").string();
        return false;
    }
    return true;
}
