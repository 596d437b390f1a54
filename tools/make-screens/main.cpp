// make-screens TABLE OUT_DIR DRAWING_DIR FONT_FILE
// Writes every click map of the screen table under OUT_DIR (by its game path) and
// one ImageMagick drawing per picture into DRAWING_DIR; prints one line per picture:
// "<game path> <width> <height> <background> <drawing file>".

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/lib/ScreenTable.h"

namespace {

// Creates any missing parent directories first, so nested game paths can be written, and then
// replaces the file's contents; returns false if opening or writing fails.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: make-screens TABLE OUT_DIR DRAWING_DIR FONT_FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<qm::tools::TableScreen> screens;
  std::string error;
  // When the read itself fails, the parse is skipped and error stays empty, so the message falls
  // back to "cannot read".
  if (!in || !qm::tools::ParseScreenTable(text.str(), screens, error)) {
    std::cerr << argv[1] << ": " << (error.empty() ? "cannot read" : error) << "\n";
    return 1;
  }
  const std::filesystem::path out = argv[2], drawings = argv[3];
  // Shared by all screens and pre-incremented, so drawing files are numbered 1.mvg, 2.mvg and so
  // on across the whole table and never collide.
  int drawingNumber = 0;
  for (const auto& screen : screens) {
    for (const auto& map : screen.maps) {
      std::vector<uint8_t> cells;
      // The first map that fails stops the whole run; files already written stay on disk.
      if (!qm::tools::RasteriseMap(screen, map, cells, error)) {
        std::cerr << screen.name << ": " << error << "\n";
        return 1;
      }
      auto bytes = qm::tools::EncodeClickMap(map.width, map.height, cells);
      if (!WriteFile(out / map.path, std::string(bytes.begin(), bytes.end()))) {
        std::cerr << "cannot write " << map.path << "\n";
        return 1;
      }
    }
    // The stdout line is printed only after its drawing file is written, so each printed line
    // names a file that exists.
    auto emit = [&](const qm::tools::TablePicture& picture, bool chip) {
      auto file = drawings / (std::to_string(++drawingNumber) + ".mvg");
      if (!WriteFile(file, qm::tools::DrawingOf(screen, picture, chip, argv[4]))) return false;
      std::cout << picture.path << " " << picture.width << " " << picture.height << " " << picture.background
                << " " << file.string() << "\n";
      return true;
    };
    for (const auto& base : screen.bases) {
      if (!emit(base, false)) return 1;
    }
    // Per screen the order is maps, then bases, then the chip, which is emitted only when its path
    // is non-empty.
    if (!screen.chip.path.empty() && !emit(screen.chip, true)) return 1;
  }
  return 0;
}
