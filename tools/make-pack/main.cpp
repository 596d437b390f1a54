// make-pack: builds a pack (all its volumes) from a folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <string>
#include <vector>

#include "platform/win_text.h"
#include "tools/lib/PackWriter.h"

namespace {

const char kUsage[] =
    "usage: make-pack [options] FOLDER PACK\n"
    "\n"
    "Builds the pack PACK (volume 0, e.g. Packs/System.GPK) from every file under\n"
    "FOLDER. Entry names are the paths relative to FOLDER with \"/\" between parts.\n"
    "Files ending in .ogg, .wmv and .png are stored raw (the engine streams them);\n"
    "all others are stored compressed (\"DFLT\"), except empty files (raw).\n"
    "\n"
    "options:\n"
    "  --key HEX          index key as hex digits (default: the built-in pack key);\n"
    "                     --key \"\" writes the index unenciphered\n"
    "  --volume-size N    at most N bytes of entry data per volume (suffix K, M or G);\n"
    "                     further volumes are PACK1 to PACKF (at most 16 in all)\n"
    "  --patch N          write the patch pack PACK.NNN (N from 0 to 199) instead\n"
    "  --raw GLOB         store entries whose name matches GLOB raw\n"
    "  --deflate GLOB     store entries whose name matches GLOB compressed\n"
    "  --head N           keep the first N stored bytes (0 to 255) of every entry in\n"
    "                     the index (default 0)\n"
    "  --head GLOB=N      the same for entries whose name matches GLOB\n"
    "  --id GLOB=ID       entry id of the entries matching GLOB (default: 1, 2, ...\n"
    "                     in name order)\n"
    "  --level N          zlib level 0 to 9 (default 9)\n"
    "  -h, --help         show this text\n"
    "\n"
    "Later overrides win over earlier ones. GLOB is matched against the entry name\n"
    "(fnmatch: * ? [..], \"*\" crosses \"/\").\n";

// One --raw, --deflate, --head GLOB=N or --id option, kept in command-line order; value is used
// only by kHead and kId.
struct Override {
    enum Kind { kRaw, kDeflate, kHead, kId } kind;
    std::string glob;
    long value = 0;
};

// strtoll base 0 takes "0x" hex and leading-0 octal. One K, M or G suffix multiplies by a power of
// 1024, so "64K" is 65536; a negative value or any other trailing character fails.
bool ParseNumber(const std::string& text, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 0);
    long long scale = 1;
    if (*end == 'K' || *end == 'k') scale = 1024, ++end;
    else if (*end == 'M' || *end == 'm') scale = 1024 * 1024, ++end;
    else if (*end == 'G' || *end == 'g') scale = 1024ll * 1024 * 1024, ++end;
    if (*end != '\0' || value < 0) return false;
    *out = value * scale;
    return true;
}

// Splits at the last '=', so "a=b=3" gives glob "a=b" and 3; an empty glob is refused.
bool SplitGlob(const std::string& text, std::string* glob, long long* value) {
    std::size_t eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) return false;
    *glob = text.substr(0, eq);
    return ParseNumber(text.substr(eq + 1), value);
}

// Each failure exits with 2, the same code as bad usage.
int Fail(const char* message, const std::string& detail = {}) {
    std::fprintf(stderr, "make-pack: %s%s\n", message, detail.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    packtool::PackOptions options;
    // --key replaces this default, and --key "" gives an empty key, which leaves the index
    // unenciphered.
    options.key = packtool::BuiltInPackKey();
    int patch = -1;
    long long defaultHead = 0;
    std::vector<Override> overrides;
    std::vector<std::string> positional;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as this option's value and advances i; false when no argument is
        // left.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string text;
        long long number = 0;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--key") {
            if (!value(&text) || !packtool::ParseHexKey(text, &options.key)) return Fail("bad --key");
        } else if (arg == "--volume-size") {
            if (!value(&text) || !ParseNumber(text, &number)) return Fail("bad --volume-size");
            options.volumeSize = static_cast<std::uint64_t>(number);
        } else if (arg == "--patch") {
            if (!value(&text) || !ParseNumber(text, &number) || number > 199) return Fail("bad --patch");
            patch = static_cast<int>(number);
        } else if (arg == "--level") {
            if (!value(&text) || !ParseNumber(text, &number) || number > 9) return Fail("bad --level");
            options.level = static_cast<int>(number);
        } else if (arg == "--raw" || arg == "--deflate") {
            if (!value(&text)) return Fail("missing GLOB after ", arg);
            overrides.push_back({arg == "--raw" ? Override::kRaw : Override::kDeflate, text, 0});
        } else if (arg == "--head") {
            if (!value(&text)) return Fail("missing value after --head");
            std::string glob;
            // A plain number is tried first, so "12" sets the default head and "*.bin=12" adds an
            // override.
            if (ParseNumber(text, &number) && number <= 255) {
                defaultHead = number;
            } else if (SplitGlob(text, &glob, &number) && number <= 255) {
                overrides.push_back({Override::kHead, glob, static_cast<long>(number)});
            } else {
                return Fail("bad --head ", text);
            }
        } else if (arg == "--id") {
            std::string glob;
            if (!value(&text) || !SplitGlob(text, &glob, &number) || number > 0xFFFFFFFFll)
                return Fail("bad --id ", text);
            overrides.push_back({Override::kId, glob, static_cast<long>(number)});
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Fail("unknown option ", arg);
        } else {
            positional.push_back(arg);
        }
    }
    // Exactly two positionals are needed: FOLDER and PACK.
    if (positional.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    std::string error;
    std::vector<packtool::PackEntry> entries;
    if (!packtool::CollectFolder(positional[0], &entries, &error)) return Fail(error.c_str());
    // Default ids count from 1 in sorted name order before overrides apply, so an --id override
    // leaves the other entries' numbers unchanged.
    std::uint32_t nextId = 1;
    for (packtool::PackEntry& entry : entries) {
        const std::string name = win::WideToUtf8(entry.name);
        entry.entryId = nextId++;
        entry.headLength = static_cast<int>(defaultHead);
        // Every matching override is applied in order, so the last match wins. With fnmatch flags
        // 0, "*" also matches "/" and a leading dot.
        for (const Override& o : overrides) {
            if (fnmatch(o.glob.c_str(), name.c_str(), 0) != 0) continue;
            switch (o.kind) {
                case Override::kRaw: entry.storage = packtool::Storage::Raw; break;
                case Override::kDeflate: entry.storage = packtool::Storage::Deflate; break;
                case Override::kHead: entry.headLength = static_cast<int>(o.value); break;
                case Override::kId: entry.entryId = static_cast<std::uint32_t>(o.value); break;
            }
        }
    }
    std::string output = positional[1];
    // With --patch, PACK is replaced by the patch name, such as PACK.012, which also becomes
    // volume 0 for WritePack.
    if (patch >= 0) output = packtool::PatchPackPath(output, patch);
    if (!packtool::WritePack(output, entries, options, &error)) return Fail(error.c_str());
    std::printf("%s: %zu entries\n", output.c_str(), entries.size());
    return 0;
}
