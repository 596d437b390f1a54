// One frame a refresh of the display, on a clock the test drives.
#include "graphics/RefreshPacer.h"

#include <gtest/gtest.h>

namespace {

TEST(RefreshPacerTest, OneFrameARefreshPeriod) {
    RefreshPacer pacer(60);
    // (now, a frame may show, milliseconds to a free period after it): periods
    // of 60 Hz begin at 0, 17, 34, 50, 67 ms.
    const struct {
        std::uint32_t now;
        bool shows;
        std::uint32_t wait;
    } steps[] = {{0, true, 17}, {5, false, 12}, {16, false, 1}, {17, true, 17}, {33, false, 1},
                 {34, true, 16}, {49, false, 1}, {67, true, 17}, {100, true, 17}};
    for (const auto& step : steps) {
        EXPECT_EQ(pacer.TakePeriod(step.now), step.shows) << step.now;
        EXPECT_EQ(pacer.MillisecondsToFreePeriod(step.now), step.wait) << step.now;
    }
    // The milliseconds wrap: a period after the wrap is a new one.
    EXPECT_TRUE(pacer.TakePeriod(0xFFFFFFF0u));
    EXPECT_FALSE(pacer.TakePeriod(0xFFFFFFF1u));
    EXPECT_TRUE(pacer.TakePeriod(0x00000002u));
}

TEST(RefreshPacerTest, RateAndFramesARefresh) {
    RefreshPacer unknown(0);
    EXPECT_EQ(unknown.Rate(), RefreshPacer::kDefaultRate);
    EXPECT_EQ(unknown.MillisecondsToFreePeriod(5), 0u);
    RefreshPacer pacer(75);
    // x1 (24 a second) never has two frames in a refresh; x32 (768) has 10.24.
    EXPECT_DOUBLE_EQ(pacer.FramesPerRefresh(24.0), 1.0);
    EXPECT_DOUBLE_EQ(pacer.FramesPerRefresh(768.0), 10.24);
    EXPECT_TRUE(pacer.TakePeriod(0));
    EXPECT_FALSE(pacer.TakePeriod(13));
    EXPECT_TRUE(pacer.TakePeriod(14));
    // A new rate starts afresh.
    pacer.SetRate(30);
    EXPECT_TRUE(pacer.TakePeriod(15));
}

}  // namespace
