// The ring buffer moving 256 MiB from a writer thread to a reader thread,
// against memcpy of the same bytes in the same run. The counter
// "vs_memcpy" is memcpy's time divided by the ring's (goal: 0.3 or more).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/RingBuffer.h"

namespace {

constexpr std::size_t kTotal = std::size_t{256} << 20;
constexpr std::size_t kRingSize = 256 << 10;  // a stream's default read-ahead
constexpr std::size_t kPiece = 16 << 10;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void MoveThroughRing(const unsigned char* source, unsigned char* target) {
    // Built fresh each pass, so every run starts from an empty ring of 256 KiB.
    RingBuffer ring(kRingSize);
    std::thread writer([&] {
        std::size_t sent = 0;
        while (sent < kTotal) {
            // Each write is capped by 16 KiB, by what remains and by free space; zero, or a
            // refused lock, yields and retries.
            std::size_t n = std::min({kPiece, kTotal - sent, ring.GetWritable()});
            unsigned char* a;
            unsigned char* b;
            std::size_t la, lb;
            if (n == 0 || !ring.LockWrite(n, &a, &la, &b, &lb)) {
                std::this_thread::yield();
                continue;
            }
            // A region that wraps the ring's end comes back as two spans: la bytes at a, then lb
            // bytes at b, taken from consecutive source bytes.
            std::memcpy(a, source + sent, la);
            if (lb) std::memcpy(b, source + sent + la, lb);
            ring.UnlockWrite(n);
            sent += n;
        }
    });
    std::size_t received = 0;
    while (received < kTotal) {
        // The reader mirrors the writer, taking at most 16 KiB of what is readable.
        std::size_t n = std::min(kPiece, ring.GetReadable());
        const unsigned char* a;
        const unsigned char* b;
        std::size_t la, lb;
        if (n == 0 || !ring.LockRead(n, &a, &la, &b, &lb)) {
            std::this_thread::yield();
            continue;
        }
        std::memcpy(target + received, a, la);
        if (lb) std::memcpy(target + received + la, b, lb);
        ring.UnlockRead(n);
        received += n;
    }
    writer.join();
}

void BM_RingBufferVsMemcpy(benchmark::State& state) {
    std::vector<unsigned char> source(kTotal);
    std::vector<unsigned char> target(kTotal);
    for (std::size_t i = 0; i < kTotal; ++i) source[i] = static_cast<unsigned char>(i * 131);
    std::memset(target.data(), 0, kTotal);

    double ringSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        // memcpy and the ring run back to back in each iteration so both see the same machine
        // load.
        Clock::time_point t0 = Clock::now();
        std::memcpy(target.data(), source.data(), kTotal);
        benchmark::ClobberMemory();
        Clock::time_point t1 = Clock::now();
        MoveThroughRing(source.data(), target.data());
        benchmark::ClobberMemory();
        Clock::time_point t2 = Clock::now();
        copySeconds += Seconds(t1 - t0);
        ringSeconds += Seconds(t2 - t1);
        state.SetIterationTime(Seconds(t2 - t1));
    }
    // Checked once after all iterations: the ring is the last to write target, so a match shows
    // its last pass arrived whole.
    if (std::memcmp(source.data(), target.data(), kTotal) != 0) state.SkipWithError("bytes arrived wrong");
    // E.g. 5 iterations move 5 × 256 MiB = 1280 MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
    // E.g. memcpy 50 ms against ring 125 ms gives 0.4.
    state.counters["vs_memcpy"] = ringSeconds > 0 ? copySeconds / ringSeconds : 0;
}

BENCHMARK(BM_RingBufferVsMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
