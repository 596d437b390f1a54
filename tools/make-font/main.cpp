// make-font: writes System/System/FONTDATA.DAT for the characters of a text.
//   make-font [--font FILE] [--size PIXELS] [--out ROOT] (--text TEXT | --text-file FILE)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win_text.h"
#include "tools/lib/FontMaker.h"

namespace {
constexpr char kDefaultFont[] = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// Exit code 2 for usage errors, and main returns 1 for other failures.
int Usage() {
    std::fprintf(stderr,
                 "usage: make-font [--font FILE] [--size PIXELS] [--out ROOT] (--text TEXT | --text-file FILE)\n"
                 "writes ROOT/System/System/FONTDATA.DAT with the characters of the UTF-8 text\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    std::string font = kDefaultFont, root = ".", text;
    bool haveText = false;
    FontMakerOptions options;
    // Every option takes a value, so arguments are read in pairs; a last option with no value
    // prints the usage.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        std::string value = argv[++i];
        if (arg == "--font") {
            font = value;
        } else if (arg == "--size") {
            // atoi gives 0 for non-numeric text, and nothing here checks the size further.
            options.pixelSize = std::atoi(value.c_str());
        } else if (arg == "--out") {
            root = value;
        } else if (arg == "--text") {
            text = value;
            haveText = true;
        } else if (arg == "--text-file") {
            // Reading in binary keeps the UTF-8 bytes unchanged; a later --text or --text-file
            // replaces the earlier text.
            std::ifstream in(value, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "make-font: cannot read %s\n", value.c_str());
                return 1;
            }
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
            haveText = true;
        } else {
            return Usage();
        }
    }
    if (!haveText) return Usage();
    std::vector<std::uint8_t> file;
    std::string error;
    // The text becomes UTF-16 code units. WriteFontFile runs only after MakeFontData succeeds, and
    // either one fills error.
    if (!MakeFontData(font, win::Utf8ToWide(text), options, &file, &error) || !WriteFontFile(root, file, &error)) {
        std::fprintf(stderr, "make-font: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
