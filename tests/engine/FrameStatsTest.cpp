// The frame counts and the file they are written to.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/FrameStats.h"
#include "tests/core/TestDirectory.h"

namespace {

TEST(FrameStatsTest, CountsAddUpAndAreWrittenWhole) {
    TestDirectory dir;
    FrameStats stats((dir.Root() / "stats.txt").string());
    stats.CountFrame(1, false);
    stats.CountFrame(3, true);
    stats.CountFrame(1, false);
    stats.CountSkipped(2);
    ASSERT_TRUE(stats.Write());
    EXPECT_EQ(dir.Read("stats.txt"), "drawn=3\ndue=7\nlate=1\nskipped=1\nscene_starts=0\nscene_start_late_ms=0\n");
    // Of the scene starts, the most milliseconds late is kept, not the last one's.
    stats.CountSceneStart(70);
    stats.CountSceneStart(12);
    ASSERT_TRUE(stats.Write());
    EXPECT_EQ(dir.Read("stats.txt"), "drawn=3\ndue=7\nlate=1\nskipped=1\nscene_starts=2\nscene_start_late_ms=70\n");
    EXPECT_FALSE(dir.Exists("stats.txt.tmp"));
}

TEST(FrameStatsTest, WritesAtMostOnceAnInterval) {
    TestDirectory dir;
    const std::string path = (dir.Root() / "stats.txt").string();
    FrameStats stats(path);
    // (now, written): the first call writes; the milliseconds wrap at 2^32.
    const struct {
        std::uint32_t now;
        bool written;
    } steps[] = {{0xFFFFFF00u, true}, {0xFFFFFFFFu, false}, {0x000002E7u, false}, {0x000002E8u, true},
                 {0x000006CFu, false}, {0x000006D0u, true}};
    for (const auto& step : steps) {
        std::remove(path.c_str());
        stats.CountFrame(1, false);
        EXPECT_TRUE(stats.WriteIfDue(step.now));
        EXPECT_EQ(dir.Exists("stats.txt"), step.written) << std::hex << step.now;
    }
}

TEST(FrameStatsTest, WithoutAFileNothingIsCountedOrWritten) {
    FrameStats off;
    off.CountFrame(2, true);
    EXPECT_FALSE(off.IsOn());
    EXPECT_EQ(off.Drawn(), 0u);
    EXPECT_TRUE(off.Write());

    // A folder that is not there: the write fails, the counts go on.
    TestDirectory dir;
    FrameStats lost((dir.Root() / "missing" / "stats.txt").string());
    lost.CountFrame(2, true);
    EXPECT_FALSE(lost.Write());
    lost.CountFrame(1, false);
    EXPECT_EQ(lost.Drawn(), 2u);
    EXPECT_EQ(lost.Due(), 3u);
    EXPECT_EQ(lost.Late(), 1u);
}

}  // namespace
