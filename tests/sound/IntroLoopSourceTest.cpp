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
