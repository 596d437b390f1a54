// Movie playback as fast as it decodes: a 10 s 800 x 452 movie through
// MoviePlayer (decode, conversion to X8R8G8B8, copy into a device texture),
// against the ffmpeg program decoding the same file to the null output on one
// thread, timed in the same run. The counter "ratio" is ffmpeg's time over
// ours (goal: 0.75 or more).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/Config.h"
#include "core/EngineIni.h"
#include "core/Paths.h"
#include "core/SettingsFile.h"
#include "graphics/DXGraphicBase.h"
#include "graphics/PixelFormat.h"
#include "graphics/Texture.h"
#include "movie/MovieClock.h"
#include "movie/MoviePlayer.h"
#include "packfile/FileSystem.h"
#include "platform/win_files.h"
#include "platform/win_present.h"

namespace {

constexpr int kSeconds = 10;
// 10 s at 24 fps gives 240 frames, the count the ffmpeg command in GetSetup encodes.
constexpr int kFrames = kSeconds * 24;

// Engine frame n is due at the millisecond stamp of movie frame n (plus half
// a millisecond), so every frame of the 24 fps movie is shown once.
class MovieStampClock : public MovieClock {
public:
    // Rounds frame * 1000 / 24 to the nearest millisecond, scales it by 10,000 and adds half a
    // millisecond; e.g. frame 1 gives 1012 / 24 = 42, so 425,000.
    std::int64_t FrameToTime(int frame) override {
        return (static_cast<std::int64_t>(frame) * 1000 + 12) / 24 * 10000 + 5000;
    }
    int GetFrameRate() override { return 24; }
    float GetSpeedFactor() override { return 1.0f; }
};

// Answers only Ini/DX9Graphic.ini, from fixed text for an 800 x 600 x8r8g8b8 display, cut to
// capacity when longer; any other path gets false.
bool ReadGraphicsIni(const char16_t* path, unsigned char* buffer, int capacity, int* size) {
    static const std::string text =
        "[DisplayWidthSize]=\"800\"\n[DisplayHeightSize]=\"600\"\n[WindowModeUseable]=\"1\"\n"
        "[WideModeUseable]=\"1\"\n[DisplayMode]=\"3\"\n[DisplayPixelMode]=\"x8r8g8b8\"\n";
    if (std::u16string(path) != u"Ini/DX9Graphic.ini") return false;
    const int n = std::min(static_cast<int>(text.size()), capacity);
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
    *size = n;
    return true;
}

struct Setup {
    std::filesystem::path folder;
    std::string movie;
    bool ok = false;
    MovieStampClock clock;
};

Setup& GetSetup() {
    // Built once, by this lambda, on the first call; the benchmark and main's cleanup share it. ok
    // stays false when the folder or the encode fails.
    static Setup setup = [] {
        Setup s;
        std::string pattern = (std::filesystem::temp_directory_path() / "qm_moviebench_XXXXXX").string();
        if (!mkdtemp(pattern.data())) return s;
        s.folder = pattern;
        std::filesystem::create_directories(s.folder / "Movie");
        s.movie = (s.folder / "Movie" / "bench.wmv").string();
        // Encodes the lavfi test pattern at 800 x 452 and 24 fps as WMV2 in ASF, limited to 300 s.
        const std::string make = "timeout 300 ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                 "testsrc=size=800x452:rate=24:duration=" +
                                 std::to_string(kSeconds) + " -c:v wmv2 -b:v 2M -f asf '" + s.movie + "'";
        if (std::system(make.c_str()) != 0) return s;

        // The engine's folder form ends in a backslash.
        const std::u16string engineFolder = win::FromSystemPath(s.folder.string()) + u"\\";
        SetDirectoriesForTest(engineFolder, engineFolder);
        InitFileSystem(u"[UseLocalFileFirst]=\"1\"\r\n");
        LoadEngineIni();
        win::SetDesktopSize(1280, 1024);
        SetPackSettingsReader(ReadGraphicsIni);
        Config::SetInt(u"WindowMode", 0);
        Config::SetInt(u"WindowWidth", 800);
        Config::SetInt(u"WindowHeight", 600);
        Config::SetInt(u"Format", 22);
        GraphicBaseHandler::Instance().Use();
        // ok follows the graphics base alone; the clock is installed either way.
        s.ok = DXGraphicBase::Init();
        SetMovieClock(&s.clock);
        return s;
    }();
    return setup;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double TimeFfmpeg(const std::string& movie) {
    // -threads 1 keeps ffmpeg to one decoding thread, and the null output leaves only decoding to
    // time.
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i '" + movie + "' -f null -";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return Seconds(std::chrono::steady_clock::now() - start);
}

// Plays every frame and copies each into the texture; -1 when a frame does not come.
double TimePlayer(Texture* texture) {
    // The clock starts before the player is built, so opening the movie counts in our time.
    const auto start = std::chrono::steady_clock::now();
    MoviePlayer player(u"Movie/bench.wmv", d3d::D3DFMT_X8R8G8B8);
    player.Start(false);
    for (int n = 0; n < kFrames; ++n) {
        // Each frame gets its own 10 s deadline, polled every 200 µs; missing it fails the whole
        // run.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!player.Advance(static_cast<std::uint32_t>(n))) {
            if (std::chrono::steady_clock::now() > giveUp) return -1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!player.CopyFrame(texture)) return -1;
    }
    return Seconds(std::chrono::steady_clock::now() - start);
}

void BM_MoviePlayerAgainstFfmpeg(benchmark::State& state) {
    Setup& setup = GetSetup();
    if (!setup.ok) {
        state.SkipWithError("no test movie or no graphics base");
        return;
    }
    RefPtr<Texture> texture(new Texture);
    if (!texture->Create(800, 452, PixelFormat::X8R8G8B8, true)) {
        state.SkipWithError("no texture");
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double ffmpeg = TimeFfmpeg(setup.movie);
        const double player = TimePlayer(texture.Get());
        if (ffmpeg < 0 || player < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        theirs += ffmpeg;
        ours += player;
        // Manual time reports the player's run alone; ffmpeg's time goes only into the counters.
        state.SetIterationTime(player);
    }
    state.counters["ffmpeg_s"] = benchmark::Counter(theirs, benchmark::Counter::kAvgIterations);
    state.counters["player_s"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
    // E.g. ffmpeg 3 s against ours 4 s gives 0.75, the goal.
    state.counters["ratio"] = ours > 0 ? theirs / ours : 0;
    // Frames over player time: e.g. 5 iterations taking 20 s in all give 1200 / 20 = 60 fps.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()) / ours);
}
BENCHMARK(BM_MoviePlayerAgainstFfmpeg)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Overwrite 0 keeps any SDL driver the caller set; otherwise no display or sound device is
    // needed.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The clock is detached and the graphics base released before the stream loader stops.
    SetMovieClock(nullptr);
    GraphicBaseHandler::Instance().Unuse();
    StopStreamLoader();
    std::error_code ignored;
    // When no benchmark ran, GetSetup here builds the setup, encode included, before the folder is
    // removed.
    std::filesystem::remove_all(GetSetup().folder, ignored);
    return 0;
}
