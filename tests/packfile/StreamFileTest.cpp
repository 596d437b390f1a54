// Read-ahead streams and the loader thread: whole, sought and wrapped reads
// by several readers at once, the loader's priorities, and the ways a stream
// can fail without hanging its reader or the shutdown.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "packfile/StreamLoader.h"
#include "tests/packfile/PackFixture.h"

namespace {

using namespace std::chrono_literals;

std::string Pattern(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

// Waits for the future or gives up the whole test program: a hung stream must
// fail the run, not stall it.
template <class T>
T GetWithin(std::future<T>& future, std::chrono::seconds limit) {
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "timed out";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return future.get();
}

const char16_t kSettings[] =
    u"[FileExtend]=\".GPK\"\r\n[Directory]=\"Packs\\\"\r\n[CDDirectory]=\"Disc\\\"\r\n"
    u"[UseLocalFileFirst]=\"0\"\r\n[File]=\"Movie1\"\r\n[FileNum]=\"1\"\r\n";

class StreamFileTest : public PackFixture {
protected:
    void SetUp() override {
        PackFixture::SetUp();
        for (unsigned i = 0; i < 4; ++i) contents_.push_back(Pattern(300000 + 7919 * i, i));
        WritePack("Packs/Movie1.GPK", {Entry(u"small.ogg", "0123456789"),
                                       Entry(u"m0.wmv", contents_[0], packtool::Storage::Raw, 100),
                                       Entry(u"m1.wmv", contents_[1]), Entry(u"m2.wmv", contents_[2]),
                                       Entry(u"deflated.bin", "zzzzzzzzzzzz", packtool::Storage::Deflate)});
        dir_.Write("Movie1/m3.wmv", contents_[3]);
        // The settings text names the key by the resource; tests use their own.
        InitFileSystem(kSettings);
        PACKFILE::PackFile::SetIndexKey(key_.data(), key_.size());
        ReleasePackFiles();
        ASSERT_TRUE(OpenPatchFile(u"Movie1"));
    }
    void TearDown() override {
        StopStreamLoader();
        PackFixture::TearDown();
    }

    std::vector<std::string> contents_;
};

TEST_F(StreamFileTest, SmallStreamEdges) {
    StreamFile* s = OpenStreamFile(u"Movie1/small.ogg", 0);
    ASSERT_NE(s, nullptr);
    char buf[100];
    EXPECT_EQ(s->GetSize(), 10u);
    EXPECT_EQ(s->Read(buf, 100), 10u);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(s->Read(buf, 100), 0u);
    EXPECT_FALSE(s->Seek(10));
    EXPECT_FALSE(s->Seek(-1));
    EXPECT_EQ(s->Tell(), 10u);
    EXPECT_TRUE(s->Seek(9));
    EXPECT_EQ(s->Read(buf, 1), 1u);
    EXPECT_EQ(buf[0], '9');
    // Back after the end: the loader refills from there.
    EXPECT_TRUE(s->Seek(2));
    EXPECT_EQ(s->Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_TRUE(s->Skip(2));
    EXPECT_EQ(s->Tell(), 7u);
    EXPECT_FALSE(s->Skip(3));
    EXPECT_FALSE(s->Skip(INT64_MAX));
    EXPECT_EQ(s->Tell(), 7u);
    EXPECT_FALSE(s->SetPriority(16));
    EXPECT_FALSE(s->SetPriority(-1));
    EXPECT_TRUE(s->SetPriority(15));
    s->Release();
    EXPECT_EQ(OpenStreamFile(u"Movie1/deflated.bin", 0), nullptr);
}

TEST_F(StreamFileTest, SeveralReadersAcrossTheWrap) {
    // Odd buffer and chunk sizes, so pieces wrap at ever other places.
    auto reader = [this](int index) -> std::string {
        const std::u16string name = u"Movie1/m" + std::u16string(1, static_cast<char16_t>(u'0' + index)) + u".wmv";
        StreamFile* s = OpenStreamFile(name, 4099 + 1000 * static_cast<std::uint32_t>(index));
        if (!s) return "open failed";
        RefPtr<StreamFile> hold;
        hold.Attach(s);
        const std::string& expect = contents_[static_cast<std::size_t>(index)];
        if (s->GetSize() != expect.size()) return "size";
        std::string got;
        std::vector<char> buf(7001);
        std::size_t chunk = 1;
        while (got.size() < expect.size()) {
            std::uint32_t n = s->Read(buf.data(), static_cast<std::uint32_t>(chunk));
            if (n == 0) return "short at " + std::to_string(got.size());
            got.append(buf.data(), n);
            chunk = chunk * 3 % 7001 + 1;
        }
        if (got != expect) return "whole read differs";
        std::mt19937 random(static_cast<unsigned>(index));
        for (int i = 0; i < 200; ++i) {
            const std::uint64_t at = random() % expect.size();
            const std::uint32_t len = random() % 6000;
            if (i % 3 == 0 ? !s->Seek(static_cast<std::int64_t>(at))
                           : !s->Skip(static_cast<std::int64_t>(at) - static_cast<std::int64_t>(s->Tell())))
                return "seek";
            const std::uint32_t n = s->Read(buf.data(), len);
            const std::size_t want = std::min<std::size_t>(len, expect.size() - at);
            if (n != want || std::string(buf.data(), n) != expect.substr(at, n))
                return "read after seek to " + std::to_string(at);
        }
        return "ok";
    };
    std::vector<std::future<std::string>> runs;
    for (int i = 0; i < 4; ++i) runs.push_back(std::async(std::launch::async, reader, i));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(GetWithin(runs[static_cast<std::size_t>(i)], 60s), "ok") << i;
}

TEST_F(StreamFileTest, TinyBuffersStillStream) {
    for (std::uint32_t size : {1u, 8u}) {
        StreamFile* s = OpenStreamFile(u"Movie1/m1.wmv", size);
        ASSERT_NE(s, nullptr);
        auto run = std::async(std::launch::async, [&] {
            std::string got(2000, '\0');
            std::uint32_t n = s->Read(got.data(), 2000);
            got.resize(n);
            return got;
        });
        EXPECT_EQ(GetWithin(run, 30s), contents_[1].substr(0, 2000));
        EXPECT_LE(s->GetAvailable(), 7u);
        s->Release();
    }
}

TEST_F(StreamFileTest, ReleasedWhileFilling) {
    for (int i = 0; i < 50; ++i) {
        StreamFile* s = OpenStreamFile(i % 2 ? u"Movie1/m2.wmv" : u"Movie1/m3.wmv", 65536);
        ASSERT_NE(s, nullptr);
        if (i % 3 == 0) {
            char c;
            s->Read(&c, 1);
        }
        s->Release();
    }
}

TEST_F(StreamFileTest, ReadsEndWhenTheLoaderStops) {
    StreamFile* s = OpenStreamFile(u"Movie1/m0.wmv", 16384);
    ASSERT_NE(s, nullptr);
    std::string first(1000, '\0');
    ASSERT_EQ(s->Read(first.data(), 1000), 1000u);
    EXPECT_EQ(first, contents_[0].substr(0, 1000));
    StopStreamLoader();
    auto run = std::async(std::launch::async, [&] {
        std::string rest(contents_[0].size(), '\0');
        std::uint32_t n = s->Read(rest.data(), static_cast<std::uint32_t>(rest.size()));
        rest.resize(n);
        return rest;
    });
    const std::string rest = GetWithin(run, 30s);
    EXPECT_LT(rest.size(), contents_[0].size() - 1000);
    EXPECT_EQ(rest, contents_[0].substr(1000, rest.size()));
    s->Release();
    // No loader takes new streams, so none opens.
    EXPECT_EQ(OpenStreamFile(u"Movie1/m1.wmv", 0), nullptr);
    EXPECT_EQ(OpenStreamFile(u"Movie1/m3.wmv", 0), nullptr);
}

TEST_F(StreamFileTest, ReadErrorEndsTheStreamWithoutStaleBytes) {
    // m0 keeps 100 head bytes in the index; the rest lies at offset 10.
    StreamFile* s = OpenStreamFile(u"Movie1/m0.wmv", 16384);
    ASSERT_NE(s, nullptr);
    std::string first(100, '\0');
    ASSERT_EQ(s->Read(first.data(), 100), 100u);
    // The volume loses its tail while the stream is open.
    std::filesystem::resize_file(dir_.Root() / "Packs/Movie1.GPK", 50000);
    auto run = std::async(std::launch::async, [&] {
        std::string rest(contents_[0].size(), '\0');
        std::uint32_t n = s->Read(rest.data(), static_cast<std::uint32_t>(rest.size()));
        rest.resize(n);
        return rest;
    });
    const std::string rest = GetWithin(run, 30s);
    EXPECT_EQ(rest.size(), 50000u - 10u);
    EXPECT_EQ(rest, contents_[0].substr(100, rest.size()));
    s->Release();
}

// Fill log of a loader of the test's own.
// The first fill of `gate` holds the loader thread until Open is called, so
// that later registrations all arrive together.
struct FillLog {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    StreamSource* gate = nullptr;
    std::vector<StreamSource*> fills;
    static void Observe(StreamSource* source, void* context) {
        auto* log = static_cast<FillLog*>(context);
        std::unique_lock<std::mutex> guard(log->lock);
        log->fills.push_back(source);
        if (source == log->gate) log->opened.wait_for(guard, 30s, [log] { return log->open; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        opened.notify_all();
    }
};

TEST_F(StreamFileTest, HigherPrioritiesAreFilledMoreOften) {
    // Two 4 MiB entries in rings that hold them whole: 32 fills each.
    WritePack("Packs/Prio.GPK", {Entry(u"low", std::string(4u << 20, 'l')), Entry(u"high", std::string(4u << 20, 'h'))});
    ASSERT_TRUE(OpenPatchFile(u"Prio"));
    StreamLoader loader;
    FillLog log;
    loader.SetFillObserver(&FillLog::Observe, &log);
    ASSERT_TRUE(loader.Start());
    auto makeSource = [](const char16_t* path, int priority) {
        auto* source = new StreamSource(LocatePackedFile(path, -1), 8u << 20);
        source->AddRef();
        EXPECT_TRUE(source->Open());
        source->SetPriority(priority);
        return source;
    };
    StreamSource* gate = makeSource(u"Movie1/small.ogg", 16);
    StreamSource* low = makeSource(u"Prio/low", 4);
    StreamSource* high = makeSource(u"Prio/high", 16);
    log.gate = gate;
    ASSERT_TRUE(loader.Register(gate));
    auto gateFilled = std::async(std::launch::async, [&] {
        while (!gate->IsAtEnd()) std::this_thread::sleep_for(1ms);
    });
    GetWithin(gateFilled, 30s);
    ASSERT_TRUE(loader.Register(low));
    EXPECT_TRUE(loader.Register(low));  // a second registration does nothing
    ASSERT_TRUE(loader.Register(high));
    log.Open();
    auto done = std::async(std::launch::async, [&] {
        while (!high->IsAtEnd()) std::this_thread::sleep_for(1ms);
    });
    GetWithin(done, 60s);
    EXPECT_TRUE(loader.Stop());
    std::lock_guard<std::mutex> guard(log.lock);
    auto first = std::find(log.fills.begin(), log.fills.end(), high);
    auto last = std::find(log.fills.rbegin(), log.fills.rend(), high).base();
    const auto highFills = std::count(first, last, high);
    const auto lowFills = std::count(first, last, low);
    // Stored priorities 16 and 4: four fills of the first to one of the second.
    EXPECT_EQ(highFills, 32);
    EXPECT_GE(lowFills, 7);
    EXPECT_LE(lowFills, 9);
    // Stop released the loader's references; ours are the last.
    EXPECT_EQ(low->GetUseCount(), 1);
    gate->Release();
    low->Release();
    high->Release();
    EXPECT_FALSE(loader.Stop());
}

TEST_F(StreamFileTest, StopDoesNotHangOnAWaitingReader) {
    // The loader is held inside its first fill while a reader waits for more
    // than that fill brings and the loader is told to stop.
    StreamLoader loader;
    FillLog log;
    loader.SetFillObserver(&FillLog::Observe, &log);
    ASSERT_TRUE(loader.Start());
    auto* source = new StreamSource(LocatePackedFile(u"Movie1/m1.wmv", -1), 65536);
    source->AddRef();
    ASSERT_TRUE(source->Open());
    log.gate = source;
    ASSERT_TRUE(loader.Register(source));
    auto reader = std::async(std::launch::async, [&] {
        std::string got(contents_[1].size(), '\0');
        got.resize(source->Read(got.data(), static_cast<std::uint32_t>(got.size())));
        return got;
    });
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);  // waiting for the loader
    auto stop = std::async(std::launch::async, [&] { return loader.Stop(); });
    // The held fill ends only once the stop is asked for, so the loader
    // cannot go on to fill what the reader waits for.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!loader.IsStopRequested() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(loader.IsStopRequested());
    log.Open();
    EXPECT_TRUE(GetWithin(stop, 30s));
    const std::string got = GetWithin(reader, 30s);
    EXPECT_LT(got.size(), contents_[1].size());
    EXPECT_EQ(got, contents_[1].substr(0, got.size()));
    EXPECT_EQ(source->GetUseCount(), 1);
    source->Release();
}

}  // namespace
