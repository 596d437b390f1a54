#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "movie/MovieClock.h"
#include "core/Config.h"
#include "core/EngineIni.h"
#include "core/SettingsFile.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/PixelFormat.h"
#include "graphics/Texture.h"
#include "movie/IStreamAdapter.h"
#include "movie/MoviePlayer.h"
#include "packfile/StreamFile.h"
#include "platform/win_present.h"
#include "platform/win_text.h"
#include "platform/win_threads.h"
#include "tests/movie/MovieFixtures.h"
#include "tests/packfile/PackFixture.h"

namespace {

using namespace moviefixtures;

constexpr d3d::D3DFORMAT kX8R8G8B8 = d3d::D3DFMT_X8R8G8B8;
constexpr d3d::D3DFORMAT kA8R8G8B8 = d3d::D3DFMT_A8R8G8B8;
constexpr d3d::D3DFORMAT kR5G6B5 = d3d::D3DFMT_R5G6B5;
constexpr d3d::D3DFORMAT kYUY2 = d3d::D3DFMT_YUY2;

constexpr int kCounterWidth = 160;
constexpr int kCounterHeight = 90;
constexpr int kCounterSeconds = 3;
constexpr int kCounterFrames = kCounterSeconds * 24;
constexpr std::uint64_t kCounterDuration = 30000000;

// The engine clock at 24 frames per second with a speed the test sets.
class TestClock : public MovieClock {
public:
    std::int64_t FrameToTime(int frame) override { return (static_cast<std::int64_t>(frame) * 10000000 + 12) / 24; }
    int GetFrameRate() override { return 24; }
    float GetSpeedFactor() override { return speed.load(); }
    std::atomic<float> speed{1.0f};
};

// A texture stand-in: Lock clips and aligns the rectangle as a texture of
// this real size does. With wholeLock it hands out its whole area whatever
// was asked, as a careless lock might.
class BufferTarget : public FrameTarget {
public:
    BufferTarget(int width, int height, int bytesPerPixel, bool yuv = false)
        : width(width), height(height), bytesPerPixel(bytesPerPixel), yuv(yuv), pitch(width * bytesPerPixel + 24),
          bits(static_cast<std::size_t>(pitch) * height, 0xEE) {}

    bool Lock(win::RECT* rect, std::uint8_t** first, int* rowBytes, int* rows, int* outPitch) override {
        if (locked || failLock) return false;
        win::RECT r = wholeLock ? win::RECT{0, 0, width, height} : *rect;
        if (yuv) {
            r.left &= ~1;
            r.right = (r.right + 1) & ~1;
        }
        r.left = std::max(r.left, 0);
        r.top = std::max(r.top, 0);
        r.right = std::min(r.right, width);
        r.bottom = std::min(r.bottom, height);
        *rect = r;
        *first = bits.data() + static_cast<std::size_t>(r.top) * pitch + static_cast<std::size_t>(r.left) * bytesPerPixel;
        *rowBytes = (r.right - r.left) * bytesPerPixel;
        *rows = r.bottom - r.top;
        *outPitch = pitch;
        locked = true;
        return true;
    }
    bool Unlock() override {
        const bool was = locked;
        locked = false;
        return was;
    }
    const std::uint8_t* Pixel(int x, int y) const {
        return bits.data() + static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x) * bytesPerPixel;
    }

    const int width, height, bytesPerPixel;
    const bool yuv;
    const int pitch;
    std::vector<std::uint8_t> bits;
    bool locked = false;
    bool failLock = false;
    bool wholeLock = false;
};

const char16_t kSettings[] =
    u"[FileExtend]=\".GPK\"\r\n[Directory]=\"Packs\\\"\r\n[CDDirectory]=\"Disc\\\"\r\n"
    u"[UseLocalFileFirst]=\"0\"\r\n[File]=\"Movie1\"\r\n[FileNum]=\"1\"\r\n";

// Movies in the pack "Movie1" and as loose files under "Movie/", read through
// the file system's streams, on an engine clock the test controls.
class MoviePlayerTest : public PackFixture {
protected:
    static void SetUpTestSuite() {
        made_ = RunFfmpeg(CounterSource(kCounterWidth, kCounterHeight, kCounterSeconds), kWmvOutput,
                          FixtureDir() + "counter.wmv") &&
                RunFfmpeg(QuadrantSource(800, 452, 1) + " -f lavfi -i \"sine=f=440:d=1\"",
                          std::string(kWmvOutput) + " -c:a wmav2", FixtureDir() + "quadrants.wmv");
    }
    void SetUp() override {
        PackFixture::SetUp();
        ASSERT_TRUE(made_) << "ffmpeg could not make the test movies";
        counter_ = ReadAll(FixtureDir() + "counter.wmv");
        const std::vector<std::uint8_t> quadrants = ReadAll(FixtureDir() + "quadrants.wmv");
        WritePack("Packs/Movie1.GPK", {Entry(u"counter.wmv", std::string(counter_.begin(), counter_.end())),
                                       Entry(u"quadrants.wmv", std::string(quadrants.begin(), quadrants.end()))});
        WriteLoose("counter.wmv", counter_);
        InitFileSystem(kSettings);
        PACKFILE::PackFile::SetIndexKey(key_.data(), key_.size());
        ReleasePackFiles();
        ASSERT_TRUE(OpenPatchFile(u"Movie1"));
        SetMovieClock(&clock_);
    }
    void TearDown() override {
        SetMovieClock(nullptr);
        StopStreamLoader();
        PackFixture::TearDown();
    }

    void WriteLoose(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        dir_.Write("Movie/" + name, std::string(bytes.begin(), bytes.end()));
    }

    template <class Player = MoviePlayer>
    std::unique_ptr<Player> Play(const char16_t* path, std::uint32_t format, std::uint32_t loops = 1) {
        auto player = std::make_unique<Player>(path, format);
        player->SetLoopCount(loops);
        EXPECT_TRUE(player->Start(false));
        return player;
    }

    // The counter frame due at engine frame n of a movie looping endlessly.
    int DueFrame(int n) {
        const std::uint64_t t = static_cast<std::uint64_t>(clock_.FrameToTime(n)) % kCounterDuration;
        int frame = 0;
        // Stamps are whole milliseconds; the player allows for that rounding.
        while (frame + 1 < kCounterFrames && FrameTime(frame + 1) <= t + 10000) ++frame;
        return frame;
    }

    // Advances to engine frame n and copies the current frame; the decoder
    // may still be behind, so this waits (bounded) for the due frame.
    int ShowFrame(MoviePlayer& player, int n, int due) {
        BufferTarget target(kCounterWidth, kCounterHeight, 2, true);
        int shown = -1;
        for (int tries = 0; tries < 2000; ++tries) {
            player.Advance(static_cast<std::uint32_t>(n));
            if (player.CopyFrame(&target)) shown = Counter(target);
            if (shown == due) break;
            win::Sleep(1);
        }
        return shown;
    }

    // Shows engine frames first to last one by one, each as it is due; false
    // (with a failure) at the first that does not come.
    bool PlayFrames(MoviePlayer& player, int first, int last) {
        for (int n = first; n <= last; ++n) {
            const int due = DueFrame(n);
            const int shown = ShowFrame(player, n, due);
            EXPECT_EQ(shown, due) << "engine frame " << n;
            if (shown != due) return false;
        }
        return true;
    }

    static int Counter(const BufferTarget& t) {
        std::vector<std::uint8_t> tight;
        for (int y = 0; y < t.height; ++y) tight.insert(tight.end(), t.Pixel(0, y), t.Pixel(0, y) + t.width * 2);
        return CounterFrameYuy2(tight.data(), t.width, t.height);
    }

    TestClock clock_;
    std::vector<std::uint8_t> counter_;
    static bool made_;
};
bool MoviePlayerTest::made_ = false;

TEST_F(MoviePlayerTest, FramesFollowTheClockAndTheLastStaysAfterTheEnd) {
    // A 24 fps movie on the 24 fps clock shows every one of its frames.
    for (int n = 0; n < kCounterFrames; ++n) ASSERT_EQ(DueFrame(n), n);
    auto player = Play(u"Movie1/counter.wmv", kYUY2);
    ASSERT_TRUE(PlayFrames(*player, 0, kCounterFrames - 1));
    ASSERT_EQ(ShowFrame(*player, kCounterFrames + 1, kCounterFrames - 1), kCounterFrames - 1);
    // Finished: nothing new comes, a seek is ignored, the last picture stays.
    win::Sleep(50);
    EXPECT_FALSE(player->Advance(kCounterFrames + 10));
    EXPECT_TRUE(player->Seek(36));
    win::Sleep(50);
    EXPECT_FALSE(player->Advance(kCounterFrames + 11));
    BufferTarget target(kCounterWidth, kCounterHeight, 2, true);
    ASSERT_TRUE(player->CopyFrame(&target));
    EXPECT_EQ(Counter(target), kCounterFrames - 1);
    // The same frame count twice: no change the second time.
    EXPECT_FALSE(player->Advance(kCounterFrames + 11));
}

TEST_F(MoviePlayerTest, EndlessLoopRunsOnAcrossPasses) {
    auto player = Play(u"Movie1/counter.wmv", kYUY2, 0);
    EXPECT_TRUE(PlayFrames(*player, 0, kCounterFrames * 2 + 12));
}

TEST_F(MoviePlayerTest, SeekShowsTheFrameAtTheNewTime) {
    auto player = Play(u"Movie1/counter.wmv", kYUY2, 0);
    ASSERT_TRUE(PlayFrames(*player, 0, 10));
    EXPECT_TRUE(player->Seek(60));
    EXPECT_TRUE(PlayFrames(*player, 60, 66));
    // Backwards, into the second pass's time: the movie's own frame 12.
    EXPECT_TRUE(player->Seek(kCounterFrames + 12));
    EXPECT_EQ(ShowFrame(*player, kCounterFrames + 12, 12), 12);
}

TEST_F(MoviePlayerTest, SeekPastTheLastCountedPassShowsTheLastFrameAndFinishes) {
    auto player = Play(u"Movie1/counter.wmv", kYUY2, 2);
    ASSERT_TRUE(PlayFrames(*player, 0, 0));
    // 7.5 s into a 3 s movie played twice: the end of the second pass.
    const int late = 180;
    EXPECT_TRUE(player->Seek(late));
    EXPECT_EQ(ShowFrame(*player, late, kCounterFrames - 1), kCounterFrames - 1);
    win::Sleep(50);
    EXPECT_FALSE(player->Advance(late + 24));
    EXPECT_FALSE(player->Advance(late + 48));
    BufferTarget target(kCounterWidth, kCounterHeight, 2, true);
    ASSERT_TRUE(player->CopyFrame(&target));
    EXPECT_EQ(Counter(target), kCounterFrames - 1);
}

// Counts the seeks its thread applies. Made only for a movie that opens: the
// thread ends before this part of the player goes, as it calls ApplySeek.
class SeekCountingPlayer : public MoviePlayer {
public:
    using MoviePlayer::MoviePlayer;
    ~SeekCountingPlayer() override {
        Post(MoviePlayerQuit, 0, 0);
        Join(-1);
    }
    std::atomic<int> seeks{0};

protected:
    void ApplySeek() override {
        MoviePlayer::ApplySeek();
        ++seeks;
    }
};

TEST_F(MoviePlayerTest, ADecoderFarBehindTheClockJumpsAheadBySpeedSeconds) {
    clock_.speed = 4.0f;
    auto player = Play<SeekCountingPlayer>(u"Movie1/counter.wmv", kYUY2, 0);
    ASSERT_TRUE(PlayFrames(*player, 0, 5));
    // The clock leaps from frame 5 to 40: the decoder should start again four
    // seconds of movie ahead of 40 rather than decode its way there.
    const int seeks = player->seeks;
    player->Advance(40);
    bool jumped = false;
    for (int tries = 0; tries < 20000 && !jumped; ++tries) {
        jumped = player->seeks > seeks;
        if (!jumped) win::Sleep(1);
    }
    ASSERT_TRUE(jumped);
    // Once the jump is under way, the frame there comes with the clock.
    const int ahead = 40 + 4 * 24;
    EXPECT_EQ(ShowFrame(*player, ahead, DueFrame(ahead)), DueFrame(ahead));
}

TEST_F(MoviePlayerTest, LoopCountRaisedAfterTheEndPlaysOn) {
    auto player = Play(u"Movie1/counter.wmv", kYUY2, 1);
    ASSERT_TRUE(PlayFrames(*player, 0, kCounterFrames - 1));
    win::Sleep(50);
    player->SetLoopCount(0);
    EXPECT_TRUE(PlayFrames(*player, kCounterFrames, kCounterFrames + 6));
}

struct Rgb {
    int r, g, b;
};

TEST_F(MoviePlayerTest, CopiedFramesAreUprightInTheTextureFormat) {
    struct Quadrant {
        int x, y;
        Rgb rgb;
    } quadrants[] = {{200, 113, {255, 0, 0}}, {600, 113, {0, 255, 0}}, {200, 339, {0, 0, 255}}, {600, 339, {255, 255, 255}}};
    for (std::uint32_t format : {kX8R8G8B8, kR5G6B5}) {
        SCOPED_TRACE(format);
        auto player = Play(u"Movie1/quadrants.wmv", format);
        const int bytes = format == kX8R8G8B8 ? 4 : 2;
        // A texture a driver made larger than asked: only the movie's area is written.
        BufferTarget target(1024, 512, bytes);
        // The sound track's start puts the first picture a little after 0.
        ASSERT_TRUE(player->Advance(2));
        ASSERT_TRUE(player->CopyFrame(&target));
        for (const Quadrant& q : quadrants) {
            const std::uint8_t* p = target.Pixel(q.x, q.y);
            Rgb got;
            if (bytes == 4) {
                got = {p[2], p[1], p[0]};
            } else {
                const unsigned v = p[0] | (p[1] << 8);
                got = {static_cast<int>((v >> 11) * 255 / 31), static_cast<int>(((v >> 5) & 63) * 255 / 63),
                       static_cast<int>((v & 31) * 255 / 31)};
            }
            EXPECT_NEAR(got.r, q.rgb.r, 20) << q.x << "," << q.y;
            EXPECT_NEAR(got.g, q.rgb.g, 20) << q.x << "," << q.y;
            EXPECT_NEAR(got.b, q.rgb.b, 20) << q.x << "," << q.y;
        }
        EXPECT_EQ(*target.Pixel(800, 0), 0xEE);
        EXPECT_EQ(*target.Pixel(0, 452), 0xEE);
        EXPECT_FALSE(target.locked);

        // A lock wider than the frame would make the copy read past each row: refused.
        BufferTarget careless(1024, 512, bytes);
        careless.wholeLock = true;
        EXPECT_FALSE(player->CopyFrame(&careless));
        EXPECT_FALSE(careless.locked);
        BufferTarget failing(800, 452, bytes);
        failing.failLock = true;
        EXPECT_FALSE(player->CopyFrame(&failing));
        // A smaller texture takes the part that fits.
        BufferTarget small(400, 226, bytes);
        EXPECT_TRUE(player->CopyFrame(&small));
        EXPECT_TRUE(player->RestoreFrame(&small));
    }
}

TEST_F(MoviePlayerTest, MoviesThatCannotPlayShowNothing) {
    std::vector<std::uint8_t> garbage(30000);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 2654435761u >> 11);
    WriteLoose("garbage.wmv", garbage);
    std::vector<std::uint8_t> zero = counter_;
    std::uint8_t* properties = FindFileProperties(zero);
    ASSERT_NE(properties, nullptr);
    std::uint64_t preroll = 0;
    std::memcpy(&preroll, properties + 80, 8);
    const std::uint64_t play = preroll * 10000;
    std::memcpy(properties + 64, &play, 8);
    WriteLoose("zero.wmv", zero);
    std::vector<std::uint8_t> cut = counter_;
    cut.resize(cut.size() / 3);
    WriteLoose("cut.wmv", cut);
    WriteLoose("empty.wmv", {});

    struct Case {
        const char16_t* path;
        std::uint32_t format;
    } cases[] = {{u"Movie/missing.wmv", kX8R8G8B8}, {u"Movie/garbage.wmv", kX8R8G8B8},
                 {u"Movie/zero.wmv", kX8R8G8B8},    {u"Movie/cut.wmv", kX8R8G8B8},
                 {u"Movie/empty.wmv", kR5G6B5},     {u"Movie1/counter.wmv", kA8R8G8B8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(win::WideToUtf8(c.path));
        for (std::uint32_t loops : {1u, 0u}) {
            auto player = Play(c.path, c.format, loops);
            EXPECT_FALSE(player->Advance(0));
            EXPECT_TRUE(player->Seek(30));
            EXPECT_FALSE(player->Advance(31));
            BufferTarget target(800, 452, 4);
            EXPECT_FALSE(player->CopyFrame(&target));
            EXPECT_FALSE(player->RestoreFrame(&target));
            EXPECT_TRUE(player->StopDecoding());
        }
    }
}

TEST_F(MoviePlayerTest, StopKeepsTheLastPictureAndPlayersEndInAnyState) {
    {
        auto player = Play(u"Movie1/counter.wmv", kYUY2, 0);
        ASSERT_TRUE(PlayFrames(*player, 0, 3));
        EXPECT_TRUE(player->StopDecoding());
        BufferTarget target(kCounterWidth, kCounterHeight, 2, true);
        EXPECT_TRUE(player->CopyFrame(&target));
        EXPECT_EQ(Counter(target), DueFrame(3));
        // The stop is a command the decode thread takes when it gets to it:
        // what was queued, and a frame it was decoding, may still come. Then
        // nothing more, however far the clock runs. A thread that went on
        // decoding would hand out a new frame at nearly every step.
        int changes = 0;
        int quietSteps = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (std::uint32_t n = 4; quietSteps < 100 && std::chrono::steady_clock::now() < limit; ++n) {
            if (player->Advance(n)) {
                ++changes;
                quietSteps = 0;
            } else {
                ++quietSteps;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(quietSteps, 100) << "frames kept coming after the stop";
        EXPECT_LE(changes, 8);
    }
    {
        // Never started.
        MoviePlayer player(u"Movie1/counter.wmv", kYUY2);
        EXPECT_FALSE(player.Advance(0));
    }
    {
        // Started but held back: it never opens, and ends on destruction.
        MoviePlayer player(u"Movie1/counter.wmv", kYUY2);
        EXPECT_TRUE(player.Start(true));
        EXPECT_FALSE(player.Advance(0));
    }
    {
        // Destroyed in full flow.
        auto player = Play(u"Movie1/counter.wmv", kYUY2, 0);
        player->Advance(0);
    }
}

TEST_F(MoviePlayerTest, LooseFilesAndPackStreamsPlayAlike) {
    for (const char16_t* path : {u"Movie/counter.wmv", u"Movie1/counter.wmv"}) {
        SCOPED_TRACE(win::WideToUtf8(path));
        auto player = Play(path, kYUY2);
        player->RaiseReadPriority();
        EXPECT_TRUE(PlayFrames(*player, 0, 30));
    }
}

TEST_F(MoviePlayerTest, StreamAdapterReadsSeeksAndReturnsItsStream) {
    StreamFile* stream = OpenStreamFile(u"Movie1/counter.wmv", 65536);
    ASSERT_NE(stream, nullptr);
    const int uses = stream->GetUseCount();
    auto* adapter = new IStreamAdapter(stream);
    EXPECT_EQ(adapter->AddRef(), 1u);
    EXPECT_EQ(stream->GetUseCount(), uses + 1);

    wmf::STATSTG stat;
    EXPECT_EQ(adapter->Stat(&stat, wmf::STATFLAG_DEFAULT), win::E_INVALIDARG);
    EXPECT_EQ(adapter->Stat(nullptr, wmf::STATFLAG_NONAME), win::E_INVALIDARG);
    ASSERT_EQ(adapter->Stat(&stat, wmf::STATFLAG_NONAME), win::S_OK);
    EXPECT_EQ(stat.type, wmf::STGTY_STREAM);
    EXPECT_EQ(stat.cbSize, counter_.size());

    struct Case {
        std::int64_t move;
        win::DWORD origin;
        bool accepted;
        std::uint64_t position;  // where reading goes on
    } cases[] = {
        {100, wmf::STREAM_SEEK_SET, true, 100},
        {50, wmf::STREAM_SEEK_CUR, true, 154},  // after the 4 bytes each case reads
        {-1, wmf::STREAM_SEEK_SET, false, 158},
        {0, wmf::STREAM_SEEK_END, false, 162},
        {-10, wmf::STREAM_SEEK_END, true, counter_.size() - 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.move);
        wmf::QWORD reported = 12345;
        const win::HRESULT hr = adapter->Seek(c.move, c.origin, &reported);
        EXPECT_EQ(win::SUCCEEDED(hr), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(reported, c.position);
        }
        std::uint8_t bytes[4] = {};
        ASSERT_EQ(adapter->Read(bytes, 4, nullptr), win::S_OK);
        EXPECT_TRUE(std::equal(bytes, bytes + 4, counter_.begin() + static_cast<std::ptrdiff_t>(c.position)));
    }
    wmf::ULONG got = 99;
    std::uint8_t tail[64];
    EXPECT_EQ(adapter->Read(tail, sizeof tail, &got), win::S_OK);
    EXPECT_EQ(got, 6u);

    EXPECT_EQ(adapter->Release(), 0u);
    EXPECT_EQ(stream->GetUseCount(), uses);
    stream->Release();
}

// The graphics base on the offscreen driver, for real device textures.
class GraphicsBase {
public:
    GraphicsBase() {
        ok = LoadEngineIni();
        win::SetDesktopSize(1280, 1024);
        SetPackSettingsReader(ReadIni);
        Config::SetInt(u"WindowMode", 0);
        Config::SetInt(u"WindowWidth", 800);
        Config::SetInt(u"WindowHeight", 600);
        Config::SetInt(u"DisplayType", 0);
        Config::SetInt(u"Format", 22);
        GraphicBaseHandler::Instance().Use();
        ok = ok && DXGraphicBase::Init();
    }
    ~GraphicsBase() {
        GraphicBaseHandler::Instance().Unuse();
        SetPackSettingsReader(nullptr);
    }
    bool ok = false;

private:
    static bool ReadIni(const char16_t* path, unsigned char* buffer, int capacity, int* size) {
        static const std::string text =
            "[DisplayWidthSize]=\"800\"\n[DisplayHeightSize]=\"600\"\n[WindowModeUseable]=\"1\"\n"
            "[WideModeUseable]=\"1\"\n[DisplayMode]=\"3\"\n[DisplayPixelMode]=\"x8r8g8b8\"\n";
        if (std::u16string(path) != u"Ini/DX9Graphic.ini") return false;
        const int n = std::min(static_cast<int>(text.size()), capacity);
        std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
        *size = n;
        return true;
    }
};

TEST_F(MoviePlayerTest, FramesGoIntoDeviceTexturesAndComeBackAfterAReset) {
    GraphicsBase graphics;
    ASSERT_TRUE(graphics.ok);
    auto player = Play(u"Movie1/quadrants.wmv", kX8R8G8B8);
    RefPtr<Texture> texture(new Texture);
    // No device texture yet: nothing to lock.
    EXPECT_FALSE(player->RestoreFrame(texture.Get()));
    ASSERT_TRUE(texture->Create(800, 452, PixelFormat::X8R8G8B8, true));
    ASSERT_TRUE(player->Advance(2));

    auto topLeftAndBottomRight = [&](std::uint32_t* topLeft, std::uint32_t* bottomRight) {
        std::uint8_t* bits = nullptr;
        int rowBytes = 0, rows = 0, pitch = 0;
        ASSERT_TRUE(texture->Lock(nullptr, &bits, &rowBytes, &rows, &pitch));
        std::memcpy(topLeft, bits + 100 * pitch + 100 * 4, 4);
        std::memcpy(bottomRight, bits + 400 * pitch + 700 * 4, 4);
        texture->Unlock();
    };
    ASSERT_TRUE(player->CopyFrame(texture.Get()));
    std::uint32_t topLeft = 0, bottomRight = 0;
    topLeftAndBottomRight(&topLeft, &bottomRight);
    EXPECT_GT((topLeft >> 16) & 0xFF, 230u);  // red
    EXPECT_LT(topLeft & 0xFFFF, 0x2020u);
    EXPECT_GT(bottomRight & 0xFF, 230u);  // white
    EXPECT_GT((bottomRight >> 8) & 0xFF, 230u);

    // A lost device takes the texture; the movie's frame is put back after the reset.
    texture->ReleaseDeviceTexture();
    EXPECT_FALSE(player->CopyFrame(texture.Get()));
    ASSERT_TRUE(texture->Create(800, 452, PixelFormat::X8R8G8B8, true));
    ASSERT_TRUE(player->RestoreFrame(texture.Get()));
    std::uint32_t again = 0, againBottom = 0;
    topLeftAndBottomRight(&again, &againBottom);
    EXPECT_EQ(again, topLeft);
    EXPECT_EQ(againBottom, bottomRight);
    player.reset();
}

TEST(MovieRows, FlippedCopyTurnsRowsOverAndKeepsPitches) {
    // Three rows of 70 bytes (a 64-byte block and a tail) into a wider pitch.
    std::vector<std::uint8_t> source(3 * 72);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> straight(3 * 80, 0), flipped(3 * 80, 0);
    CopyRows(source.data(), 72, straight.data(), 80, 70, 3);
    CopyRowsFlipped(source.data(), 72, flipped.data(), 80, 70, 3);
    for (int row = 0; row < 3; ++row) {
        for (int x = 0; x < 80; ++x) {
            const std::uint8_t want = x < 70 ? source[static_cast<std::size_t>(row * 72 + x)] : 0;
            const std::uint8_t wantFlipped = x < 70 ? source[static_cast<std::size_t>((2 - row) * 72 + x)] : 0;
            ASSERT_EQ(straight[static_cast<std::size_t>(row * 80 + x)], want) << row << "," << x;
            ASSERT_EQ(flipped[static_cast<std::size_t>(row * 80 + x)], wantFlipped) << row << "," << x;
        }
    }
}

}  // namespace
