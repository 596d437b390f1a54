/*
 * Turns the screen table text into per-screen data, then into click maps and drawings.
 * ParseScreenTable adds each line's entry to the screen opened most recently. A button line feeds
 * three lists at once: a click area with id index+1, a base box, and a hover chip box at the
 * button's source position. RasteriseMap scales the areas into one map variant's cells,
 * EncodeClickMap puts the size in front of those cells, and DrawingOf writes ImageMagick drawing
 * commands for the boxes of a base or chip picture.
 */
#include "tools/lib/ScreenTable.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qm::tools {
namespace {

// Canvas 800 x 450; the 4:3 back buffer shows it 75 rows down, 16:9 full screen at 1.6.
constexpr int kCanvasWidth = 800;
constexpr int kCanvasHeight = 450;
// An 800-by-600 back buffer holding the 450-row canvas centred leaves (600 - 450) / 2 = 75 rows
// above it.
constexpr int kBackBufferHeight43 = 600;
constexpr double kCanvasOffset43 = 75;
// Full screen is 800 * 1.6 = 1280 by 450 * 1.6 = 720.
constexpr double kFullScale = 1.6;

// Leading spaces and trailing spaces or CR are trimmed, and a lone "-" means empty text, so "
// Start\r" gives "Start".
std::string RestOfLine(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  size_t start = rest.find_first_not_of(' ');
  rest = start == std::string::npos ? std::string() : rest.substr(start);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
  return rest == "-" ? std::string() : rest;
}

// Fails on a missing number or a width or height of zero or less; x and y are not checked here,
// and RasteriseMap checks the bounds.
bool ReadRect(std::istringstream& in, TableRect& r) {
  return static_cast<bool>(in >> r.x >> r.y >> r.w >> r.h) && r.w > 0 && r.h > 0;
}

// Rounds halves away from zero, so 52.5 gives 53.
int ToCell(double v) { return static_cast<int>(std::lround(v)); }

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Styles it does not know, including "base", keep the blue defaults. Rectangle corners are
// inclusive, hence the -1. The label size is 60% of the height capped at 18; a 30-high box gets
// size 18 with its baseline at y + 21.
void DrawBox(std::ostringstream& out, const TableRect& r, const TableBox& box, const std::string& fontFile) {
  const char* fill = "#2a3a5a";
  const char* stroke = "#8aa0c8";
  const char* ink = "#ffffff";
  if (box.style == "hover") fill = "#e0783c", stroke = "#ffd0a0";
  else if (box.style == "on") fill = "#3c8ce0", stroke = "#c0e0ff";
  else if (box.style == "gauge") fill = "#50b060", stroke = "#c0ffc0";
  else if (box.style == "mark") fill = "#f0c040", stroke = "#fff0c0", ink = "#302000";
  out << "fill '" << fill << "' stroke '" << stroke << "' stroke-width 1\n";
  out << "rectangle " << r.x << "," << r.y << " " << (r.x + r.w - 1) << "," << (r.y + r.h - 1) << "\n";
  if (!box.label.empty()) {
    double size = std::min(18.0, r.h * 0.6);
    out << "fill '" << ink << "' stroke none font " << Quote(fontFile) << " font-size " << size << "\n";
    out << "text " << (r.x + 4) << "," << (r.y + r.h / 2 + size / 3) << " " << Quote(box.label) << "\n";
  }
}

}  // namespace

bool ParseScreenTable(const std::string& text, std::vector<TableScreen>& screens, std::string& error) {
  screens.clear();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    // Blank lines and lines starting with '#' are skipped; lines of only spaces end at the empty
    // kind below.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind.empty()) continue;
    if (kind == "screen") {
      TableScreen screen;
      if (!(in >> screen.name)) return fail("screen without a name");
      screens.push_back(screen);
      continue;
    }
    // Every entry other than "screen" belongs to the last screen read.
    if (screens.empty()) return fail("entry before the first screen");
    TableScreen& screen = screens.back();
    if (kind == "picture" || kind == "chip") {
      TablePicture picture;
      if (!(in >> picture.path >> picture.width >> picture.height) || picture.width <= 0 || picture.height <= 0)
        return fail("bad picture");
      // A chip has no background, and a later chip line replaces the earlier one.
      if (kind == "chip") {
        picture.background = "none";
        screen.chip = picture;
      } else {
        if (!(in >> picture.background)) return fail("picture without a background");
        picture.heading = RestOfLine(in);
        screen.bases.push_back(picture);
      }
    } else if (kind == "maps") {
      std::string form, stem;
      in >> form >> stem;
      // "screen" adds three variants: 4:3 at 800x600 shifted down 75 rows, wide at 800x450, and
      // wide full screen at 1280x720 scaled 1.6.
      if (form == "screen") {
        screen.maps.push_back({stem + ".cmap", kCanvasWidth, kBackBufferHeight43, kCanvasOffset43, 1.0});
        screen.maps.push_back({stem + "_Wide.cmap", kCanvasWidth, kCanvasHeight, 0, 1.0});
        screen.maps.push_back({stem + "_Wide_Full.cmap", ToCell(kCanvasWidth * kFullScale),
                               ToCell(kCanvasHeight * kFullScale), 0, kFullScale});
      } else if (form == "bar") {
        int height = 0;
        if (!(in >> height) || height <= 0) return fail("bar map without a height");
        screen.maps.push_back({stem + ".cmap", kCanvasWidth, height, 0, 1.0});
        screen.maps.push_back({stem + "_Wide_Full.cmap", ToCell(kCanvasWidth * kFullScale),
                               ToCell(height * kFullScale), 0, kFullScale});
      } else if (form == "pixels") {
        // The stem is used as the path unchanged, without offset or scale, so the rectangles are
        // taken as cells.
        MapVariant map{stem, 0, 0, 0, 1.0};
        if (!(in >> map.width >> map.height) || map.width <= 0 || map.height <= 0)
          return fail("pixel map without a size");
        screen.maps.push_back(map);
      } else {
        return fail("unknown map form " + form);
      }
    } else if (kind == "button") {
      int index = 0;
      TableRect r;
      double sx = 0, sy = 0;
      if (!(in >> index) || !ReadRect(in, r) || !(in >> sx >> sy)) return fail("bad button");
      std::string label = RestOfLine(in);
      // Button index 0 becomes area id 1; its chip box takes the button's size at source position
      // (sx, sy).
      screen.areas.push_back({index + 1, r});
      screen.baseBoxes.push_back({r, "base", label});
      screen.chipBoxes.push_back({{sx, sy, r.w, r.h}, "hover", label});
    } else if (kind == "area") {
      TableArea area;
      if (!(in >> area.id) || !ReadRect(in, area.rect)) return fail("bad area");
      screen.areas.push_back(area);
    } else if (kind == "basebox") {
      TableBox box;
      if (!ReadRect(in, box.rect)) return fail("bad basebox");
      box.style = "base";
      box.label = RestOfLine(in);
      screen.baseBoxes.push_back(box);
    } else if (kind == "chipbox") {
      TableBox box;
      if (!ReadRect(in, box.rect) || !(in >> box.style)) return fail("bad chipbox");
      box.label = RestOfLine(in);
      screen.chipBoxes.push_back(box);
    } else {
      return fail("unknown entry " + kind);
    }
  }
  // Ids are checked after the whole table is read because cells are single bytes and 0 means no
  // area.
  for (const TableScreen& screen : screens) {
    for (const TableArea& area : screen.areas) {
      if (area.id < 1 || area.id > 255) {
        error = screen.name + ": area id out of range";
        return false;
      }
    }
  }
  return true;
}

bool RasteriseMap(const TableScreen& screen, const MapVariant& map, std::vector<uint8_t>& cells,
                  std::string& error) {
  cells.assign(static_cast<size_t>(map.width) * map.height, 0);
  for (const TableArea& area : screen.areas) {
    const TableRect& r = area.rect;
    // Ends are exclusive. An area at x 100 with width 50 covers cells 160 to 239 on the
    // full-screen map; y 10 with height 20 covers rows 85 to 104 on the 4:3 map.
    int x0 = ToCell(r.x * map.scale), x1 = ToCell((r.x + r.w) * map.scale);
    int y0 = ToCell((r.y + map.offsetY) * map.scale), y1 = ToCell((r.y + r.h + map.offsetY) * map.scale);
    if (x0 < 0 || y0 < 0 || x1 > map.width || y1 > map.height) {
      error = map.path + ": area " + std::to_string(area.id) + " leaves the map";
      return false;
    }
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        uint8_t& cell = cells[static_cast<size_t>(y) * map.width + x];
        // Only different ids conflict, so two entries with the same id may cover the same cell.
        if (cell != 0 && cell != area.id) {
          error = map.path + ": areas " + std::to_string(cell) + " and " + std::to_string(area.id) + " overlap";
          return false;
        }
        cell = static_cast<uint8_t>(area.id);
      }
    }
  }
  return true;
}

std::vector<uint8_t> EncodeClickMap(int width, int height, const std::vector<uint8_t>& cells) {
  std::vector<uint8_t> bytes;
  // Four bytes each, low byte first: 800 becomes 20 03 00 00.
  for (int32_t v : {width, height}) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  bytes.insert(bytes.end(), cells.begin(), cells.end());
  return bytes;
}

std::string DrawingOf(const TableScreen& screen, const TablePicture& picture, bool chip,
                      const std::string& fontFile) {
  std::ostringstream out;
  out << "viewbox 0 0 " << picture.width << " " << picture.height << "\n";
  // A heading is drawn only on base pictures, at a fixed 24,44 in size 28.
  if (!chip && !picture.heading.empty()) {
    out << "fill '#ffffff' stroke none font " << Quote(fontFile) << " font-size 28\n";
    out << "text 24,44 " << Quote(picture.heading) << "\n";
  }
  for (const TableBox& box : chip ? screen.chipBoxes : screen.baseBoxes) DrawBox(out, box.rect, box, fontFile);
  return out.str();
}

}  // namespace qm::tools
