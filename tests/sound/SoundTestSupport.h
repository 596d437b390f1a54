#pragma once
// Fixtures of the sound tests: an in-memory source of PCM blocks, the sound
// base started on SDL's dummy, disk or hand-mixed output, and tone makers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/EngineIni.h"
#include "core/SettingsFile.h"
#include "platform/dsound.h"
#include "sound/DXSoundBase.h"
#include "sound/MediaSample.h"
#include "sound/SoundSource.h"

namespace soundtest {

// Interleaved 16-bit frames served in blocks stamped like the decoder's.
class FakeSource : public SoundSource {
public:
    FakeSource(std::vector<std::int16_t> samples, int channels, int rate, int blockFrames)
        : samples_(std::move(samples)), channels_(channels), blockFrames_(blockFrames) {
        format_.wFormatTag = dsound::WAVE_FORMAT_PCM;
        format_.nChannels = static_cast<win::WORD>(channels);
        format_.nSamplesPerSec = static_cast<win::DWORD>(rate);
        format_.nBlockAlign = static_cast<win::WORD>(channels * 2);
        format_.nAvgBytesPerSec = format_.nBlockAlign * format_.nSamplesPerSec;
        format_.wBitsPerSample = 16;
    }

    bool IsReady() override { return true; }
    bool GetFormat(const dsound::WAVEFORMATEX** format) override {
        *format = &format_;
        return true;
    }
    bool SetLoopCount(int) override { return true; }
    int GetLoopCount() override { return 1; }
    bool GetLength(std::int64_t* frames) override {
        GetDuration(frames);
        return false;  // plays once
    }
    bool Seek(std::int64_t frames) override {
        position_ = frames <= 0 ? 0 : static_cast<std::size_t>(frames) * format_.nSamplesPerSec / 24;
        return true;
    }
    bool IsPrepared() override { return true; }
    bool WaitPrepared() override { return true; }
    bool IsEnd() override { return position_ * channels_ >= samples_.size(); }
    bool GetNextSample(RefPtr<MediaSample>* sample) override {
        const std::size_t total = samples_.size() / channels_;
        if (position_ >= total) return false;
        const std::size_t frames = std::min<std::size_t>(blockFrames_, total - position_);
        const std::int64_t n = blocks_;
        sample->Assign(new PcmSample(4791670 * n + n / 2, static_cast<std::int32_t>(frames * channels_ * 2),
                                     samples_.data() + position_ * channels_));
        position_ += frames;
        ++blocks_;
        return true;
    }
    bool GetDuration(std::int64_t* frames) override {
        *frames = static_cast<std::int64_t>(samples_.size() / channels_ * 24 / format_.nSamplesPerSec);
        return true;
    }
    bool IsOpened() override { return true; }

    int blocksPulled() const { return blocks_.load(); }

private:
    std::vector<std::int16_t> samples_;
    int channels_;
    std::size_t blockFrames_;
    std::size_t position_ = 0;
    std::atomic<int> blocks_{0};
    dsound::WAVEFORMATEX format_;
};

// A sine of `hz` at `amplitude`, `frames` frames of `channels` channels.
inline std::vector<std::int16_t> Tone(double hz, int rate, int frames, int channels, double amplitude) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
        for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(i) * channels + c] = v;
    }
    return out;
}

// The sound settings file the fixture's pack reader serves as "Ini/DX8Sound.ini".
inline std::string& SoundIniText() {
    static std::string text;
    return text;
}

inline bool ServeSoundIni(const char16_t* path, unsigned char* buffer, int capacity, int* size) {
    if (std::u16string(path) != u"Ini/DX8Sound.ini") return false;
    const std::string& text = SoundIniText();
    const int n = std::min(capacity, static_cast<int>(text.size()));
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
    *size = n;
    return true;
}

// The sound base on SDL's dummy driver, or mixed by hand.
class SoundBaseFixture : public ::testing::Test {
protected:
    void StartSoundBase(bool manual, const std::string& ini = "[SamplePerSec]=\"44100\"\n") {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(LoadEngineIni());
        SoundIniText() = ini;
        SetPackSettingsReader(&ServeSoundIni);
        dsound::SetManualMixing(manual);
        ASSERT_TRUE(DXSoundBase::Init());
        dsound::SetManualMixing(false);
    }
    void TearDown() override {
        DXSoundBase::Term();
        SetPackSettingsReader(nullptr);
    }
};

// Polls `done` every millisecond for up to `ms`.
inline bool WaitUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Mixes `frames` frames of the hand-mixed device once its buffers' owners
// have written every refill their notifications asked for (bounded wait), so
// that the output does not depend on how fast their threads run.
inline bool MixWhenRefilled(std::int16_t* out, int frames) {
    if (!WaitUntil([] { return !dsound::IsManualRefillDue(); }, 10000)) {
        ADD_FAILURE() << "a sound thread never wrote the refill its buffer's notification asked for";
        return false;
    }
    return dsound::MixManualDevice(out, static_cast<win::DWORD>(frames)) == dsound::DS_OK;
}

// Mixes by hand in small steps, each once the players' threads have
// refilled what they were asked to, until `frames` frames from the first
// sounding frame on are in (at most 20 seconds); returns them.
inline std::vector<std::int16_t> MixFromFirstSound(std::size_t frames) {
    std::vector<std::int16_t> all;
    std::ptrdiff_t start = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<std::int16_t> chunk(512 * 2);
        if (!MixWhenRefilled(chunk.data(), 512)) break;
        all.insert(all.end(), chunk.begin(), chunk.end());
        if (start < 0) {
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (all[i] != 0) {
                    start = static_cast<std::ptrdiff_t>(i & ~std::size_t{1});
                    break;
                }
            }
            if (start < 0) all.clear();
        }
        if (start >= 0 && all.size() - static_cast<std::size_t>(start) >= frames * 2) break;
        // Until a player has started its buffer: give it the processor.
        if (start < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (start < 0) return {};
    return std::vector<std::int16_t>(all.begin() + start, all.end());
}

}  // namespace soundtest
