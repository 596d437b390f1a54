/*
 * Tests float-to-16-bit PCM conversion on each selectable path, VolumeRamp's linear stepping over
 * unsigned millisecond time, PcmSample's stored copy and fixed duration, and how
 * SoundStream::ComputeSpeed divides a speed between splicing and a frequency change. The
 * conversion path is global state: SetPcmConversionPath chooses it before each ConvertFloatFrames
 * call, and the test ends by requiring SelectPcmConversion to succeed. Ramp tests call Start, then
 * Step with rising times, and model a pause with ShiftStart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "sound/MediaSample.h"
#include "sound/PcmConversion.h"
#include "sound/SoundStream.h"
#include "sound/VolumeRamp.h"

namespace {

TEST(PcmConversion, EveryPathSaturatesAndOnlySseStereoRounds) {
    struct Case {
        float in;
        std::int16_t truncated;
        std::int16_t rounded;
    };
    // Full scale is 32767: 0.5 gives 16383.5, which truncates to 16383 and rounds to 16384, while
    // -1.0 gives -32767. Out-of-range input saturates, and NaN lands on -32768 on every path.
    const Case values[] = {
        {1.1f, 32767, 32767},   {-1.1f, -32768, -32768}, {0.5f, 16383, 16384}, {-0.5f, -16383, -16384},
        {0.0f, 0, 0},           {1.0f, 32767, 32767},    {-1.0f, -32767, -32767}, {1e10f, 32767, 32767},
        {-1e10f, -32768, -32768}, {0.25f, 8191, 8192},   {std::numeric_limits<float>::quiet_NaN(), -32768, -32768},
    };
    const int n = static_cast<int>(std::size(values));
    // 11 frames: whole vector steps and a leftover on every path.
    std::vector<float> left(n), right(n);
    for (int i = 0; i < n; ++i) {
        left[i] = values[i].in;
        // The right channel is the table reversed, so a swapped or misaligned channel changes the
        // output.
        right[n - 1 - i] = values[i].in;
    }
    const struct {
        PcmConversionPath path;
        bool stereoRounds;
    } paths[] = {{PcmConversionPath::Plain, false}, {PcmConversionPath::Sse, true},
                 {PcmConversionPath::ThreeDNow, false}};
    for (const auto& p : paths) {
        SCOPED_TRACE(static_cast<int>(p.path));
        SetPcmConversionPath(p.path);
        const float* stereo[2] = {left.data(), right.data()};
        std::vector<std::int16_t> out(2 * n);
        ConvertFloatFrames(stereo, 2, n, out.data());
        for (int i = 0; i < n; ++i) {
            const Case& l = values[i];
            const Case& r = values[n - 1 - i];
            // Stereo output is interleaved, with left at even indices and right at odd ones.
            EXPECT_EQ(out[2 * i], p.stereoRounds ? l.rounded : l.truncated) << "left " << i;
            EXPECT_EQ(out[2 * i + 1], p.stereoRounds ? r.rounded : r.truncated) << "right " << i;
        }
        const float* mono[1] = {left.data()};
        std::vector<std::int16_t> monoOut(n);
        ConvertFloatFrames(mono, 1, n, monoOut.data());
        // Mono output is always truncated, even on the path that rounds stereo.
        for (int i = 0; i < n; ++i) EXPECT_EQ(monoOut[i], values[i].truncated) << "mono " << i;
    }
    EXPECT_TRUE(SelectPcmConversion());
}

TEST(VolumeRamp, StepsLinearlyAndStopsAtTheTarget) {
    VolumeRamp ramp;
    ramp.SetLevel(-10000);
    // The ramp goes from -10000 to 0 over 1000 ms starting at 5000. At 5250, a quarter of the
    // 10000 span is covered, giving -7500. At 5999 the level is -10, and at 6000 it reaches the
    // target and the ramp goes inactive.
    ramp.Start(0, 1000, 5000);
    const struct {
        std::uint32_t now;
        bool changed;
        std::int32_t level;
        bool active;
    } steps[] = {{5000, false, -10000, true}, {5250, true, -7500, true}, {5250, false, -7500, true},
                 {5999, true, -10, true},     {6000, true, 0, false},    {9000, false, 0, false}};
    for (const auto& s : steps) {
        // Step reports whether the level changed, so a repeated time of 5250 returns false.
        EXPECT_EQ(ramp.Step(s.now), s.changed) << s.now;
        EXPECT_EQ(ramp.level(), s.level) << s.now;
        EXPECT_EQ(ramp.active(), s.active) << s.now;
    }
    // A duration of 0 reaches the target at the first step; levels clamp.
    ramp.Start(-20000, 0, 0);
    EXPECT_TRUE(ramp.Step(0));
    EXPECT_EQ(ramp.level(), -10000);
    ramp.SetLevel(500);
    EXPECT_EQ(ramp.level(), 0);
}

TEST(VolumeRamp, PauseShiftAndLongRampsKeepTheLine) {
    VolumeRamp ramp;
    ramp.SetLevel(-10000);
    ramp.Start(0, 1000, 0);
    ramp.Step(400);
    EXPECT_EQ(ramp.level(), -6000);
    // Moving the start from 0 to 3000 makes 3600 count as 600 ms elapsed, giving -4000.
    ramp.ShiftStart(3000);  // paused from 400 to 3400
    EXPECT_FALSE(ramp.Step(3400));
    EXPECT_EQ(ramp.level(), -6000);
    ramp.Step(3600);
    EXPECT_EQ(ramp.level(), -4000);
    // Longer than a 32-bit product allows: 10000 x 250000 overflows 2^31.
    ramp.SetLevel(-10000);
    // 250000/300000 of 10000 is 8333.3, so the level is -10000 + 8333 = -1667, which needs a
    // product wider than 32 bits.
    ramp.Start(0, 300000, 0);
    ramp.Step(250000);
    EXPECT_EQ(ramp.level(), -1667);
    // Unsigned time: a ramp that started just before the clock wrapped.
    ramp.SetLevel(-10000);
    // 0xFFFFFF00 is 256 ms before the wrap, so the time 200 is 456 ms later through unsigned
    // subtraction.
    ramp.Start(0, 1000, 0xFFFFFF00u);
    ramp.Step(0x100u - 56);  // 456 ms later
    EXPECT_EQ(ramp.level(), -10000 + 4560);
    // A fade asked for while paused (pause 500 to 2500, fade at 1000): the
    // resume moves its start past the pause, and it begins from its level
    // instead of jumping to the target.
    ramp.SetLevel(0);
    // The shift moves the start to 3000, so at 2500 the fade has not begun, and at 3500 it is
    // halfway.
    ramp.Start(-10000, 1000, 1000);
    ramp.ShiftStart(2500 - 500);
    EXPECT_FALSE(ramp.Step(2500));
    EXPECT_EQ(ramp.level(), 0);
    EXPECT_TRUE(ramp.active());
    ramp.Step(3500);
    EXPECT_EQ(ramp.level(), -5000);
}

TEST(PcmSample, CopiesItsBytesAndAlwaysReportsTheBlockDuration) {
    const std::int16_t data[3] = {1, -2, 3};
    RefPtr<MediaSample> s(new PcmSample(123, 6, data));
    std::int64_t t = 0, d = 0;
    std::int32_t len = 0;
    const std::uint8_t* p = nullptr;
    EXPECT_TRUE(s->GetTime(&t));
    EXPECT_EQ(t, 123);
    EXPECT_TRUE(s->GetDuration(&d));
    // The duration is the same for a 6-byte sample and an empty one.
    EXPECT_EQ(d, 4791670);
    EXPECT_TRUE(s->GetLength(&len));
    EXPECT_EQ(len, 6);
    ASSERT_TRUE(s->GetBuffer(&p));
    // The sample keeps its own copy, not the caller's pointer.
    EXPECT_NE(static_cast<const void*>(p), static_cast<const void*>(data));
    EXPECT_EQ(std::memcmp(p, data, 6), 0);
    RefPtr<MediaSample> empty(new PcmSample(0, 0, nullptr));
    EXPECT_FALSE(empty->GetBuffer(&p));
    EXPECT_TRUE(empty->GetDuration(&d));
    EXPECT_EQ(d, 4791670);
}

}  // namespace

namespace {

TEST(SpeedRules, SpliceAboveOneAndFrequencyBelow) {
    // Splicing uses chunk c as a twentieth of the rate (1103 at 22050), with straight part a = c -
    // x. A factor above 2.0 is speed/2, and frequency is capped at 100000. Below 1.0 only
    // frequency changes, and 33.0 falls back to unit speed.
    const struct {
        std::uint32_t rate;
        float speed;
        bool splice;
        std::int32_t c, x, s, a;
        float factor;
        std::uint32_t frequency;
        float kept;
    } cases[] = {
        {44100, 0.5f, false, 0, 0, 0, 0, 0.5f, 22050, 0.5f},
        {44100, 1.1f, true, 2205, 220, 0, 1985, 1.0002062f, 44109, 1.1f},
        {44100, 1.5f, true, 2205, 353, 749, 1852, 1.0001512f, 44106, 1.5f},
        {44100, 2.0f, true, 2205, 353, 1852, 1852, 1.0f, 44100, 2.0f},
        {44100, 4.0f, true, 2205, 353, 1852, 1852, 2.0f, 88200, 4.0f},
        {44100, 16.0f, true, 2205, 353, 1852, 1852, 8.0f, 100000, 16.0f},
        {44100, 32.0f, true, 2205, 353, 1852, 1852, 16.0f, 100000, 32.0f},
        {22050, 4.0f, true, 1103, 177, 926, 926, 2.0f, 44100, 4.0f},
        {44100, 1.0001f, false, 0, 0, 0, 0, 1.0f, 44100, 1.0f},  // o equals C: no splice
        {44100, 33.0f, false, 0, 0, 0, 0, 1.0f, 44100, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        const auto s = SoundStream::ComputeSpeed(c.rate, c.speed);
        EXPECT_EQ(s.splice, c.splice);
        EXPECT_EQ(s.chunk, c.c);
        EXPECT_EQ(s.crossFade, c.x);
        EXPECT_EQ(s.skip, c.s);
        EXPECT_EQ(s.straight, c.a);
        EXPECT_NEAR(s.frequencyFactor, c.factor, 1e-6);
        EXPECT_EQ(s.frequency, c.frequency);
        EXPECT_EQ(s.speed, c.kept);
    }
}

}  // namespace
