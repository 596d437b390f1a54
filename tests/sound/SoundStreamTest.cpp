#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "SoundStreamProbe.h"
#include "SoundTestSupport.h"
#include "sound/SoundStream.h"

namespace {

using namespace soundtest;

// The splice as the player must make it from a stream of 4-byte frames:
// each period copies A frames, cross-fades the next X with the X found S
// frames later, C = A + X output frames in all.
std::vector<std::int16_t> ReferenceSplice(const std::vector<std::int16_t>& src, int c, int x, int s,
                                          std::size_t outFrames) {
    const int a = c - x;
    std::vector<std::int16_t> out;
    std::size_t p = 0;  // source frame (two samples)
    while (out.size() < outFrames * 2) {
        for (int i = 0; i < a; ++i, ++p) {
            out.push_back(src[2 * p]);
            out.push_back(src[2 * p + 1]);
        }
        const std::size_t fade = p, in = p + x + s;
        for (int j = 0; j < x; ++j) {
            for (int k = 0; k < 2; ++k) {
                const auto f = static_cast<std::int16_t>(src[2 * (fade + j) + k] * (x - j) / (x + 1));
                const auto g = static_cast<std::int16_t>(src[2 * (in + j) + k] * (j + 1) / (x + 1));
                out.push_back(static_cast<std::int16_t>(f + g));
            }
        }
        p = in + x;
    }
    out.resize(outFrames * 2);
    return out;
}

class SoundStreamTest : public SoundBaseFixture {};

TEST_F(SoundStreamTest, SplicesAtDoubleSpeedWithoutReadingPastABlock) {
    StartSoundBase(true);
    struct Case {
        const char* name;
        int channels;
        int rate;
        int blockFrames;  // odd for mono: 4-byte frames straddle blocks
        int c, x, s;
    };
    const Case cases[] = {
        {"stereo 44.1 kHz", 2, 44100, 22050, 2205, 353, 1852},
        {"mono 22.05 kHz, odd blocks", 1, 22050, 11025, 1103, 177, 926},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const int frames = 3 * k.rate;
        std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * k.channels);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>(1000 + (i * 7919) % 20000);
        RefPtr<SoundStream> stream(new SoundStream(false));
        stream->SetSource(new FakeSource(samples, k.channels, k.rate, k.blockFrames));
        stream->Prepare();
        stream->SetSpeed(2.0f);
        stream->Play(0);
        // Output frames at the device rate (44.1 kHz); a 22.05 kHz buffer
        // gives each of its samples on every second output frame.
        const std::size_t spliced = 44100 / (k.channels == 2 ? 1 : 2);
        const auto out = MixFromFirstSound(44100);
        ASSERT_GE(out.size(), 44100u * 2);
        const auto expected = ReferenceSplice(samples, k.c, k.x, k.s, k.channels == 2 ? spliced : spliced / 2);
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < expected.size() / k.channels && mismatches < 5; ++i) {
            if (k.channels == 2) {
                if (out[2 * i] != expected[2 * i] || out[2 * i + 1] != expected[2 * i + 1]) {
                    ADD_FAILURE() << "frame " << i;
                    ++mismatches;
                }
            } else if (out[4 * i] != expected[i]) {
                ADD_FAILURE() << "sample " << i << ": " << out[4 * i] << " != " << expected[i];
                ++mismatches;
            }
        }
        stream->Stop();
    }
}

TEST_F(SoundStreamTest, FinishesAtTheThirdNotificationAfterTheSourceRanDry) {
    StartSoundBase(true);
    RefPtr<SoundStream> stream(new SoundStream(false));
    auto* source = new ProbedSource(Tone(440, 44100, 13230, 2, 8000), 2, 44100, 22050);  // 0.3 s
    stream->SetSource(source);
    source->Prepare(*stream);
    EXPECT_TRUE(stream->IsFinished());
    stream->Play(0);
    EXPECT_FALSE(stream->IsFinished());  // at once, before the thread has run Play
    // Playing from offset 0, the source pulled dry into the first half.
    ASSERT_TRUE(source->WaitCaughtUp(*stream));
    ASSERT_GE(source->blocksPulled(), 1);
    std::vector<std::int16_t> out(2 * 1024);
    auto mix = [&](int frames) {
        for (int done = 0; done < frames; done += 1024) dsound::MixManualDevice(out.data(), 1024);
    };
    mix(23552);  // past offset 0 and the half: two notifications
    // Each taken before offset 0 comes round again.
    ASSERT_TRUE(source->WaitCaughtUp(*stream));
    EXPECT_FALSE(stream->IsFinished());
    mix(22528);  // past offset 0 again: the third
    ASSERT_TRUE(source->WaitCaughtUp(*stream));
    EXPECT_TRUE(stream->IsFinished());
    stream->Play(0);
    EXPECT_FALSE(stream->IsFinished());
    stream->Stop();
    EXPECT_TRUE(stream->IsFinished());
}

// A source whose readiness the test switches: a Prepare posted while it is
// not ready holds the player's thread between the commands around it.
class GatedSource : public FakeSource {
public:
    GatedSource() : FakeSource(std::vector<std::int16_t>(2 * 44100 * 20, 1000), 2, 44100, 22050) {}
    bool IsReady() override {
        if (ready_) {
            ++readyAnswers_;
            return true;
        }
        ++notReadyAnswers_;
        return false;
    }
    void SetReady(bool ready) { ready_ = ready; }
    std::atomic<bool> ready_{true};
    std::atomic<int> readyAnswers_{0}, notReadyAnswers_{0};
};

// The caller's latest Play or Stop decides IsFinished, whatever earlier
// command the thread is still working through.
TEST_F(SoundStreamTest, AnEarlierCommandNeverUndoesTheLatestPlayOrStop) {
    StartSoundBase(true);
    for (const bool playLast : {false, true}) {
        SCOPED_TRACE(playLast ? "stop, then play" : "play, then stop");
        RefPtr<SoundStream> stream(new SoundStream(false));
        auto* source = new GatedSource;
        stream->SetSource(source);
        stream->Prepare();
        ASSERT_TRUE(WaitUntil([&] { return source->readyAnswers_ > 0; }, 5000));
        source->SetReady(false);
        stream->Play(0);
        if (playLast) {
            ASSERT_TRUE(WaitUntil([&] { return source->blocksPulled() > 0; }, 5000));  // playing
            stream->Stop();
        }
        stream->Prepare();  // holds the thread after the commands so far
        if (playLast) {
            stream->Play(0);
        } else {
            stream->Stop();
        }
        ASSERT_TRUE(WaitUntil([&] { return source->notReadyAnswers_ > 0; }, 5000));
        EXPECT_EQ(stream->IsFinished(), !playLast);
        source->SetReady(true);
        if (playLast) {  // the held Play runs: refilled, and not finished
            const int pulled = source->blocksPulled();
            ASSERT_TRUE(WaitUntil([&] { return source->blocksPulled() > pulled; }, 5000));
            EXPECT_FALSE(stream->IsFinished());
        }
    }
}

// Mixes small chunks by hand until the output's level satisfies `done`, or
// gives up after twenty seconds (a limit for a hang only); returns the last level seen.
int MixUntilLevel(const std::function<bool(int)>& done) {
    std::vector<std::int16_t> out(2 * 256);
    int level = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        dsound::MixManualDevice(out.data(), 256);
        level = out[510];
        if (done(level)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return level;
}

// A stream playing 20 s at the steady level 10,000 on the hand-mixed
// device (started), heard already.
struct SteadyTone {
    SteadyTone() {
        stream->SetSource(source);
        source->Prepare(*stream);
        stream->Play(0);
        EXPECT_EQ(MixUntilLevel([](int v) { return v == 10000; }), 10000);
    }
    RefPtr<SoundStream> stream{new SoundStream(false)};
    ProbedSource* source = new ProbedSource(std::vector<std::int16_t>(2 * 44100 * 20, 10000), 2, 44100, 22050);
};

TEST_F(SoundStreamTest, MuteFadePauseAndResumeReachTheOutput) {
    StartSoundBase(true);
    SteadyTone tone;
    RefPtr<SoundStream>& stream = tone.stream;
    ProbedSource* source = tone.source;

    stream->SetMute(true);
    stream->SetMute(true);
    stream->SetMute(false);
    ASSERT_TRUE(source->WaitCaughtUp(*stream));
    EXPECT_EQ(MixUntilLevel([](int v) { return v == 0; }), 0);
    EXPECT_EQ(MixUntilLevel([](int) { return true; }), 0);  // still muted once
    stream->SetMute(false);
    EXPECT_EQ(MixUntilLevel([](int v) { return v == 10000; }), 10000);

    stream->FadeTo(-2000, 0);  // -20 dB at the next step
    EXPECT_EQ(MixUntilLevel([](int v) { return v == 1000; }), 1000);
    // A slow fade back (+20 dB a minute); a Resume without a Pause must not
    // make it jump: the level stays where the time since the fade puts it.
    const auto fadeStart = std::chrono::steady_clock::now();
    stream->FadeTo(0, 60000);
    stream->Resume();
    ASSERT_TRUE(source->WaitCaughtUp(*stream));
    const int fading = MixUntilLevel([](int v) { return v > 1000; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fadeStart).count();
    EXPECT_GT(fading, 1000);
    EXPECT_LE(fading, 1000.0 * std::pow(10.0, seconds / 60.0) + 1.0) << seconds << " s into the fade";

    // Paused, the buffer stops; Play while paused prepares without sound.
    stream->Pause();
    EXPECT_EQ(MixUntilLevel([](int v) { return v == 0; }), 0);
    stream->Play(0);
    ASSERT_TRUE(source->WaitCaughtUp(*stream));
    EXPECT_EQ(MixUntilLevel([](int) { return true; }), 0);
    stream->Resume();
    EXPECT_EQ(MixUntilLevel([](int v) { return v == 10000; }), 10000);

    // A seek while paused plays on afterwards.
    stream->Pause();
    EXPECT_EQ(MixUntilLevel([](int v) { return v == 0; }), 0);
    stream->Seek(24);
    EXPECT_EQ(MixUntilLevel([](int v) { return v == 10000; }), 10000);
}

// A second pause (or a seek, which pauses first) while paused must not
// restart the paused time: a running fade holds through the whole pause.
TEST_F(SoundStreamTest, AFadeHoldsThroughTheWholeOfARepeatedPause) {
    StartSoundBase(true);
    SteadyTone tone;
    RefPtr<SoundStream>& stream = tone.stream;
    ProbedSource* source = tone.source;
    const auto fadeStart = std::chrono::steady_clock::now();
    stream->FadeTo(-2000, 2000);
    stream->Pause();
    ASSERT_TRUE(source->WaitCaughtUp(*stream));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    stream->Pause();
    stream->Resume();
    ASSERT_TRUE(source->WaitCaughtUp(*stream));
    const int level = MixUntilLevel([](int v) { return v != 0; });
    // -20 dB over 2 s of play, and at least 1 s of it was paused; counting
    // the pause would put the level 10 dB lower than this bound allows.
    const double playing =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - fadeStart).count() - 1.0;
    EXPECT_GE(level, 0.9 * 10000.0 * std::pow(10.0, -std::max(playing, 0.0) / 2.0)) << playing << " s played";
}

// Between the buffer's notifications a stream sleeps until a command comes,
// unless a fade runs: the fade's steps come on their own. Mixed one frame at
// a time here, the output gives no notification while the fade runs.
TEST_F(SoundStreamTest, AFadeStepsOnWithoutNotificationsOrCommands) {
    StartSoundBase(true);
    SteadyTone tone;
    RefPtr<SoundStream>& stream = tone.stream;
    ProbedSource* source = tone.source;
    ASSERT_TRUE(source->WaitCaughtUp(*stream));
    stream->FadeTo(-2000, 200);
    std::int16_t frame[2] = {};
    EXPECT_TRUE(WaitUntil(
        [&] {
            dsound::MixManualDevice(frame, 1);
            return frame[0] == 1000;
        },
        15000))
        << "the level stayed at " << frame[0];
}

// A source that never produces data.
class SilentSource : public FakeSource {
public:
    SilentSource() : FakeSource({}, 2, 44100, 1) {}
    bool GetFormat(const dsound::WAVEFORMATEX**) override { return false; }
};

TEST_F(SoundStreamTest, ASourceWithoutDataStaysFinishedAndSilent) {
    StartSoundBase(true);
    RefPtr<SoundStream> stream(new SoundStream(false));
    stream->SetSource(new SilentSource());
    stream->Prepare();
    stream->Play(0);
    stream->SetSpeed(2.0f);
    stream->Pause();
    stream->Resume();
    EXPECT_TRUE(WaitUntil([&] { return stream->IsFinished(); }, 5000));
    std::vector<std::int16_t> out(2 * 4096);
    dsound::MixManualDevice(out.data(), 4096);
    for (std::int16_t v : out) ASSERT_EQ(v, 0);
}

TEST_F(SoundStreamTest, LipSyncFlagsFollowTheWaveform) {
    StartSoundBase(true);
    // One mono block of 22,050 frames (stamped 0, lasting 4,791,670): entry
    // n reads sample floor(44,100 x n x 416,667 / (2 x 4,791,670)).
    std::vector<std::int16_t> samples(44100, 0);
    const struct {
        int frame;
        int sampleIndex;
        std::int16_t value;
        bool open;
    } marks[] = {{0, 0, 1000, true}, {3, 5752, 61, true}, {4, 7669, 60, false},
                 {5, 9586, -60, true}, {6, 11504, -59, false}, {7, 13421, 0, false}};
    for (const auto& m : marks) samples[m.sampleIndex] = m.value;
    samples[5753] = 5000;  // the neighbour of a mapped sample does not count
    RefPtr<SoundStream> stream(new SoundStream(true));
    stream->SetSource(new FakeSource(samples, 1, 44100, 22050));
    stream->Prepare();
    stream->Play(0);
    auto timeOf = [](std::int64_t n) { return n * 416667 - n / 3 - (n % 3 == 2 ? 1 : 0); };
    ASSERT_TRUE(WaitUntil([&] { return stream->GetLipSyncFlag(0); }, 5000));
    for (const auto& m : marks) EXPECT_EQ(stream->GetLipSyncFlag(timeOf(m.frame)), m.open) << m.frame;
    EXPECT_FALSE(stream->GetLipSyncFlag(timeOf(7)));  // asked again: same answer
    EXPECT_FALSE(stream->GetLipSyncFlag(timeOf(5)));  // earlier than the oldest: empties the list
    EXPECT_FALSE(stream->GetLipSyncFlag(timeOf(8)));
}

// The whole road to the speaker: SDL's disk driver records what the device
// played; the tone must be there, at its level, for its length. The device
// plays in real time and the tone's start is counted from the output at Play,
// so a slow machine (or a sanitizer) neither cuts the tone nor delays it past
// the first second.
TEST(SoundStreamOutput, ToneReachesTheDeviceAtItsLevelAndTheStreamFinishes) {
    char path[] = "/tmp/qm_sound_capture_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path, 1);
    setenv("SDL_DISKAUDIODELAY", "23", 1);  // one 1,024-frame period at 44,100 Hz
    ASSERT_TRUE(LoadEngineIni());
    SoundIniText() = "[SamplePerSec]=\"44100\"\n";
    SetPackSettingsReader(&ServeSoundIni);
    ASSERT_TRUE(DXSoundBase::Init());
    std::ptrdiff_t playedBeforePlay = 0;
    {
        RefPtr<SoundStream> stream(new SoundStream(false));
        stream->SetSource(new FakeSource(Tone(1000, 44100, 44100, 2, 10000), 2, 44100, 22050));
        stream->Prepare();
        // Frames written so far; the file lags the device by at most its write buffer.
        std::error_code error;
        const auto written = std::filesystem::file_size(path, error);
        if (!error) playedBeforePlay = static_cast<std::ptrdiff_t>(written / 4);
        stream->Play(-600);
        EXPECT_FALSE(stream->IsFinished());
        EXPECT_TRUE(WaitUntil([&] { return stream->IsFinished(); }, 20000));
    }
    DXSoundBase::Term();
    SetPackSettingsReader(nullptr);

    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path);
    std::vector<std::int16_t> samples(bytes.size() / 4 * 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    std::ptrdiff_t first = -1, last = -1;
    int peak = 0;
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        const int v = std::abs(samples[i]);
        if (v > 1000) {
            if (first < 0) first = static_cast<std::ptrdiff_t>(i / 2);
            last = static_cast<std::ptrdiff_t>(i / 2);
        }
        peak = std::max(peak, v);
        EXPECT_EQ(samples[i], samples[i + 1]);
    }
    ASSERT_GE(first, 0) << "no tone in " << samples.size() << " samples";
    EXPECT_LT(first - playedBeforePlay, 44100);  // within the first second of output after Play
    EXPECT_NEAR(last - first, 44100, 30);        // one second long
    EXPECT_NEAR(peak, 10000 * 0.501187, 30);     // -6 dB
    int crossings = 0;
    for (std::ptrdiff_t i = first; i < last; ++i)
        if ((samples[2 * i] < 0) != (samples[2 * i + 2] < 0)) ++crossings;
    EXPECT_NEAR(crossings, 2000, 4);  // 1 kHz
}

}  // namespace
