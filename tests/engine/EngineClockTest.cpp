// The engine frame clock: frame arithmetic, speed changes, the nested pause
// and the wheel, on a hand-driven time source.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/EngineClock.h"
#include "script/ScriptText.h"
#include "tests/engine/EngineClockFakes.h"

namespace {

class EngineClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetFrameRate();
        clock.Reset();
        clock.Restart();
    }
    // Stores the frame in clock.current; the media calls checked below carry that frame, as in
    // "pause 24" or "resync " plus current.
    std::uint32_t Frame() { return clock.current = clock.GetFrame(); }

    ManualClockSource source;
    RecordingMedia media;
    EngineClock clock{source, media};
};

TEST(EngineClockTimeTest, FrameToTimeRoundsToTheNearestUnit) {
    SetFrameRate();
    const struct {
        int frame;
        std::int64_t time;
    } cases[] = {{0, 0}, {1, 416667}, {24, 10000000}, {-1, -416666}, {86400 * 24, 864000000000LL}};
    for (const auto& c : cases) EXPECT_EQ(EngineClock::FrameToTime(c.frame), c.time) << c.frame;
}

TEST_F(EngineClockTest, StoppedClockReturnsItsBase) {
    clock.Stop();
    source.AdvanceSeconds(5);
    EXPECT_EQ(clock.GetFrame(), 0u);
    clock.SetFrames(100);
    EXPECT_EQ(clock.GetFrame(), 100u);
}

TEST_F(EngineClockTest, NeverRunsBackwards) {
    // The restart point is set at 1e9 ticks, so setting the counter to 10 below puts it behind
    // that point. Rebase followed by Restart then counts on from frame 48: 48 + 24 = 72.
    source.Set(1000000000);
    clock.Restart();
    source.AdvanceSeconds(2);
    EXPECT_EQ(Frame(), 48u);
    // The counter goes back below the restart point: no time, no lower frame.
    source.Set(10);
    EXPECT_EQ(Frame(), 48u);
    clock.Rebase();
    clock.Restart();
    source.AdvanceSeconds(1);
    EXPECT_EQ(Frame(), 72u);
}

TEST_F(EngineClockTest, HoursAtTheFastestSpeedStayExactAndSaturate) {
    ManualClockSource nanoseconds(1000000000);
    EngineClock fast(nanoseconds, media);
    fast.Reset();
    // The counter starts at a quarter of the int64 range, so the jump to the maximum later is
    // about 6.9e9 seconds of elapsed time.
    nanoseconds.Set(std::numeric_limits<std::int64_t>::max() / 4);
    fast.Restart();
    fast.SetSpeedIndex(4);
    nanoseconds.AdvanceSeconds(10 * 3600);
    // At index 4 every second counts 32 * 24 = 768 frames. Ten hours give 27,648,000 frames, which
    // fits in 32 bits exactly.
    EXPECT_EQ(fast.GetFrame(), 10u * 3600u * 32u * 24u);
    // Far beyond the 32-bit frame range the frame holds at its top.
    nanoseconds.Set(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(fast.GetFrame(), std::numeric_limits<std::uint32_t>::max());
    // Asked a second time, the saturated frame still holds at the top.
    EXPECT_EQ(fast.GetFrame(), std::numeric_limits<std::uint32_t>::max());
}

TEST_F(EngineClockTest, SpeedChangesKeepTheFramesCounted) {
    source.AdvanceSeconds(1);
    EXPECT_EQ(Frame(), 24u);
    clock.SetSpeedIndex(4);
    EXPECT_EQ(Frame(), 24u);
    source.AdvanceSeconds(1);
    // Index 4 counts 768 frames per second. The frames from before the switch stay at 24.
    EXPECT_EQ(Frame(), 24u + 768u);
    clock.SetSpeedIndex(2);
    EXPECT_EQ(Frame(), 792u);
    source.AdvanceSeconds(0.5);
    // Index 2 has factor 4: half a second is 0.5 * 24 * 4 = 48 frames.
    EXPECT_EQ(Frame(), 792u + 48u);
    EXPECT_FLOAT_EQ(clock.GetSpeedFactor(), 4.0f);
}

TEST_F(EngineClockTest, SpeedIndexOutOfRangeAndRepeat) {
    clock.SetSpeedIndex(2);
    // An index outside the table leaves the speed at index 0 with factor 1.
    clock.SetSpeedIndex(7);
    EXPECT_EQ(clock.GetSpeedIndex(), 0);
    EXPECT_FLOAT_EQ(clock.GetSpeedFactor(), 1.0f);
    // The same index only updates the previous index.
    clock.SwitchSpeedIndex(3);
    media.calls.clear();
    clock.SetSpeedIndex(3);
    EXPECT_EQ(clock.GetPreviousSpeedIndex(), 3);
    EXPECT_TRUE(media.calls.empty());
}

TEST_F(EngineClockTest, ResyncOnlyWhenLeavingTheSilentSpeeds) {
    const struct {
        int from, to;
        bool userPaused;
        bool resync;
    } cases[] = {
        {4, 2, false, true},  {3, 0, false, true}, {4, 3, false, false}, {2, 0, false, false},
        {0, 4, false, false}, {4, 2, true, false},
    };
    for (const auto& c : cases) {
        clock.Reset();
        clock.Restart();
        clock.SetSpeedIndex(c.from);
        source.AdvanceSeconds(1);
        Frame();
        if (c.userPaused) clock.PauseByUser();
        media.calls.clear();
        clock.SetSpeedIndex(c.to);
        EXPECT_EQ(media.Count("resync"), c.resync ? 1 : 0) << c.from << " -> " << c.to;
        if (c.resync) {
            // calls[0] is the speed call, so the resync follows it and carries the current frame.
            EXPECT_EQ(media.calls[1], "resync " + std::to_string(clock.current));
        }
        // Each case still sends exactly one speed call, resync or not.
        EXPECT_EQ(media.Count("speed"), 1);
    }
}

TEST_F(EngineClockTest, ChoiceSwitchesAndRestoresTheSpeed) {
    const struct {
        int before;
        bool resyncAtEnd;
    } cases[] = {{4, true}, {3, true}, {2, false}};
    for (const auto& c : cases) {
        clock.Reset();
        clock.Restart();
        clock.SetSpeedIndex(c.before);
        source.AdvanceSeconds(1);
        const std::uint32_t opened = Frame();
        media.calls.clear();
        clock.SwitchSpeedIndex(0);
        EXPECT_EQ(clock.GetSpeedIndex(), 0);
        EXPECT_FALSE(clock.IsUserPaused());
        EXPECT_EQ(clock.GetPauseCount(), 0);
        EXPECT_EQ(media.Count("resync"), 0);
        source.AdvanceSeconds(1);
        // The choice runs at x1 without a pause, so one second adds 24 frames.
        EXPECT_EQ(Frame(), opened + 24u);
        // The answer came while still at x1 (no restore): back in step when audible.
        clock.EndChoice();
        EXPECT_EQ(media.Count("resync"), c.resyncAtEnd ? 1 : 0) << c.before;
        clock.RestoreSpeedIndex();
        EXPECT_EQ(clock.GetSpeedIndex(), c.before);
        source.AdvanceSeconds(1);
        // After the restore, one second adds 24 times the old factor, for example 24 * 32 = 768 at
        // index 4.
        EXPECT_EQ(Frame(), opened + 24u + 24u * static_cast<std::uint32_t>(EngineClock::kSpeedFactors[c.before]));
    }
}

TEST_F(EngineClockTest, ChoiceRestoredToASilentSpeedNeedsNoResync) {
    clock.SetSpeedIndex(4);
    clock.SwitchSpeedIndex(0);
    clock.RestoreSpeedIndex();
    media.calls.clear();
    clock.EndChoice();
    EXPECT_EQ(media.Count("resync"), 0);
}

TEST_F(EngineClockTest, NestedPause) {
    source.AdvanceSeconds(1);
    Frame();
    clock.Pause();
    clock.Pause();
    // Only the first level reaches the media; the second Pause only deepens the count.
    EXPECT_EQ(media.calls, (std::vector<std::string>{"pause 24"}));
    source.AdvanceSeconds(1);
    clock.Resume();
    EXPECT_FALSE(clock.IsRunning());
    // The second that passed while paused adds no frames, and one Resume out of two keeps the
    // clock stopped.
    EXPECT_EQ(Frame(), 24u);
    clock.Resume();
    EXPECT_TRUE(clock.IsRunning());
    EXPECT_EQ(media.calls, (std::vector<std::string>{"pause 24", "resume 24"}));
    source.AdvanceSeconds(1);
    EXPECT_EQ(Frame(), 48u);
    // An unmatched resume leaves the count at 0.
    clock.Resume();
    EXPECT_EQ(clock.GetPauseCount(), 0);
}

TEST_F(EngineClockTest, UserPauseHoldsOneLevel) {
    const struct {
        // Letters are applied in order. For "Ppr": Pause gives 1, PauseByUser adds its one level
        // to make 2, and ResumeByUser takes only that level back, leaving 1.
        const char* steps;  // p PauseByUser, r ResumeByUser, t TogglePause, P Pause, R Resume
        int count;
        bool userPaused;
    } cases[] = {
        {"pp", 1, true}, {"ppr", 0, false}, {"t", 1, true}, {"tt", 0, false},
        {"Pp", 2, true}, {"Ppr", 1, false}, {"rr", 0, false}, {"pPrR", 0, false},
    };
    for (const auto& c : cases) {
        clock.Reset();
        clock.Restart();
        for (const char* s = c.steps; *s; ++s) {
            switch (*s) {
                case 'p': clock.PauseByUser(); break;
                case 'r': clock.ResumeByUser(); break;
                case 't': clock.TogglePause(); break;
                case 'P': clock.Pause(); break;
                case 'R': clock.Resume(); break;
            }
        }
        EXPECT_EQ(clock.GetPauseCount(), c.count) << c.steps;
        EXPECT_EQ(clock.IsUserPaused(), c.userPaused) << c.steps;
        EXPECT_EQ(clock.IsRunning(), c.count == 0) << c.steps;
    }
}

TEST_F(EngineClockTest, SpeedChangedWhilePausedAppliesFromTheResume) {
    source.AdvanceSeconds(1);
    Frame();
    clock.PauseByUser();
    clock.SetSpeedIndex(4);
    source.AdvanceSeconds(1);
    // The speed set during the pause has no effect until the resume.
    EXPECT_EQ(Frame(), 24u);
    // A choice switching the speed during the pause does not start the clock.
    clock.SwitchSpeedIndex(0);
    EXPECT_FALSE(clock.IsRunning());
    clock.RestoreSpeedIndex();
    EXPECT_FALSE(clock.IsRunning());
    clock.ResumeByUser();
    EXPECT_EQ(Frame(), 24u);
    source.AdvanceSeconds(1);
    EXPECT_EQ(Frame(), 24u + 768u);
}

TEST_F(EngineClockTest, WheelSteps) {
    const struct {
        int index, wheel;
        bool choicePending;
        int expected;
        bool flag;
    } cases[] = {
        {2, 120, false, 2, false}, {2, 240, false, 3, true},  {3, 240, false, 4, true},
        {4, 240, false, 4, false}, {2, -240, false, 1, true}, {0, -240, false, 0, false},
        {2, 240, true, 2, false},  {2, 0, false, 2, false},   {2, -120, false, 2, false},
    };
    for (const auto& c : cases) {
        clock.Reset();
        clock.Restart();
        clock.SetSpeedIndex(c.index);
        clock.StepSpeedByWheel(c.wheel, c.choicePending);
        EXPECT_EQ(clock.GetSpeedIndex(), c.expected) << c.index << " " << c.wheel;
        EXPECT_EQ(clock.WheelChangedSpeed(), c.flag) << c.index << " " << c.wheel;
    }
    // One notch on every frame never moves the speed.
    clock.Reset();
    // Single notches in separate calls are not summed: ten of them still leave index 0.
    for (int i = 0; i < 10; ++i) clock.StepSpeedByWheel(120, false);
    EXPECT_EQ(clock.GetSpeedIndex(), 0);
}

}  // namespace

namespace {

// Sleeping what MillisecondsToNextFrame says lands on the next frame, never
// past it, at every speed; with nothing due soon it gives the cap.
TEST_F(EngineClockTest, SleepToTheNextFrameLandsOnIt) {
    for (int speed = 0; speed < EngineClock::kSpeedCount; ++speed) {
        clock.SetSpeedIndex(speed);
        std::uint32_t frame = Frame();
        for (int step = 0; step < 100; ++step) {
            // 1000 is the cap. Each wait is at least 1 ms and must land exactly on the following
            // frame, with no frame skipped.
            const std::uint32_t wait = clock.MillisecondsToNextFrame(1000);
            EXPECT_GE(wait, 1u);
            source.AdvanceMilliseconds(wait);
            ASSERT_EQ(Frame(), frame + 1) << "speed " << speed << " step " << step << " wait " << wait;
            frame = clock.current;
        }
    }
    clock.SetSpeedIndex(0);
    // At x1 the next frame is about 41.7 ms away, longer than 20, so the cap is returned. A
    // stopped clock returns its cap as well.
    EXPECT_EQ(clock.MillisecondsToNextFrame(20), 20u);
    clock.Stop();
    EXPECT_EQ(clock.MillisecondsToNextFrame(30), 30u);
}

}  // namespace
