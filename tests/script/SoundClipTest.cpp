// Script sound clips over the whole road of a sound: Ogg files beside the
// program, decoders, player and a device mixed by hand, driven by an engine
// clock as the scene's owner drives them.
#include "script/SoundClip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/EngineIni.h"
#include "packfile/FileSystem.h"
#include "platform/dsound.h"
#include "script/ClipSettings.h"
#include "sound/DXSoundBase.h"
#include "sound/OggVorbisSource.h"
#include "tests/packfile/PackFixture.h"
#include "tests/sound/OggMaker.h"
#include "tests/sound/SoundTestSupport.h"

namespace {

using namespace soundtest;

const char16_t kSettings[] =
    u"[FileExtend]=\".GPK\"\r\n[Directory]=\"Packs\\\"\r\n[CDDirectory]=\"Disc\\\"\r\n"
    u"[UseLocalFileFirst]=\"0\"\r\n[FileNum]=\"0\"\r\n";
constexpr int kRate = 44100;
constexpr double kFramesPerTick = kRate / 24.0;

std::string Tone(double seconds, double hz) {
    OggSpec spec;
    spec.frames = static_cast<long>(seconds * kRate);
    spec.sample = SineWave(hz, kRate, 0.5f);
    return MakeOgg(spec);
}

std::string Chirp(long frames, double from) {
    OggSpec spec;
    spec.frames = frames;
    spec.sample = ChirpWave(kRate, from);
    return MakeOgg(spec);
}

class TestSettings : public ClipSettings {
public:
    float GetSpeedFactor() override { return speed; }
    bool GetMenVoice() override { return menVoice; }
    bool GetMute() override { return mute; }

    float speed = 1.0f;
    bool menVoice = true;
    bool mute = false;
};

// Reads the clip's own state.
template <class Clip>
class Probe : public Clip {
public:
    using Clip::Clip;
    int Volume() const { return this->volume_; }
    bool Muted() const { return this->muted_; }
};

class SoundClipTest : public PackFixture {
protected:
    void SetUp() override {
        PackFixture::SetUp();
        effect_ = Tone(5.0, 440);
        intro_ = Chirp(26000, 300);
        loop_ = Chirp(22000, 900);
        dir_.Write("SE/tone.ogg", effect_);
        dir_.Write("SE/short.ogg", Tone(0.3, 660));
        dir_.Write("Voice/line.ogg", effect_);
        dir_.Write("BGM/music_int.ogg", intro_);
        dir_.Write("BGM/music_loop.ogg", loop_);
        dir_.Write("BGM/solo_loop.ogg", loop_);
        dir_.Write("Ini/DX8Sound.ini", "[SamplePerSec]=\"44100\"\r\n");
        InitFileSystem(kSettings);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(LoadEngineIni());
        dsound::SetManualMixing(true);
        ASSERT_TRUE(DXSoundBase::Init());
        dsound::SetManualMixing(false);
        SetClipSettings(&settings_);
    }
    void TearDown() override {
        SetClipSettings(nullptr);
        DXSoundBase::Term();
        StopStreamLoader();
        PackFixture::TearDown();
    }

    // Mixes about `frames` output frames by hand in small steps, each once the
    // player's thread has refilled what it was asked to; the peak level. The
    // pauses pace the clock's ticks.
    static int Mix(int frames) {
        int peak = 0;
        std::vector<std::int16_t> chunk(2 * 512);
        for (int done = 0; done < frames; done += 512) {
            const int n = std::min(512, frames - done);
            EXPECT_TRUE(MixWhenRefilled(chunk.data(), n));
            for (int i = 0; i < 2 * n; ++i) peak = std::max(peak, std::abs(static_cast<int>(chunk[i])));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return peak;
    }

    // An engine clock at `speed`: each tick of 1/24 s advances the engine frame
    // by the speed; the owner's step acts on the frame, the player's thread
    // gets a moment to take the commands (with `playing`, until as many
    // buffers play as it gives for the frame), then the tick's output is
    // mixed. The peak level of each tick.
    static std::vector<int> RunClock(float speed, int ticks, const std::function<void(std::uint32_t)>& step,
                                     const std::function<int(std::uint32_t)>& playing = nullptr) {
        std::vector<int> peaks;
        double mixed = 0;
        for (int tick = 0; tick < ticks; ++tick) {
            const auto frame = static_cast<std::uint32_t>(std::lround(tick * speed));
            step(frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
            if (playing) {
                EXPECT_TRUE(WaitUntil([&] { return dsound::CountManualPlayingBuffers() == playing(frame); }, 10000))
                    << "tick " << tick << ": the player's thread never took the command";
            }
            const auto frames = static_cast<int>(std::lround((tick + 1) * kFramesPerTick - mixed));
            mixed += frames;
            peaks.push_back(Mix(frames));
        }
        return peaks;
    }

    // Ticks from `from` on that carry sound, and the first one of them.
    static int FirstLoud(const std::vector<int>& peaks, int from = 0) {
        for (std::size_t i = static_cast<std::size_t>(from); i < peaks.size(); ++i) {
            if (peaks[i] > kLoud) return static_cast<int>(i);
        }
        return -1;
    }
    static bool Silent(const std::vector<int>& peaks, int from, int to) {
        for (int i = from; i < to; ++i) {
            if (peaks[static_cast<std::size_t>(i)] != 0) return false;
        }
        return true;
    }

    // Whether the output sounds (falls silent) within ten seconds of ticks:
    // the player's thread may be slow to take a command on a loaded machine.
    static bool SoundsSoon() { return LevelSoon(true); }
    static bool FallsSilentSoon() { return LevelSoon(false); }
    static bool LevelSoon(bool loud) {
        for (int tick = 0; tick < 240; ++tick) {
            const int peak = Mix(static_cast<int>(kFramesPerTick));
            if (loud ? peak > kLoud : peak == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
        return false;
    }

    static constexpr int kLoud = 4000;
    TestSettings settings_;
    std::string effect_, intro_, loop_;
};

// The owner's part of one tick: volume and speed, play when due, stop when ended.
template <class Clip>
void OwnerStep(Clip& clip, float speed, std::uint32_t frame) {
    clip.SetVolume(0);
    clip.SetSpeed(speed);
    clip.PlayAt(frame);
    if (clip.IsEndedAt(frame)) clip.Stop();
}

TEST_F(SoundClipTest, ClipsSoundFromTheirStartFrameAndFallSilentAtTheirEndAtX1AndX4) {
    for (float speed : {1.0f, 4.0f}) {
        settings_.speed = speed;
        const auto start = static_cast<std::uint32_t>(10 * speed), end = static_cast<std::uint32_t>(30 * speed);
        auto playing = [&](std::uint32_t f) { return f >= start && f < end ? 1 : 0; };
        for (bool voice : {false, true}) {
            SCOPED_TRACE(testing::Message() << "speed " << speed << (voice ? " voice" : " effect"));
            std::vector<int> peaks;
            if (voice) {
                VoiceClip clip(start, end, false);
                ASSERT_TRUE(clip.Open(u"Voice/line", false));
                peaks = RunClock(speed, 40, [&](std::uint32_t f) { OwnerStep(clip, speed, f); }, playing);
            } else {
                StreamClip clip(start, end);
                ASSERT_TRUE(clip.Open(u"SE/tone", u"", false));
                peaks = RunClock(speed, 40, [&](std::uint32_t f) { OwnerStep(clip, speed, f); }, playing);
            }
            // Silent before its start tick (10), sounding from it (allowing
            // up to three ticks for the tone to rise) through to its end tick
            // (30), silent after.
            EXPECT_TRUE(Silent(peaks, 0, 10));
            const int first = FirstLoud(peaks);
            EXPECT_GE(first, 10);
            EXPECT_LE(first, 13);
            for (int t = 14; t < 30; ++t) EXPECT_GT(peaks[static_cast<std::size_t>(t)], kLoud) << "tick " << t;
            EXPECT_TRUE(Silent(peaks, 33, 40));
        }
    }
}

TEST_F(SoundClipTest, AMaleVoicePlaysOnlyWhileTheMaleVoiceSettingIsOn) {
    for (bool menVoice : {false, true}) {
        settings_.menVoice = menVoice;
        VoiceClip clip(4, 100, true);
        ASSERT_TRUE(clip.Open(u"Voice/line", false));
        int played = 0;
        const auto peaks = RunClock(1.0f, 14, [&](std::uint32_t f) {
            clip.SetVolume(0);
            played += clip.PlayAt(f) ? 1 : 0;
        }, [&](std::uint32_t f) { return menVoice && f >= 4 ? 1 : 0; });
        // Silent, PlayAt keeps answering true every tick from the start; on, it
        // answers once and the voice sounds.
        EXPECT_EQ(played, menVoice ? 1 : 10);
        EXPECT_EQ(FirstLoud(peaks) >= 0, menVoice);
        EXPECT_TRUE(Silent(peaks, 0, 4));
    }
    // A voice not flagged male plays whatever the setting.
    settings_.menVoice = false;
    VoiceClip clip(0, 100, false);
    ASSERT_TRUE(clip.Open(u"Voice/line", false));
    ASSERT_TRUE(clip.PlayAt(0));
    EXPECT_TRUE(SoundsSoon());
}

// Everything after the first sounding frame, aligned with the decoded parts.
TEST_F(SoundClipTest, MusicPlaysItsIntroOnceThenLoopsWithoutAGap) {
    const auto intro = DecodeOnce(intro_);
    const auto loop = DecodeOnce(loop_);
    struct Case {
        const char16_t* name;
        const char16_t* intro;
        int loops;
        bool withIntro;
    };
    for (const Case& c : {Case{u"BGM/music_loop", u"BGM/music_int", 2, true},
                          Case{u"BGM/solo_loop", u"BGM/solo_int", 3, false}}) {
        SCOPED_TRACE(c.withIntro ? "intro and loop" : "no intro file");
        // The case before stops its music on the player's thread: until it
        // has, that music's last samples would be mixed into this one's.
        ASSERT_TRUE(WaitUntil([] { return dsound::CountManualPlayingBuffers() == 0; }, 10000));
        std::vector<std::int16_t> expected = c.withIntro ? intro : std::vector<std::int16_t>{};
        for (int i = 0; i < c.loops; ++i) expected.insert(expected.end(), loop.begin(), loop.end());
        StreamClip clip(0, 100000);
        ASSERT_TRUE(clip.Open(c.name, c.intro, true));
        ASSERT_TRUE(clip.PlayAt(0));
        // Compared from the first sounding sample of each.
        std::size_t from = 0;
        while (from < expected.size() && expected[from] == 0) ++from;
        from &= ~std::size_t{1};
        const std::vector<std::int16_t> out = MixFromFirstSound((expected.size() - from) / 2);
        ASSERT_GE(out.size(), expected.size() - from);
        EXPECT_TRUE(std::equal(expected.begin() + static_cast<std::ptrdiff_t>(from), expected.end(), out.begin()));
    }
}

TEST_F(SoundClipTest, AClipOpenedAboveX4IsHeldAndMutedUntilASeek) {
    settings_.speed = 16.0f;
    StreamClip clip(2, 1000);
    ASSERT_TRUE(clip.Open(u"SE/tone", u"", false));
    settings_.speed = 1.0f;
    auto peaks = RunClock(1.0f, 6, [&](std::uint32_t f) {
        clip.SetSpeed(16.0f);
        clip.PlayAt(f);
    });
    EXPECT_TRUE(Silent(peaks, 0, 6));
    clip.SetSpeed(1.0f);  // unmuted, still held
    EXPECT_TRUE(Silent(RunClock(1.0f, 8, [](std::uint32_t) {}), 0, 8));
    EXPECT_FALSE(clip.Resume());  // not paused by PauseAt: nothing to resume
    ASSERT_TRUE(clip.Seek(2));
    EXPECT_TRUE(SoundsSoon());

    clip.Stop();
    ASSERT_TRUE(FallsSilentSoon());

    // Muted twice and unmuted once: audible, the player counted only once.
    Probe<StreamClip> muted(0, 1000);
    ASSERT_TRUE(muted.Open(u"SE/tone", u"", false));
    ASSERT_TRUE(muted.PlayAt(0));
    muted.SetMute(true);
    muted.SetMute(true);
    EXPECT_TRUE(muted.Muted());
    muted.SetMute(false);
    EXPECT_FALSE(muted.Muted());
    EXPECT_TRUE(SoundsSoon());

    // The option's mute reaches a clip when it starts.
    muted.Stop();
    ASSERT_TRUE(FallsSilentSoon());
    settings_.mute = true;
    StreamClip quiet(0, 1000);
    ASSERT_TRUE(quiet.Open(u"SE/tone", u"", false));
    ASSERT_TRUE(quiet.PlayAt(0));
    EXPECT_TRUE(Silent(RunClock(1.0f, 8, [](std::uint32_t) {}), 0, 8));
}

TEST_F(SoundClipTest, PausingADueClipStartsItHeldAndResumeLetsItPlay) {
    VoiceClip clip(3, 1000, false);
    ASSERT_TRUE(clip.Open(u"Voice/line", false));
    EXPECT_FALSE(clip.PauseAt(2));
    EXPECT_TRUE(clip.PauseAt(3));
    EXPECT_FALSE(clip.PauseAt(4));  // already paused
    EXPECT_FALSE(clip.PlayAt(5));   // playing, held
    EXPECT_TRUE(Silent(RunClock(1.0f, 4, [](std::uint32_t) {}), 0, 4));
    EXPECT_TRUE(clip.Resume());
    EXPECT_FALSE(clip.Resume());
    EXPECT_TRUE(SoundsSoon());
    EXPECT_TRUE(clip.Stop());
    EXPECT_FALSE(clip.Stop());
}

TEST_F(SoundClipTest, ARewoundSystemSoundPlaysAgain) {
    StreamClip clip(0, 0);
    ASSERT_TRUE(clip.Open(u"SE/short", u"", false));
    clip.SetVolume(0);
    clip.SetSpeed(1.0f);
    ASSERT_TRUE(clip.PlayAt(0));
    EXPECT_FALSE(clip.PlayAt(0));  // already playing
    EXPECT_FALSE(clip.Rewind());   // not finished yet
    // The engine rewinds every tick; the player reports finished about a
    // second and a half after the sound's end.
    bool rewound = false;
    RunClock(1.0f, 24 * 4, [&](std::uint32_t) { rewound = rewound || clip.Rewind(); });
    ASSERT_TRUE(rewound);
    ASSERT_TRUE(clip.PlayAt(0));
    EXPECT_TRUE(SoundsSoon());
}

TEST_F(SoundClipTest, FilesThatCannotBeOpenedLeaveTheClipClosed) {
    StreamClip missing(0, 10);
    EXPECT_FALSE(missing.Open(u"SE/none", u"", false));
    EXPECT_FALSE(missing.PlayAt(5));
    EXPECT_FALSE(missing.PauseAt(5));
    EXPECT_FALSE(missing.Stop());
    EXPECT_FALSE(missing.Seek(5));
    EXPECT_FALSE(missing.Rewind());
    EXPECT_FALSE(missing.SetVolumeOffset(-3));
    VoiceClip voice(0, 10, false);
    EXPECT_FALSE(voice.Open(u"Voice/none", false));
    EXPECT_FALSE(voice.PlayAt(5));
    EXPECT_FALSE(voice.IsSpeakingAt(0));

    // A name with its ".ogg" must fit in 128 units with the terminator.
    const std::u16string fits = u"SE/" + std::u16string(120, u'x');  // 123 units
    dir_.Write("SE/" + std::string(120, 'x') + ".ogg", Tone(0.1, 440));
    dir_.Write("SE/" + std::string(121, 'x') + ".ogg", Tone(0.1, 440));
    StreamClip longest(0, 10);
    EXPECT_TRUE(longest.Open(fits, u"", false));
    EXPECT_FALSE(longest.Open(fits, u"", false));  // opened once only
    StreamClip tooLong(0, 10);
    EXPECT_FALSE(tooLong.Open(fits + u"x", u"", false));
}

}  // namespace

TEST(SoundClipVolume, LevelsScaleBy175ForStreamsAnd150ForVoices) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float level;
        int stream, voice;
    };
    const Case cases[] = {
        {-10, -10000, -10000}, {-9, -1575, -1350}, {-1, -175, -150}, {-0.5f, -87, -75}, {0, 0, 0},
        {1, 0, 0},             {-12, -10000, -10000}, {nan, -10000, -10000}, {inf, 0, 0}, {-inf, -10000, -10000},
    };
    for (const auto& c : cases) {
        Probe<StreamClip> stream(0, 1);
        Probe<VoiceClip> voice(0, 1, false);
        EXPECT_TRUE(stream.SetVolume(c.level));
        EXPECT_TRUE(voice.SetVolume(c.level));
        EXPECT_EQ(stream.Volume(), c.stream) << c.level;
        EXPECT_EQ(voice.Volume(), c.voice) << c.level;
    }
}
