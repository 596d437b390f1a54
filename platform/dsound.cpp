/*
 * Implements a DirectSound-style sound API on SDL audio. A Device sums every playing secondary
 * buffer into signed 16-bit output, either from SDL's audio callback or, for a manual device, when
 * the host calls MixFrames or MixManualDevice. Buffers share the device's mutex. Lock hands
 * callers byte ranges that the mixer plays as silence until Unlock. Each mix moves a buffer's
 * 32.32 fixed-point position, signals the notification events whose offsets were passed and stops
 * a one-shot buffer at its end. The DirectSound object and every Buffer each hold a reference to
 * the Device, and SetManualMixing must be called before DirectSoundCreate8 for the manual hooks to
 * find a device.
 */
#include "platform/dsound.h"

#include <SDL.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace dsound {

// data1 to data3 are compared as integers and data4 byte by byte, so two GUIDs are equal only when
// all four fields match.
bool GUID::operator==(const GUID& o) const {
    return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 &&
           std::memcmp(data4, o.data4, sizeof data4) == 0;
}

const GUID GUID_NULL{};
const IID IID_IDirectSoundBuffer{0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const IID IID_IDirectSoundBuffer8{0x6825A449, 0x7524, 0x4D82, {0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E}};
const IID IID_IDirectSoundNotify{0xB0210783, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};

namespace {

constexpr char kDefaultDeviceDescription[] = "Primary Sound Driver";
// Tag of the GUIDs we hand out for SDL's devices; data1 is the device index + 1.
constexpr std::uint16_t kDeviceGuidTag = 0x5344;
// Requested SDL buffer length in sample frames, so each callback mixes this many output frames.
constexpr Uint16 kDeviceSamples = 1024;

// Read once in DirectSoundCreate8, so changing it affects only devices created afterwards.
std::atomic<bool> g_manualMixing{false};
// Copied into each new manual device when it is built, and pushed into the current one by
// SetManualPrimaryVolume.
std::atomic<LONG> g_manualPrimaryVolume{DSBVOLUME_MAX};

// The last manual device, for MixManualDevice.
std::mutex g_manualLock;
// Replaced by each new manual device and cleared by that device's last Release, so the hooks below
// never reach a deleted device.
Device* g_manualDevice = nullptr;  // guarded by g_manualLock

// Volume is in hundredths of a decibel, giving amplitude 10^(volume/2000): 0 gives 1.0 and -600
// gives about 0.501. At or below the minimum it is exactly 0, which sends MixOne down its silent
// path.
float GainOf(LONG volume) {
    if (volume <= DSBVOLUME_MIN) return 0.0f;
    return static_cast<float>(std::pow(10.0, volume / 2000.0));
}

// The mixer reads buffer data as int16, so secondary buffers accept only 16-bit PCM, with one or
// two channels and a block align that matches. The primary format check in Device::SetFormat also
// allows 8-bit.
bool IsUsablePcm(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels >= 1 && f.nChannels <= 2 &&
           f.wBitsPerSample == 16 && f.nBlockAlign == f.nChannels * 2 &&
           f.nSamplesPerSec >= DSBFREQUENCY_MIN && f.nSamplesPerSec <= DSBFREQUENCY_MAX;
}

// Frames [begin, end) of a buffer handed out by one Lock and not yet
// unlocked; `lock` tells the pieces of different locks apart.
struct LockedFrames {
    // Shared by the two pieces of a Lock that wraps past the buffer end; Unlock removes every
    // piece with this id.
    std::uint64_t lock = 0;
    // The ptr1 that Lock returned, stored in both pieces; Unlock finds the lock by it.
    const void* ptr1 = nullptr;
    // Frame indices; end is exclusive and rounded up, so a partly locked frame counts as locked.
    DWORD begin = 0;
    DWORD end = 0;
};

// True when frame `idx` is being written by a caller between Lock and Unlock.
bool IsLocked(const std::vector<LockedFrames>& locked, DWORD idx) {
    // A linear scan that Resample runs for each output frame while any lock is open.
    for (const LockedFrames& r : locked)
        if (idx >= r.begin && idx < r.end) return true;
    return false;
}

}  // namespace

// Everything below is guarded by the device's lock, except the bytes of
// `data` inside a `locked` range: those belong to the caller that locked them
// until its Unlock, which publishes them to the mixer under the lock.
struct Buffer::State {
    // A primary buffer has no data and is never attached to the device; most calls on it return
    // early.
    bool primary = false;
    DWORD flags = 0;
    WAVEFORMATEX format;
    std::vector<std::uint8_t> data;
    DWORD frames = 0;
    bool playing = false;
    bool looping = false;
    std::uint64_t position = 0;  // frames, 32.32 fixed point
    LONG volume = 0;
    // Cached GainOf(volume); 0 makes MixOne only move the cursor.
    float gain = 1.0f;
    // 0 means play at the format's own rate, both in the mixer and in GetFrequency.
    DWORD frequency = 0;
    // Byte offsets into data, or DSBPN_OFFSETSTOP for the events signalled when playback stops or
    // ends.
    std::vector<DSBPOSITIONNOTIFY> notify;
    std::vector<LockedFrames> locked;
    std::uint64_t nextLock = 0;
    // A notification position was passed while playing and no Unlock came
    // since: the owner's refill is due (read by the hand-mixing hook).
    bool refillDue = false;
};

// The shared mixer: owned jointly by the DirectSound object and its buffers,
// so that releasing them in any order is safe.
class Device {
public:
    // The output starts as 44100 Hz stereo 16-bit until a primary buffer's SetFormat changes it.
    explicit Device(bool manual) : manual_(manual) {
        format_.wFormatTag = WAVE_FORMAT_PCM;
        format_.nChannels = 2;
        format_.nSamplesPerSec = 44100;
        format_.wBitsPerSample = 16;
        format_.nBlockAlign = 4;
        format_.nAvgBytesPerSec = 44100 * 4;
        if (manual_) {
            primaryVolume_ = g_manualPrimaryVolume.load();
            primaryGain_ = GainOf(primaryVolume_);
        }
    }

    void AddRef() { ++refs_; }
    // The manual device is unregistered under g_manualLock before it is deleted. MixManualDevice
    // holds that lock for its whole mix, so it can never mix a freed device.
    void Release() {
        if (--refs_ == 0) {
            if (manual_) {
                std::lock_guard<std::mutex> guard(g_manualLock);
                if (g_manualDevice == this) g_manualDevice = nullptr;
            }
            CloseOutput();
            // Balances the SDL_InitSubSystem made in Open.
            if (sdlStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
            delete this;
        }
    }

    // A manual device opens no SDL output and is mixed only when the host asks.
    bool Open(const char* deviceName) {
        if (manual_) return true;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        sdlStarted_ = true;
        if (deviceName) deviceName_ = deviceName;
        return OpenOutput(format_);
    }

    // Asks for native-endian int16 at the format's rate and channel count with no changes allowed,
    // so SDL converts to whatever the hardware takes and `have` can be ignored. The device is
    // unpaused at once, so the callback starts mixing.
    bool OpenOutput(const WAVEFORMATEX& format) {
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(format.nSamplesPerSec);
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(format.nChannels);
        want.samples = kDeviceSamples;
        want.callback = &Device::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // An empty name opens SDL's default device.
        sdl_ = SDL_OpenAudioDevice(deviceName_.empty() ? nullptr : deviceName_.c_str(), 0, &want,
                                   &have, 0);
        if (sdl_ == 0) return false;
        SDL_PauseAudioDevice(sdl_, 0);
        return true;
    }

    void CloseOutput() {
        if (sdl_ != 0) SDL_CloseAudioDevice(sdl_);  // waits for a running callback
        sdl_ = 0;
    }

    // 8-bit is accepted here because the mixer always outputs 16-bit; only bit depth and the
    // values derived from it are checked against each other.
    HRESULT SetFormat(const WAVEFORMATEX& format) {
        if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels < 1 || format.nChannels > 2 ||
            (format.wBitsPerSample != 8 && format.wBitsPerSample != 16) ||
            format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8 ||
            format.nSamplesPerSec < DSBFREQUENCY_MIN || format.nSamplesPerSec > DSBFREQUENCY_MAX)
            return DSERR_BADFORMAT;
        WAVEFORMATEX old;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The cooperative level is read under the lock because SetCooperativeLevel writes it
            // under the same lock.
            if (coopLevel_ < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
            old = format_;
        }
        // The mixer always makes 16-bit samples; SDL converts to what the device takes.
        const bool reopen = sdl_ != 0 && (old.nSamplesPerSec != format.nSamplesPerSec ||
                                          old.nChannels != format.nChannels);
        // Called outside lock_ because SDL_CloseAudioDevice waits for a running callback, and that
        // callback blocks on lock_ in Mix; holding the lock here would deadlock.
        if (reopen) CloseOutput();
        {
            std::lock_guard<std::mutex> guard(lock_);
            format_ = format;
            format_.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
            format_.cbSize = 0;
        }
        // If the new output cannot open, the old format is restored and reopened, and the call
        // still reports DSERR_BADFORMAT.
        if (reopen && !OpenOutput(format)) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                format_ = old;
            }
            OpenOutput(old);
            return DSERR_BADFORMAT;
        }
        return DS_OK;
    }

    std::mutex& Lock() { return lock_; }
    bool manual() const { return manual_; }
    int CountPlaying() {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int>(std::count_if(buffers_.begin(), buffers_.end(),
                                               [](const Buffer::State* s) { return s->playing; }));
    }
    bool IsRefillDue() {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Buffer::State* s : buffers_)
            if (s->playing && s->refillDue) return true;
        return false;
    }
    WAVEFORMATEX format() {
        std::lock_guard<std::mutex> guard(lock_);
        return format_;
    }
    // Public so that Buffer and DirectSound can read and write these fields while holding Lock().
    DWORD coopLevel_ = 0;          // guarded by lock_
    LONG primaryVolume_ = 0;       // guarded by lock_
    float primaryGain_ = 1.0f;     // guarded by lock_

    // Only secondary buffers are attached; Mix walks this list.
    void Attach(Buffer::State* s) {
        std::lock_guard<std::mutex> guard(lock_);
        buffers_.push_back(s);
    }
    // Taking lock_ means a mix in progress finishes before the state leaves the list, so the
    // caller can then delete it.
    void Detach(Buffer::State* s) {
        std::lock_guard<std::mutex> guard(lock_);
        buffers_.erase(std::remove(buffers_.begin(), buffers_.end(), s), buffers_.end());
    }

    // Mixes whole frames of the output format into `bytes` bytes.
    void Mix(std::int16_t* out, std::size_t bytes) {
        // Held for the whole mix, so Play, Stop, Lock and Unlock on any buffer wait until it ends.
        std::lock_guard<std::mutex> guard(lock_);
        const int channels = format_.nChannels;
        // Any trailing partial frame is left unwritten. For example, 4096 bytes of stereo gives
        // 1024 frames and 2048 accumulator floats.
        const auto frames = static_cast<DWORD>(bytes / (2u * channels));
        // The reused accumulator is resized and zeroed; every playing buffer adds into it.
        acc_.assign(static_cast<std::size_t>(frames) * channels, 0.0f);
        for (Buffer::State* s : buffers_) {
            if (s->playing) MixOne(*s, frames, channels);
        }
        std::size_t i = 0;
#if defined(__SSE2__)
        // Eight samples at a time are scaled by the primary gain and rounded to int32.
        // _mm_packs_epi32 then saturates them to int16, the same result as the clamp in the scalar
        // loop.
        const __m128 gain = _mm_set1_ps(primaryGain_);
        for (; i + 8 <= acc_.size(); i += 8) {
            const __m128i a = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(&acc_[i]), gain));
            const __m128i b = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(&acc_[i + 4]), gain));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
        }
#endif
        // The remaining samples, or all of them without SSE2: rounding to nearest, then clamping,
        // so 40000.4 becomes 32767.
        for (; i < acc_.size(); ++i) {
            const float v = std::nearbyint(acc_[i] * primaryGain_);
            out[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
        }
    }

private:
    // Runs on SDL's audio thread; len is in bytes.
    static void Callback(void* userdata, Uint8* stream, int len) {
        static_cast<Device*>(userdata)->Mix(reinterpret_cast<std::int16_t*>(stream),
                                            static_cast<std::size_t>(len));
    }

    // Adds `frames` output frames of the buffer, from position `pos` (32.32
    // frames), to acc. Counts the wraps of a looping buffer; a one-shot buffer
    // stops at its end (*ended). Returns the new position. Frames in `locked`
    // (null when there are none) are not read: they add silence.
    template <int In, int Out>
    static std::uint64_t Resample(const std::int16_t* src, DWORD srcFrames, std::uint64_t pos,
                                  std::uint64_t step, float gain, float* acc, DWORD frames,
                                  bool looping, const std::vector<LockedFrames>* locked,
                                  std::uint64_t* wraps, bool* ended) {
        // Buffer length in 32.32 form, for example 1000 frames gives 1000 << 32.
        const std::uint64_t end = static_cast<std::uint64_t>(srcFrames) << 32;
        for (DWORD i = 0; i < frames; ++i) {
            const DWORD idx = static_cast<DWORD>(pos >> 32);
            DWORD next = idx + 1;
            // The sample after idx, used for interpolation: it wraps to frame 0 when looping and
            // repeats the last frame otherwise.
            if (next >= srcFrames) next = looping ? 0 : idx;
            // A locked frame adds nothing, but the position still advances, so timing and
            // notifications go on as if it had played.
            if (locked && (IsLocked(*locked, idx) || IsLocked(*locked, next))) {
                if (Advance(&pos, step, end, looping, wraps, ended)) return pos;
                continue;
            }
            // The low 32 bits of the position as a fraction: 0x80000000 gives t = 0.5.
            const float t = static_cast<float>(static_cast<std::uint32_t>(pos)) * (1.0f / 4294967296.0f);
            float s[2];
            for (int c = 0; c < In; ++c) {
                const float a = src[idx * In + c];
                const float b = src[next * In + c];
                // Linear interpolation; with a = 100, b = 200, t = 0.5 and gain 1 the result is
                // 150.
                s[c] = (a + (b - a) * t) * gain;
            }
            // In and Out are template constants. Mono into stereo copies the sample to both
            // channels; stereo into mono averages the two.
            if (In == Out) {
                for (int c = 0; c < Out; ++c) acc[i * Out + c] += s[c];
            } else if (Out == 2) {
                acc[i * 2] += s[0];
                acc[i * 2 + 1] += s[0];
            } else {
                acc[i] += (s[0] + s[1]) * 0.5f;
            }
            if (Advance(&pos, step, end, looping, wraps, ended)) return pos;
        }
        return pos;
    }

    // Moves the position one output frame on; true when a one-shot play ended.
    static bool Advance(std::uint64_t* pos, std::uint64_t step, std::uint64_t end, bool looping,
                        std::uint64_t* wraps, bool* ended) {
        *pos += step;
        // Still inside the buffer.
        if (*pos < end) return false;
        // A one-shot buffer reports its end, and MixOne then rewinds it, so the overshooting
        // position is never stored.
        if (!looping) {
            *ended = true;
            return true;
        }
        *wraps += *pos / end;
        *pos %= end;
        return false;
    }

    // The frames from `idx` up to the buffer's end that are all being written
    // (*locked) or all free to read.
    static DWORD RunAt(const Buffer::State& s, DWORD idx, bool* locked) {
        *locked = false;
        // Example with 100 frames and one lock [40,60): idx 10 is free and gives 30; idx 45 is
        // locked and gives 15.
        DWORD end = s.frames;
        DWORD lockedEnd = idx;
        for (const LockedFrames& r : s.locked) {
            if (idx >= r.begin && idx < r.end) {
                *locked = true;
                lockedEnd = std::max(lockedEnd, r.end);
            } else if (r.begin > idx) {
                end = std::min(end, r.begin);
            }
        }
        return (*locked ? lockedEnd : end) - idx;
    }

    // The common case: the buffer plays at the device rate from a whole
    // frame, so every output frame is one buffer frame scaled.
    template <int In, int Out>
    static void MixExact(const std::int16_t* src, DWORD first, DWORD frames, float gain, float* acc) {
        // Used only when each output frame maps to exactly one source frame; `first` is a frame
        // index.
        const std::int16_t* p = src + static_cast<std::size_t>(first) * In;
        for (DWORD i = 0; i < frames; ++i) {
            if (In == Out) {
                for (int c = 0; c < Out; ++c) acc[i * Out + c] += p[i * In + c] * gain;
            } else if (Out == 2) {
                const float v = p[i] * gain;
                acc[i * 2] += v;
                acc[i * 2 + 1] += v;
            } else {
                acc[i] += (p[i * 2] + p[i * 2 + 1]) * (0.5f * gain);
            }
        }
    }

    // step is the source frames per output frame in 32.32 form: 22050 Hz on a 44100 Hz device
    // gives 0x80000000 (half a frame), and 44100 on 44100 gives 1 << 32, which takes the exact
    // path.
    void MixOne(Buffer::State& s, DWORD frames, int outChannels) {
        const DWORD rate = s.frequency != 0 ? s.frequency : s.format.nSamplesPerSec;
        const std::uint64_t step = (static_cast<std::uint64_t>(rate) << 32) / format_.nSamplesPerSec;
        const std::uint64_t end = static_cast<std::uint64_t>(s.frames) << 32;
        const DWORD first = static_cast<DWORD>(s.position >> 32);
        std::uint64_t wraps = 0;
        bool ended = false;
        std::uint64_t pos = s.position;
        // The silent path reads no samples, locked or not, but still moves the cursor, so
        // notifications and the end of a one-shot play happen on time.
        if (s.gain == 0.0f) {
            // Silent: only the cursor moves (and notifications fire).
            pos += step * frames;
            if (pos >= end) {
                if (s.looping) {
                    wraps = pos / end;
                    pos %= end;
                } else {
                    ended = true;
                }
            }
        } else if (step == (std::uint64_t{1} << 32) && static_cast<std::uint32_t>(pos) == 0) {
            const auto* src = reinterpret_cast<const std::int16_t*>(s.data.data());
            float* acc = acc_.data();
            DWORD idx = static_cast<DWORD>(pos >> 32);
            DWORD left = frames;
            while (left > 0) {
                bool skip = false;
                // A run never crosses the buffer end or a lock boundary, so idx reaches s.frames
                // exactly and the wrap test below sees it.
                const DWORD run = s.locked.empty() ? s.frames - idx : RunAt(s, idx, &skip);
                const DWORD chunk = std::min(left, run);
                if (skip)
                    ;  // being written: silence
                else if (s.format.nChannels == 1 && outChannels == 1)
                    MixExact<1, 1>(src, idx, chunk, s.gain, acc);
                else if (s.format.nChannels == 1)
                    MixExact<1, 2>(src, idx, chunk, s.gain, acc);
                else if (outChannels == 1)
                    MixExact<2, 1>(src, idx, chunk, s.gain, acc);
                else
                    MixExact<2, 2>(src, idx, chunk, s.gain, acc);
                // The accumulator moves on even for a skipped chunk, so later chunks land on the
                // right output frames. After a one-shot end, the remaining entries stay zero.
                acc += static_cast<std::size_t>(chunk) * outChannels;
                left -= chunk;
                idx += chunk;
                if (idx == s.frames) {
                    idx = 0;
                    if (!s.looping) {
                        ended = true;
                        break;
                    }
                    ++wraps;
                }
            }
            pos = static_cast<std::uint64_t>(idx) << 32;
        } else {
            const auto* src = reinterpret_cast<const std::int16_t*>(s.data.data());
            float* acc = acc_.data();
            // A null pointer lets Resample skip the IsLocked scans.
            const std::vector<LockedFrames>* locked = s.locked.empty() ? nullptr : &s.locked;
            if (s.format.nChannels == 1 && outChannels == 1)
                pos = Resample<1, 1>(src, s.frames, pos, step, s.gain, acc, frames, s.looping, locked, &wraps, &ended);
            else if (s.format.nChannels == 1)
                pos = Resample<1, 2>(src, s.frames, pos, step, s.gain, acc, frames, s.looping, locked, &wraps, &ended);
            else if (outChannels == 1)
                pos = Resample<2, 1>(src, s.frames, pos, step, s.gain, acc, frames, s.looping, locked, &wraps, &ended);
            else
                pos = Resample<2, 2>(src, s.frames, pos, step, s.gain, acc, frames, s.looping, locked, &wraps, &ended);
        }
        // Frames the cursor passed in this mix, counted across wraps.
        const std::uint64_t passed = ended ? s.frames - first : wraps * s.frames + (pos >> 32) - first;
        // Example: 1000 frames, first = 900, one wrap, new frame 100 gives passed = 1000 + 100 -
        // 900 = 200.
        SignalPassed(s, first, passed);
        // A finished one-shot play stops, rewinds to 0 and signals its stop events.
        if (ended) {
            s.playing = false;
            s.position = 0;
            for (const DSBPOSITIONNOTIFY& n : s.notify)
                if (n.dwOffset == DSBPN_OFFSETSTOP) n.hEventNotify->Set();
        } else {
            s.position = pos;
        }
    }

    // ahead is the forward distance from `first` to the notify frame, wrapping at the buffer end.
    // With first = 900, 1000 frames and a notify at frame 50, ahead is 150, so a mix that passed
    // 200 frames signals it. A notify exactly at `first` has ahead 0 and fires on any mix that
    // moves the cursor.
    static void SignalPassed(Buffer::State& s, DWORD first, std::uint64_t passed) {
        if (passed == 0) return;
        for (const DSBPOSITIONNOTIFY& n : s.notify) {
            if (n.dwOffset == DSBPN_OFFSETSTOP) continue;
            const DWORD frame = n.dwOffset / s.format.nBlockAlign;
            const DWORD ahead = frame >= first ? frame - first : frame + s.frames - first;
            if (ahead < passed) {
                n.hEventNotify->Set();
                // Cleared by the next Unlock of this buffer.
                s.refillDue = true;
            }
        }
    }

    // Starts at 1 for the DirectSound object; each Buffer adds one.
    std::atomic<int> refs_{1};
    const bool manual_;
    bool sdlStarted_ = false;
    std::string deviceName_;
    SDL_AudioDeviceID sdl_ = 0;  // changed only with no callback running
    std::mutex lock_;
    WAVEFORMATEX format_;                 // guarded by lock_
    std::vector<Buffer::State*> buffers_;  // guarded by lock_
    std::vector<float> acc_;               // used by Mix only
};

// Returns the count left after the decrement and deletes the object when it reaches zero.
DWORD Unknown::Release() {
    const DWORD left = --refs_;
    if (left == 0) delete this;
    return left;
}

// --- Buffer ---------------------------------------------------------------

Buffer::~Buffer() {
    // Primary buffers were never attached. Detaching first means no mix can touch the state after
    // it is deleted. Releasing the device last may delete the device.
    if (!state_) return;
    if (!state_->primary) device_->Detach(state_);
    delete state_;
    device_->Release();
}

// Notify is offered only for secondary buffers created with DSBCAPS_CTRLPOSITIONNOTIFY. The new
// Notify keeps the buffer reference taken here until its destructor releases it.
HRESULT Buffer::QueryInterface(const IID& iid, void** out) {
    if (!out) return win::E_POINTER;
    *out = nullptr;
    if (iid == IID_IDirectSoundBuffer || iid == IID_IDirectSoundBuffer8) {
        AddRef();
        *out = this;
        return DS_OK;
    }
    if (iid == IID_IDirectSoundNotify && !state_->primary &&
        (state_->flags & DSBCAPS_CTRLPOSITIONNOTIFY)) {
        AddRef();
        *out = new Notify(this);
        return DS_OK;
    }
    return DSERR_NOINTERFACE;
}

// Play resumes from the current position; only the looping flag is taken from the arguments.
HRESULT Buffer::Play(DWORD, DWORD, DWORD flags) {
    if (state_->primary) return DS_OK;
    std::lock_guard<std::mutex> guard(device_->Lock());
    state_->looping = (flags & DSBPLAY_LOOPING) != 0;
    state_->playing = true;
    return DS_OK;
}

// Stop keeps the position, so a later Play resumes there. Stop events fire only when the buffer
// was playing.
HRESULT Buffer::Stop() {
    if (state_->primary) return DS_OK;
    std::lock_guard<std::mutex> guard(device_->Lock());
    if (state_->playing) {
        state_->playing = false;
        for (const DSBPOSITIONNOTIFY& n : state_->notify)
            if (n.dwOffset == DSBPN_OFFSETSTOP) n.hEventNotify->Set();
    }
    return DS_OK;
}

// The byte offset is rounded down to a whole frame and the fraction cleared: with 4-byte frames,
// offset 1023 gives frame 255.
HRESULT Buffer::SetCurrentPosition(DWORD newPosition) {
    if (state_->primary) return DSERR_INVALIDCALL;
    if (newPosition >= state_->data.size()) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(device_->Lock());
    state_->position = static_cast<std::uint64_t>(newPosition / state_->format.nBlockAlign) << 32;
    return DS_OK;
}

HRESULT Buffer::GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) {
    if (state_->primary) return DSERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(device_->Lock());
    const DWORD align = state_->format.nBlockAlign;
    const DWORD play = static_cast<DWORD>(state_->position >> 32) * align;
    if (playCursor) *playCursor = play;
    if (writeCursor) {
        // The mixer reads about one device period ahead of the play cursor.
        const DWORD rate = state_->frequency ? state_->frequency : state_->format.nSamplesPerSec;
        // The lead is about 10 ms of source frames: at 44100 Hz with 4-byte frames it is 441 * 4 =
        // 1764 bytes, wrapped by the buffer size.
        const DWORD lead = state_->playing ? std::max<DWORD>(1, rate / 100) * align : 0;
        *writeCursor = static_cast<DWORD>((static_cast<std::uint64_t>(play) + lead) % state_->data.size());
    }
    return DS_OK;
}

// The primary buffer always reports that it is playing and looping.
HRESULT Buffer::GetStatus(DWORD* status) {
    if (!status) return DSERR_INVALIDPARAM;
    if (state_->primary) {
        *status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
        return DS_OK;
    }
    std::lock_guard<std::mutex> guard(device_->Lock());
    *status = state_->playing ? (DSBSTATUS_PLAYING | (state_->looping ? DSBSTATUS_LOOPING : 0)) : 0;
    return DS_OK;
}

// Example with size 4000 and 4-byte frames: offset 3000 and 2000 bytes gives 1000 bytes at data +
// 3000 and 1000 bytes at data start. The locked frames are then [750,1000) and [0,250) under one
// id.
HRESULT Buffer::Lock(DWORD offset, DWORD bytes, void** ptr1, DWORD* bytes1, void** ptr2,
                     DWORD* bytes2, DWORD flags) {
    if (state_->primary) return DSERR_INVALIDCALL;
    if (!ptr1 || !bytes1) return DSERR_INVALIDPARAM;
    const DWORD size = static_cast<DWORD>(state_->data.size());
    // The write cursor replaces the caller's offset.
    if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
    if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
    const DWORD first = std::min(bytes, size - offset);
    // A lock that wraps can only be returned when the caller passed ptr2 and bytes2.
    if (first < bytes && (!ptr2 || !bytes2)) return DSERR_INVALIDPARAM;
    // The mixer leaves the locked frames alone (plays silence there) until
    // Unlock, so the caller writes them without the mixer's lock.
    const DWORD align = state_->format.nBlockAlign;
    std::lock_guard<std::mutex> guard(device_->Lock());
    const std::uint64_t id = state_->nextLock++;
    state_->locked.push_back({id, state_->data.data() + offset, offset / align, (offset + first + align - 1) / align});
    if (first < bytes) state_->locked.push_back({id, state_->data.data() + offset, 0, (bytes - first + align - 1) / align});
    *ptr1 = state_->data.data() + offset;
    *bytes1 = first;
    if (ptr2) *ptr2 = first < bytes ? state_->data.data() : nullptr;
    if (bytes2) *bytes2 = bytes - first;
    return DS_OK;
}

// The pointers are only checked to lie inside data. The lock is found by ptr1, and all of its
// pieces are released together.
HRESULT Buffer::Unlock(void* ptr1, DWORD bytes1, void* ptr2, DWORD bytes2) {
    if (state_->primary) return DSERR_INVALIDCALL;
    const auto* begin = state_->data.data();
    const auto* end = begin + state_->data.size();
    auto inside = [&](void* p, DWORD n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        return b >= begin && b <= end && n <= static_cast<std::size_t>(end - b);
    };
    if (!ptr1 || !inside(ptr1, bytes1)) return DSERR_INVALIDPARAM;
    if (ptr2 && !inside(ptr2, bytes2)) return DSERR_INVALIDPARAM;
    // Taking the mixer's lock publishes what was written since Lock: the
    // next mix that reads these frames sees all of it.
    std::lock_guard<std::mutex> guard(device_->Lock());
    auto& locked = state_->locked;
    const auto found = std::find_if(locked.begin(), locked.end(),
                                    [&](const LockedFrames& r) { return r.ptr1 == ptr1; });
    if (found == locked.end()) return DSERR_INVALIDPARAM;  // not from a Lock, or unlocked already
    const std::uint64_t id = found->lock;
    locked.erase(std::remove_if(locked.begin(), locked.end(), [&](const LockedFrames& r) { return r.lock == id; }),
                 locked.end());
    // Unlock counts as the owner's refill, so IsManualRefillDue stops reporting this buffer until
    // another notify position is passed.
    state_->refillDue = false;
    return DS_OK;
}

// The primary buffer's volume becomes the device-wide gain, applied in Mix after all buffers are
// summed.
HRESULT Buffer::SetVolume(LONG volume) {
    if (!(state_->flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(device_->Lock());
    if (state_->primary) {
        device_->primaryVolume_ = volume;
        device_->primaryGain_ = GainOf(volume);
    } else {
        state_->volume = volume;
        state_->gain = GainOf(volume);
    }
    return DS_OK;
}

HRESULT Buffer::GetVolume(LONG* volume) {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(state_->flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard<std::mutex> guard(device_->Lock());
    *volume = state_->primary ? device_->primaryVolume_ : state_->volume;
    return DS_OK;
}

// The value is stored as given, and the next mix picks it up.
HRESULT Buffer::SetFrequency(DWORD frequency) {
    if (state_->primary) return DSERR_INVALIDCALL;
    if (!(state_->flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    if (frequency != DSBFREQUENCY_ORIGINAL &&
        (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
        return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(device_->Lock());
    state_->frequency = frequency;
    return DS_OK;
}

HRESULT Buffer::GetFrequency(DWORD* frequency) {
    if (!frequency) return DSERR_INVALIDPARAM;
    if (state_->primary) return DSERR_INVALIDCALL;
    if (!(state_->flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard<std::mutex> guard(device_->Lock());
    *frequency = state_->frequency ? state_->frequency : state_->format.nSamplesPerSec;
    return DS_OK;
}

HRESULT Buffer::GetFormat(WAVEFORMATEX* format) {
    if (!format) return DSERR_INVALIDPARAM;
    *format = state_->primary ? device_->format() : state_->format;
    return DS_OK;
}

// Only the primary buffer's format can change, and it changes the device output.
HRESULT Buffer::SetFormat(const WAVEFORMATEX* format) {
    if (!state_->primary) return DSERR_INVALIDCALL;
    if (!format) return DSERR_INVALIDPARAM;
    return device_->SetFormat(*format);
}

// --- Notify ---------------------------------------------------------------

Notify::~Notify() {
    {
        // Clearing under the device lock means no mix signals these events after the Notify is
        // gone. Releasing the buffer afterwards may delete it.
        std::lock_guard<std::mutex> guard(buffer_->device_->Lock());
        buffer_->state_->notify.clear();
    }
    buffer_->Release();
}

// Every entry is checked before the lock is taken. The new set replaces the old one, and count 0
// clears it. Changing it while the buffer plays is refused.
HRESULT Notify::SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) {
    if (count > 0 && !positions) return DSERR_INVALIDPARAM;
    Buffer::State& s = *buffer_->state_;
    for (DWORD i = 0; i < count; ++i) {
        const DWORD offset = positions[i].dwOffset;
        if (!positions[i].hEventNotify) return DSERR_INVALIDPARAM;
        if (offset != DSBPN_OFFSETSTOP && offset >= s.data.size()) return DSERR_INVALIDPARAM;
    }
    std::lock_guard<std::mutex> guard(buffer_->device_->Lock());
    if (s.playing) return DSERR_INVALIDCALL;
    s.notify.assign(positions, positions + count);
    return DS_OK;
}

// --- DirectSound ------------------------------------------------------------

DirectSound::~DirectSound() { device_->Release(); }

// Only stores the level; the primary SetFormat is the only check that reads it.
HRESULT DirectSound::SetCooperativeLevel(win::HWND, DWORD level) {
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(device_->Lock());
    device_->coopLevel_ = level;
    return DS_OK;
}

HRESULT DirectSound::CreateSoundBuffer(const DSBUFFERDESC* desc, Buffer** out, void* outer) {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (!desc || outer) return DSERR_INVALIDPARAM;
    // The Windows structure sizes (with and without the 3D algorithm GUID).
    if (desc->dwSize != 36 && desc->dwSize != 20) return DSERR_INVALIDPARAM;
    // The unique_ptr frees the state on every early return below.
    auto state = std::make_unique<Buffer::State>();
    state->flags = desc->dwFlags;
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
        if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
        state->primary = true;
    } else {
        if (!desc->lpwfxFormat) return DSERR_INVALIDPARAM;
        if (!IsUsablePcm(*desc->lpwfxFormat)) return DSERR_BADFORMAT;
        if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX)
            return DSERR_INVALIDPARAM;
        state->format = *desc->lpwfxFormat;
        state->format.nAvgBytesPerSec = state->format.nSamplesPerSec * state->format.nBlockAlign;
        state->format.cbSize = 0;
        // Buffer bytes are truncated to whole frames: 1001 bytes of stereo 16-bit gives 250 frames
        // and 1000 bytes of zeroed data.
        state->frames = desc->dwBufferBytes / state->format.nBlockAlign;
        if (state->frames == 0) return DSERR_INVALIDPARAM;
        try {
            state->data.assign(static_cast<std::size_t>(state->frames) * state->format.nBlockAlign, 0);
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
    }
    auto* buffer = new Buffer();
    buffer->state_ = state.release();
    buffer->device_ = device_;
    device_->AddRef();
    // Attached only after it is fully built, so the mixer never sees a partly built state.
    if (!buffer->state_->primary) device_->Attach(buffer->state_);
    *out = buffer;
    return DS_OK;
}

// Only a manual device can be mixed by hand; the byte count is frames * 2 * channels of the
// current output format.
HRESULT DirectSound::MixFrames(std::int16_t* out, DWORD frames) {
    if (!device_->manual() || (!out && frames > 0)) return DSERR_INVALIDCALL;
    device_->Mix(out, static_cast<std::size_t>(frames) * 2u * device_->format().nChannels);
    return DS_OK;
}

// --- Free functions -----------------------------------------------------------

HRESULT DirectSoundEnumerate(const EnumCallback& callback) {
    if (!callback) return DSERR_INVALIDPARAM;
    // The default device comes first with a null GUID; a false return from the callback ends the
    // enumeration.
    if (!callback(nullptr, kDefaultDeviceDescription)) return DS_OK;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return DS_OK;
    std::vector<std::string> names;
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        names.push_back(name ? name : "");
    }
    // The names are copied and SDL audio shut down before any further callbacks run, so SDL is not
    // held while the callback runs.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    for (std::size_t i = 0; i < names.size(); ++i) {
        GUID guid;
        // The index is stored plus one, and DirectSoundCreate8 subtracts one to look the device up
        // again.
        guid.data1 = static_cast<std::uint32_t>(i + 1);
        guid.data2 = kDeviceGuidTag;
        if (!callback(&guid, names[i])) break;
    }
    return DS_OK;
}

HRESULT DirectSoundCreate8(const GUID* deviceGuid, DirectSound** out, void* outer) {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DSERR_INVALIDPARAM;
    const bool manual = g_manualMixing.load();
    auto* device = new Device(manual);
    std::string name;
    bool ok = true;
    if (deviceGuid && *deviceGuid != GUID_NULL) {
        // A specific device works only without manual mixing and only for GUIDs carrying this
        // module's tag; the index is looked up in SDL again.
        ok = !manual && deviceGuid->data2 == kDeviceGuidTag && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (ok) {
            const char* found = SDL_GetAudioDeviceName(static_cast<int>(deviceGuid->data1) - 1, 0);
            ok = found != nullptr;
            if (found) name = found;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
    if (!ok || !device->Open(name.empty() ? nullptr : name.c_str())) {
        // The only reference goes away, so the device is deleted; SDL state is undone in Release.
        device->Release();
        return DSERR_NODRIVER;
    }
    if (manual) {
        std::lock_guard<std::mutex> guard(g_manualLock);
        // The newest manual device replaces any earlier one for the hooks.
        g_manualDevice = device;
    }
    *out = new DirectSound(device);
    return DS_OK;
}

std::string GetErrorText() { return SDL_GetError(); }

// Affects only devices that DirectSoundCreate8 creates afterwards.
void SetManualMixing(bool on) { g_manualMixing = on; }

// The lock order is g_manualLock and then the device lock, the same as in the other hooks and in
// Device::Release.
void SetManualPrimaryVolume(LONG volume) {
    g_manualPrimaryVolume = volume;
    std::lock_guard<std::mutex> guard(g_manualLock);
    if (!g_manualDevice) return;
    std::lock_guard<std::mutex> deviceGuard(g_manualDevice->Lock());
    g_manualDevice->primaryVolume_ = volume;
    g_manualDevice->primaryGain_ = GainOf(volume);
}

// Returns 0 when no manual device exists.
int CountManualPlayingBuffers() {
    std::lock_guard<std::mutex> guard(g_manualLock);
    return g_manualDevice ? g_manualDevice->CountPlaying() : 0;
}

bool IsManualRefillDue() {
    std::lock_guard<std::mutex> guard(g_manualLock);
    return g_manualDevice && g_manualDevice->IsRefillDue();
}

HRESULT MixManualDevice(std::int16_t* out, DWORD frames) {
    // Held during the whole mix, so the device cannot be deleted while it mixes, because Release
    // takes this lock before deleting.
    std::lock_guard<std::mutex> guard(g_manualLock);
    if (!g_manualDevice || (!out && frames > 0)) return DSERR_INVALIDCALL;
    g_manualDevice->Mix(out, static_cast<std::size_t>(frames) * 2u * g_manualDevice->format().nChannels);
    return DS_OK;
}

}  // namespace dsound
