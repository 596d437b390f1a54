// The screen table reader and the click maps rasterised from it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/lib/ScreenTable.h"

namespace {

using qm::tools::TableScreen;

// One button line must land as a 30 by 5 box at 10,20 in each of the three click maps.
TEST(ScreenTable, ButtonsBecomeAreasInEveryVariant) {
  std::vector<TableScreen> screens;
  std::string error;
  ASSERT_TRUE(qm::tools::ParseScreenTable("screen S\n"
                                          "picture Sys/S.png 800 450 #000000 Heading text\n"
                                          "chip Sys/S_Chip.png 64 32\n"
                                          "maps screen Sys/S\n"
                                          "button 2 10 20 30 5 1 1 Label with blanks\n",
                                          screens, error))
      << error;
  ASSERT_EQ(screens.size(), 1u);
  const TableScreen& s = screens[0];
  ASSERT_EQ(s.maps.size(), 3u);
  EXPECT_EQ(s.bases[0].heading, "Heading text");
  EXPECT_EQ(s.chipBoxes[0].label, "Label with blanks");
  // The 4:3 map moves the box down 75 rows, half of 600 minus 450; full screen scales 10,20,40,25
  // by 1280/800 to 16,32,64,40.
  struct Case { size_t map; int width, height, x0, y0, x1, y1; } cases[] = {
      {0, 800, 600, 10, 95, 40, 100},   // 4:3: 75 rows down
      {1, 800, 450, 10, 20, 40, 25},    // 16:9 windowed
      {2, 1280, 720, 16, 32, 64, 40},   // 16:9 full screen: times 1.6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(s.maps[c.map].path);
    EXPECT_EQ(s.maps[c.map].width, c.width);
    EXPECT_EQ(s.maps[c.map].height, c.height);
    std::vector<uint8_t> cells;
    ASSERT_TRUE(qm::tools::RasteriseMap(s, s.maps[c.map], cells, error)) << error;
    size_t marked = 0;
    for (uint8_t cell : cells) marked += cell != 0;
    // The marked count must equal the box area, so nothing outside it is set.
    EXPECT_EQ(marked, static_cast<size_t>((c.x1 - c.x0) * (c.y1 - c.y0)));
    // Both inner corners hold 3 and the cell past the far corner stays 0, pinning the edges.
    EXPECT_EQ(cells[c.y0 * c.width + c.x0], 3);
    EXPECT_EQ(cells[(c.y1 - 1) * c.width + c.x1 - 1], 3);
    EXPECT_EQ(cells[c.y1 * c.width + c.x1], 0);
  }
  // Two 32-bit little-endian numbers, then the cell bytes as given.
  auto bytes = qm::tools::EncodeClickMap(2, 1, {5, 7});
  EXPECT_EQ(bytes, (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 5, 7}));
}

TEST(ScreenTable, TablesThatWouldMakeWrongMapsAreRefused) {
  const struct {
    const char* table;
    bool parses;
    const char* error;
  } cases[] = {
      {"button 0 1 1 5 5 0 0 x\n", false, "line 1"},
      {"screen S\nmaps screen S\nbutton 0 1 1 5 5 0 0 -\nbogus 1\n", false, "line 4"},
      {"screen S\nmaps screen S\narea 0 1 1 5 5\n", false, "out of range"},
      {"screen S\nmaps screen S\narea 1 1 1 0 5\n", false, "line 3"},
      {"screen S\nmaps screen S\narea 1 0 0 10 10\narea 2 5 5 10 10\n", true, "overlap"},
      {"screen S\nmaps screen S\narea 1 790 440 20 5\n", true, "leaves the map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    std::vector<TableScreen> screens;
    std::string error;
    // Refused tables name the line or problem; accepted ones must still make RasteriseMap fail.
    ASSERT_EQ(qm::tools::ParseScreenTable(c.table, screens, error), c.parses) << error;
    if (c.parses) {
      bool allFit = true;
      for (const auto& map : screens[0].maps) {
        std::vector<uint8_t> cells;
        // error keeps the failing map's message, such as the overlap at 5,5 or 790 plus 20 passing
        // 800.
        if (!qm::tools::RasteriseMap(screens[0], map, cells, error)) allFit = false;
      }
      EXPECT_FALSE(allFit);
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
