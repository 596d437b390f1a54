/*
 * Checks HitMap's cell lookup against the back-buffer scale, and its refusal of malformed maps.
 * MakeCmap builds the map format under test: two little-endian 32-bit sizes followed by one byte
 * per cell. MemoryFile feeds those bytes to Load. SetScale is called on the class rather than on a
 * map, so each test sets it before its first HitTest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "shell/HitMap.h"

namespace {

std::vector<unsigned char> MakeCmap(std::int32_t width, std::int32_t height, std::vector<unsigned char> cells) {
    std::vector<unsigned char> bytes;
    for (std::int32_t v : {width, height}) {
        auto u = static_cast<std::uint32_t>(v);
        // Each size goes out lowest byte first, so a width of 2 becomes 02 00 00 00.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(u >> (8 * i)));
    }
    bytes.insert(bytes.end(), cells.begin(), cells.end());
    return bytes;
}

// A whole-file reader over bytes, as the pack file system hands out.
struct MemoryFile {
    std::vector<unsigned char> bytes;
    int shortBy = 0;
    int GetSize() const { return static_cast<int>(bytes.size()); }
    int Read(void* out, int size) {
        // shortBy takes bytes off every read, so a Load can be made to get fewer bytes than
        // GetSize promised.
        int n = std::min(size, GetSize()) - shortBy;
        std::copy(bytes.begin(), bytes.begin() + n, static_cast<unsigned char*>(out));
        return n;
    }
};

TEST(HitMapTest, CellsFollowTheScale) {
    HitMap map;
    auto bytes = MakeCmap(2, 1, {5, 7});
    ASSERT_TRUE(map.Parse(bytes.data(), bytes.size()));
    ASSERT_TRUE(HitMap::SetScale(2, 1));
    // At a 2 x 1 scale, x 0.25 lands on pixel 0.5, which is the first cell, and 0.75 lands on 1.5,
    // the second; x 1.0 is pixel 2, past the map.
    EXPECT_EQ(map.HitTest(0.25f, 0.5f), 5u);
    EXPECT_EQ(map.HitTest(0.75f, 0.5f), 7u);
    EXPECT_EQ(map.HitTest(1.0f, 0.5f), HitMap::kNoArea);
    EXPECT_EQ(map.HitTest(0.25f, 1.0f), HitMap::kNoArea);

    // One cell per back-buffer pixel: at 800 x 600 the map covers only the corner.
    ASSERT_TRUE(HitMap::SetScale(800, 600));
    EXPECT_EQ(map.HitTest(0.5f / 800, 0.5f / 600), 5u);
    EXPECT_EQ(map.HitTest(1.5f / 800, 0.5f / 600), 7u);
    EXPECT_EQ(map.HitTest(0.25f, 0.5f), HitMap::kNoArea);

    EXPECT_FALSE(HitMap::SetScale(0, 600));
    // A refused scale keeps the previous 800 x 600 one.
    EXPECT_EQ(map.HitTest(1.5f / 800, 0.5f / 600), 7u);
}

TEST(HitMapTest, PositionsFromAnEmptyClientAreaHitNothing) {
    HitMap map;
    auto bytes = MakeCmap(2, 2, {1, 2, 3, 4});
    ASSERT_TRUE(map.Parse(bytes.data(), bytes.size()));
    ASSERT_TRUE(HitMap::SetScale(2, 2));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float v : {nan, inf, -inf, 1e30f, -1e30f}) {
        EXPECT_EQ(map.HitTest(v, 0.25f), HitMap::kNoArea) << v;
        EXPECT_EQ(map.HitTest(0.25f, v), HitMap::kNoArea) << v;
    }
    EXPECT_EQ(map.HitTest(0.75f, 0.75f), 4u);
}

TEST(HitMapTest, BadFilesAreRefusedAndKeepTheOldGrid) {
    HitMap map;
    auto good = MakeCmap(1, 1, {9});
    ASSERT_TRUE(map.Parse(good.data(), good.size()));
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"header cut", {1, 0, 0}},
        {"zero width", MakeCmap(0, 1, {1})},
        {"negative height", MakeCmap(1, -1, {1})},
        {"cells missing", MakeCmap(2, 2, {1, 2, 3})},
        {"size overflows 32 bits", MakeCmap(0x10000, 0x10000, {1, 2})},
        {"largest sizes", MakeCmap(0x7FFFFFFF, 0x7FFFFFFF, {1})},
    };
    ASSERT_TRUE(HitMap::SetScale(1, 1));
    for (const Case& c : cases) {
        EXPECT_FALSE(map.Parse(c.bytes.data(), c.bytes.size())) << c.what;
        // After each refused Parse, the one-cell grid still answers 9.
        EXPECT_EQ(map.HitTest(0.5f, 0.5f), 9u) << c.what;
    }

    HitMap empty;
    EXPECT_EQ(empty.HitTest(0.5f, 0.5f), HitMap::kNoArea);
    MemoryFile shortFile{MakeCmap(1, 1, {3}), 1};
    // A read that comes back one byte short makes the Load fail.
    EXPECT_FALSE(empty.Load(&shortFile));
    MemoryFile file{MakeCmap(1, 1, {3}), 0};
    EXPECT_TRUE(empty.Load(&file));
    EXPECT_EQ(empty.HitTest(0.5f, 0.5f), 3u);
}

}  // namespace
