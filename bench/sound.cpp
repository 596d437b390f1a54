// Sound base costs: decoding an Ogg Vorbis file through the decoder source,
// measured against a plain vorbisfile decode of the same file in the same
// run (goal: at least 0.8 of its speed), and the mixer with 16 playing
// buffers as CPU time per second of audio (goal: under 1%).
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "platform/dsound.h"
#include "sound/OggVorbisSource.h"
#include "sound/PcmConversion.h"
#include "tests/sound/OggMaker.h"

namespace {

using Clock = std::chrono::steady_clock;

// 60 s of stereo at 44.1 kHz: two drifting tones and a little noise, so the
// encoder has real work and the file real size.
const std::string& SixtySeconds() {
    // Built once, on first call, by a lambda run in the static's initialiser; every benchmark then
    // decodes the same bytes, so encoding never counts in a timed loop.
    static const std::string bytes = [] {
        soundtest::OggSpec spec;
        spec.channels = 2;
        spec.rate = 44100;
        spec.frames = 60 * 44100;
        std::uint32_t noise = 1;
        spec.sample = [noise](long i, int c) mutable {
            // Each call advances the noise state by a multiply-add modulo 2^32; the top 24 bits
            // divided by 2^24 give 0 to 1, so after subtracting 0.5 and scaling by 0.02 the noise
            // stays within ±0.01.
            noise = noise * 1664525u + 1013904223u;
            const double t = static_cast<double>(i) / 44100;
            return static_cast<float>(0.3 * std::sin(2 * M_PI * (220 + 40 * std::sin(t)) * t + c) +
                                      0.2 * std::sin(2 * M_PI * 1320 * t) +
                                      0.02 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5));
        };
        return soundtest::MakeOgg(spec);
    }();
    return bytes;
}

// Returns the summed length of every sample the source yields, so the decode has a result that
// DoNotOptimize can keep alive.
long DecodeWithSource(const std::string& bytes) {
    RefPtr<OggVorbisSource> source(new OggVorbisSource());
    RefPtr<soundtest::MemoryStream> stream(new soundtest::MemoryStream(bytes));
    source->Open(stream.Get());
    long total = 0;
    RefPtr<MediaSample> sample;
    while (source->GetNextSample(&sample)) {
        std::int32_t length = 0;
        sample->GetLength(&length);
        total += length;
    }
    return total;
}

struct Memory {
    const std::string* bytes;
    std::size_t position;
};

long DecodeWithVorbisfile(const std::string& bytes) {
    Memory memory{&bytes, 0};
    // Value-initialised, so seek, close and tell stay null; vorbisfile then reads the memory front
    // to back as an unseekable stream and closes nothing.
    ov_callbacks callbacks{};
    callbacks.read_func = [](void* out, size_t size, size_t count, void* source) -> size_t {
        auto* m = static_cast<Memory*>(source);
        // Clamped to the bytes left, so at the end n is 0 and the zero return tells vorbisfile the
        // stream has ended.
        const std::size_t n = std::min(size * count, m->bytes->size() - m->position);
        std::memcpy(out, m->bytes->data() + m->position, n);
        m->position += n;
        // The count of whole items copied; a zero size returns 0 instead of dividing by it.
        return size ? n / size : 0;
    };
    OggVorbis_File file;
    if (ov_open_callbacks(&memory, &file, nullptr, 0, callbacks) != 0) return 0;
    std::vector<char> buffer(16384);
    long total = 0;
    int section = 0;
    for (;;) {
        // Arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples, the same 4 bytes per
        // stereo frame that SetBytesProcessed assumes.
        const long got = ov_read(&file, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &section);
        // ov_read gives 0 at the end of the stream and a negative code on error; either ends the
        // loop.
        if (got <= 0) break;
        total += got;
    }
    ov_clear(&file);
    return total;
}

void BM_OggVorbisSource_60s(benchmark::State& state) {
    // Only the benchmarks that run OggVorbisSource call this before decoding.
    SelectPcmConversion();
    const std::string& bytes = SixtySeconds();
    for (auto _ : state) benchmark::DoNotOptimize(DecodeWithSource(bytes));
    // 60 s × 44100 frames × 4 bytes gives 10,584,000 bytes of PCM per iteration, the same figure
    // as the vorbisfile run, so their rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 60 * 44100 * 4);
}
BENCHMARK(BM_OggVorbisSource_60s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Vorbisfile_60s(benchmark::State& state) {
    const std::string& bytes = SixtySeconds();
    for (auto _ : state) benchmark::DoNotOptimize(DecodeWithVorbisfile(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 60 * 44100 * 4);
}
BENCHMARK(BM_Vorbisfile_60s)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both decoders in turn; speed_vs_vorbisfile is vorbisfile's time over ours
// (1.0 is equal speed, the goal is 0.8 or more).
void BM_OggVorbisSource_SpeedVsVorbisfile(benchmark::State& state) {
    SelectPcmConversion();
    const std::string& bytes = SixtySeconds();
    double ours = 0, theirs = 0;
    // Both decoders run in each iteration, so they are timed under the same conditions.
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(DecodeWithVorbisfile(bytes));
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(DecodeWithSource(bytes));
        auto t2 = Clock::now();
        theirs += std::chrono::duration<double>(t1 - t0).count();
        ours += std::chrono::duration<double>(t2 - t1).count();
    }
    // For example, 0.4 s for vorbisfile against 0.5 s for the source gives 0.8, which just meets
    // the goal.
    state.counters["speed_vs_vorbisfile"] = ours > 0 ? theirs / ours : 0;
}
// A fixed count of five, since each iteration runs two full 60-second decodes.
BENCHMARK(BM_OggVorbisSource_SpeedVsVorbisfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

double ProcessCpuSeconds() {
    timespec ts{};
    // Counts CPU time of every thread in the process, so mixing work done off the calling thread
    // is included.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// 16 looping buffers (half of them at 22.05 kHz, resampled) mixed by hand
// into 44.1 kHz stereo; cpu_percent is CPU time per second of audio.
void BM_Mixer_16Buffers(benchmark::State& state) {
    // The flag is on only while the device is created, and off again before any buffer is made.
    dsound::SetManualMixing(true);
    dsound::DirectSound* ds = nullptr;
    dsound::DirectSoundCreate8(nullptr, &ds, nullptr);
    dsound::SetManualMixing(false);
    std::vector<dsound::Buffer*> buffers;
    for (int i = 0; i < 16; ++i) {
        dsound::WAVEFORMATEX f;
        f.wFormatTag = dsound::WAVE_FORMAT_PCM;
        // Buffers 3, 7, 11 and 15 are mono; odd indices run at 22.05 kHz, so eight buffers are
        // resampled and all four mono buffers are among them.
        f.nChannels = static_cast<win::WORD>(i % 4 == 3 ? 1 : 2);
        f.nSamplesPerSec = i % 2 ? 22050 : 44100;
        f.wBitsPerSample = 16;
        f.nBlockAlign = static_cast<win::WORD>(f.nChannels * 2);
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
        dsound::DSBUFFERDESC desc;
        desc.dwSize = 36;
        desc.dwFlags = 0x181A8;
        // 44100 frames: 176,400 bytes for stereo, which is one second at 44.1 kHz and two seconds
        // at 22.05 kHz.
        desc.dwBufferBytes = f.nBlockAlign * 44100;
        desc.lpwfxFormat = &f;
        dsound::Buffer* b = nullptr;
        ds->CreateSoundBuffer(&desc, &b, nullptr);
        void* p = nullptr;
        win::DWORD n = 0;
        // Locks the whole buffer; n receives its size in bytes.
        b->Lock(0, 0, &p, &n, nullptr, nullptr, dsound::DSBLOCK_ENTIREBUFFER);
        auto* s = static_cast<std::int16_t*>(p);
        // n / 2 sixteen-bit samples filled with a sawtooth that runs from -2000 to 1999.
        for (win::DWORD k = 0; k < n / 2; ++k) s[k] = static_cast<std::int16_t>((k * 37) % 4000 - 2000);
        b->Unlock(p, n, nullptr, 0);
        b->SetVolume(-600);
        b->Play(0, 0, dsound::DSBPLAY_LOOPING);
        buffers.push_back(b);
    }
    std::vector<std::int16_t> out(1024 * 2);
    const double cpu0 = ProcessCpuSeconds();
    // Each iteration mixes 1024 stereo frames, about 23.2 ms of audio at 44.1 kHz.
    for (auto _ : state) ds->MixFrames(out.data(), 1024);
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double audio = static_cast<double>(state.iterations()) * 1024 / 44100;
    // For example, 1000 iterations give about 23.2 s of audio; 0.1 s of CPU for that gives about
    // 0.43 percent.
    state.counters["cpu_percent"] = audio > 0 ? 100 * cpu / audio : 0;
    // The buffers are released before the device that created them.
    for (dsound::Buffer* b : buffers) b->Release();
    ds->Release();
}
BENCHMARK(BM_Mixer_16Buffers);

}  // namespace

BENCHMARK_MAIN();
