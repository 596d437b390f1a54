// The intro-loop source over real pack streams (loose files beside the
// program, read ahead by the loader thread), and the whole road of a clip:
// files, decoders, player, device.
#include <gtest/gtest.h>

#include <future>

#include "OggMaker.h"
#include "SoundTestSupport.h"
#include "packfile/FileSystem.h"
#include "sound/IntroLoopSource.h"
#include "sound/OggVorbisSource.h"
#include "sound/SoundStream.h"
#include "tests/packfile/PackFixture.h"

namespace {

using namespace soundtest;

const char16_t kSettings[] =
    u"[FileExtend]=\".GPK\"\r\n[Directory]=\"Packs\\\"\r\n[CDDirectory]=\"Disc\\\"\r\n"
    u"[UseLocalFileFirst]=\"0\"\r\n[FileNum]=\"0\"\r\n";

std::string MakeClip(long frames, double from) {
    OggSpec spec;
    spec.frames = frames;
    spec.sample = ChirpWave(spec.rate, from);
    return MakeOgg(spec);
}

class IntroLoopTest : public PackFixture {
protected:
    void SetUp() override {
        PackFixture::SetUp();
        intro_ = MakeClip(26000, 300);  // 0.59 s
        main_ = MakeClip(22000, 900);   // 0.50 s
        dir_.Write("BGM/intro.ogg", intro_);
        dir_.Write("BGM/main.ogg", main_);
        InitFileSystem(kSettings);
    }
    void TearDown() override {
        StopStreamLoader();
        PackFixture::TearDown();
    }

    std::string intro_, main_;
};

TEST_F(IntroLoopTest, IntroPlaysOnceThenTheLoopRepeatsWithoutASeam) {
    const auto intro = DecodeOnce(intro_);
    const auto main = DecodeOnce(main_);
    ASSERT_EQ(intro.size(), 52000u);
    ASSERT_EQ(main.size(), 44000u);

    RefPtr<IntroLoopSource> source(new IntroLoopSource());
    ASSERT_TRUE(source->Open(u"BGM/main.ogg", u"BGM/intro.ogg"));
    EXPECT_TRUE(source->SetLoopCount(0));
    EXPECT_TRUE(source->WaitPrepared());
    EXPECT_TRUE(source->IsOpened());
    std::int64_t frames = 0;
    EXPECT_FALSE(source->GetLength(&frames));  // the intro plays once: not endless
    EXPECT_TRUE(source->GetDuration(&frames));
    EXPECT_EQ(frames, 14 + 11);
    const auto out = PullSamples(source.Get(), intro.size() + 3 * main.size());
    ASSERT_GE(out.size(), intro.size() + 3 * main.size());
    std::vector<std::int16_t> expected(intro);
    for (int pass = 0; pass < 3; ++pass) expected.insert(expected.end(), main.begin(), main.end());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_FALSE(source->IsEnd());

    // Once the intro has played, a seek back into its time starts the loop:
    // the intro is never asked again.
    ASSERT_TRUE(source->Seek(0));
    EXPECT_TRUE(source->WaitPrepared());
    const auto again = PullSamples(source.Get(), main.size());
    EXPECT_TRUE(std::equal(main.begin(), main.end(), again.begin()));
}

// A chirp with noise: the encoder then spends more bits and closes a page
// every few engine frames, so that seeks to nearby positions land apart.
std::string MakeRoughClip(long frames, double from) {
    OggSpec spec;
    spec.frames = frames;
    const auto chirp = ChirpWave(spec.rate, from);
    spec.sample = [=](long i, int c) {
        const auto hash = (static_cast<unsigned long>(i) * 2654435761u + static_cast<unsigned long>(c) * 40503u) & 0xFFFF;
        return 0.75f * chirp(i, c) + 0.3f * (static_cast<float>(hash) / 65536.0f - 0.5f);
    };
    return MakeOgg(spec);
}

// One decoder of `bytes` playing `loops` times, after Seek(position): the
// first `samples` samples, and (when asked) its one-pass duration.
std::vector<std::int16_t> DecodeFrom(const std::string& bytes, int loops, std::int64_t position,
                                     std::size_t samples, std::int64_t* duration = nullptr) {
    RefPtr<OggVorbisSource> source(new OggVorbisSource());
    RefPtr<MemoryStream> stream(new MemoryStream(bytes));
    source->Open(stream.Get());
    source->SetLoopCount(loops);
    if (duration) source->GetDuration(duration);
    source->Seek(position);
    source->WaitPrepared();
    auto out = PullSamples(source.Get(), samples);
    if (out.size() > samples) out.resize(samples);
    return out;
}

// A seek on a source whose intro has not finished: before the intro's end it
// lands in the intro (the loop then starts from its beginning); past it, on
// an endless loop, at (position - intro length) mod loop length.
TEST_F(IntroLoopTest, SeeksLandInTheIntroOrInTheWrappedLoop) {
    const std::string intro = MakeRoughClip(26000, 300);
    const std::string loop = MakeRoughClip(44100 * 3, 500);
    dir_.Write("BGM/rough-intro.ogg", intro);
    dir_.Write("BGM/rough-loop.ogg", loop);
    std::int64_t introLength = 0, loopLength = 0;
    const auto introFrom5 = DecodeFrom(intro, 1, 5, SIZE_MAX, &introLength);
    DecodeFrom(loop, 0, 0, 0, &loopLength);
    ASSERT_EQ(introLength, 14);
    ASSERT_GT(loopLength, 60);

    auto seekAndPull = [&](std::int64_t position, std::size_t samples) {
        RefPtr<IntroLoopSource> source(new IntroLoopSource());
        EXPECT_TRUE(source->Open(u"BGM/rough-loop.ogg", u"BGM/rough-intro.ogg"));
        source->SetLoopCount(0);
        EXPECT_TRUE(source->WaitPrepared());
        EXPECT_TRUE(source->Seek(position));
        EXPECT_TRUE(source->WaitPrepared());
        return PullSamples(source.Get(), samples);
    };

    // In the intro: the rest of the intro, then the loop from its start.
    ASSERT_GT(introFrom5.size(), 0u);
    ASSERT_LT(introFrom5.size(), 52000u);
    std::vector<std::int16_t> expected(introFrom5);
    const auto loopStart = DecodeFrom(loop, 0, 0, 20000);
    expected.insert(expected.end(), loopStart.begin(), loopStart.end());
    auto out = seekAndPull(5, expected.size());
    ASSERT_GE(out.size(), expected.size());
    out.resize(expected.size());
    EXPECT_EQ(out, expected);

    // Two loops and 40 frames past the intro: the loop 40 frames in, which is
    // neither where the position alone (mod the loop) nor the start would put it.
    const std::int64_t past = introLength + 2 * loopLength + 40;
    const auto at40 = DecodeFrom(loop, 0, 40, 20000);
    ASSERT_EQ(at40.size(), 20000u);
    EXPECT_NE(at40, DecodeFrom(loop, 0, past % loopLength, 20000));
    EXPECT_NE(at40, loopStart);
    out = seekAndPull(past, at40.size());
    ASSERT_GE(out.size(), at40.size());
    out.resize(at40.size());
    EXPECT_EQ(out, at40);
}

TEST_F(IntroLoopTest, MissingFilesAndEndlessLength) {
    RefPtr<IntroLoopSource> noIntro(new IntroLoopSource());
    ASSERT_TRUE(noIntro->Open(u"BGM/main.ogg", u"BGM/missing.ogg"));
    noIntro->SetLoopCount(0);
    std::int64_t frames = 0;
    EXPECT_TRUE(noIntro->GetLength(&frames));
    EXPECT_EQ(frames, -1);
    EXPECT_TRUE(noIntro->IsOpened());
    EXPECT_TRUE(noIntro->WaitPrepared());
    EXPECT_EQ(PullSamples(noIntro.Get(), 44000), DecodeOnce(main_));

    RefPtr<IntroLoopSource> noMain(new IntroLoopSource());
    EXPECT_FALSE(noMain->Open(u"BGM/missing.ogg", nullptr));
    EXPECT_FALSE(noMain->IsReady());
    EXPECT_FALSE(noMain->Seek(0));
    EXPECT_EQ(noMain->GetLoopCount(), 0);
    RefPtr<MediaSample> none;
    EXPECT_FALSE(noMain->GetNextSample(&none));
    RefPtr<IntroLoopSource> nullMain(new IntroLoopSource());
    EXPECT_FALSE(nullMain->Open(nullptr, u"BGM/intro.ogg"));

    // A loop part that decodes to nothing: an endless source of it ends.
    OggSpec silent;
    silent.frames = 0;
    silent.sample = ChirpWave(44100, 100);
    dir_.Write("BGM/empty.ogg", MakeOgg(silent));
    RefPtr<IntroLoopSource> empty(new IntroLoopSource());
    ASSERT_TRUE(empty->Open(u"BGM/empty.ogg", u"BGM/intro.ogg"));
    empty->SetLoopCount(0);
    EXPECT_EQ(PullSamples(empty.Get(), SIZE_MAX).size(), 52000u);  // the intro, then nothing
    EXPECT_TRUE(WaitUntil([&] { return empty->IsEnd(); }, 5000));
    EXPECT_TRUE(empty->Seek(100));  // a main part of length 0 divides nothing
}

// Waits for the future or ends the test program: a hang must fail the run.
void FinishWithin(std::future<void>& done, int seconds) {
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "timed out";
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

TEST_F(IntroLoopTest, AClipPlaysToItsEndThroughTheDevice) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(LoadEngineIni());
    dir_.Write("Ini/DX8Sound.ini", "[SamplePerSec]=\"44100\"\r\n");
    ASSERT_TRUE(DXSoundBase::Init());
    {
        RefPtr<IntroLoopSource> source(new IntroLoopSource());
        ASSERT_TRUE(source->Open(u"BGM/main.ogg", u"BGM/intro.ogg"));
        source->SetLoopCount(1);
        source->WaitPrepared();
        RefPtr<SoundStream> stream(new SoundStream(false));
        stream->SetSource(source.Get());
        stream->Prepare();
        stream->Play(0);
        EXPECT_FALSE(stream->IsFinished());
        // 1.1 s of sound, then three half-second notifications.
        EXPECT_TRUE(WaitUntil([&] { return stream->IsFinished(); }, 15000));
    }
    DXSoundBase::Term();
}

TEST_F(IntroLoopTest, NothingHangsWhenTheLoaderStopsFirst) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(LoadEngineIni());
    dir_.Write("Ini/DX8Sound.ini", "[SamplePerSec]=\"44100\"\r\n");
    // A long clip, so that its decoders are still reading when the loader stops.
    dir_.Write("BGM/long.ogg", MakeClip(44100 * 20, 200));
    ASSERT_TRUE(DXSoundBase::Init());
    RefPtr<IntroLoopSource> source(new IntroLoopSource());
    ASSERT_TRUE(source->Open(u"BGM/long.ogg", u"BGM/intro.ogg"));
    source->SetLoopCount(0);
    RefPtr<SoundStream> stream(new SoundStream(true));
    stream->SetSource(source.Get());
    stream->Prepare();
    stream->Play(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    StopStreamLoader();
    auto done = std::async(std::launch::async, [&] {
        stream.Reset();
        source.Reset();
        DXSoundBase::Term();
    });
    FinishWithin(done, 30);
}

}  // namespace
