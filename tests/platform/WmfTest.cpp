/*
 * Tests the wmf:: synchronous reader against ASF movies that ffmpeg makes once per suite: a
 * counter movie whose frames encode their own index, and a four-colour quadrant movie with a sine
 * sound track. Bytes reach the reader through MemoryStream, whose reference count shows when the
 * reader takes and returns the stream. A test creates a reader, opens the stream, picks an output
 * with ChooseFormat, then pulls samples through Next and checks their times, frame contents,
 * seeking with SetRange, colour conversions, buffer reuse, and failure on bad or damaged input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/wmf.h"
#include "tests/movie/MovieFixtures.h"
#include "tests/platform/LargeAllocations.h"

namespace {

using namespace moviefixtures;
using wmf::QWORD;

// The movie bytes in memory; counts its references so a test can see them returned.
class MemoryStream : public wmf::IStream {
public:
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    wmf::ULONG AddRef() override { return ++refs_; }
    // Release never frees anything. The count only lets tests see how many references the reader
    // still holds.
    wmf::ULONG Release() override { return --refs_; }
    win::HRESULT Read(void* buffer, wmf::ULONG cb, wmf::ULONG* read) override {
        // Reads are clamped to the bytes left. At the end, `n` is 0 and the call still returns
        // S_OK with `*read` = 0, so the end shows only as a short read.
        const std::size_t n = std::min<std::size_t>(cb, bytes_.size() - position_);
        if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        if (read) *read = static_cast<wmf::ULONG>(n);
        return win::S_OK;
    }
    win::HRESULT Seek(std::int64_t move, win::DWORD origin, QWORD* newPosition) override {
        // Any origin other than current or end is treated as the start. For example,
        // STREAM_SEEK_END with `move` -10 on 100 bytes lands at 90.
        std::int64_t base = origin == wmf::STREAM_SEEK_CUR   ? static_cast<std::int64_t>(position_)
                            : origin == wmf::STREAM_SEEK_END ? static_cast<std::int64_t>(bytes_.size())
                                                             : 0;
        const std::int64_t target = base + move;
        // Targets before 0 or past the end are rejected and leave the position unchanged. Seeking
        // exactly to the end is allowed.
        if (target < 0 || target > static_cast<std::int64_t>(bytes_.size())) return wmf::STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::size_t>(target);
        if (newPosition) *newPosition = position_;
        return win::S_OK;
    }
    win::HRESULT Stat(wmf::STATSTG* statstg, win::DWORD flag) override {
        // Only the no-name form is served. The structure is zeroed and then gets just the stream
        // type and size.
        if (!statstg || flag != wmf::STATFLAG_NONAME) return win::E_INVALIDARG;
        *statstg = wmf::STATSTG{};
        statstg->type = wmf::STGTY_STREAM;
        statstg->cbSize = bytes_.size();
        return win::S_OK;
    }
    int refs() const { return refs_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
    // Starts at 1 for the test's own reference, so 2 means the reader holds the stream.
    int refs_ = 1;
};

struct Sample {
    std::shared_ptr<wmf::NSSBuffer> buffer;
    QWORD time = 0;
    // Defaults to a failure code, so a Sample that was never filled reads as failed.
    win::HRESULT hr = win::E_FAIL;
};

Sample Next(wmf::SyncReader& reader) {
    Sample s;
    QWORD duration = 0;
    win::DWORD flags = 0, output = 0;
    win::WORD stream = 0;
    // Duration, flags, output and stream number are read into locals and discarded. Only the
    // buffer, time and result are kept.
    s.hr = reader.GetNextSample(0, &s.buffer, &s.time, &duration, &flags, &output, &stream);
    return s;
}

// YUY2 uses 2 bytes per pixel, so a 160 x 90 frame must be 28800 bytes before its counter value is
// decoded.
int CounterOf(const Sample& s, int width, int height) {
    win::BYTE* bits = nullptr;
    win::DWORD length = 0;
    s.buffer->GetBufferAndLength(&bits, &length);
    EXPECT_EQ(length, static_cast<win::DWORD>(width * height * 2));
    return CounterFrameYuy2(bits, width, height);
}

// Chooses the output format with this subtype; false when the output has none.
bool ChooseFormat(wmf::SyncReader& reader, const wmf::GUID& subtype, wmf::VIDEOINFOHEADER* info = nullptr) {
    win::DWORD count = 0;
    // Formats are walked in order and the first one with the subtype and a VIDEOINFOHEADER is set.
    // A failing query ends the search with false rather than skipping that format.
    if (win::FAILED(reader.GetOutputFormatCount(0, &count))) return false;
    for (win::DWORD i = 0; i < count; ++i) {
        std::unique_ptr<wmf::OutputMediaProps> props;
        wmf::WM_MEDIA_TYPE type;
        if (win::FAILED(reader.GetOutputFormat(0, i, &props)) || win::FAILED(props->GetMediaType(&type))) return false;
        if (type.subtype == subtype && type.formattype == wmf::FORMAT_VideoInfo) {
            if (info) *info = type.videoInfo;
            return win::SUCCEEDED(reader.SetOutputProps(0, props.get()));
        }
    }
    return false;
}

constexpr int kCounterWidth = 160;
constexpr int kCounterHeight = 90;
constexpr int kCounterSeconds = 3;
// 3 s at 24 frames per second gives 72 frames. FrameTime(n) gives each frame's time on the same
// rate.
constexpr int kCounterFrames = kCounterSeconds * 24;

class WmfReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        counterPath_ = FixtureDir() + "counter.wmv";
        quadPath_ = FixtureDir() + "quadrants.wmv";
        // The && skips the second ffmpeg run if the first fails. Either failure leaves `made_`
        // false, and SetUp then fails every test with a message instead of letting them read
        // missing files.
        made_ = RunFfmpeg(CounterSource(kCounterWidth, kCounterHeight, kCounterSeconds), kWmvOutput, counterPath_) &&
                RunFfmpeg(QuadrantSource(800, 452, 1) + " -f lavfi -i \"sine=f=440:d=1\"",
                          std::string(kWmvOutput) + " -c:a wmav2", quadPath_);
    }
    // Runs before each test, after the suite's movies were made.
    void SetUp() override { ASSERT_TRUE(made_) << "ffmpeg could not make the test movies"; }

    // Opens a reader over the counter movie with YUY2 output.
    std::unique_ptr<wmf::SyncReader> OpenCounter(MemoryStream& stream) {
        // EXPECT rather than ASSERT, so the reader is returned even after a failure. The stream
        // must outlive the reader, which holds a reference to it.
        std::unique_ptr<wmf::SyncReader> reader;
        EXPECT_EQ(wmf::WMCreateSyncReader(&reader), win::S_OK);
        EXPECT_EQ(reader->OpenStream(&stream), win::S_OK);
        EXPECT_TRUE(ChooseFormat(*reader, wmf::MEDIASUBTYPE_YUY2));
        return reader;
    }

    static std::string counterPath_;
    static std::string quadPath_;
    static bool made_;
};
std::string WmfReader::counterPath_;
std::string WmfReader::quadPath_;
bool WmfReader::made_ = false;

TEST_F(WmfReader, HeaderDescribesTheFirstVideoStreamAndItsDuration) {
    // The stream reads the file once for the reader and once more for HeaderDuration's independent
    // parse.
    MemoryStream stream(ReadAll(quadPath_));
    const QWORD headerDuration = HeaderDuration(ReadAll(quadPath_));
    // Times are in 100 ns units, so 10000000 is one second. The one-second movie's header duration
    // must exceed that.
    ASSERT_GT(headerDuration, 10000000u);  // the sound track's start delays the pictures a little
    std::unique_ptr<wmf::SyncReader> reader;
    ASSERT_EQ(wmf::WMCreateSyncReader(&reader), win::S_OK);
    ASSERT_EQ(reader->OpenStream(&stream), win::S_OK);
    // An open reader holds one reference on top of the test's own.
    EXPECT_EQ(stream.refs(), 2);

    // `length` gives the 8 bytes available for the QWORD attribute.
    win::WORD streamZero = 0, length = 8;
    wmf::WMT_ATTR_DATATYPE type{};
    QWORD duration = 0;
    ASSERT_EQ(reader->GetAttributeByName(&streamZero, u"Duration", &type, reinterpret_cast<win::BYTE*>(&duration),
                                         &length),
              win::S_OK);
    EXPECT_EQ(type, wmf::WMT_TYPE_QWORD);
    EXPECT_EQ(duration, headerDuration);

    // The sound track is not part of the profile: one video stream, output 0.
    win::DWORD streams = 0;
    ASSERT_EQ(reader->GetStreamCount(&streams), win::S_OK);
    EXPECT_EQ(streams, 1u);
    wmf::StreamConfig config;
    ASSERT_EQ(reader->GetStream(0, &config), win::S_OK);
    wmf::GUID streamType;
    win::WORD number = 0;
    config.GetStreamType(&streamType);
    config.GetStreamNumber(&number);
    EXPECT_EQ(streamType, wmf::WMMEDIATYPE_Video);
    win::DWORD output = 99;
    EXPECT_EQ(reader->GetOutputNumberForStream(number, &output), win::S_OK);
    EXPECT_EQ(output, 0u);

    struct Case {
        const wmf::GUID* subtype;
        win::WORD bits;
    } cases[] = {{&wmf::MEDIASUBTYPE_RGB32, 32},
                 {&wmf::MEDIASUBTYPE_RGB565, 16},
                 {&wmf::MEDIASUBTYPE_YUY2, 16},
                 {&wmf::MEDIASUBTYPE_UYVY, 16}};
    // Each output the test needs must exist at 800 x 452 with the subtype's bit depth: 32 for
    // RGB32 and 16 for the others.
    for (const Case& c : cases) {
        wmf::VIDEOINFOHEADER info;
        ASSERT_TRUE(ChooseFormat(*reader, *c.subtype, &info));
        EXPECT_EQ(info.bmiHeader.biWidth, 800);
        EXPECT_EQ(info.bmiHeader.biHeight, 452);
        EXPECT_EQ(info.bmiHeader.biBitCount, c.bits);
    }

    // Only the video stream is there to select; no sample comes from anything else.
    const win::WORD video[] = {number};
    const wmf::WMT_STREAM_SELECTION on[] = {wmf::WMT_ON};
    EXPECT_EQ(reader->SetStreamsSelected(1, video, on), win::S_OK);
    // Asks for decoded rather than compressed samples of the video stream.
    EXPECT_EQ(reader->SetReadStreamSamples(number, 0), win::S_OK);
    int samples = 0;
    // Reads until the first non-S_OK result. One second at 24 frames per second gives 24 samples.
    for (Sample s = Next(*reader); s.hr == win::S_OK; s = Next(*reader)) ++samples;
    EXPECT_EQ(samples, 24);

    // Closing must hand back the reader's reference.
    reader->Close();
    EXPECT_EQ(stream.refs(), 1);
}

// All 72 frames must arrive in order, each with its own time and counter value.
TEST_F(WmfReader, FramesArriveInOrderWithTheirTimesThenTheEndRepeats) {
    MemoryStream stream(ReadAll(counterPath_));
    auto reader = OpenCounter(stream);
    for (int n = 0; n < kCounterFrames; ++n) {
        Sample s = Next(*reader);
        ASSERT_EQ(s.hr, win::S_OK) << "frame " << n;
        EXPECT_EQ(s.time, FrameTime(n));
        EXPECT_EQ(CounterOf(s, kCounterWidth, kCounterHeight), n);
    }
    // The end is sticky: each further call keeps returning NS_E_NO_MORE_SAMPLES.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Next(*reader).hr, wmf::NS_E_NO_MORE_SAMPLES);

    // A range from 0 plays the movie again from its first frame.
    ASSERT_EQ(reader->SetRange(0, 0), win::S_OK);
    Sample first = Next(*reader);
    ASSERT_EQ(first.hr, win::S_OK);
    EXPECT_EQ(first.time, 0u);
    EXPECT_EQ(CounterOf(first, kCounterWidth, kCounterHeight), 0);
}

// Each case seeks with SetRange and expects the frame whose span contains the target, then the
// next frame or the end. For example, FrameTime(31) - 1 still yields 30, 15000000 (1.5 s) yields
// 1.5 * 24 = 36, and targets at or past 3 s (29999999 and 400000000) clamp to the last frame, 71,
// after which the end follows.
TEST_F(WmfReader, SeekDeliversFromTheFrameCoveringTheTarget) {
    MemoryStream stream(ReadAll(counterPath_));
    auto reader = OpenCounter(stream);
    const QWORD last = FrameTime(kCounterFrames - 1);
    struct Case {
        QWORD target;
        int frame;
    } cases[] = {
        {FrameTime(30), 30},      {FrameTime(30) + 1, 30}, {FrameTime(31) - 1, 30}, {FrameTime(5), 5},
        {FrameTime(47) + 5, 47},  {FrameTime(48), 48},     {15000000, 36},          {last, kCounterFrames - 1},
        {29999999, kCounterFrames - 1}, {400000000, kCounterFrames - 1}, {1, 0},    {0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(reader->SetRange(c.target, 0), win::S_OK);
        Sample s = Next(*reader);
        ASSERT_EQ(s.hr, win::S_OK);
        EXPECT_EQ(s.time, FrameTime(c.frame));
        EXPECT_EQ(CounterOf(s, kCounterWidth, kCounterHeight), c.frame);
        Sample after = Next(*reader);
        if (c.frame + 1 < kCounterFrames) {
            ASSERT_EQ(after.hr, win::S_OK);
            EXPECT_EQ(CounterOf(after, kCounterWidth, kCounterHeight), c.frame + 1);
        } else {
            EXPECT_EQ(after.hr, wmf::NS_E_NO_MORE_SAMPLES);
        }
    }
}

// 8-bit channels of a decoded RGB picture, upright (the buffer is bottom-up).
struct Rgb {
    int r, g, b;
};

Rgb PixelRgb32(const win::BYTE* bits, int width, int height, int x, int y) {
    // Row `height - 1 - y` is read because the buffer is stored bottom-up. For example, y 0 of a
    // 452-row picture reads row 451.
    const win::BYTE* p = bits + (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
    // Bytes are stored blue, green, red, so red is p[2].
    return {p[2], p[1], p[0]};
}

Rgb PixelRgb565(const win::BYTE* bits, int width, int height, int x, int y) {
    const win::BYTE* p = bits + (static_cast<std::size_t>(height - 1 - y) * width + x) * 2;
    // A little-endian 5-6-5 value. Each field is scaled to 0 to 255, so a red field of 31 gives
    // 255 and a green field of 63 gives 255.
    const unsigned v = p[0] | (p[1] << 8);
    return {static_cast<int>((v >> 11) * 255 / 31), static_cast<int>(((v >> 5) & 63) * 255 / 63),
            static_cast<int>((v & 31) * 255 / 31)};
}

// For each output format, a fresh reader decodes the first quadrant frame and checks one pixel at
// the centre of each quadrant: (200, 113) red, (600, 113) green, (200, 339) blue and (600, 339)
// white. RGB outputs are compared within 20 per channel, and YUV outputs compare only luma within
// 8.
TEST_F(WmfReader, FramesConvertToEachFormatWithUprightColours) {
    const int w = 800, h = 452;
    struct Quadrant {
        int x, y;
        Rgb rgb;
        int luma;  // limited range, BT.601
    } quadrants[] = {{w / 4, h / 4, {255, 0, 0}, 81},
                     {w * 3 / 4, h / 4, {0, 255, 0}, 145},
                     {w / 4, h * 3 / 4, {0, 0, 255}, 41},
                     {w * 3 / 4, h * 3 / 4, {255, 255, 255}, 235}};
    const wmf::GUID* formats[] = {&wmf::MEDIASUBTYPE_RGB32, &wmf::MEDIASUBTYPE_RGB565, &wmf::MEDIASUBTYPE_YUY2,
                                  &wmf::MEDIASUBTYPE_UYVY};
    for (const wmf::GUID* format : formats) {
        MemoryStream stream(ReadAll(quadPath_));
        std::unique_ptr<wmf::SyncReader> reader;
        wmf::WMCreateSyncReader(&reader);
        ASSERT_EQ(reader->OpenStream(&stream), win::S_OK);
        ASSERT_TRUE(ChooseFormat(*reader, *format));
        Sample s = Next(*reader);
        ASSERT_EQ(s.hr, win::S_OK);
        win::BYTE* bits = nullptr;
        win::DWORD length = 0;
        s.buffer->GetBufferAndLength(&bits, &length);
        // `format` points into the same globals as `formats`, so comparing pointers identifies the
        // subtype.
        const int bytesPerPixel = format == &wmf::MEDIASUBTYPE_RGB32 ? 4 : 2;
        ASSERT_EQ(length, static_cast<win::DWORD>(w * h * bytesPerPixel));
        for (const Quadrant& q : quadrants) {
            SCOPED_TRACE(testing::Message() << "format " << bytesPerPixel << " quadrant " << q.x << "," << q.y);
            if (format == &wmf::MEDIASUBTYPE_RGB32 || format == &wmf::MEDIASUBTYPE_RGB565) {
                Rgb got = format == &wmf::MEDIASUBTYPE_RGB32 ? PixelRgb32(bits, w, h, q.x, q.y)
                                                             : PixelRgb565(bits, w, h, q.x, q.y);
                EXPECT_NEAR(got.r, q.rgb.r, 20);
                EXPECT_NEAR(got.g, q.rgb.g, 20);
                EXPECT_NEAR(got.b, q.rgb.b, 20);
            } else {
                // Luma is the first byte of each pixel pair in YUY2 and the second in UYVY. These
                // buffers are indexed top-down with no row flip.
                const std::size_t lumaOffset = format == &wmf::MEDIASUBTYPE_YUY2 ? 0 : 1;
                EXPECT_NEAR(bits[(static_cast<std::size_t>(q.y) * w + q.x) * 2 + lumaOffset], q.luma, 8);
            }
        }
    }
}

// Keeps up to six frames alive, like the player's queue. Each new sample's buffer must differ from
// every held one, and the oldest is released on another thread once six are held. Large
// allocations may grow by at most six, and a held buffer must stay readable after the reader is
// gone.
TEST_F(WmfReader, FrameBuffersAreReusedOnceReleasedOnAnotherThread) {
    // Frames of 800 x 452 RGB32 count as large allocations.
    MemoryStream stream(ReadAll(quadPath_));
    const int before = largeallocations::Count();
    std::unique_ptr<wmf::SyncReader> reader;
    wmf::WMCreateSyncReader(&reader);
    ASSERT_EQ(reader->OpenStream(&stream), win::S_OK);
    ASSERT_TRUE(ChooseFormat(*reader, wmf::MEDIASUBTYPE_RGB32));
    // A queue of frames like the player's; the oldest is let go on another thread.
    constexpr std::size_t kHeld = 6;
    std::deque<std::shared_ptr<wmf::NSSBuffer>> held;
    int frames = 0;
    for (Sample s = Next(*reader); s.hr == win::S_OK; s = Next(*reader), ++frames) {
        held.push_back(std::move(s.buffer));
        std::set<win::BYTE*> distinct;
        for (const auto& buffer : held) {
            win::BYTE* bits = nullptr;
            buffer->GetBuffer(&bits);
            distinct.insert(bits);
        }
        // A set smaller than the queue means two held frames share one buffer.
        ASSERT_EQ(distinct.size(), held.size()) << "a held frame's buffer was handed out again";
        if (held.size() == kHeld) {
            // The lambda takes ownership of the oldest buffer, so its last reference is dropped on
            // the other thread.
            std::thread([oldest = std::move(held.front())]() mutable { oldest.reset(); }).join();
            held.pop_front();
        }
    }
    EXPECT_EQ(frames, 24);
    if (largeallocations::Counted()) {
        // Compared only when largeallocations reports that it counts.
        EXPECT_LE(largeallocations::Count() - before, static_cast<int>(kHeld));
    }
    // Buffers still held outlive the reader.
    reader.reset();
    win::BYTE* bits = nullptr;
    held.back()->GetBuffer(&bits);
    // (200, 113) is the centre of the top-left quadrant, which is red.
    EXPECT_NEAR(PixelRgb32(bits, 800, 452, 200, 113).r, 255, 20);
}

TEST_F(WmfReader, BadFilesFailToOpenAndReturnTheStream) {
    const std::vector<std::uint8_t> good = ReadAll(counterPath_);
    ASSERT_GT(good.size(), 4096u);
    // A copy of a good movie with its play duration set equal to its preroll.
    std::vector<std::uint8_t> zeroDuration = good;
    {
        // Play duration = preroll: nothing left to play.
        std::uint8_t* object = FindFileProperties(zeroDuration);
        ASSERT_NE(object, nullptr);
        std::uint64_t preroll = 0;
        // Bytes 80 and 64 of the file-properties object hold the preroll and the play duration.
        // Multiplying by 10000 turns the preroll's milliseconds into the duration's 100 ns units.
        std::memcpy(&preroll, object + 80, 8);
        const std::uint64_t play = preroll * 10000;
        std::memcpy(object + 64, &play, 8);
    }
    std::vector<std::uint8_t> garbage(20000);
    // Deterministic filler bytes, the same on every run.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    const std::string audioOnly = FixtureDir() + "audio.wmv";
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i \"sine=f=440:d=1\"", "-c:a wmav2 -f asf", audioOnly));
    const std::string otherContainer = FixtureDir() + "other.avi";
    // Video in the same codec but in another container, so only the container differs.
    ASSERT_TRUE(RunFfmpeg(CounterSource(64, 48, 1), "-c:v wmv2 -f avi", otherContainer));

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"garbage", garbage},
        {"header cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 600)},
        {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 5200)},
        {"zero duration", zeroDuration},
        {"no video stream", ReadAll(audioOnly)},
        {"not ASF", ReadAll(otherContainer)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Moving the bytes out is safe because each case is used once.
        MemoryStream stream(std::move(c.bytes));
        std::unique_ptr<wmf::SyncReader> reader;
        wmf::WMCreateSyncReader(&reader);
        EXPECT_TRUE(win::FAILED(reader->OpenStream(&stream)));
        // A failed open must leave no reference behind.
        EXPECT_EQ(stream.refs(), 1);
        // After a failed open, reading and seeking must both report failure rather than act on a
        // reader that never opened.
        EXPECT_TRUE(win::FAILED(Next(*reader).hr));
        EXPECT_TRUE(win::FAILED(reader->SetRange(0, 0)));
    }
}

// Damaged movies either fail to open or play some frames and end; reading
// them never runs away, whatever is broken.
TEST_F(WmfReader, DamagedMoviesEndCleanly) {
    const std::vector<std::uint8_t> good = ReadAll(counterPath_);
    std::vector<std::vector<std::uint8_t>> damaged;
    // Two truncations, at 60% and 97% of the file.
    damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 6 / 10));
    damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 97 / 100));
    // Then about 24 copies, each with 64 bytes XOR-flipped, starting at byte 7 and stepping a
    // twenty-fourth of the file.
    for (std::size_t step = 7; step < good.size(); step += good.size() / 24) {
        std::vector<std::uint8_t> bytes = good;
        for (std::size_t i = step; i < bytes.size() && i < step + 64; ++i) bytes[i] ^= 0x5A;
        damaged.push_back(std::move(bytes));
    }
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        MemoryStream stream(std::move(damaged[i]));
        std::unique_ptr<wmf::SyncReader> reader;
        wmf::WMCreateSyncReader(&reader);
        // A movie that fails to open is acceptable. One that opens must play and end.
        if (win::FAILED(reader->OpenStream(&stream))) continue;
        // The format choice may fail on damaged input. Reading goes on with whatever output the
        // reader has.
        ChooseFormat(*reader, wmf::MEDIASUBTYPE_RGB32);
        // Reads from 0, then from 2 s, then from 0 again. Each pass must stop before 1000 samples.
        for (QWORD seek : {QWORD{0}, QWORD{20000000}, QWORD{0}}) {
            reader->SetRange(seek, 0);
            int samples = 0;
            while (win::SUCCEEDED(Next(*reader).hr)) ASSERT_LT(++samples, 1000);
        }
        // After the last pass, the reader must report the regular end rather than some other
        // error.
        EXPECT_EQ(Next(*reader).hr, wmf::NS_E_NO_MORE_SAMPLES);
    }
}

}  // namespace
