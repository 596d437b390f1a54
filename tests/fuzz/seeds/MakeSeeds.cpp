// make-fuzz-seeds OUT SCREENS_TABLE [FONTDATA.DAT]: writes valid inputs for
// the fuzz targets into OUT/<target>/, made by the project's own writers: PNG
// pictures, FlgH variable blocks, pack record lists, SLog streams, Config.dat
// files, short Ogg Vorbis clips, the click maps of a screen table drawn at a
// small scale and, from a font file made by make-font, glyph inputs in the
// glyph_font target's layout.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/Config.h"
#include "graphics/GlyphFont.h"
#include "platform/win_text.h"
#include "script/RecordCoding.h"
#include "script/ScriptLog.h"
#include "script/TextHistory.h"
#include "script/VariableScope.h"
#include "script/VariableTable.h"
#include "tests/graphics/PngFixtures.h"
#include "tests/sound/OggMaker.h"
#include "tools/lib/PackWriter.h"
#include "tools/lib/ScreenTable.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

bool Write(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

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
        const int channels = indexed ? 1
                             : p.spec.colorType == PNG_COLOR_TYPE_RGB  ? 3
                             : p.spec.colorType == PNG_COLOR_TYPE_RGBA ? 4
                             : p.spec.colorType == PNG_COLOR_TYPE_GRAY ? 1
                                                                       : 2;
        const std::uint16_t top = indexed ? static_cast<std::uint16_t>(palette.size() - 1)
                                  : p.spec.bitDepth == 16 ? 0xFFFF
                                                          : 0xFF;
        std::vector<std::uint16_t> samples(static_cast<std::size_t>(p.spec.width) * p.spec.height * channels);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>((i * 37) % (top + 1u));
        const Bytes file = indexed ? WritePng(p.spec, samples, palette, paletteAlpha) : WritePng(p.spec, samples);
        ok = !file.empty() && Write(folder, p.name, file) && ok;
    }
    return ok;
}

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
        ok = table->Save(&out) && Write(folder, "table" + std::to_string(n++) + ".bin", out.GetBytes()) && ok;
    }
    return ok;
}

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
    std::ifstream in(fontFile, std::ios::binary);
    const Bytes font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (font.size() < static_cast<std::size_t>(GlyphFont::kTableBytes)) return false;
    std::vector<std::pair<std::uint32_t, char16_t>> glyphs;
    for (std::uint32_t code = 0; code < 0x10000; ++code) {
        const std::uint8_t* e = &font[code * 4];
        const std::uint32_t offset = e[0] | (e[1] << 8) | (e[2] << 16) | (static_cast<std::uint32_t>(e[3]) << 24);
        if (offset >= static_cast<std::uint32_t>(GlyphFont::kTableBytes) && offset < font.size())
            glyphs.emplace_back(offset, static_cast<char16_t>(code));
    }
    std::sort(glyphs.begin(), glyphs.end());
    bool ok = !glyphs.empty();
    const std::int8_t places[][2] = {{0, 0}, {-20, 7}, {30, -10}};
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const std::uint32_t end = i + 1 < glyphs.size() ? glyphs[i + 1].first : static_cast<std::uint32_t>(font.size());
        const auto& place = places[i % 3];
        Bytes seed = {static_cast<std::uint8_t>(glyphs[i].second & 0xFF), static_cast<std::uint8_t>(glyphs[i].second >> 8),
                      static_cast<std::uint8_t>(place[0]), static_cast<std::uint8_t>(place[1]), 0};
        seed.insert(seed.end(), font.begin() + glyphs[i].first, font.begin() + end);
        ok = Write(folder, "glyph" + std::to_string(glyphs[i].second) + ".bin", seed) && ok;
    }
    return ok;
}

// Logs as the engine saves them: scene starts with their flags, shown lines
// between them.
bool ScriptLogSeeds(const fs::path& folder) {
    RefPtr<VariableScope> scope(new VariableScope);
    RefPtr<TextHistory> history(new TextHistory);
    history->Add(u"Quill", u"The first line.");
    history->Add(u"", u"A second line.");
    struct Start {
        const char16_t* scene;
        int entryId;
        int lines;
    };
    const Start logs[][3] = {
        {{u"01-00", 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}},
        {{u"01-00", 300, 2}, {u"01-01", 12, 1}, {nullptr, 0, 0}},
        {{u"Script/02-00", 7, 1}, {u"01-00", 300, 2}, {u"Notice_0228", 1, 0}},
    };
    bool ok = true;
    int n = 0;
    for (const auto& starts : logs) {
        ScriptLog log;
        RefPtr<VariableTable> flags(new VariableTable);
        int step = 0;
        for (const Start& start : starts) {
            if (!start.scene) break;
            flags->Set(u"ROOT", scope->MakeValue("INT", std::to_string(++step)).Get());
            if (step == 2) flags->Set(u"NAME", scope->MakeValue("STR", "Quill").Get());
            log.RecordScriptStart(start.scene, start.entryId, flags.Get());
            for (int line = 0; line < start.lines; ++line) log.AddTextEntry(history.Get(), line);
        }
        MemoryRecordStream out;
        ok = log.Save(&out) && Write(folder, "log" + std::to_string(n++) + ".bin", out.GetBytes()) && ok;
    }
    return ok;
}

// Config.dat as Config::Save writes it, and the same text in the plain form.
bool ConfigSeeds(const fs::path& folder) {
    Config::LoadData(nullptr, 0);
    Config::SetInt(u"WindowMode", 1);
    Config::SetInt(u"BgmVolume", 80);
    Config::SetInt(u"Mute", 0);
    Config::SetInt(u"DisplayType", 1);
    std::vector<unsigned char> file;
    std::string plain;
    return Config::SaveData(&file) && Write(folder, "Config.dat", Bytes(file.begin(), file.end())) &&
           win::WideToAnsi(Config::GetText(), &plain) &&
           Write(folder, "Config-plain.dat", Bytes(plain.begin(), plain.end()));
}

// Short clips: the decoder's whole path in a block or two.
bool OggSeeds(const fs::path& folder) {
    soundtest::OggSpec stereo;
    stereo.frames = 11025;
    stereo.sample = soundtest::ChirpWave(stereo.rate, 300);
    soundtest::OggSpec mono;
    mono.channels = 1;
    mono.rate = 22050;
    mono.frames = 16000;
    mono.sample = soundtest::SineWave(440, mono.rate);
    soundtest::OggSpec low;
    low.channels = 1;
    low.rate = 8000;
    low.frames = 800;
    low.sample = soundtest::SineWave(200, low.rate, 0.2f);
    bool ok = true;
    const std::pair<const char*, const soundtest::OggSpec*> clips[] = {
        {"stereo.ogg", &stereo}, {"mono.ogg", &mono}, {"low.ogg", &low}};
    for (const auto& [name, spec] : clips) {
        const std::string ogg = soundtest::MakeOgg(*spec);
        ok = !ogg.empty() && Write(folder, name, Bytes(ogg.begin(), ogg.end())) && ok;
    }
    return ok;
}

// Every click map of the table as make-screens draws it, but at 1/16 of the
// size: the full maps (up to 1280 x 720 cells) would slow the target to a
// crawl. A map whose areas meet at that scale is left out.
bool HitMapSeeds(const fs::path& folder, const fs::path& tableFile) {
    constexpr int kShrink = 16;
    std::ifstream in(tableFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<qm::tools::TableScreen> screens;
    std::string error;
    if (!in || !qm::tools::ParseScreenTable(text, screens, error)) return false;
    int written = 0;
    for (const auto& screen : screens) {
        for (qm::tools::MapVariant map : screen.maps) {
            map.width = (map.width + kShrink - 1) / kShrink;
            map.height = (map.height + kShrink - 1) / kShrink;
            map.scale /= kShrink;
            std::vector<std::uint8_t> cells;
            if (!qm::tools::RasteriseMap(screen, map, cells, error)) continue;
            std::string name = map.path;
            std::replace(name.begin(), name.end(), '/', '_');
            if (!Write(folder, name, qm::tools::EncodeClickMap(map.width, map.height, cells))) return false;
            ++written;
        }
    }
    return written > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: make-fuzz-seeds OUT SCREENS_TABLE [FONTDATA.DAT]\n");
        return 2;
    }
    const fs::path out = argv[1];
    bool ok = PngSeeds(out / "png_image") && FlghSeeds(out / "flgh_records") && PackRecordSeeds(out / "pack_index") &&
              ScriptLogSeeds(out / "script_log") && ConfigSeeds(out / "config_text") && OggSeeds(out / "ogg_vorbis") &&
              HitMapSeeds(out / "hit_map", argv[2]);
    if (argc == 4) ok = GlyphSeeds(out / "glyph_font", argv[3]) && ok;
    if (!ok) std::fprintf(stderr, "make-fuzz-seeds: could not write every seed\n");
    return ok ? 0 : 1;
}
