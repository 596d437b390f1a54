#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "OggMaker.h"
#include "SoundTestSupport.h"
#include "sound/OggVorbisSource.h"

namespace {

using namespace soundtest;

struct Decoded {
    std::vector<std::int16_t> pcm;
    std::vector<std::int64_t> times;
    std::vector<std::int32_t> lengths;
};

// Pulls blocks until the source ends or `maxFrames` frames have come.
Decoded Pull(SoundSource* source, int channels, std::size_t maxFrames = SIZE_MAX) {
    Decoded d;
    RefPtr<MediaSample> s;
    while (d.pcm.size() / channels < maxFrames && source->GetNextSample(&s)) {
        std::int64_t t = 0;
        std::int32_t n = 0;
        const std::uint8_t* p = nullptr;
        s->GetTime(&t);
        s->GetLength(&n);
        EXPECT_TRUE(s->GetBuffer(&p));
        d.times.push_back(t);
        d.lengths.push_back(n);
        const auto* samples = reinterpret_cast<const std::int16_t*>(p);
        d.pcm.insert(d.pcm.end(), samples, samples + n / 2);
    }
    return d;
}

RefPtr<OggVorbisSource> OpenOgg(const std::string& bytes, int loops = 1) {
    RefPtr<OggVorbisSource> source(new OggVorbisSource());
    RefPtr<MemoryStream> stream(new MemoryStream(bytes));
    EXPECT_TRUE(source->Open(stream.Get()));
    EXPECT_FALSE(source->Open(stream.Get()));  // once only
    source->SetLoopCount(loops);
    return source;
}

int ZeroCrossings(const std::vector<std::int16_t>& pcm, int channels) {
    int n = 0;
    for (std::size_t i = channels; i < pcm.size(); i += channels)
        if ((pcm[i - channels] < 0) != (pcm[i] < 0)) ++n;
    return n;
}

// A rising tone: no stretch of it repeats, so a piece can be found again.
std::function<float(long, int)> Chirp(long rate) {
    return [=](long i, int c) {
        const double t = static_cast<double>(i) / rate;
        return 0.4f * static_cast<float>(std::sin(2 * M_PI * (200 * t + 150 * t * t) + c));
    };
}

TEST(OggVorbisSource, DecodesEveryFrameInHalfSecondBlocksWithTheirTimes) {
    const struct {
        int channels;
        long rate;
        long frames;
        double hz;
        std::int64_t engineFrames;
    } cases[] = {{2, 44100, 88200, 440, 48}, {1, 22050, 33075, 300, 36}, {2, 32000, 1000, 500, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels * 1000000 + c.rate);
        OggSpec spec;
        spec.channels = c.channels;
        spec.rate = c.rate;
        spec.frames = c.frames;
        spec.sample = SineWave(c.hz, c.rate);
        auto source = OpenOgg(MakeOgg(spec));
        const dsound::WAVEFORMATEX* f = nullptr;
        ASSERT_TRUE(source->GetFormat(&f));
        EXPECT_TRUE(source->IsReady());
        EXPECT_TRUE(source->IsOpened());
        EXPECT_EQ(f->wFormatTag, 1);
        EXPECT_EQ(f->nChannels, c.channels);
        EXPECT_EQ(f->nSamplesPerSec, static_cast<win::DWORD>(c.rate));
        EXPECT_EQ(f->nBlockAlign, c.channels * 2);
        EXPECT_EQ(f->nAvgBytesPerSec, static_cast<win::DWORD>(c.rate * c.channels * 2));
        EXPECT_EQ(f->wBitsPerSample, 16);
        std::int64_t length = -5;
        EXPECT_TRUE(source->GetDuration(&length));
        EXPECT_EQ(length, c.engineFrames);
        EXPECT_FALSE(source->GetLength(&length));  // plays once
        EXPECT_EQ(length, c.engineFrames);
        EXPECT_TRUE(source->WaitPrepared());
        const Decoded d = Pull(source.Get(), c.channels);
        EXPECT_EQ(d.pcm.size(), static_cast<std::size_t>(c.frames * c.channels));
        const std::int32_t full = static_cast<std::int32_t>(c.rate / 2 * c.channels * 2);
        const std::int64_t stamps[] = {0, 4791670, 9583341, 14375011};
        for (std::size_t n = 0; n < d.times.size(); ++n) {
            if (n < 4) {
                EXPECT_EQ(d.times[n], stamps[n]);
            }
            if (n + 1 < d.times.size()) {
                EXPECT_EQ(d.lengths[n], full);
            }
            EXPECT_LE(d.lengths[n], full);
        }
        EXPECT_NEAR(ZeroCrossings(d.pcm, c.channels), 2.0 * c.hz * c.frames / c.rate, 4);
        EXPECT_TRUE(source->IsEnd());
        RefPtr<MediaSample> none;
        EXPECT_FALSE(source->GetNextSample(&none));
    }
}

TEST(OggVorbisSource, LoopsJoinPassesWithoutAGapAndCountDown) {
    OggSpec spec;
    spec.frames = 30000;  // 0.68 s: passes end in a short block
    spec.sample = Chirp(spec.rate);
    const std::string bytes = MakeOgg(spec);
    const Decoded once = Pull(OpenOgg(bytes).Get(), 2);
    ASSERT_EQ(once.pcm.size(), 60000u);

    auto endless = OpenOgg(bytes, 0);
    std::int64_t length = 0;
    EXPECT_TRUE(endless->GetLength(&length));
    EXPECT_EQ(length, -1);
    const Decoded looped = Pull(endless.Get(), 2, 75000);
    ASSERT_GE(looped.pcm.size(), 150000u);
    for (std::size_t i = 0; i < 150000; ++i) ASSERT_EQ(looped.pcm[i], once.pcm[i % 60000]) << i;
    EXPECT_FALSE(endless->IsEnd());
    // Each pass starts a new block: the seam lies on a block boundary.
    std::size_t edge = 0;
    bool seam = false;
    for (std::int32_t n : looped.lengths) {
        edge += static_cast<std::size_t>(n) / 2;
        seam = seam || edge == 60000;
    }
    EXPECT_TRUE(seam);

    // Played once and ended, a count of 2 plays one more pass.
    auto source = OpenOgg(bytes, 1);
    EXPECT_EQ(Pull(source.Get(), 2).pcm.size(), 60000u);
    EXPECT_TRUE(source->IsEnd());
    EXPECT_TRUE(source->SetLoopCount(2));
    // The pass's blocks stay queued once made; until the decoder has taken
    // the command, the source still reads as ended.
    std::vector<std::int16_t> more;
    EXPECT_TRUE(WaitUntil([&] {
        const Decoded d = Pull(source.Get(), 2);
        more.insert(more.end(), d.pcm.begin(), d.pcm.end());
        return more.size() >= once.pcm.size();
    }, 5000));
    EXPECT_EQ(more, once.pcm);
    EXPECT_EQ(source->GetLoopCount(), 1);
}

TEST(OggVorbisSource, SeeksToTheStartExactlyAndElsewhereToAPage) {
    OggSpec spec;
    spec.frames = 88200;
    spec.sample = Chirp(spec.rate);
    const std::string bytes = MakeOgg(spec);
    const Decoded reference = Pull(OpenOgg(bytes).Get(), 2);
    ASSERT_EQ(reference.pcm.size(), 176400u);

    auto source = OpenOgg(bytes);
    Pull(source.Get(), 2, 30000);
    ASSERT_TRUE(source->Seek(0));
    EXPECT_TRUE(source->WaitPrepared());
    EXPECT_EQ(Pull(source.Get(), 2).pcm, reference.pcm);

    // One second in: the page that reaches the target is passed over, and
    // output resumes behind it (a page here lasts well under a second) with
    // exactly the samples a whole decode has there. The decoder, restarted
    // mid-stream, may trim the stream's last block a little shorter.
    ASSERT_TRUE(source->Seek(24));
    EXPECT_TRUE(source->WaitPrepared());
    const Decoded after = Pull(source.Get(), 2);
    ASSERT_GT(after.pcm.size(), 4096u);
    std::size_t offset = 0;  // frames
    while (2 * offset + 128 < reference.pcm.size() &&
           !std::equal(after.pcm.begin(), after.pcm.begin() + 128, reference.pcm.begin() + 2 * offset))
        ++offset;
    EXPECT_GE(offset, 44100u);
    EXPECT_LE(offset, 44100u + 44100u);
    const std::size_t rest = reference.pcm.size() - 2 * offset;
    EXPECT_NEAR(static_cast<double>(after.pcm.size()), static_cast<double>(rest), 2 * 2048);
    const std::size_t common = std::min(after.pcm.size(), rest);
    EXPECT_TRUE(std::equal(after.pcm.begin(), after.pcm.begin() + common, reference.pcm.begin() + 2 * offset));

    ASSERT_TRUE(source->Seek(1000));  // beyond the end
    EXPECT_TRUE(source->WaitPrepared());
    EXPECT_TRUE(source->IsEnd());
    RefPtr<MediaSample> none;
    EXPECT_FALSE(source->GetNextSample(&none));
}

// Outside data that is not a playable stream: the source becomes ready
// without data and its thread rests.
TEST(OggVorbisSource, StreamsThatCannotPlayEndCleanly) {
    OggSpec good;
    good.frames = 20000;
    good.sample = SineWave(440, 44100);
    const std::string valid = MakeOgg(good);
    OggSpec six = good;
    six.patchedChannels = 6;
    OggSpec slow = good;
    slow.patchedRate = 50;
    OggSpec fast = good;
    fast.patchedRate = 400000;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not Ogg", std::string(50000, 'x')},
        {"cut in the headers", valid.substr(0, 120)},
        {"cut after the first header", valid.substr(0, 200)},
        {"six channels", MakeOgg(six)},
        {"rate too low", MakeOgg(slow)},
        {"rate too high", MakeOgg(fast)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<OggVorbisSource> source(new OggVorbisSource());
        RefPtr<MemoryStream> stream(new MemoryStream(c.bytes));
        ASSERT_TRUE(source->Open(stream.Get()));
        ASSERT_TRUE(WaitUntil([&] { return source->IsReady(); }, 5000));
        const dsound::WAVEFORMATEX* f = nullptr;
        EXPECT_FALSE(source->GetFormat(&f));
        RefPtr<MediaSample> none;
        EXPECT_FALSE(source->GetNextSample(&none));
        EXPECT_TRUE(source->IsEnd());
        EXPECT_TRUE(source->IsPrepared());
        EXPECT_TRUE(source->WaitPrepared());
        EXPECT_FALSE(source->IsOpened());
        EXPECT_FALSE(source->Seek(10));
        std::int64_t d = 0;
        EXPECT_FALSE(source->GetDuration(&d));
        const long reads = stream->reads();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(stream->reads(), reads);
    }
}

TEST(OggVorbisSource, CutShortOrEmptyStreamsNeverSpin) {
    OggSpec spec;
    spec.frames = 441000;
    spec.sample = Chirp(44100);  // many pages
    const std::string whole = MakeOgg(spec);
    // Cut in the middle: what is there plays, then the pass ends (or loops).
    const std::string cut = whole.substr(0, whole.size() * 6 / 10);
    auto once = OpenOgg(cut);
    const Decoded d = Pull(once.Get(), 2);
    EXPECT_GT(d.pcm.size(), 882000u * 3 / 10);
    EXPECT_LT(d.pcm.size(), 882000u * 8 / 10);
    EXPECT_TRUE(once->IsEnd());
    auto looping = OpenOgg(cut, 0);
    EXPECT_EQ(Pull(looping.Get(), 2, d.pcm.size() / 2 * 3).pcm.size(), d.pcm.size() * 3);

    // A stream with headers and no sound, looped endlessly: its passes make
    // nothing, so it ends instead of restarting for ever.
    OggSpec silent;
    silent.frames = 0;
    silent.sample = SineWave(440, 44100);
    RefPtr<MemoryStream> stream(new MemoryStream(MakeOgg(silent)));
    RefPtr<OggVorbisSource> empty(new OggVorbisSource());
    ASSERT_TRUE(empty->Open(stream.Get()));
    empty->SetLoopCount(0);
    RefPtr<MediaSample> none;
    EXPECT_FALSE(empty->GetNextSample(&none));
    EXPECT_TRUE(empty->IsEnd());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long reads = stream->reads();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stream->reads(), reads);
}

// A loop count set while the decoder finishes its first pass must never be
// lost: the pass's end and the ready signal come together, so a count stored
// before ready is seen by the decoder and one stored after it is posted.
TEST(OggVorbisSource, ALoopCountSetAsTheFirstPassEndsIsNeverLost) {
    OggSpec spec;
    spec.frames = 4000;  // the whole stream decodes in the first pass
    spec.sample = [](long i, int) { return 0.3f * static_cast<float>(std::sin(i * 0.05)); };
    const std::string bytes = MakeOgg(spec);
    for (int trial = 0; trial < 200; ++trial) {
        RefPtr<OggVorbisSource> source(new OggVorbisSource());
        RefPtr<MemoryStream> stream(new MemoryStream(bytes));
        ASSERT_TRUE(source->Open(stream.Get()));
        // The caller changes its mind until the source is ready; what it
        // stored last (endless) must hold.
        for (;;) {
            source->SetLoopCount(1);
            source->SetLoopCount(0);
            if (source->IsReady()) break;
        }
        // Until the decoder has taken a posted change, the source may still
        // read as ended between passes.
        std::size_t pulled = 0;
        ASSERT_TRUE(WaitUntil([&] {
            pulled += Pull(source.Get(), 2, 3 * 4000).pcm.size();
            return pulled >= 2u * 3 * 4000;
        }, 2000)) << "trial " << trial;
    }
}

// A stream whose reads wait at a gate, as a stalled loader would hold them.
class GatedStream : public MemoryStream {
public:
    using MemoryStream::MemoryStream;
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        {
            std::unique_lock<std::mutex> guard(lock_);
            opened_.wait_for(guard, std::chrono::seconds(10), [this] { return open_; });
        }
        return MemoryStream::Read(buffer, count);
    }
    void Open() {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;  // guarded by lock_
};

// A clip's start waits for its decoder within a bound: a stream that does
// not come fails the wait, and the wait succeeds once the data is there.
TEST(OggVorbisSource, WaitPreparedGivesUpOnAStalledStream) {
    OggSpec spec;
    spec.frames = 44100;
    spec.sample = SineWave(440, 44100);
    RefPtr<GatedStream> stream(new GatedStream(MakeOgg(spec)));
    RefPtr<OggVorbisSource> source(new OggVorbisSource(50));
    ASSERT_TRUE(source->Open(stream.Get()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(source->WaitPrepared());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_FALSE(source->IsReady());
    stream->Open();
    EXPECT_TRUE(WaitUntil([&] { return source->WaitPrepared(); }, 5000));
    EXPECT_TRUE(source->IsPrepared());
    EXPECT_EQ(Pull(source.Get(), 2).pcm.size(), 88200u);
}

}  // namespace
