// Pack file system: streaming a large raw entry against plain reads of its
// volume, index lookups in a pack of many entries, and opening an index
// whose names are all equal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "core/Win32File.h"
#include "packfile/FileSystem.h"
#include "packfile/PackFile.h"
#include "packfile/StreamLoader.h"
#include "platform/win_files.h"
#include "tools/lib/PackWriter.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kStreamBytes = 64u << 20;
constexpr std::uint32_t kChunk = 65536;

// A program folder with a pack folder, made once and removed at exit.
struct BenchFolder {
    fs::path root;
    BenchFolder() {
        std::string pattern = (fs::temp_directory_path() / "qmbenchXXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) root = made;
        fs::create_directories(root / "Packs");
        const std::u16string engine = win::FromSystemPath(root.string()) + u"\\";
        SetDirectoriesForTest(engine, engine);
        PACKFILE::SetPackDirectories(engine + u"Packs\\", engine + u"Disc\\");
        SetFileSystemOptions(u".GPK", false);
        PACKFILE::PackFile::SetIndexKey(nullptr, 0);
    }
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

BenchFolder& Folder() {
    static BenchFolder folder;
    return folder;
}

void WriteBigPack() {
    static bool written = false;
    if (written) return;
    packtool::PackEntry entry;
    entry.name = u"big.wmv";
    entry.data.resize(kStreamBytes);
    for (std::size_t i = 0; i < entry.data.size(); ++i) entry.data[i] = static_cast<std::uint8_t>(i * 131 >> 7);
    std::string error;
    packtool::WritePack((Folder().root / "Packs" / "Big.GPK").string(), {entry}, {}, &error);
    OpenPatchFile(u"Big");
    written = true;
}

double ReadVolumePlain(std::vector<char>* buffer) {
    const auto start = Clock::now();
    Win32File file;
    file.Open(win::FromSystemPath((Folder().root / "Packs" / "Big.GPK").string()), Win32File::kRead);
    std::size_t total = 0;
    while (total < kStreamBytes) {
        const std::int64_t got = file.Read(buffer->data(), kChunk);
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    benchmark::DoNotOptimize(buffer->data());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double ReadStream(std::vector<char>* buffer) {
    const auto start = Clock::now();
    StreamFile* stream = OpenStreamFile(u"Big/big.wmv", 524288);
    if (!stream) return 0;
    stream->SetPriority(15);  // as an active movie's stream
    std::size_t total = 0;
    while (total < kStreamBytes) {
        const std::uint32_t got = stream->Read(buffer->data(), kChunk);
        if (got == 0) break;
        total += got;
    }
    stream->Release();
    benchmark::DoNotOptimize(buffer->data());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Throughput of a 64 MiB raw entry through StreamFile, as a ratio to plain
// reads of the same bytes from the volume in the same run (goal: 0.7 or more).
void BM_StreamVersusPlainRead(benchmark::State& state) {
    WriteBigPack();
    GetStreamLoader().Start();
    std::vector<char> buffer(kChunk);
    double plain = 0, streamed = 0;
    ReadVolumePlain(&buffer);  // warm the page cache
    for (auto _ : state) {
        plain += ReadVolumePlain(&buffer);
        streamed += ReadStream(&buffer);
    }
    StopStreamLoader();
    const double mib = static_cast<double>(kStreamBytes) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["plain_MiBps"] = mib / plain;
    state.counters["stream_MiBps"] = streamed > 0 ? mib / streamed : 0;
    state.counters["ratio"] = streamed > 0 ? plain / streamed : 0;
}
BENCHMARK(BM_StreamVersusPlainRead)->Unit(benchmark::kMillisecond)->Iterations(10);

// Opens a pack of N entries and looks every one up; the time per lookup must
// not grow with N.
void BM_LookupAllEntries(benchmark::State& state) {
    Folder();
    const int count = static_cast<int>(state.range(0));
    const std::string name = "Many" + std::to_string(count);
    std::vector<packtool::PackEntry> entries(static_cast<std::size_t>(count));
    std::vector<std::u16string> paths;  // as the game names them: case differs
    for (int i = 0; i < count; ++i) {
        char text[48];
        std::snprintf(text, sizeof text, "Voice/Ch%02d/V%06d.ogg", i % 40, i);
        entries[static_cast<std::size_t>(i)].name = std::u16string(text, text + std::strlen(text));
        entries[static_cast<std::size_t>(i)].data = {1, 2, 3};
        std::snprintf(text, sizeof text, "VOICE/ch%02d/v%06d.OGG", i % 40, i);
        paths.push_back(std::u16string(text, text + std::strlen(text)));
    }
    std::string error;
    packtool::WritePack((Folder().root / "Packs" / (name + ".GPK")).string(), entries, {}, &error);
    const auto openStart = Clock::now();
    PACKFILE::PatchFile pack;
    pack.Open(std::u16string(name.begin(), name.end()) + u".GPK");
    state.counters["open_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - openStart).count();
    std::size_t found = 0;
    for (auto _ : state) {
        for (const std::u16string& path : paths) {
            PACKFILE::FileLocation location = pack.Find(path, -1);
            found += location.GetNameLength() > 0;
        }
    }
    benchmark::DoNotOptimize(found);
    state.counters["per_lookup_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LookupAllEntries)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Writes volume 0 of a pack of `count` records of 12-unit names, all equal
// or all distinct, each naming the one stored byte.
void WriteNamesPack(const std::string& fileName, int count, bool equal) {
    packtool::Bytes records;
    packtool::IndexRecord record;
    record.storedSize = 1;
    for (int i = 0; i < count; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "se/S%06d.ogg", equal ? 0 : i);
        record.name.assign(text, text + std::strlen(text));
        packtool::AppendIndexRecord(&records, record);
    }
    packtool::AppendIndexEnd(&records);
    packtool::Bytes volume{'x'};
    const packtool::Bytes index = packtool::MakeIndexBlock(records, {}, 6);
    const packtool::Bytes pidx = packtool::MakeTrailerBlock(PACKFILE::kTagIndex, static_cast<std::uint32_t>(index.size()));
    const packtool::Bytes pack = packtool::MakeTrailerBlock(PACKFILE::kTagPack, PACKFILE::kTagFile);
    for (const packtool::Bytes* part : {&index, &pidx, &pack}) volume.insert(volume.end(), part->begin(), part->end());
    std::ofstream((Folder().root / "Packs" / fileName).string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(volume.data()), static_cast<std::streamsize>(volume.size()));
}

double OpenPackSeconds(const std::string& fileName, std::size_t* entries) {
    const auto start = Clock::now();
    PACKFILE::PackFile pack;
    pack.Open(std::u16string(fileName.begin(), fileName.end()));
    *entries += pack.GetEntryCount();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Opens a pack whose N records all carry one name, as a ratio to opening one
// of N distinct names in the same run (goal: 2 or less).
void BM_OpenIndexOfEqualNames(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string distinct = "Distinct" + std::to_string(count) + ".GPK";
    const std::string equal = "Equal" + std::to_string(count) + ".GPK";
    WriteNamesPack(distinct, count, false);
    WriteNamesPack(equal, count, true);
    double distinctSeconds = 0, equalSeconds = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        distinctSeconds += OpenPackSeconds(distinct, &entries);
        equalSeconds += OpenPackSeconds(equal, &entries);
    }
    benchmark::DoNotOptimize(entries);
    const double runs = static_cast<double>(state.iterations());
    state.counters["distinct_ms"] = distinctSeconds * 1000 / runs;
    state.counters["equal_ms"] = equalSeconds * 1000 / runs;
    state.counters["ratio"] = distinctSeconds > 0 ? equalSeconds / distinctSeconds : 0;
}
BENCHMARK(BM_OpenIndexOfEqualNames)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
