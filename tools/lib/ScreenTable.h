#pragma once
// The sample game's screen table: pictures, chips and click areas of every system
// screen in one text file, and the click maps made from it. The sample-game maker
// writes the maps and the drawings from it; the tests read it back to check them.

#include <cstdint>
#include <string>
#include <vector>

namespace qm::tools {

// A rectangle in canvas units (800 x 450) or, for pixel maps, back-buffer pixels.
struct TableRect {
  double x = 0, y = 0, w = 0, h = 0;
};

struct TableArea {
  int id = 0;  // area id in the click map: button index + 1
  TableRect rect;
};

struct TableBox {
  TableRect rect;
  std::string style;  // "base", "hover", "on", "gauge", "mark"
  std::string label;  // empty for none
};

struct TablePicture {
  std::string path;
  int width = 0, height = 0;
  std::string background;  // "none" or a colour such as "#20304a"
  std::string heading;
};

// One click-map file: size in cells and how canvas units map onto them.
struct MapVariant {
  std::string path;
  int width = 0, height = 0;
  double offsetY = 0, scale = 1;
};

struct TableScreen {
  std::string name;
  std::vector<TablePicture> bases;
  TablePicture chip;                 // path empty when the screen has none
  std::vector<MapVariant> maps;
  std::vector<TableArea> areas;
  std::vector<TableBox> baseBoxes;   // drawn on every base picture
  std::vector<TableBox> chipBoxes;   // drawn on the chip picture (source positions)
};

// Reads the table text; false with a message naming the line on a malformed line.
bool ParseScreenTable(const std::string& text, std::vector<TableScreen>& screens, std::string& error);

// The cells of one variant: width x height area ids, row by row. False with a
// message when two areas claim one cell or an area leaves the map.
bool RasteriseMap(const TableScreen& screen, const MapVariant& map, std::vector<uint8_t>& cells,
                  std::string& error);

// The .cmap file bytes: int32 width, int32 height (little-endian), then the cells.
std::vector<uint8_t> EncodeClickMap(int width, int height, const std::vector<uint8_t>& cells);

// The drawing (ImageMagick MVG) of one base picture or of the chip picture.
std::string DrawingOf(const TableScreen& screen, const TablePicture& picture, bool chip,
                      const std::string& fontFile);

}  // namespace qm::tools
