#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/win_frame_handover.h"
#include "tests/platform/LargeAllocations.h"

namespace {

struct Source {
    int width, height, pitchPixels;
    std::vector<std::uint32_t> pixels;
    Source(int w, int h, int pitch, std::uint32_t first) : width(w), height(h), pitchPixels(pitch) {
        pixels.resize(std::size_t(pitch) * std::size_t(h));
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = first + std::uint32_t(i);
    }
    void PutInto(win::FrameHandover& handover) const {
        handover.Put(pixels.data(), width, height, pitchPixels * 4);
    }
};

TEST(FrameHandover, TakesTheLatestFrameWithoutThePitchPadding) {
    win::FrameHandover handover;
    std::vector<std::uint32_t> frame;
    int w = 0, h = 0;
    EXPECT_FALSE(handover.Take(&frame, &w, &h));

    Source(4, 3, 6, 100).PutInto(handover);
    Source(3, 2, 5, 500).PutInto(handover);  // replaces the one not yet taken
    ASSERT_TRUE(handover.Take(&frame, &w, &h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(frame, (std::vector<std::uint32_t>{500, 501, 502, 505, 506, 507}));
    EXPECT_FALSE(handover.HasPending());
    EXPECT_FALSE(handover.Take(&frame, &w, &h));
}

// The owner shows a frame while the drawing thread puts the next ones: once
// a frame has arrived during a show, the two buffers in play serve every later
// frame, whether it arrives before the owner gives its buffer back or after.
TEST(FrameHandover, TwoBuffersTakeTurnsHoweverTheThreadsInterleave) {
    if (!largeallocations::Counted()) GTEST_SKIP() << "allocations are not counted in this build";
    win::FrameHandover handover;
    const Source source(640, 480, 640, 1);
    int afterFirst = 0;
    for (int turn = 0; turn < 12; ++turn) {
        std::vector<std::uint32_t> frame;
        int w = 0, h = 0;
        source.PutInto(handover);
        ASSERT_TRUE(handover.Take(&frame, &w, &h));
        // One or two frames arrive while the owner shows, except every third turn.
        if (turn % 3 != 2) source.PutInto(handover);
        if (turn % 4 == 1) source.PutInto(handover);
        handover.GiveBack(&frame);
        if (handover.Take(&frame, &w, &h)) handover.GiveBack(&frame);
        if (turn == 0) afterFirst = largeallocations::Count();
    }
    EXPECT_EQ(largeallocations::Count(), afterFirst);
}

}  // namespace
