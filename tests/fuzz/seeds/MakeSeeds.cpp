// make-fuzz-seeds OUT [FONTDATA.DAT]: writes valid inputs for the fuzz targets
// into OUT/<target>/, made by the project's own writers: PNG pictures, FlgH
// variable blocks, pack record lists and, from a font file made by make-font,
// glyph inputs in the glyph_font target's layout.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/GlyphFont.h"
#include "script/RecordCoding.h"
#include "script/VariableScope.h"
#include "script/VariableTable.h"
#include "tests/graphics/PngFixtures.h"
#include "tools/lib/PackWriter.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Creates the folder before opening, so each target's directory exists. The result is the stream
// state after writing, so a failed open or a short write gives false.
bool Write(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Each picture gets its samples from (i * 37) mod (top + 1). With 8-bit samples, top is 255, so
// sample 7 becomes 259 mod 256 = 3. Palette pictures use top = 3 and so pick only the four palette
// indices.
bool PngSeeds(const fs::path& folder) {
    struct Picture {
        const char* name;
        PngSpec spec;
    };
    const Picture pictures[] = {
        {"rgb.png", {3, 2, PNG_COLOR_TYPE_RGB, 8, false}},
        {"rgba.png", {4, 3, PNG_COLOR_TYPE_RGBA, 8, false}},
        {"gray.png", {5, 2, PNG_COLOR_TYPE_GRAY, 8, false}},
        {"gray-alpha16.png", {2, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false}},
        {"rgb16-interlaced.png", {9, 9, PNG_COLOR_TYPE_RGB, 16, true}},
        {"palette.png", {4, 4, PNG_COLOR_TYPE_PALETTE, 8, false}},
    };
    const std::vector<png_color> palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const std::vector<png_byte> paletteAlpha = {0, 128, 255};
    bool ok = true;
    for (const Picture& p : pictures) {
        const bool indexed = p.spec.colorType == PNG_COLOR_TYPE_PALETTE;
        // The last branch is gray with alpha, which has two channels.
        const int channels = indexed ? 1
                             : p.spec.colorType == PNG_COLOR_TYPE_RGB  ? 3
                             : p.spec.colorType == PNG_COLOR_TYPE_RGBA ? 4
                             : p.spec.colorType == PNG_COLOR_TYPE_GRAY ? 1
                                                                       : 2;
        // For 16-bit depth, top + 1u is computed in unsigned int and gives 65536, so the modulus
        // below is never zero.
        const std::uint16_t top = indexed ? static_cast<std::uint16_t>(palette.size() - 1)
                                  : p.spec.bitDepth == 16 ? 0xFFFF
                                                          : 0xFF;
        std::vector<std::uint16_t> samples(static_cast<std::size_t>(p.spec.width) * p.spec.height * channels);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>((i * 37) % (top + 1u));
        const Bytes file = indexed ? WritePng(p.spec, samples, palette, paletteAlpha) : WritePng(p.spec, samples);
        // Each picture is still written after an earlier failure. An empty encoding counts as a
        // failure.
        ok = !file.empty() && Write(folder, p.name, file) && ok;
    }
    return ok;
}

// Two tables of four values each. The values are built from type and text by the value maker and
// saved through the record stream as table0.bin and table1.bin.
bool FlghSeeds(const fs::path& folder) {
    RefPtr<VariableScope> scope(new VariableScope);
    struct Entry {
        const char16_t* name;
        const char* type;
        const char* text;
    };
    const Entry sets[][4] = {
        {{u"F_A", "INT", "1"}, {u"F_B", "INT", "-20000"}, {u"F_C", "BOOL", "1"}, {u"F_D", "FLOAT", "2.5"}},
        {{u"NAME", "STR", "Quill"}, {u"SCORE", "INT", "123456789"}, {u"RATE", "FLOAT", "-0.125"},
         {u"SEEN", "BOOL", "0"}},
    };
    bool ok = true;
    int n = 0;
    for (const auto& set : sets) {
        RefPtr<VariableTable> table(new VariableTable);
        for (const Entry& e : set) table->Set(e.name, scope->MakeValue(e.type, e.text).Get());
        MemoryRecordStream out;
        // n++ numbers the files in the order of the sets.
        ok = table->Save(&out) && Write(folder, "table" + std::to_string(n++) + ".bin", out.GetBytes()) && ok;
    }
    return ok;
}

// Writes one record list, two records and the end marker. The pack_index target reads this layout
// as the records of its well-formed index block.
bool PackRecordSeeds(const fs::path& folder) {
    packtool::IndexRecord a;
    a.name = u"Script/01-00.txt";
    a.entryId = 1;
    a.storedSize = 40;
    a.tag = 0x544C4644;  // "DFLT"
    a.unpackedSize = 100;
    packtool::IndexRecord b;
    b.name = u"Bgm/Title.ogg";
    b.entryId = 2;
    b.volume = 1;
    b.offset = 40;
    b.storedSize = 16;
    b.unpackedSize = 16;
    b.head = {'O', 'g', 'g', 'S'};
    Bytes records;
    packtool::AppendIndexRecord(&records, a);
    packtool::AppendIndexRecord(&records, b);
    packtool::AppendIndexEnd(&records);
    return Write(folder, "records.bin", records);
}

// Each glyph of the font as one glyph_font input: code, x, y, the offset
// byte (0: the stream follows at once), then the glyph's code stream.
bool GlyphSeeds(const fs::path& folder, const fs::path& fontFile) {
    // Reads the whole font file. Its head is a table of four-byte little-endian offsets, one per
    // 16-bit code.
    std::ifstream in(fontFile, std::ios::binary);
    const Bytes font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (font.size() < static_cast<std::size_t>(GlyphFont::kTableBytes)) return false;
    std::vector<std::pair<std::uint32_t, char16_t>> glyphs;
    for (std::uint32_t code = 0; code < 0x10000; ++code) {
        const std::uint8_t* e = &font[code * 4];
        const std::uint32_t offset = e[0] | (e[1] << 8) | (e[2] << 16) | (static_cast<std::uint32_t>(e[3]) << 24);
        // A glyph counts only when its offset points past the table and inside the file. Zero and
        // out-of-range entries are skipped.
        if (offset >= static_cast<std::uint32_t>(GlyphFont::kTableBytes) && offset < font.size())
            glyphs.emplace_back(offset, static_cast<char16_t>(code));
    }
    // Sorting by offset lets each glyph's stream run up to the next glyph's start, or to the end
    // of the file for the last one.
    std::sort(glyphs.begin(), glyphs.end());
    bool ok = !glyphs.empty();
    // The places cycle with the glyph's sorted index: glyph 0 at (0, 0), glyph 1 at (-20, 7),
    // glyph 2 at (30, -10), then glyph 3 at (0, 0) again.
    const std::int8_t places[][2] = {{0, 0}, {-20, 7}, {30, -10}};
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const std::uint32_t end = i + 1 < glyphs.size() ? glyphs[i + 1].first : static_cast<std::uint32_t>(font.size());
        const auto& place = places[i % 3];
        // The header matches what glyph_font reads. Bytes 0 and 1 are the code, low byte first.
        // Bytes 2 and 3 are x and y, read back as signed. Byte 4 is the offset past the table; 0
        // here, so the stream starts right after the table.
        Bytes seed = {static_cast<std::uint8_t>(glyphs[i].second & 0xFF), static_cast<std::uint8_t>(glyphs[i].second >> 8),
                      static_cast<std::uint8_t>(place[0]), static_cast<std::uint8_t>(place[1]), 0};
        seed.insert(seed.end(), font.begin() + glyphs[i].first, font.begin() + end);
        ok = Write(folder, "glyph" + std::to_string(glyphs[i].second) + ".bin", seed) && ok;
    }
    return ok;
}

}  // namespace

// Exits with 2 on wrong arguments and with 1 when any seed could not be made or written.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make-fuzz-seeds OUT [FONTDATA.DAT]\n");
        return 2;
    }
    const fs::path out = argv[1];
    // The && short-circuits, so a PNG failure skips the FlgH and pack seeds.
    bool ok = PngSeeds(out / "png_image") && FlghSeeds(out / "flgh_records") && PackRecordSeeds(out / "pack_index");
    // Glyph seeds are tried only when a font file is given, and they are tried even if the earlier
    // seeds failed.
    if (argc == 3) ok = GlyphSeeds(out / "glyph_font", argv[2]) && ok;
    if (!ok) std::fprintf(stderr, "make-fuzz-seeds: could not write every seed\n");
    return ok ? 0 : 1;
}
